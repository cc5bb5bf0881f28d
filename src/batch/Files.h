// Files that appear complete or not at all, and never written through a name
// that was there before.
#pragma once

#include "Digest.h"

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

// The name a file has while WriteFileAtomically writes it: NAME.writing.PID.
std::filesystem::path WritingName(const std::filesystem::path& path);

// Writes the file under its writing name beside it, then renames it into
// place: a reader finds the old file, the new one, or none, never half of
// one. A write that fails leaves the old file and no other.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view content);

// Room held on a disk for the last version of a file: a file of filler
// bytes that the last version is written into in place (no block needs to be
// found for it then, on a disk that filled meanwhile) and renamed from.
class TSpareRoom {
public:
    explicit TSpareRoom(std::filesystem::path spare) : Spare_(std::move(spare)) {}
    ~TSpareRoom();  // the room goes, if it was not used
    TSpareRoom(const TSpareRoom&) = delete;
    TSpareRoom& operator=(const TSpareRoom&) = delete;
    // At least `bytes`, or as many as a file-size limit lets one file have.
    // Throws EOutputError.
    void Hold(std::uintmax_t bytes);
    // Writes `content` into the room and renames it to `path`; without room
    // enough, writes it atomically as ever. Throws EOutputError.
    void WriteInto(const std::filesystem::path& path, std::string_view content);

private:
    std::filesystem::path Spare_;
    std::uintmax_t Held_ = 0;
};

// A file written from start to end in pieces, each handed to the system at
// once (a process killed later loses none of them).
class TGrowingFile {
public:
    // A new file: whatever had its name goes first (a link's target is never
    // written through).
    explicit TGrowingFile(const std::filesystem::path& path);
    // Goes on with a file of this process's own, cut to its first `keep`
    // bytes, whose digest is `kept`.
    TGrowingFile(const std::filesystem::path& path, std::uintmax_t keep, const TDigest& kept);
    ~TGrowingFile();
    TGrowingFile(const TGrowingFile&) = delete;
    TGrowingFile& operator=(const TGrowingFile&) = delete;
    void Append(std::string_view text);
    void Close();
    // Of everything the file holds.
    const TDigest& Digest() const { return Digest_; }

private:
    std::filesystem::path Path_;
    std::FILE* File_ = nullptr;
    TDigest Digest_;
};

}  // namespace orvanta::batch
