/*
 * Reads a file through GDAL's virtual file layer in pieces of 1 MiB and feeds each to OpenSSL's
 * SHA-256, so memory does not grow with the file. The byte count advances with the hash, and both
 * cover the same bytes. Failures to open, read or hash become EBadMapInput with the path in front.
 */
#include "FileDigest.h"

#include "GdalSession.h"
#include "MapErrors.h"

#include <cpl_vsi.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace orvanta::maps {

TFileDigest DigestFile(const std::string& path) {
    detail::UseGdal();
    // Declared before the file and so destroyed after it: what GDAL says while closing is still
    // captured.
    detail::TGdalMessages messages;
    const auto fail = [&path](const std::string& what) { throw EBadMapInput(path + ": " + what); };
    // Cleared so that the message cannot give the reason of some earlier call.
    errno = 0;
    const std::unique_ptr<VSILFILE, decltype(&VSIFCloseL)> file(VSIFOpenL(path.c_str(), "rb"), &VSIFCloseL);
    if (!file) fail(std::string("cannot read it: ") + (errno ? std::strerror(errno) : "no such file"));
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) fail("cannot compute its SHA-256");

    TFileDigest digest;
    digest.Path = path;
    std::vector<unsigned char> buffer(1 << 20);
    // Until a read gives nothing: a file in an archive (/vsizip/, /vsigzip/)
    // says it is at its end only once a read found nothing more.
    for (;;) {
        const std::size_t read = VSIFReadL(buffer.data(), 1, buffer.size(), file.get());
        // Tested before the bytes are used, so a read that failed part way yields no digest.
        if (messages.Failed()) fail("cannot read it to its end (GDAL: " + messages.Failure() + ")");
        if (read == 0) {
            if (!VSIFEofL(file.get())) fail("cannot read it to its end");
            break;
        }
        if (EVP_DigestUpdate(context.get(), buffer.data(), read) != 1) fail("cannot compute its SHA-256");
        digest.Bytes += read;
    }
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), sum, &length) != 1) fail("cannot compute its SHA-256");
    constexpr char digits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first: byte 0x3f gives "3f".
        digest.Sha256 += digits[sum[i] >> 4];
        digest.Sha256 += digits[sum[i] & 15];
    }
    return digest;
}

}  // namespace orvanta::maps
