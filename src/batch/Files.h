// Files that appear complete or not at all.
#pragma once

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace orvanta::batch {

// The output could not be written (a full disk, a file-size limit, ...): the
// sweep cannot go on, unlike a run that fails on its own.
class EOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes the file under a temporary name beside it, then renames it into
// place: a reader finds the old file, the new one, or none, never half of one.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view content);

// A file written from start to end in pieces, each handed to the system at
// once (a process killed later loses none of them).
class TGrowingFile {
public:
    // Truncated to `keep` bytes first (to start afresh: 0).
    TGrowingFile(const std::filesystem::path& path, std::uintmax_t keep);
    ~TGrowingFile();
    TGrowingFile(const TGrowingFile&) = delete;
    TGrowingFile& operator=(const TGrowingFile&) = delete;
    void Append(std::string_view text);
    void Close();

private:
    std::filesystem::path Path_;
    std::FILE* File_;
};

}  // namespace orvanta::batch
