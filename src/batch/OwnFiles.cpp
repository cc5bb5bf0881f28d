/*
 * Finds the files a sweep left in an output folder, tells its own from foreign ones by name and by
 * rule, and removes its own. The constructor of TFolderContents scans the folder once, and the
 * functions that refuse, add up or remove work from that snapshot, so a file that appears later
 * goes unseen. For frames and maps the rule comes from the recorded manifest through OutputsOf.
 * Found frames and maps are kept as numbers, not paths, so the functions that build file names and
 * NumberInName, which reads them, must change together.
 */
#include "OwnFiles.h"

#include "BadInput.h"
#include "Files.h"
#include "TableFiles.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace orvanta::batch {
namespace {

// What removing the file gives back: its blocks, unless another name keeps
// them (a hard link) or it is a link to a file elsewhere.
std::uintmax_t FreedBytes(const std::filesystem::path& path) {
    struct stat file {};
    if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_nlink != 1) return 0;
    // st_blocks counts units of 512 bytes whatever the block size of the file system, so this is
    // the space taken on the disk and not the file's length: a 10-byte file held in one 4096-byte
    // block has 8 units and gives back 4096.
    return static_cast<std::uintmax_t>(file.st_blocks) * 512;
}

// Looks at the entry itself and does not follow a link: a link to a folder counts as a file here,
// so removing it takes away the link and not what it points to.
bool IsFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::symlink_status(path, error));
}

// NAME.writing.PID: the name WriteFileAtomically gives a file of this
// program's while it writes it; the name it is for, if it is one.
std::optional<std::string_view> WritingFor(std::string_view name) {
    const std::size_t at = name.rfind(".writing.");
    if (at == std::string_view::npos) return std::nullopt;
    // Skips the 9 characters of ".writing.". The search ran from the end, so only the last such
    // mark splits the name.
    const std::string_view pid = name.substr(at + 9);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    // Only a plain positive number passes: from_chars takes a minus sign, hence the test of the
    // value, and an empty pid is an error already, so front() is not reached for it.
    // "step-000010.png.writing.4312" gives "step-000010.png", while an ending of ".writing.04312"
    // gives nothing. The result is a view into the caller's string, which must outlive it.
    if (error != std::errc() || end != pid.data() + pid.size() || value <= 0 || pid.front() == '0') return std::nullopt;
    return name.substr(0, at);
}

const char* const TableNames[] = {"manifest.json",    "runs.csv",           "runs.csv.partial",
                                  "summary.csv",      "summary.csv.partial", "final-states.bin",
                                  "final-states.bin.partial", ".orvanta-batch.spare"};

// The files of a folder of runs' files (frames or maps): run-N/step-S.EXT,
// and their writing names; any other file is not one of this program's.
void FindRunFiles(const std::filesystem::path& root, std::string_view extension, const TFrameRule& rule,
                  std::vector<TFoundFrame>& found, std::vector<TFoundFile>& unfinished) {
    // With the error code a root that does not exist gives an empty range, so a sweep without
    // frames or maps needs no check of its own.
    std::error_code error;
    for (const auto& runEntry : std::filesystem::directory_iterator(root, error)) {
        const std::optional<std::int64_t> run = NumberInName(runEntry.path().filename().string(), "run-", "");
        if (!run || !runEntry.is_directory(error)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(runEntry.path(), error)) {
            if (IsFolder(entry.path())) continue;
            const std::string name = entry.path().filename().string();
            const std::optional<std::string_view> writingFor = WritingFor(name);
            const std::optional<std::int64_t> step =
                NumberInName(writingFor ? *writingFor : std::string_view(name), "step-", extension);
            if (!step) continue;
            const bool own = rule.Writes(*run, *step);
            if (writingFor) {
                // An unfinished file the rule does not cover is dropped here and so is never
                // removed. A finished one is recorded either way, with its flag, since
                // ForeignFileAmong needs the foreign ones.
                if (own) unfinished.push_back({entry.path(), FreedBytes(entry.path())});
            } else {
                found.push_back({*run, *step, FreedBytes(entry.path()), own});
            }
        }
    }
    // Directory order is unspecified; sorting makes the order of removal, and the file
    // ForeignFileAmong names first, the same each time.
    std::sort(found.begin(), found.end(),
              [](const TFoundFrame& a, const TFoundFrame& b) { return a.Run != b.Run ? a.Run < b.Run : a.Step < b.Step; });
}

}  // namespace

std::filesystem::path FramesFolder(const std::filesystem::path& out) { return out / "frames"; }
std::filesystem::path FrameFile(const std::filesystem::path& out, std::int64_t run, std::int64_t step) {
    return FramesFolder(out) / fmt::format("run-{:06}", run) / fmt::format("step-{:06}.png", step);
}
std::filesystem::path MapsFolder(const std::filesystem::path& out) { return out / "maps"; }
std::filesystem::path MapFile(const std::filesystem::path& out, std::int64_t run, std::int64_t step) {
    return MapsFolder(out) / fmt::format("run-{:06}", run) / fmt::format("step-{:06}.tif", step);
}
std::filesystem::path ProbabilityFolder(const std::filesystem::path& out) { return out / "probability"; }
std::filesystem::path ProbabilityFile(const std::filesystem::path& out, std::int64_t point) {
    return ProbabilityFolder(out) / fmt::format("point-{:06}.tif", point);
}
std::filesystem::path RunsUnderWayFolder(const std::filesystem::path& out) { return out / ".runs-under-way"; }
std::filesystem::path RunUnderWayFile(const std::filesystem::path& out, std::int64_t run) {
    return RunsUnderWayFolder(out) / fmt::format("run-{:06}.csv", run);
}
std::filesystem::path SpareFile(const std::filesystem::path& out) { return out / ".orvanta-batch.spare"; }

std::optional<std::int64_t> NumberInName(std::string_view name, std::string_view prefix, std::string_view suffix) {
    // Six is the least number of digits the names are padded to. Counting prefix, digits and
    // suffix together also keeps the prefix and suffix from overlapping in a short name.
    if (name.size() < prefix.size() + 6 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Writing the value back must give the same digits, so each number has one name and a path
    // rebuilt from the number is the file that was found: "000010" and "1234567" pass, "0000010"
    // does not.
    if (error != std::errc() || end != digits.data() + digits.size() || value < 0 ||
        fmt::format("{:06}", value) != digits)
        return std::nullopt;
    return value;
}

bool TFrameRule::Writes(std::int64_t run, std::int64_t step) const {
    // The order matters: Every and Shard.Count are known to be positive before they divide, and
    // the run is known to lie in the design before Design.Run is asked for it. With Count 4 and
    // Index 1 the shard has runs 1, 5, 9 and so on.
    if (Every <= 0 || step < 1 || (!AtEnd && (step < Every || step % Every != 0)) || run < 0 || Shard.Count < 1 ||
        run % Shard.Count != Shard.Index || run >= Design.RunCount())
        return false;
    const std::int64_t steps = Design.Run(run).Steps;
    // For a run of 25 steps and Every 10, steps 10 and 20 are written, and with AtEnd step 25 as
    // well.
    return step <= steps && (step % Every == 0 || (AtEnd && step == steps));
}

bool TOutputRule::WritesProbability(std::int64_t point) const {
    return Probability && point >= 0 && point < Maps.Design.PointCount();
}

// The last flag of the first two rules is AtEnd: frames fall only on multiples of their interval,
// maps also on a run's last step.
TOutputRule OutputsOf(const TManifest& manifest) {
    return {{manifest.Design, manifest.Shard, manifest.FramesEvery, false},
            {manifest.Design, manifest.Shard, manifest.MapsEvery, true},
            WritesProbabilityMaps(manifest.Design, manifest.Shard)};
}

TFolderContents::TFolderContents(const std::filesystem::path& folder, const TManifest* recorded)
    : Recorded(recorded != nullptr) {
    std::error_code error;
    for (const char* name : TableNames) {
        const std::filesystem::path path = folder / name;
        // Asks about the name and not its target, so a link that points nowhere still counts as
        // present.
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) continue;
        // A folder with a table's name is kept apart: its bytes are not counted and RemoveOwnFiles
        // does not touch it.
        if (IsFolder(path)) {
            InTheWay.push_back(path);
        } else {
            Tables.push_back({path, FreedBytes(path)});
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (WritingFor(name) == "manifest.json" && !IsFolder(entry.path()))
            Unfinished.push_back({entry.path(), FreedBytes(entry.path())});
    }
    // These are taken by name alone, with or without a recorded manifest; no rule is asked about
    // the run.
    for (const auto& entry : std::filesystem::directory_iterator(RunsUnderWayFolder(folder), error))
        if (NumberInName(entry.path().filename().string(), "run-", ".csv") && !IsFolder(entry.path()))
            Unfinished.push_back({entry.path(), FreedBytes(entry.path())});
    const TOutputRule rule = recorded ? OutputsOf(*recorded) : TOutputRule{};
    FindRunFiles(FramesFolder(folder), ".png", rule.Frames, Frames, Unfinished);
    FindRunFiles(MapsFolder(folder), ".tif", rule.Maps, Maps, Unfinished);
    for (const auto& entry : std::filesystem::directory_iterator(ProbabilityFolder(folder), error)) {
        if (IsFolder(entry.path())) continue;
        const std::string name = entry.path().filename().string();
        const std::optional<std::string_view> writingFor = WritingFor(name);
        const std::optional<std::int64_t> point =
            NumberInName(writingFor ? *writingFor : std::string_view(name), "point-", ".tif");
        if (!point) continue;
        const bool own = rule.WritesProbability(*point);
        if (writingFor) {
            if (own) Unfinished.push_back({entry.path(), FreedBytes(entry.path())});
        } else {
            ProbabilityMaps.push_back({*point, FreedBytes(entry.path()), own});
        }
    }
    std::sort(ProbabilityMaps.begin(), ProbabilityMaps.end(),
              [](const TFoundPoint& a, const TFoundPoint& b) { return a.Point < b.Point; });
}

bool TFolderContents::HoldsSweep() const {
    // A sweep writes its manifest before any table; the spare says nothing.
    return std::any_of(Tables.begin(), Tables.end(),
                       [](const TFoundFile& file) { return file.Path.filename() != ".orvanta-batch.spare"; });
}

std::vector<std::filesystem::path> TFolderContents::NotRecorded() const {
    std::vector<std::filesystem::path> files;
    if (Recorded) return files;
    // The spare is known by a name of this program's own.
    for (const TFoundFile& file : Tables)
        if (file.Path.filename() != ".orvanta-batch.spare") files.push_back(file.Path);
    return files;
}

void RefuseNotRecorded(std::string_view prefix, const std::filesystem::path& folder, const TFolderContents& contents) {
    const std::vector<std::filesystem::path> files = contents.NotRecorded();
    if (files.empty()) return;
    std::string names;
    // Joins the names as a sentence does: "a", "a and b", "a, b and c".
    for (std::size_t i = 0; i < files.size(); ++i)
        names += (i == 0 ? "" : i + 1 == files.size() ? " and " : ", ") + files[i].filename().string();
    const char* const them = files.size() == 1 ? "it" : "them";
    throw EBadInput(fmt::format("{}{} holds {}, not written by orvanta-batch (no manifest of its own records {}): it "
                                "leaves {} alone; move {} away, or choose another --out",
                                prefix, folder.string(), names, them, them, them));
}

std::uintmax_t TFolderContents::OwnBytes() const {
    std::uintmax_t bytes = 0;
    for (const TFoundFile& file : Tables) bytes += file.Bytes;
    for (const TFoundFile& file : Unfinished) bytes += file.Bytes;
    // Tables and unfinished files carry no flag and count whole; frames and maps count only when
    // the recorded manifest covers them.
    for (const std::vector<TFoundFrame>* files : {&Frames, &Maps})
        for (const TFoundFrame& file : *files)
            if (file.Own) bytes += file.Bytes;
    for (const TFoundPoint& map : ProbabilityMaps)
        if (map.Own) bytes += map.Bytes;
    return bytes;
}

// Tests the found files against the rule passed in, which may differ from the recorded one: a file
// that is not the folder's own but bears a name this rule would write is a clash. Returns the
// first, frames before maps before probability maps, or nothing when there is none.
std::optional<std::filesystem::path> TFolderContents::ForeignFileAmong(const std::filesystem::path& folder,
                                                                       const TOutputRule& rule) const {
    for (const TFoundFrame& frame : Frames)
        if (!frame.Own && rule.Frames.Writes(frame.Run, frame.Step)) return FrameFile(folder, frame.Run, frame.Step);
    for (const TFoundFrame& map : Maps)
        if (!map.Own && rule.Maps.Writes(map.Run, map.Step)) return MapFile(folder, map.Run, map.Step);
    for (const TFoundPoint& map : ProbabilityMaps)
        if (!map.Own && rule.WritesProbability(map.Point)) return ProbabilityFile(folder, map.Point);
    return std::nullopt;
}

namespace {

void Remove(const std::filesystem::path& path) {
    std::error_code error;
    // A file already gone is no error to remove, so a removal that stopped halfway can be run
    // again.
    std::filesystem::remove(path, error);
    if (error) throw EOutputError("cannot remove " + path.string() + ": " + error.message());
}

// A folder of this program's that removing its files left empty.
void RemoveIfEmpty(const std::filesystem::path& folder) {
    std::error_code error;
    // Errors are dropped on purpose: a folder that cannot be read or removed just stays, and one
    // that an earlier call took away is not a folder any more.
    if (IsFolder(folder) && std::filesystem::is_empty(folder, error)) std::filesystem::remove(folder, error);
}

}  // namespace

void RemoveUnfinished(const std::filesystem::path& folder, const TFolderContents& contents) {
    // All files go before any folder is tried, since one folder may hold several of them.
    for (const TFoundFile& file : contents.Unfinished) Remove(file.Path);
    // The folders of frames and of runs under way they were in.
    for (const TFoundFile& file : contents.Unfinished)
        if (file.Path.parent_path() != folder) RemoveIfEmpty(file.Path.parent_path());
}

// Needs the folder spelled as it was for the scan, because paths compare by their text:
// "out/.orvanta-batch.spare" and "./out/.orvanta-batch.spare" differ, and the spare would then be
// removed. The manifest and the spare stay in place, also when a removal throws midway.
void RemoveOwnFiles(const std::filesystem::path& folder, const TFolderContents& contents) {
    for (const TFoundFile& file : contents.Tables)
        if (file.Path != ManifestFile(folder) && file.Path != SpareFile(folder)) Remove(file.Path);
    // Goes before the finished files, so that no unfinished one keeps a run's folder from being
    // empty below.
    RemoveUnfinished(folder, contents);
    const auto removeRunFiles = [&folder](const std::vector<TFoundFrame>& files, auto fileOf, const std::filesystem::path& root) {
        std::set<std::int64_t> runs;
        for (const TFoundFrame& file : files)
            if (file.Own) {
                Remove(fileOf(folder, file.Run, file.Step));
                runs.insert(file.Run);
            }
        // Step 0 only serves to build a path whose parent is the run's folder; no such file is
        // looked for. The set gives each run once, after all its files are gone, and a foreign
        // file left inside keeps its folder.
        for (const std::int64_t run : runs) RemoveIfEmpty(fileOf(folder, run, 0).parent_path());
        if (!runs.empty()) RemoveIfEmpty(root);
    };
    removeRunFiles(contents.Frames, FrameFile, FramesFolder(folder));
    removeRunFiles(contents.Maps, MapFile, MapsFolder(folder));
    bool removed = false;
    for (const TFoundPoint& map : contents.ProbabilityMaps)
        if (map.Own) {
            Remove(ProbabilityFile(folder, map.Point));
            removed = true;
        }
    if (removed) RemoveIfEmpty(ProbabilityFolder(folder));
}

}  // namespace orvanta::batch
