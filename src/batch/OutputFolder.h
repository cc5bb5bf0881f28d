// The output folder of a sweep or a merge: held by one process at a time,
// and never mixed with another sweep's files.
#pragma once

#include <filesystem>

namespace orvanta::batch {

// An advisory lock (flock) on .orvanta-batch.lock inside the folder, held for
// the object's life; the kernel drops it when the process ends, however it
// ends. A folder it made and nothing was written into goes with it.
class TFolderLock {
public:
    // Makes the folder if need be and takes the lock. Throws EBadInput when
    // the folder cannot be made or written, or another process holds it
    // (without changing a file).
    explicit TFolderLock(const std::filesystem::path& folder);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

private:
    std::filesystem::path Folder_;
    bool Made_;
    int File_;
};

// Whether the folder holds a sweep or a merge, complete or not: a manifest
// or a table (whole or partial).
bool HoldsSweep(const std::filesystem::path& folder);

// Removes those, and the frames and runs under way.
void RemoveSweep(const std::filesystem::path& folder);

}  // namespace orvanta::batch
