#include "AtomicFile.h"

#include "MapErrors.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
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

// What a name that is not a file's is, for the message.
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// The file a write under `path` replaces: `path` itself, or where its
// symbolic links lead (a link is written through, as cp and GDAL do, and
// stays a link). A dangling link leads to the file it names, which the write
// makes. A folder, FIFO, device or socket there is refused: a rename would
// put a file in its place.
std::filesystem::path Destination(const std::filesystem::path& path) {
    std::filesystem::path destination = path;
    for (int links = 0;; ++links) {
        struct stat status {};
        if (::lstat(destination.c_str(), &status) != 0) {
            if (errno == ENOENT) return destination;  // a new file (or a folder missing: the write says so)
            Fail("write", path, errno);
        }
        if (S_ISREG(status.st_mode)) return destination;
        if (!S_ISLNK(status.st_mode)) {
            const std::string where = destination == path ? "it is " : "it leads to " + destination.string() + ", ";
            throw EMapOutputError("cannot write " + path.string() + ": " + where + KindOf(status.st_mode) +
                                  ", not a file");
        }
        if (links == 40) Fail("write", path, ELOOP);  // the system's own limit on links in a path
        char target[PATH_MAX];
        const ssize_t length = ::readlink(destination.c_str(), target, sizeof target);
        if (length < 0 || length == static_cast<ssize_t>(sizeof target))
            Fail("write", path, length < 0 ? errno : ENAMETOOLONG);
        const std::filesystem::path next(std::string(target, static_cast<std::size_t>(length)));
        destination = next.is_absolute() ? next : destination.parent_path() / next;
    }
}

}  // namespace

void WriteFileDurably(const std::filesystem::path& named, std::string_view content) {
    if (named.empty()) throw EMapOutputError("cannot write a file without a name: the path is empty");
    const std::filesystem::path path = Destination(named);
    const std::filesystem::path temporary = TemporaryName(path);
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file < 0) Fail("write", named, errno);
    if (!WriteAll(file, content) || ::fsync(file) != 0) {
        const int error = errno;
        ::close(file);
        ::unlink(temporary.c_str());
        Fail("write", named, error);
    }
    if (::close(file) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        Fail("write", named, error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        Fail("rename a file into", named, error);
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
