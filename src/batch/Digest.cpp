/*
 * Keeps a length and a running CRC-32 together, so that bytes may come in pieces, from memory or a
 * file, or as two digests joined.
 */
#include "Digest.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace orvanta::batch {

void TDigest::Add(std::string_view bytes) {
    Bytes += bytes.size();
    // zlib takes at most 2^32 - 1 bytes at a time.
    while (!bytes.empty()) {
        const std::size_t piece = std::min<std::size_t>(bytes.size(), 1u << 30);
        // The CRC so far is the start value for the next piece, so the way bytes are split does
        // not change the result.
        Crc = static_cast<std::uint32_t>(
            ::crc32(Crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(piece)));
        bytes.remove_prefix(piece);
    }
}

void TDigest::Append(const TDigest& next) {
    // Joining needs the length of the second part but not its bytes; the order of the two matters.
    Crc = static_cast<std::uint32_t>(::crc32_combine64(Crc, next.Crc, static_cast<z_off64_t>(next.Bytes)));
    Bytes += next.Bytes;
}

TDigest DigestOf(std::string_view bytes) {
    TDigest digest;
    digest.Add(bytes);
    return digest;
}

std::optional<TDigest> DigestOfFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    TDigest digest;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually falls short and ends the loop, but gcount() still counts its
        // bytes.
        digest.Add({buffer.data(), static_cast<std::size_t>(in.gcount())});
    }
    // Reaching the end sets the fail bit, not the bad bit, so only a read error gives none.
    if (in.bad()) return std::nullopt;
    return digest;
}

}  // namespace orvanta::batch
