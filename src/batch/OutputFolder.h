// The output folder of a sweep or a merge: held by one process at a time,
// made only once every check has passed.
#pragma once

#include <filesystem>
#include <vector>

namespace orvanta::batch {

// An advisory lock (flock) on .orvanta-batch.lock inside the folder, held for
// the object's life; the kernel drops it when the process ends, however it
// ends. The lock file goes with the object: a folder the process is done
// with holds none (a kill leaves it, empty, for the next process to take).
//
//     TFolderLock lock(out);              // refused when another process holds it; nothing is made
//     ... every check, on the folder as it is ...
//     if (!lock.Held()) { lock.Make(); ... the checks again ... }
//     lock.Keep();                        // from here on the folder changes
class TFolderLock {
public:
    // Takes the lock if the folder has a lock file already, and makes
    // nothing. Throws EBadInput when another process holds it.
    explicit TFolderLock(const std::filesystem::path& folder);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

    bool Held() const { return File_ >= 0; }
    // Makes the folder (and the folders above it that are missing) and the
    // lock file, and takes the lock. Throws EBadInput when the folder cannot
    // be made or written, or another process holds it.
    void Make();
    // The process is about to change the folder: what Make made stays.
    // Otherwise it goes with the object (folders only while empty).
    void Keep() { Kept_ = true; }

private:
    void Lock(bool create);

    std::filesystem::path Folder_;
    std::vector<std::filesystem::path> MadeFolders_;  // outermost first
    bool MadeLockFile_ = false, Kept_ = false;
    int File_ = -1;
};

// The nearest folder that exists at or above `path` (for its disk).
std::filesystem::path NearestExisting(const std::filesystem::path& path);

}  // namespace orvanta::batch
