#include "Files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace orvanta::batch {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, int error = errno) {
    throw EOutputError(what + " " + path.string() + ": " + std::strerror(error));
}

// Removes whatever has the name (a file, a link); no error if nothing has.
void Unlink(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) Fail("cannot remove", path);
}

// A new, empty file of this process's own: never one that was there.
int CreateNew(const std::filesystem::path& path) {
    Unlink(path);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0) Fail("cannot write", path);
    return file;
}

bool WriteAll(int file, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(file, content.data(), content.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::filesystem::path WritingName(const std::filesystem::path& path) {
    std::filesystem::path temporary = path;
    temporary += ".writing." + std::to_string(::getpid());
    return temporary;
}

void WriteFileAtomically(const std::filesystem::path& path, std::string_view content) {
    const std::filesystem::path temporary = WritingName(path);
    const int file = CreateNew(temporary);
    const bool written = WriteAll(file, content);
    const int error = errno;
    if (!written || ::close(file) != 0) {
        const int cause = written ? errno : error;
        ::unlink(temporary.c_str());
        Fail("cannot write", temporary, cause);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int cause = errno;
        ::unlink(temporary.c_str());
        Fail("cannot rename " + temporary.string() + " to", path, cause);
    }
}

TSpareRoom::~TSpareRoom() {
    if (Held_ > 0) ::unlink(Spare_.c_str());
}

void TSpareRoom::Hold(std::uintmax_t bytes) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        bytes = std::min<std::uintmax_t>(bytes, limit.rlim_cur);
    if (bytes <= Held_) return;
    const int file = Held_ == 0 ? CreateNew(Spare_) : ::open(Spare_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) Fail("cannot write", Spare_);
    // Filler the disk stores as it is: no hole, nothing to compress away.
    const std::string filler(static_cast<std::size_t>(bytes - Held_), '\n');
    const bool written = WriteAll(file, filler);
    const int cause = errno;
    // Room not held is given back: the spare as it was, or none.
    if (!written && Held_ > 0 && ::ftruncate(file, static_cast<off_t>(Held_)) != 0) Held_ = 0;
    ::close(file);
    if (!written) {
        if (Held_ == 0) ::unlink(Spare_.c_str());
        Fail("cannot write", Spare_, cause);
    }
    Held_ = bytes;
}

void TSpareRoom::WriteInto(const std::filesystem::path& path, std::string_view content) {
    if (Held_ > 0) {
        const int file = ::open(Spare_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        const bool written = file >= 0 && WriteAll(file, content) && ::ftruncate(file, static_cast<off_t>(content.size())) == 0;
        if (file >= 0 && ::close(file) == 0 && written && ::rename(Spare_.c_str(), path.c_str()) == 0) {
            Held_ = 0;
            return;
        }
        // Too little room after all: what it held goes back to the disk first.
        ::unlink(Spare_.c_str());
        Held_ = 0;
    }
    WriteFileAtomically(path, content);
}

TGrowingFile::TGrowingFile(const std::filesystem::path& path) : TGrowingFile(path, 0, {}) {}

TGrowingFile::TGrowingFile(const std::filesystem::path& path, std::uintmax_t keep, const TDigest& kept)
    : Path_(path), Digest_(keep > 0 ? kept : TDigest{}) {
    int file = -1;
    if (keep == 0) {
        file = CreateNew(path);
    } else {
        // A link in its place is not the file this process wrote.
        file = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (file < 0) Fail("cannot write", path);
        if (::ftruncate(file, static_cast<off_t>(keep)) != 0 || ::lseek(file, static_cast<off_t>(keep), SEEK_SET) < 0) {
            const int cause = errno;
            ::close(file);
            Fail("cannot truncate", path, cause);
        }
    }
    File_ = ::fdopen(file, keep == 0 ? "wb" : "r+b");
    if (!File_) {
        const int cause = errno;
        ::close(file);
        Fail("cannot write", path, cause);
    }
}

TGrowingFile::~TGrowingFile() {
    if (File_) std::fclose(File_);
}

void TGrowingFile::Append(std::string_view text) {
    if (text.empty()) return;  // an empty view may hold no buffer at all, not even for fwrite
    if (std::fwrite(text.data(), 1, text.size(), File_) != text.size() || std::fflush(File_) != 0)
        Fail("cannot write", Path_);
    Digest_.Add(text);
}

void TGrowingFile::Close() {
    if (File_ && std::fclose(File_) != 0) {
        File_ = nullptr;
        Fail("cannot write", Path_);
    }
    File_ = nullptr;
}

}  // namespace orvanta::batch
