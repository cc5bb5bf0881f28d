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
// Where a run's state map goes on a map: maps/run-000017/step-000120.tif.
std::filesystem::path MapsFolder(const std::filesystem::path& out);
std::filesystem::path MapFile(const std::filesystem::path& out, std::int64_t run, std::int64_t step);
// A parameter point's probability map: probability/point-000003.tif.
std::filesystem::path ProbabilityFolder(const std::filesystem::path& out);
std::filesystem::path ProbabilityFile(const std::filesystem::path& out, std::int64_t point);
// A run's rows until its turn to be written: .runs-under-way/run-000017.csv.
std::filesystem::path RunsUnderWayFolder(const std::filesystem::path& out);
std::filesystem::path RunUnderWayFile(const std::filesystem::path& out, std::int64_t run);
// Room kept for the last manifest (see TManifestFile).
std::filesystem::path SpareFile(const std::filesystem::path& out);

// The frames (or state maps) a sweep writes: every `Every` steps of each run
// of its shard, and with AtEnd at each run's last step too.
struct TFrameRule {
    TDesign Design;
    TShard Shard;
    std::int64_t Every = 0;  // 0: none
    bool AtEnd = false;

    bool Writes(std::int64_t run, std::int64_t step) const;
};

// Every file named by its run or point that a sweep or merge writes.
struct TOutputRule {
    TFrameRule Frames, Maps;
    bool Probability = false;  // a probability map for each parameter point

    bool WritesProbability(std::int64_t point) const;
};
TOutputRule OutputsOf(const TManifest& manifest);

struct TFoundFile {
    std::filesystem::path Path;
    std::uintmax_t Bytes = 0;  // what removing it gives back to its disk
};

struct TFoundFrame {
    std::int64_t Run = 0, Step = 0;
    std::uintmax_t Bytes = 0;
    bool Own = false;  // one the manifest records
};

struct TFoundPoint {
    std::int64_t Point = 0;
    std::uintmax_t Bytes = 0;
    bool Own = false;
};

// What a folder holds, looked at without a change.
struct TFolderContents {
    // `recorded`: the folder's manifest, if it could be read.
    TFolderContents(const std::filesystem::path& folder, const TManifest* recorded);

    // The tables, the manifest and the spare, as there are.
    std::vector<TFoundFile> Tables;
    // What a process ended while it wrote left: the writing names of the
    // manifest and of the frames and maps recorded, and the runs under way.
    std::vector<TFoundFile> Unfinished;
    // Every file named as a frame, a state map or a probability map,
    // recorded or not.
    std::vector<TFoundFrame> Frames, Maps;
    std::vector<TFoundPoint> ProbabilityMaps;
    // Names of the folder's own files held by something else (a folder).
    std::vector<std::filesystem::path> InTheWay;

    // Whether a manifest of orvanta-batch's was read from it.
    bool Recorded = false;

    // Whether it holds a sweep or a merge, complete or not: a manifest or a
    // table (whole or partial).
    bool HoldsSweep() const;
    // The tables and manifest found when no manifest of orvanta-batch's
    // records them (none, or one it cannot read as its own): someone else's,
    // never removed or written over. A sweep or merge writes its manifest
    // before any table, so it never leaves such tables itself.
    std::vector<std::filesystem::path> NotRecorded() const;
    // What removing every file of its own gives back to the disk.
    std::uintmax_t OwnBytes() const;
    // A frame or map a sweep or merge of `rule` would write over that no
    // manifest records, if there is one.
    std::optional<std::filesystem::path> ForeignFileAmong(const std::filesystem::path& folder,
                                                          const TOutputRule& rule) const;
};

// Throws EBadInput naming the files of NotRecorded(), if there are any; its
// message begins with `prefix` and the folder ("--out: " + the folder).
void RefuseNotRecorded(std::string_view prefix, const std::filesystem::path& folder, const TFolderContents& contents);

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
