#include "GdalSession.h"

#include <cpl_conv.h>
#include <cpl_error.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

namespace orvanta::maps::detail {
namespace {

std::string OneLine(const char* message) {
    std::string line = message ? message : "";
    std::replace(line.begin(), line.end(), '\n', ' ');
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace

void UseGdal() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        TGdalMessages quiet;
        GDALAllRegister();
        // GDAL would write a .properties file beside a .gz it reads through
        // /vsigzip/ (when it closes it, at any later time): inputs are left as
        // they are, unless the user asked for it.
        if (!CPLGetConfigOption("CPL_VSIL_GZIP_WRITE_PROPERTIES", nullptr))
            CPLSetConfigOption("CPL_VSIL_GZIP_WRITE_PROPERTIES", "NO");
    });
}

TGdalMessages::TGdalMessages() { CPLPushErrorHandlerEx(&TGdalMessages::Handle, this); }

TGdalMessages::~TGdalMessages() { CPLPopErrorHandler(); }

void CPL_STDCALL TGdalMessages::Handle(CPLErr kind, CPLErrorNum, const char* message) {
    // GDAL calls a static function without an object; the one pushed with the handler comes back
    // as its user data.
    auto* self = static_cast<TGdalMessages*>(CPLGetErrorHandlerUserData());
    if (kind == CE_Failure || kind == CE_Fatal)
        self->Failures_.push_back(OneLine(message));
    else if (kind == CE_Warning)
        self->Warnings_.push_back(OneLine(message));
}

std::string TGdalMessages::ReadFault() const {
    // libtiff's and GDAL's words for data that is not where the file says.
    constexpr std::array<std::string_view, 5> signs{"IO error", "I/O error", "Read error", "File short", "truncated"};
    // The match is case-sensitive, and the earliest warning that holds a sign is returned whole.
    for (const std::string& warning : Warnings_)
        for (std::string_view sign : signs)
            if (warning.find(sign) != std::string::npos) return warning;
    return "";
}

}  // namespace orvanta::maps::detail
