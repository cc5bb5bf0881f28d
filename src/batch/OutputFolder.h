// The output folder of a sweep or a merge: held by one process at a time,
// made only once every check has passed, and never mixed with another
// sweep's files.
#pragma once

#include <filesystem>
#include <vector>

namespace orvanta::batch {

// An advisory lock (flock) on .orvanta-batch.lock inside the folder, held for
// the object's life; the kernel drops it when the process ends, however it
// ends.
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

// Whether the folder holds a sweep or a merge, complete or not: a manifest
// or a table (whole or partial).
bool HoldsSweep(const std::filesystem::path& folder);

// Removes those, and the frames and runs under way.
void RemoveSweep(const std::filesystem::path& folder);

// Removes the files a process killed while it wrote them left behind
// (NAME.writing.PID, see WriteFileAtomically), in the folder and below.
void RemoveUnfinishedWrites(const std::filesystem::path& folder);

}  // namespace orvanta::batch
