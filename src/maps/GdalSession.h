// GDAL as this library uses it: its drivers registered once, and quiet. What
// it says while one of our calls runs is captured for that call's message,
// never printed on stderr.
#pragma once

#include <gdal_priv.h>

#include <memory>
#include <string>
#include <vector>

namespace orvanta::maps::detail {

// Registers GDAL's drivers the first time it is called, in any thread, and
// keeps GDAL from writing beside what it reads (see GdalSession.cpp).
void UseGdal();

// While it lives, GDAL's messages on this thread come here (the handler is
// the thread's own: other threads and other users of GDAL in the process keep
// theirs).
class TGdalMessages {
public:
    TGdalMessages();
    ~TGdalMessages();
    TGdalMessages(const TGdalMessages&) = delete;
    TGdalMessages& operator=(const TGdalMessages&) = delete;

    bool Failed() const { return !Failures_.empty(); }
    // The first failure GDAL reported, on one line ("" when none).
    std::string Failure() const { return Failures_.empty() ? std::string() : Failures_.front(); }
    const std::vector<std::string>& Warnings() const { return Warnings_; }
    // A warning that says the file ended or could not be read where GDAL
    // expected data: GDAL then goes on without what it lost (a GeoTIFF cut
    // short loses its georeference with no more than such a warning).
    std::string ReadFault() const;

private:
    static void CPL_STDCALL Handle(CPLErr kind, CPLErrorNum number, const char* message);
    std::vector<std::string> Failures_;
    std::vector<std::string> Warnings_;
};

struct TCloseDataset {
    void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};
using TDataset = std::unique_ptr<GDALDataset, TCloseDataset>;

}  // namespace orvanta::maps::detail
