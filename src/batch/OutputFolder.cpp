#include "OutputFolder.h"

#include "BadInput.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::batch {
namespace {

std::filesystem::path LockFile(const std::filesystem::path& folder) { return folder / ".orvanta-batch.lock"; }

}  // namespace

TFolderLock::TFolderLock(const std::filesystem::path& folder) : Folder_(folder) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) Lock(false);
}

void TFolderLock::Make() {
    if (Held()) return;
    // The folders missing, from the outermost in; each one made is recorded,
    // so that a process refused after all takes them away again.
    std::vector<std::filesystem::path> missing;
    std::error_code error;
    for (std::filesystem::path path = Folder_; !path.empty() && !std::filesystem::exists(path, error);
         path = path.parent_path()) {
        missing.push_back(path);
        if (path == path.parent_path()) break;
    }
    for (auto path = missing.rbegin(); path != missing.rend(); ++path) {
        if (std::filesystem::create_directory(*path, error)) MadeFolders_.push_back(*path);
        if (error) throw EBadInput("--out: cannot make " + Folder_.string() + ": " + error.message());
    }
    if (!std::filesystem::is_directory(Folder_, error)) throw EBadInput("--out: " + Folder_.string() + " is not a folder");
    Lock(true);
}

void TFolderLock::Lock(bool create) {
    const std::filesystem::path lock = LockFile(Folder_);
    // A refused process removes the lock file it made: a process that locked
    // that file meanwhile holds a file gone from the folder, and tries again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int file = ::open(lock.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0), 0644);
        bool made = file >= 0 && create;
        if (file < 0 && create && errno == EEXIST) file = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        if (file < 0) {
            if (errno == ENOENT && !create) return;  // no lock file: no process holds the folder
            if (errno == ENOENT) continue;
            throw EBadInput("--out: cannot write in " + Folder_.string() + ": " + std::strerror(errno));
        }
        if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
            const int cause = errno;
            ::close(file);  // a lock file it made is the other process's now
            if (cause == EWOULDBLOCK)
                throw EBadInput("--out: " + Folder_.string() +
                                " is in use by another orvanta-batch (a sweep, a resume or a merge); wait for it to end");
            throw EBadInput("--out: cannot lock " + lock.string() + ": " + std::strerror(cause));
        }
        struct stat held {}, named {};
        if (::fstat(file, &held) == 0 && ::stat(lock.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            File_ = file;
            MadeLockFile_ = made;
            return;
        }
        ::close(file);
    }
    throw EBadInput("--out: cannot lock " + lock.string() + ": it keeps changing");
}

TFolderLock::~TFolderLock() {
    // The lock file goes while it is still locked, and only if the path still
    // names the file locked: a process that opened it meanwhile and locks it
    // once it is released finds it gone from the folder, and tries again
    // (Lock), so that no two hold the folder at once. A process refused
    // leaves the folder as it found it, a lock file it did not make too.
    if (File_ >= 0 && (Kept_ || MadeLockFile_)) {
        struct stat held {}, named {};
        const std::filesystem::path lock = LockFile(Folder_);
        if (::fstat(File_, &held) == 0 && ::stat(lock.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            ::unlink(lock.c_str());
    }
    if (!Kept_) {
        // Refused before it wrote anything: the folders it made are empty.
        std::error_code ignored;
        for (auto folder = MadeFolders_.rbegin(); folder != MadeFolders_.rend(); ++folder)
            if (std::filesystem::is_empty(*folder, ignored)) std::filesystem::remove(*folder, ignored);
    }
    if (File_ >= 0) ::close(File_);
}

std::filesystem::path NearestExisting(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path nearest = path;
    while (!nearest.empty() && !std::filesystem::exists(nearest, error) && nearest != nearest.parent_path())
        nearest = nearest.parent_path();
    return nearest.empty() ? "." : nearest;
}

}  // namespace orvanta::batch
