#include "Files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

namespace orvanta::batch {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path) {
    throw EOutputError(what + " " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::path temporary = path;
    temporary += ".writing." + std::to_string(::getpid());
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) Fail("cannot write", temporary);
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    if (std::fclose(file) != 0 || !written) Fail("cannot write", temporary);
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) throw EOutputError("cannot rename " + temporary.string() + ": " + error.message());
}

TGrowingFile::TGrowingFile(const std::filesystem::path& path, std::uintmax_t keep) : Path_(path) {
    File_ = std::fopen(path.c_str(), keep > 0 ? "r+b" : "wb");
    if (!File_) Fail("cannot write", path);
    if (keep > 0 && (::ftruncate(::fileno(File_), static_cast<off_t>(keep)) != 0 ||
                     std::fseek(File_, static_cast<long>(keep), SEEK_SET) != 0))
        Fail("cannot truncate", path);
}

TGrowingFile::~TGrowingFile() {
    if (File_) std::fclose(File_);
}

void TGrowingFile::Append(std::string_view text) {
    if (text.empty()) return;  // an empty view may hold no buffer at all, not even for fwrite
    if (std::fwrite(text.data(), 1, text.size(), File_) != text.size() || std::fflush(File_) != 0)
        Fail("cannot write", Path_);
}

void TGrowingFile::Close() {
    if (File_ && std::fclose(File_) != 0) {
        File_ = nullptr;
        Fail("cannot write", Path_);
    }
    File_ = nullptr;
}

}  // namespace orvanta::batch
