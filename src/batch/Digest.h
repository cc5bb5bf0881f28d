// What a file held when it was written, to tell it from a file cut short or
// changed since: its length and CRC-32.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvanta::batch {

// CRC-32 (zlib's) finds every change of up to 32 bits in a row, and any
// other with odds of 2^-32; with the length, a file cut or grown too.
struct TDigest {
    std::uint64_t Bytes = 0;
    std::uint32_t Crc = 0;  // of no bytes at all

    void Add(std::string_view bytes);
    // The digest of these bytes followed by those `next` was taken of.
    void Append(const TDigest& next);
    bool operator==(const TDigest&) const = default;
};

TDigest DigestOf(std::string_view bytes);

// The digest of a file's bytes; none when it cannot be read.
std::optional<TDigest> DigestOfFile(const std::filesystem::path& file);

}  // namespace orvanta::batch
