// A file's contents in 64 hexadecimal digits: its SHA-256.
#pragma once

#include <cstdint>
#include <string>

namespace orvanta::maps {

struct TFileDigest {
    std::string Path;
    std::uint64_t Bytes = 0;
    std::string Sha256;  // lowercase hexadecimal, as sha256sum prints it

    bool operator==(const TFileDigest&) const = default;
};

// Reads the file (GDAL's virtual paths too). Throws EBadMapInput when it
// cannot be read.
TFileDigest DigestFile(const std::string& path);

}  // namespace orvanta::maps
