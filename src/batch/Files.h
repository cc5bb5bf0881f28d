// Files that appear complete or not at all.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace orvanta::batch {

// Writes the file under a temporary name beside it, then renames it into
// place: a reader finds the old file, the new one, or none, never half of one.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view content);

// Makes the folder if need be and proves that files can be written in it;
// throws EBadInput saying why not.
void EnsureWritableFolder(const std::filesystem::path& folder);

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
