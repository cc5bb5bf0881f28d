/*
 * Rewrites a coordinate system as WKT2 by letting OGR parse the text and export the result. Text
 * with a NUL is turned away before OGR sees it. Both OGR steps fail through one lambda, which
 * throws with the text and the first failure GDAL reported.
 */
#include "CoordinateSystem.h"

#include "GdalSession.h"
#include "MapErrors.h"

#include <cpl_conv.h>
#include <ogr_spatialref.h>

namespace orvanta::maps {

std::string CoordinateSystemWkt(std::string_view text) {
    detail::UseGdal();
    detail::TGdalMessages messages;
    const std::string given(text);
    const auto refuse = [&](const std::string& why) {
        std::string shown;  // a NUL would end the message's what()
        for (const char character : given) shown += character == '\0' ? std::string("\\0") : std::string(1, character);
        throw EBadMapInput("coordinate system '" + shown + "' is not one GDAL reads" + (why.empty() ? "" : ": " + why));
    };
    // c_str() hands OGR a string that ends at the first NUL, so without this test a valid
    // beginning could pass for the whole text.
    if (given.find('\0') != std::string::npos) refuse("it holds a NUL character");
    OGRSpatialReference system;
    // Never a file or a URL: a coordinate system is text of its own.
    if (system.SetFromUserInput(given.c_str(), OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS) != OGRERR_NONE)
        refuse(messages.Failure());
    char* wkt = nullptr;
    const char* const format[] = {"FORMAT=WKT2_2019", nullptr};
    if (system.exportToWkt(&wkt, format) != OGRERR_NONE || !wkt) {
        // The exported text belongs to GDAL's allocator and is released here because refuse throws
        // and does not return.
        CPLFree(wkt);
        refuse(messages.Failure());
    }
    std::string result(wkt);
    CPLFree(wkt);
    return result;
}

}  // namespace orvanta::maps
