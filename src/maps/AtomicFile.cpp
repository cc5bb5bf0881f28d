/*
 * Replaces a file by way of a temporary sibling: create, write, fsync, close, rename, then sync
 * the folder. The data is flushed before the rename, since otherwise a crash could leave the final
 * name on incomplete contents. Once the temporary file exists, a failure up to and including the
 * rename unlinks it and ends in Fail, which throws.
 */
#include "AtomicFile.h"

#include "MapErrors.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace orvanta::maps {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw EMapOutputError("cannot " + what + " " + path.string() + ": " + std::strerror(error));
}

// Unique within this process and, by the process id, across processes.
std::filesystem::path TemporaryName(const std::filesystem::path& path) {
    static std::atomic<unsigned long> counter{0};
    std::filesystem::path temporary = path;
    // Appending to the full path keeps the file in the target's folder, hence normally on its file
    // system, as rename requires. The first call in process 4242 turns map.tif into
    // map.tif.writing.4242.0.
    temporary += ".writing." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    return temporary;
}

bool WriteAll(int file, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(file, content.data(), content.size());
        // A signal arrived before any byte was written, so the same bytes are tried again.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write of zero bytes sets no errno; EIO gives the caller a reason to report.
            if (written == 0) errno = EIO;
            return false;
        }
        // A write may take fewer bytes than offered, and the loop goes on with the rest.
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

void WriteFileDurably(const std::filesystem::path& path, std::string_view content) {
    const std::filesystem::path temporary = TemporaryName(path);
    // O_EXCL makes the open fail when the name is already taken, rather than write into another
    // writer's file.
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file < 0) Fail("write", path, errno);
    if (!WriteAll(file, content) || ::fsync(file) != 0) {
        // Saved first, because close and unlink may overwrite errno.
        const int error = errno;
        ::close(file);
        ::unlink(temporary.c_str());
        Fail("write", path, error);
    }
    if (::close(file) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        Fail("write", path, error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        Fail("rename a file into", path, error);
    }
    // The rename itself reaches the disk with the folder.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
}

}  // namespace orvanta::maps
