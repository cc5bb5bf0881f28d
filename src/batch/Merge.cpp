/*
 * Joins the shards of one sweep into a single output folder, as one undivided sweep would have
 * left it. Every shard is first read whole and checked against its manifest; only then is anything
 * written to --out. The merge proper takes the runs in ascending order, each from the shard it
 * belongs to, and reads every shard's streams forward only, so it relies on rows and records lying
 * in run order without the failed runs, as CheckShard has verified. What is wrong before the first
 * manifest is written is thrown as EBadInput; later failures end in the manifest and the exit
 * code, through Stopped.
 */
#include "Merge.h"

#include "Files.h"
#include "FinalStates.h"
#include "Manifest.h"
#include "MapOutputs.h"
#include "OutputFolder.h"
#include "OwnFiles.h"
#include "Progress.h"
#include "ResidentMemory.h"
#include "StopSignals.h"
#include "Sweep.h"
#include "TableFiles.h"
#include "Tables.h"

#include <fmt/format.h>

#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace orvanta::batch {
namespace {

// One shard's final-states.bin, past its header.
std::unique_ptr<std::ifstream> OpenFinalStates(const std::filesystem::path& shard, const TDesign& design) {
    // `design` must be one on a map, for design.map is read unasked. The stream returned stands at
    // the first record, ready for ReadFinalState.
    auto in = std::make_unique<std::ifstream>(FinalStatesFile(shard), std::ios::binary);
    if (!ReadFinalStatesHeader(*in, design.map->columns, design.map->rows))
        throw EBadInput("merge: " + FinalStatesFile(shard).string() + " is not the final states of its sweep's field");
    return in;
}

// The paths of a shard's maps that are not those of the first shard's
// ("" when all are): "m1 was run on A, m0 on B", so that maps copied
// elsewhere with other contents are not taken for maps that changed.
std::string WhereMapsLie(const std::string& shard, const nlohmann::json& theirs, const std::string& first,
                         const nlohmann::json& ours) {
    std::string their, our;
    for (const char* map : {"initial", "exclude"}) {
        // A record that is missing, null (no exclusion map) or no object gives "", and the loop
        // then leaves that map out: only a map that both shards name, under two different paths,
        // is worth telling.
        const auto path = [map](const nlohmann::json& inputs) {
            const nlohmann::json* record = inputs.is_object() && inputs.contains(map) ? &inputs.at(map) : nullptr;
            return record && record->is_object() ? record->value("path", std::string()) : std::string();
        };
        const std::string a = path(theirs), b = path(ours);
        if (a.empty() || b.empty() || a == b) continue;
        their += (their.empty() ? "" : " and ") + a;
        our += (our.empty() ? "" : " and ") + b;
    }
    if (their.empty()) return "";
    return shard + " was run on " + their + ", " + first + " on " + our;
}

// A list as a user wrote it, shortened past a few values.
template <class T>
std::string Values(const std::vector<T>& values) {
    // At most five values are shown: 1 to 7 become "1,2,3,4,5,… (7 values)".
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < values.size() && i < 5; ++i) {
        // Switches are shown as on and off; std::to_string would print a bool as 1 or 0.
        if constexpr (std::is_same_v<T, bool>)
            shown.emplace_back(values[i] ? "on" : "off");
        else
            shown.push_back(std::to_string(values[i]));
    }
    const std::string text = fmt::format("{}", fmt::join(shown, ","));
    return values.size() > 5 ? fmt::format("{},… ({} values)", text, values.size()) : text;
}

// What of a shard's design is not the first shard's: "its seed is 2, not 1;
// its map's edges are torus, not bounded" ("" when nothing is).
std::string DesignDifference(const TDesign& theirs, const TDesign& ours) {
    // Compares the printed texts, not the values, so what prints alike is not reported, such as
    // two lists of six that differ only in the last value. MergeShards has words of its own for an
    // empty answer.
    std::vector<std::string> said;
    const auto differ = [&said](const char* what, const std::string& their, const std::string& our) {
        if (their != our) said.push_back(fmt::format("its {} {}, not {}", what, their, our));
    };
    differ("threshold is", Values(theirs.threshold), Values(ours.threshold));
    differ("noise is", Values(theirs.noise), Values(ours.noise));
    differ("die-with-age is", Values(theirs.die_with_age), Values(ours.die_with_age));
    differ("aging is", Values(theirs.aging), Values(ours.aging));
    differ("random-cells is", Values(theirs.random_cells), Values(ours.random_cells));
    differ("repetitions are", std::to_string(theirs.repetitions), std::to_string(ours.repetitions));
    differ("size is", std::to_string(theirs.size), std::to_string(ours.size));
    // A design without steps runs each run for its own die-with-age, so that is what the text says
    // in place of a number.
    const auto steps = [](const TDesign& design) {
        return design.steps ? std::to_string(*design.steps) : std::string("each run's die-with-age");
    };
    differ("steps are", steps(theirs), steps(ours));
    differ("seed is", std::to_string(theirs.seed), std::to_string(ours.seed));
    const auto field = [](const TDesign& design) {
        return design.map ? fmt::format("a map's {} × {} cells", design.map->columns, design.map->rows)
                          : std::string("the window's torus");
    };
    differ("field is", field(theirs), field(ours));
    // Study area and edges are compared only for fields of one size; when the sizes differ, the
    // line above has said so and the study areas would differ as a matter of course.
    if (theirs.map && ours.map && theirs.map->columns == ours.map->columns && theirs.map->rows == ours.map->rows) {
        differ("map's study area is", fmt::format("{} cells", theirs.map->study_area),
               fmt::format("{} cells", ours.map->study_area));
        const auto edges = [](const TMapField& map) { return std::string(map.edges == TEdges::Torus ? "torus" : "bounded"); };
        differ("map's edges are", edges(*theirs.map), edges(*ours.map));
    }
    std::string text;
    for (const std::string& part : said) text += (text.empty() ? "" : "; ") + part;
    return text;
}

// One shard's rows file, past its header.
std::unique_ptr<std::ifstream> OpenRows(const std::filesystem::path& shard) {
    // std::getline drops the newline, which is put back for the comparison. A file that could not
    // be opened fails at the getline, so it gets the same message as one with another header.
    auto in = std::make_unique<std::ifstream>(RunsFile(shard), std::ios::binary);
    std::string header;
    if (!std::getline(*in, header) || header + "\n" != RunsHeader)
        throw EBadInput("merge: " + RunsFile(shard).string() + " is not a runs.csv of orvanta-batch");
    return in;
}

// Checks a shard against its manifest before anything is written: it lists
// every run of its shard (complete or failed), and its rows file holds each
// complete run whole, in order, and nothing more: the bytes it recorded.
void CheckShard(const std::filesystem::path& shard, const TManifest& manifest) {
    const std::string name = fmt::format("merge: shard {}/{} ({})", manifest.Shard.Index, manifest.Shard.Count,
                                         shard.string());
    const TShardRuns runs(manifest.Shard, manifest.Design.RunCount());
    if (manifest.RunsTotal != runs.Total)
        throw EBadInput(fmt::format("{}: its manifest lists {} runs, the shard has {}", name, manifest.RunsTotal, runs.Total));
    std::set<std::int64_t> failed;
    // The runs of shard 1 of 4 are 1, 5, 9 and so on: run 6 is refused, as 6 mod 4 is 2. Negative
    // numbers are tested on their own because -4 % 4 is 0 and would pass for shard 0. A run listed
    // twice is caught by the insert.
    for (const TFailedRun& run : manifest.Failed)
        if (run.Run < 0 || run.Run % runs.Shard.Count != runs.Shard.Index || run.Run >= manifest.Design.RunCount() ||
            !failed.insert(run.Run).second)
            throw EBadInput(fmt::format("{}: its manifest lists run {} as failed, which is not one of its own", name, run.Run));
    // Failed runs are distinct by now, so the two counts must add up: a shard of 25 runs with 2
    // failed has to have 23 complete.
    if (manifest.RunsComplete + static_cast<std::int64_t>(failed.size()) != runs.Total)
        throw EBadInput(fmt::format("{}: its manifest counts {} runs complete and {} failed of {}", name,
                                    manifest.RunsComplete, failed.size(), runs.Total));
    const std::unique_ptr<std::ifstream> rows = OpenRows(shard);
    // OpenRows has consumed the header, but the recorded digest is of the whole file, so the
    // header's bytes go in first.
    TDigest read = DigestOf(RunsHeader);
    for (std::int64_t k = 0; k < runs.Total; ++k) {
        const std::int64_t run = runs.Number(k);
        if (failed.count(run)) continue;
        // The lines come without their newline, which is added so that the digest sees the bytes
        // as they lie in the file.
        if (!ReadRunRows(*rows, manifest.Design.Run(run), [&read](std::string_view line, std::int32_t) {
                read.Add(line);
                read.Add("\n");
            }))
            throw EBadInput(fmt::format("{}: runs.csv does not hold run {} whole (it is cut short or altered)", name, run));
    }
    // The last expected run has been read, so anything but the end of the file is a row too many.
    // The digest could not show this, as it covers only the lines read.
    if (rows->peek() != std::char_traits<char>::eof())
        throw EBadInput(name + ": runs.csv holds rows past its last run");
    // A manifest without recorded digests is held to the checks above alone.
    if (manifest.Files && !(manifest.Files->Runs == read))
        throw EBadInput(name + ": runs.csv is not the one its sweep wrote (its length or CRC-32 differs)");
    if (!manifest.Design.map) return;
    // On a map, the final state of every complete run, and nothing more.
    const std::unique_ptr<std::ifstream> states = OpenFinalStates(shard, manifest.Design);
    const TDesign& design = manifest.Design;
    // Built like the digest of the rows: the header that OpenFinalStates has passed, then each
    // record's bytes as read.
    TDigest statesRead = DigestOf(FinalStatesHeader(design.map->columns, design.map->rows));
    // Widened before the multiplication: 70,000 × 70,000 cells are 4.9 billion, past what 32 bits
    // hold.
    const auto cells = static_cast<std::size_t>(design.map->columns) * static_cast<std::size_t>(design.map->rows);
    TFinalState state;
    for (std::int64_t k = 0; k < runs.Total; ++k) {
        const std::int64_t run = runs.Number(k);
        if (failed.count(run)) continue;
        if (!ReadFinalState(*states, run, cells, state))
            throw EBadInput(fmt::format("{}: final-states.bin does not hold run {} whole (it is cut short or altered)", name, run));
        statesRead.Add(state.Record);
    }
    if (states->peek() != std::char_traits<char>::eof())
        throw EBadInput(name + ": final-states.bin holds records past its last run");
    if (manifest.Files && !(manifest.Files->FinalStates == statesRead))
        throw EBadInput(name + ": final-states.bin is not the one its sweep wrote (its length or CRC-32 differs)");
}

// Every check of the merge on its --out as it is; nothing changes.
TFolderContents CheckOut(const std::filesystem::path& out, const TDesign& design, bool overwrite) {
    // Stays empty for a folder without a manifest or with one that cannot be read; the contents
    // are then judged with no record of what an earlier sweep wrote.
    std::optional<TManifest> earlier;
    std::error_code error;
    if (!std::filesystem::is_directory(out, error)) return TFolderContents(out, nullptr);
    try {
        if (std::filesystem::exists(ManifestFile(out))) earlier = ReadManifest(ManifestFile(out));
    } catch (const EBadInput&) {
        // A manifest that cannot be read records no frames.
    }
    TFolderContents contents(out, earlier ? &*earlier : nullptr);
    for (const std::filesystem::path& path : contents.InTheWay)
        throw EBadInput("merge: " + path.string() + " is a folder where orvanta-batch keeps a file: move it away");
    RefuseNotRecorded("merge: --out ", out, contents);
    if (contents.HoldsSweep() && !overwrite)
        throw EBadInput("merge: --out " + out.string() + " holds a sweep already: --overwrite replaces it");
    // The probability maps it writes over are its own, or the folder's sweep's.
    TOutputRule rule;
    // The merge writes as a sweep that was never split, so the rule is asked with a default TShard
    // and not with the split of the shards it reads.
    rule.Maps.Design = design;
    rule.Probability = WritesProbabilityMaps(design, TShard{});
    if (const auto foreign = contents.ForeignFileAmong(out, rule))
        throw EBadInput("merge: " + foreign->string() +
                        " is not a map of the sweep this folder records: move it away, or choose another --out");
    return contents;
}

// The folder a path names once the folders missing on it are made: links
// followed, "." and ".." gone (in the part not made yet as they are written).
std::filesystem::path Resolved(const std::filesystem::path& path) {
    // The calls take an error code and so do not throw. If links cannot be followed, the path is
    // only tidied as text, and IsAtOrAbove still compares the folders that exist on it.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

// Whether `folder` is `path` or a folder above it (both resolved), compared
// by inode from `path` up to the root.
bool IsAtOrAbove(const std::filesystem::path& folder, std::filesystem::path path) {
    // A folder of `path` that does not exist yet makes equivalent report an error and return
    // false, so the climb goes on to one that does. For /data/m0/new/out under /data/m0, "out" and
    // "new" are passed over and /data/m0 matches. The root is its own parent, which ends the loop
    // after it has been tested too.
    std::error_code error;
    for (;; path = path.parent_path()) {
        if (std::filesystem::equivalent(folder, path, error)) return true;
        if (path == path.parent_path()) return false;
    }
}

// What it reads it never writes: --out is none of the shards, nor inside one
// nor around one, whatever the path that names it.
void CheckOutApartFromShards(const std::filesystem::path& out, const std::vector<std::filesystem::path>& shards) {
    const std::filesystem::path outFolder = Resolved(out);
    for (const auto& shard : shards) {
        const std::filesystem::path shardFolder = Resolved(shard);
        std::error_code error;
        // Equality is asked first because IsAtOrAbove is also true for one and the same folder; in
        // another order the message would say "lies inside". An error leaves the answer at false
        // and the next test decides.
        const char* const where = std::filesystem::equivalent(outFolder, shardFolder, error) ? " is the shard "
                                  : IsAtOrAbove(shardFolder, outFolder)                      ? " lies inside the shard "
                                  : IsAtOrAbove(outFolder, shardFolder)                      ? " holds the shard "
                                                                                             : nullptr;
        if (where)
            throw EBadInput("merge: --out " + out.string() + where + shard.string() +
                            ": the merge would write among what it reads; choose a folder apart from every shard");
    }
}

// The merge stopped short: its manifest says how, and the exit code.
int Stopped(TManifest& merged, TManifestFile& manifestFile, const std::string& status, const std::string& error) {
    // Used for an interruption, with an empty `error` and no message on stderr, as well as for a
    // failure. Files is cleared because the merge may have filled it before its last step failed,
    // and only a complete output has digests to check against.
    merged.Status = status;
    merged.Error = error;
    merged.Ended = UtcNow();
    merged.PeakResidentKiB = PeakResidentKiB();
    merged.Files.reset();
    if (!error.empty()) std::fprintf(stderr, "orvanta-batch: the merge failed: %s\n", error.c_str());
    // A manifest that cannot be written is only reported, so that the caller still gets the exit
    // code of what stopped the merge.
    try {
        manifestFile.WriteLast(merged);
    } catch (const std::exception& manifestError) {
        std::fprintf(stderr, "orvanta-batch: and its manifest could not be written: %s\n", manifestError.what());
    }
    return status == "interrupted" ? SweepInterrupted : SweepFailed;
}

}  // namespace

int MergeShards(const std::filesystem::path& out, const std::vector<std::filesystem::path>& shards,
                const std::vector<std::string>& commandLine, bool quiet, bool overwrite) {
    if (shards.empty()) throw EBadInput("merge: name the shards' folders");
    // Comes before a manifest is read or a lock asked for: nothing later would keep --out from
    // being a folder the merge reads.
    CheckOutApartFromShards(out, shards);
    const TStopOnSignals stopOnSignals;
    std::vector<TManifest> manifests;
    for (const auto& shard : shards) manifests.push_back(ReadManifest(ManifestFile(shard)));
    // A reference into the vector, which must not grow from here on.
    const TManifest& first = manifests.front();
    // The count comes from a file and sets the size of the vector below, so it is bounded before
    // it is used.
    if (first.Shard.Count < 1 || first.Shard.Count > 1'000'000)
        throw EBadInput("merge: " + shards.front().string() + " names no usable split into shards");
    std::vector<bool> seen(static_cast<std::size_t>(first.Shard.Count), false);
    TManifest merged;
    merged.Design = first.Design;
    merged.CommandLine = commandLine;
    merged.Started = UtcNow();
    for (std::size_t i = 0; i < shards.size(); ++i) {
        const TManifest& manifest = manifests[i];
        const std::string name = shards[i].string();
        // Equal designs are what let the first one stand for all: from here on run numbers,
        // settings and field size are taken from it alone.
        if (!(manifest.Design == first.Design)) {
            // Empty when the designs differ only in something the shortened texts do not show; the
            // message then says no more than that they differ.
            const std::string difference = DesignDifference(manifest.Design, first.Design);
            throw EBadInput("merge: " + name + " is a shard of another sweep than " + shards.front().string() + ": " +
                            (difference.empty() ? std::string("its design differs") : difference));
        }
        if (manifest.Shard.Count != first.Shard.Count)
            throw EBadInput("merge: " + name + " is of another split into shards");
        if (manifest.Status != "complete") throw EBadInput("merge: " + name + " is not complete (--resume it first)");
        try {
            manifest.Design.Validate();
        } catch (const EBadInput& error) {
            throw EBadInput("merge: " + name + " holds a design that cannot be run: " + error.what());
        }
        // Must come before the cast, as the index is used to address `seen` and later `rows` and
        // `states`.
        if (manifest.Shard.Index < 0 || manifest.Shard.Index >= manifest.Shard.Count)
            throw EBadInput("merge: " + name + " names no shard of its split");
        const auto index = static_cast<std::size_t>(manifest.Shard.Index);
        if (seen[index]) throw EBadInput(fmt::format("merge: shard {}/{} is named twice", index, manifest.Shard.Count));
        seen[index] = true;
        merged.RunsComplete += manifest.RunsComplete;
        merged.Failed.insert(merged.Failed.end(), manifest.Failed.begin(), manifest.Failed.end());
        merged.MergedShards.push_back(manifest.Shard.Index);
    }
    // No index was out of range or named twice, so with none missing there is exactly one shard
    // for each.
    for (std::size_t index = 0; index < seen.size(); ++index)
        if (!seen[index]) throw EBadInput(fmt::format("merge: shard {}/{} is missing", index, first.Shard.Count));
    // On a map: every shard ran on the same maps, which are still what they were.
    std::shared_ptr<const IMapFiles> mapFiles;
    // mapFiles stays null for a sweep without a map, and the merge below goes by that.
    if (first.Design.map) {
        try {
            mapFiles = ReopenMapFiles(*first.Inputs);
        } catch (const EBadInput& error) {
            throw EBadInput("merge: " + shards.front().string() + " was run on maps that changed since: " + error.what());
        }
        // Starts at the second shard, because reopening has compared the maps with the first one's
        // record. The others are compared by their records, so the maps are read once however many
        // shards there are.
        for (std::size_t i = 1; i < shards.size(); ++i)
            if (const std::string change = mapFiles->ChangeSince(*manifests[i].Inputs); !change.empty()) {
                // Different paths change the wording only: maps copied elsewhere with other
                // contents are told by where they lie, not as maps that changed.
                const std::string where =
                    WhereMapsLie(shards[i].string(), *manifests[i].Inputs, shards.front().string(), *first.Inputs);
                throw EBadInput("merge: " +
                                (where.empty() ? shards[i].string() + " was run on other maps than " + shards.front().string()
                                               : where + ", and they differ") +
                                ": " + change);
            }
        merged.Inputs = first.Inputs;
    }
    // Each shard is read to its end here, which can take long, so a stop is looked for between
    // shards. No manifest is needed yet, since --out is untouched.
    for (std::size_t i = 0; i < shards.size(); ++i) {
        if (TStopOnSignals::Requested()) {
            if (!quiet) std::fprintf(stderr, "orvanta-batch: merge interrupted before it wrote anything\n");
            return SweepInterrupted;
        }
        CheckShard(shards[i], manifests[i]);
    }
    TFolderLock lock(out);
    // The first look refuses a bad --out before Make is called on it. If the lock was not held
    // then, the folder may have changed in between, so the contents are read again once Make has
    // returned, and that second list is what RemoveOwnFiles gets.
    TFolderContents contents = CheckOut(out, first.Design, overwrite);
    if (!lock.Held()) {
        lock.Make();
        contents = CheckOut(out, first.Design, overwrite);
    }
    // From here on the folder changes: whatever stops the merge is told in
    // its manifest, or the folder's manifest stays as it was.
    const std::int64_t runCount = first.Design.RunCount();
    merged.RunsTotal = runCount;
    // Counted again from the runs actually written, so that a merge stopped half way records how
    // far it came.
    merged.RunsComplete = 0;
    merged.Status = "running";
    TManifestFile manifestFile(out);
    // Room for the last manifest is reserved before the first is written. A failure here returns
    // without Stopped, which would write a manifest over the one the folder still has.
    try {
        manifestFile.Reserve(merged);
        manifestFile.Write(merged);
    } catch (const EOutputError& error) {
        std::fprintf(stderr, "orvanta-batch: the merge failed before it began, and %s is as it was: %s\n",
                     out.c_str(), error.what());
        return SweepFailed;
    }
    lock.Keep();
    // Declared outside the try, so the handler at the end can still record it.
    std::int64_t written = 0;
    try {
        // Only after the manifest says "running": a merge that dies during the removal does not
        // leave an old manifest that vouches for files already gone.
        RemoveOwnFiles(out, contents);
        // The rows of each shard index, and the runs that failed.
        std::vector<std::unique_ptr<std::ifstream>> rows(seen.size());
        // Placed by shard index and not by position, as the folders may be named in any order on
        // the command line.
        for (std::size_t i = 0; i < shards.size(); ++i)
            rows[static_cast<std::size_t>(manifests[i].Shard.Index)] = OpenRows(shards[i]);
        std::set<std::int64_t> failed;
        for (const TFailedRun& run : merged.Failed) failed.insert(run.Run);
        TTableFiles tables(out);
        // On a map: the final states in run order, and the probability maps.
        std::optional<TMapOutputs> maps;
        std::vector<std::unique_ptr<std::ifstream>> states(seen.size());
        if (mapFiles) {
            maps.emplace(out, first.Design, mapFiles, true);
            for (std::size_t i = 0; i < shards.size(); ++i)
                states[static_cast<std::size_t>(manifests[i].Shard.Index)] = OpenFinalStates(shards[i], first.Design);
        }
        // 0 without a map, where it is never used because `maps` is empty as well.
        const std::size_t cells =
            mapFiles ? static_cast<std::size_t>(first.Design.map->columns) * static_cast<std::size_t>(first.Design.map->rows) : 0;
        TFinalState state;
        TProgress progress(TProgress::StyleFor(quiet), runCount, 0, "runs merged");
        std::int64_t ticks = 0;
        // Run n lies in shard n mod N: the merge takes every run from its
        // shard, in run order.
        for (std::int64_t run = 0; run < runCount; ++run) {
            if (TStopOnSignals::Requested()) {
                merged.RunsComplete = written;
                const int code = Stopped(merged, manifestFile, "interrupted", "");
                if (!quiet)
                    std::fprintf(stderr,
                                 "orvanta-batch: merge interrupted after %lld of %lld runs; merge --overwrite starts it again\n",
                                 static_cast<long long>(run), static_cast<long long>(runCount));
                return code;
            }
            // Skipped before either stream is touched, so rows and states stay in step. If run 5
            // of 4 shards failed, shard 1's streams stand at run 9, and that is the next run asked
            // of them.
            if (failed.count(run)) continue;  // a failed run has no rows
            const auto shard = static_cast<std::size_t>(run % first.Shard.Count);
            const TRunSettings settings = first.Design.Run(run);
            // Every row and record passed CheckShard, so one that cannot be read now was altered
            // since. The exception is caught below and ends in a manifest that says "failed".
            if (!tables.AddRun(settings, *rows[shard]) ||
                (maps && !ReadFinalState(*states[shard], run, cells, state)))
                throw EOutputError(fmt::format("merge: shard {}/{} changed while it was merged (run {})", shard,
                                               first.Shard.Count, run));
            if (maps) maps->Add(settings, state.Record);
            ++written;
            ticks += settings.Steps;
            progress.Show(run + 1, ticks);
        }
        progress.Close(runCount, ticks);
        // The digests below are taken after Complete, and "complete" is set only when tables and
        // maps are both finished, so a manifest with that status does not describe partial files.
        tables.Complete();
        merged.RunsComplete = written;
        TWrittenFiles& files = merged.Files.emplace();
        files.Runs = tables.RowsDigest();
        files.Summary = tables.SummaryDigest();
        if (maps) {
            maps->Complete();
            files.FinalStates = maps->StatesDigest();
            files.ProbabilityCount = maps->ProbabilityCount();
            files.Probability = maps->ProbabilityDigest();
        }
        merged.Status = "complete";
        merged.Ended = UtcNow();
        merged.PeakResidentKiB = PeakResidentKiB();
        // Inside the try on purpose: if this write fails, the handler records the merge as failed
        // and Stopped removes the digests.
        manifestFile.WriteLast(merged);
    } catch (const std::exception& error) {
        merged.RunsComplete = written;
        return Stopped(merged, manifestFile, "failed", error.what());
    }
    if (!quiet) std::fprintf(stderr, "orvanta-batch: merged %zu shards into %s\n", shards.size(), out.c_str());
    // 1 tells that the merge succeeded but some runs of the sweep had failed and so have no rows
    // in it.
    return merged.Failed.empty() ? 0 : 1;
}

}  // namespace orvanta::batch
