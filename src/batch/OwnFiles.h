// The files of an output folder that orvanta-batch wrote itself, known by
// their exact names and places (and, for frames, by the manifest that records
// them): the only files a sweep, a resume or a merge removes or writes over.
#pragma once

#include "Design.h"
#include "Manifest.h"
#include "Shard.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace orvanta::batch {

// Where a run's frame goes: frames/run-000017/step-000120.png.
std::filesystem::path FramesFolder(const std::filesystem::path& out);
std::filesystem::path FrameFile(const std::filesystem::path& out, std::int64_t run, std::int64_t step);
// A run's rows until its turn to be written: .runs-under-way/run-000017.csv.
std::filesystem::path RunsUnderWayFolder(const std::filesystem::path& out);
std::filesystem::path RunUnderWayFile(const std::filesystem::path& out, std::int64_t run);
// Room kept for the last manifest (see TManifestFile).
std::filesystem::path SpareFile(const std::filesystem::path& out);

// The frames a sweep writes: every `Every` steps of each run of its shard.
struct TFrameRule {
    TDesign Design;
    TShard Shard;
    std::int64_t Every = 0;  // 0: none

    bool Writes(std::int64_t run, std::int64_t step) const;
};
TFrameRule FramesOf(const TManifest& manifest);

struct TFoundFile {
    std::filesystem::path Path;
    std::uintmax_t Bytes = 0;  // what removing it gives back to its disk
};

struct TFoundFrame {
    std::int64_t Run = 0, Step = 0;
    std::uintmax_t Bytes = 0;
    bool Own = false;  // one the manifest records
};

// What a folder holds, looked at without a change.
struct TFolderContents {
    // `recorded`: the folder's manifest, if it could be read.
    TFolderContents(const std::filesystem::path& folder, const TManifest* recorded);

    // The tables, the manifest and the spare, as there are.
    std::vector<TFoundFile> Tables;
    // What a process ended while it wrote left: the writing names of the
    // manifest and of the frames recorded, and the runs under way.
    std::vector<TFoundFile> Unfinished;
    // Every file named as a frame, recorded or not.
    std::vector<TFoundFrame> Frames;
    // Names of the folder's own files held by something else (a folder).
    std::vector<std::filesystem::path> InTheWay;

    // Whether it holds a sweep or a merge, complete or not: a manifest or a
    // table (whole or partial).
    bool HoldsSweep() const;
    // What removing every file of its own gives back to the disk.
    std::uintmax_t OwnBytes() const;
    // A frame a sweep of `rule` would write over that no manifest records,
    // if there is one.
    std::optional<std::filesystem::path> ForeignFrameAmong(const std::filesystem::path& folder,
                                                           const TFrameRule& rule) const;
};

// Removes every file of the folder's own but its manifest, its spare and its
// lock, then the folders of frames and of runs under way they leave empty.
// Throws EOutputError.
void RemoveOwnFiles(const std::filesystem::path& folder, const TFolderContents& contents);
// Removes what a process ended while it wrote left.
void RemoveUnfinished(const std::filesystem::path& folder, const TFolderContents& contents);

// The number in a name made as PREFIX + the number in six digits or more +
// SUFFIX (run-000017.csv), if the name is one.
std::optional<std::int64_t> NumberInName(std::string_view name, std::string_view prefix, std::string_view suffix);

}  // namespace orvanta::batch
