#include "Sweep.h"

#include "FieldMemory.h"
#include "Files.h"
#include "FinalStates.h"
#include "MapOutputs.h"
#include "OutputFolder.h"
#include "OwnFiles.h"
#include "OutputSize.h"
#include "Png.h"
#include "Progress.h"
#include "ResidentMemory.h"
#include "ResumePoint.h"
#include "StopSignals.h"
#include "TableFiles.h"
#include "Tables.h"
#include "WorkerPool.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::batch {
namespace {

// The bytes a cell of a run's field takes in a thread: its model, and a
// frame's pixels and its PNG's.
std::uint64_t ThreadBytesPerCell(const TSweepOptions& options) {
    const std::uint64_t frame = options.FramesEvery > 0 ? 2 * static_cast<std::uint64_t>(options.FrameScale * options.FrameScale) : 0;
    return TCellModel::BytesPerCell() + frame;
}

// The torus's runs, a field a thread, must fit in the memory this process
// may use: refused before anything is made, with the threads that would fit
// (the results do not depend on how many there are).
void CheckTorusFits(const TSweepOptions& options) {
    const std::uint64_t threads = TWorkerPool::ThreadsFor(options.Threads, options.Design.RunCount());
    const auto side = static_cast<std::uint64_t>(std::max(options.Design.size, 0));
    const TFieldsThatFit fit = FieldsThatFit(side * side, ThreadBytesPerCell(options));
    if (threads <= fit.Threads) return;
    throw EBadInput(fmt::format("--size {}: {}; {}", side, FieldsNeed(fit, side * side, threads),
                                fit.Threads == 0 ? std::string("a smaller --size fits")
                                                 : fmt::format("--threads {} fits, with the same results", fit.Threads)));
}

void CheckOptions(const TSweepOptions& options) {
    options.Design.Validate();
    if (options.Shard.Count < 1 || options.Shard.Index < 0 || options.Shard.Index >= options.Shard.Count)
        throw EFieldError("shard", fmt::format("{}/{} is not I/N with 0 <= I < N", options.Shard.Index, options.Shard.Count));
    if (options.FramesEvery < 0) throw EFieldError("frames_every", "not 1 or more");
    if (options.FrameScale != 1 && options.FrameScale != 4) throw EFieldError("frame_scale", "not 1 or 4");
    if (options.Resume && options.Overwrite) throw EBadInput("--resume and --overwrite: choose one");
    if (options.MapsEvery < 0) throw EFieldError("maps_every", "not 1 or more");
    if (options.MapsEvery > 0 && !options.Map) throw EFieldError("maps_every", "needs a map (--initial)");
    if (options.Design.map.has_value() != (options.Map != nullptr))
        throw EBadInput("a design on a map needs its map, and a map a design on it");
    // A run from nothing develops only from its random seeds.
    if (options.Map && !options.Map->NoSeeds.empty() &&
        std::find(options.Design.random_cells.begin(), options.Design.random_cells.end(), false) !=
            options.Design.random_cells.end())
        throw EBadInput(options.Map->NoSeeds);
    if (!options.Map) CheckTorusFits(options);
}

// What the sweep writes of a map beside its tables.
TMapOutputPlan MapPlanOf(const TSweepOptions& options) {
    if (!options.Map) return {};
    TMapOutputPlan plan{options.MapsEvery, WritesProbabilityMaps(options.Design, options.Shard)};
    if (plan.MapsEvery > 0) plan.StateMapBytes = options.Map->Files->StateMapBytes();
    if (plan.Probability) plan.ProbabilityMapBytes = options.Map->Files->ProbabilityMapBytes(options.Design.repetitions);
    return plan;
}

TOutputRule OutputRuleOf(const TSweepOptions& options) {
    return {{options.Design, options.Shard, options.FramesEvery, false},
            {options.Design, options.Shard, options.MapsEvery, true},
            WritesProbabilityMaps(options.Design, options.Shard)};
}

// What a sweep makes of its folder, worked out before a file changes: every
// check it must pass, and where it starts.
struct TPlan {
    TManifest Manifest;                        // the sweep's, status running
    std::optional<TManifest> Earlier;          // the folder's, when it could be read
    std::optional<TFolderContents> Contents;   // what the folder holds (none when it is not there)
    TResumePoint Resume;
    TResumePoint States;  // final-states.bin's, on a map
    TKeptFrames KeptFrames, KeptMaps;
    std::optional<int> CompleteAlready;  // the exit code of a sweep resumed that has nothing left to do
    bool ReopenTables = false;           // a complete sweep's tables become partial again
    std::string ToWrite;                 // what it will write, as the plan line says it
};

// A folder that holds a sweep is gone on with (--resume) or replaced
// (--overwrite), never written over by chance; tables no manifest of the
// program's records are someone else's, and neither replaces them.
void CheckFolder(const TSweepOptions& options, const TFolderContents& contents) {
    for (const std::filesystem::path& path : contents.InTheWay)
        throw EBadInput("--out: " + path.string() + " is a folder where orvanta-batch keeps a file: move it away");
    RefuseNotRecorded("--out: ", options.Out, contents);
    if (!contents.HoldsSweep() || options.Overwrite || options.Resume) return;
    throw EBadInput("--out: " + options.Out.string() +
                    " holds a sweep already: --resume completes it (the same design), --overwrite replaces it");
}

// What it reads it never writes: no file a map was read from is one of the
// folder's own files, which --overwrite removes and --resume may write over,
// whatever path names it (files are compared by device and inode).
void CheckMapsApart(const TSweepOptions& options, const TFolderContents& contents) {
    if (!options.Map) return;
    std::vector<std::pair<struct stat, const TSweepMap::TReadFrom*>> read;
    for (const TSweepMap::TReadFrom& file : options.Map->ReadFrom) {
        struct stat status {};
        if (::stat(file.File.c_str(), &status) == 0) read.emplace_back(status, &file);
    }
    const auto check = [&](const std::filesystem::path& own) {
        struct stat status {};
        if (::stat(own.c_str(), &status) != 0) return;
        for (const auto& [input, file] : read) {
            if (input.st_dev != status.st_dev || input.st_ino != status.st_ino) continue;
            // "X is", "X (a link) is Y", "X (a VRT) reads Y".
            const std::string what = file->File != file->Map ? file->Map + " reads " + own.string() + ","
                                     : file->File != own     ? file->Map + " is " + own.string() + ","
                                                             : file->Map + " is";
            throw EBadInput(file->Option + ": " + what +
                            " a file of the folder's own that the sweep removes or writes over: copy it out of " +
                            options.Out.string() + " first");
        }
    };
    for (const TFoundFile& file : contents.Tables) check(file.Path);
    for (const TFoundFile& file : contents.Unfinished) check(file.Path);
    for (const TFoundFrame& frame : contents.Frames)
        if (frame.Own) check(FrameFile(options.Out, frame.Run, frame.Step));
    for (const TFoundFrame& map : contents.Maps)
        if (map.Own) check(MapFile(options.Out, map.Run, map.Step));
    for (const TFoundPoint& map : contents.ProbabilityMaps)
        if (map.Own) check(ProbabilityFile(options.Out, map.Point));
}

// The manifest the folder holds, if it can be read. A sweep resumed needs it;
// one that replaces the folder's takes it for what it says of its files.
std::optional<TManifest> EarlierManifest(const TSweepOptions& options) {
    if (!std::filesystem::exists(ManifestFile(options.Out))) return std::nullopt;
    try {
        return ReadManifest(ManifestFile(options.Out));
    } catch (const EBadInput&) {
        if (options.Resume) throw;
        return std::nullopt;
    }
}

// A complete sweep's files are checked, not trusted: a run cut from or
// changed in runs.csv (or final-states.bin), a summary, frame or map missing
// or changed is made again.
void ResumeFrom(const TSweepOptions& options, const TShardRuns& runs, const TManifest& earlier, TPlan& plan) {
    TManifest& manifest = plan.Manifest;
    // Maps that changed since would give other runs: said before anything else.
    if (options.Map && earlier.Design.map && earlier.Inputs)
        if (const std::string change = options.Map->Files->ChangeSince(*earlier.Inputs); !change.empty())
            throw EBadInput("--resume: " + change + " (" + options.Out.string() + " was run on it as it was)");
    // A map's options left out (or added) on resume.
    if (earlier.Design.map.has_value() != (options.Map != nullptr)) {
        if (!earlier.Design.map)
            throw EBadInput("--resume: " + options.Out.string() + " was run on the window's torus, without a map");
        const std::string initial = earlier.Inputs ? earlier.Inputs->at("initial").value("path", std::string()) : "";
        throw EBadInput("--resume: " + options.Out.string() + " was run on a map (--initial " + initial +
                        "): resume it with the same map options");
    }
    if (!(earlier.Design == options.Design) || !(earlier.Shard == options.Shard))
        throw EBadInput("--resume: " + options.Out.string() + " holds another sweep (its design or shard differs)");
    // Frames for some runs only would pass for a sweep's frames.
    if (earlier.FramesEvery != options.FramesEvery || (options.FramesEvery > 0 && earlier.FrameScale != options.FrameScale))
        throw EBadInput(fmt::format("--resume: {} was written with --frames-every {} --frame-scale {}; resume it with those",
                                    options.Out.string(), earlier.FramesEvery, earlier.FrameScale));
    if (earlier.MapsEvery != options.MapsEvery)
        throw EBadInput(fmt::format("--resume: {} was written with --maps-every {}; resume it with that",
                                    options.Out.string(), earlier.MapsEvery));
    // The tables go back under way (once the sweep is sure to start).
    plan.ReopenTables = earlier.Status == "complete" && std::filesystem::exists(RunsFile(options.Out));
    manifest.Started = earlier.Started;
    manifest.Failed = earlier.Failed;
    // A failed run is run again, and every run after it: runs.csv holds the
    // runs in order.
    std::int64_t end = runs.Total;
    for (const TFailedRun& run : earlier.Failed) end = std::min(end, runs.IndexOf(run.Run));
    const std::filesystem::path rowsFile = plan.ReopenTables ? RunsFile(options.Out) : Partial(RunsFile(options.Out));
    const std::filesystem::path statesFile =
        plan.ReopenTables ? FinalStatesFile(options.Out) : Partial(FinalStatesFile(options.Out));
    if (std::filesystem::exists(rowsFile)) plan.Resume = FindResumePoint(options.Design, runs, end, rowsFile);
    // A run is kept when all it wrote is there and whole: its rows, its
    // final state, its frames and maps. Each check reads up to the runs the
    // one before kept; the first of them is read again where a later one
    // kept fewer.
    std::int64_t done = plan.Resume.Done;
    if (options.Map) {
        plan.States = FindStatesResumePoint(options.Design, runs, done, statesFile);
        done = plan.States.Done;
    }
    plan.KeptFrames = CheckKeptFrames(options.Out, options.Design, runs, options.FramesEvery, options.FrameScale, done);
    done = plan.KeptFrames.Whole;
    if (options.Map) {
        plan.KeptMaps = CheckKeptMaps(options.Out, options.Design, runs, options.MapsEvery, *options.Map->Files, done);
        if (plan.KeptMaps.Whole < done) {
            done = plan.KeptMaps.Whole;
            plan.KeptFrames =
                CheckKeptFrames(options.Out, options.Design, runs, options.FramesEvery, options.FrameScale, done);
        }
        if (plan.States.Done > done) plan.States = FindStatesResumePoint(options.Design, runs, done, statesFile);
    }
    if (done < plan.Resume.Done) plan.Resume = FindResumePoint(options.Design, runs, done, rowsFile);

    if (plan.ReopenTables && earlier.Files) {
        // Every run whole, yet not the bytes written: a count changed within
        // its range, or a frame replaced; which run it is cannot be told.
        const TWrittenFiles& written = *earlier.Files;
        std::error_code error;
        const bool allThere = plan.Resume.Done == runs.Total && earlier.Failed.empty() &&
                              plan.Resume.KeepBytes == std::filesystem::file_size(rowsFile) &&
                              (!options.Map || plan.States.KeepBytes == std::filesystem::file_size(statesFile, error));
        const bool mapsChanged = options.Map && (!(plan.States.Kept == written.FinalStates) ||
                                                 (options.MapsEvery > 0 && !(plan.KeptMaps.Digest == written.Maps)));
        if (allThere && (!(plan.Resume.Kept == written.Runs) || mapsChanged ||
                         (options.FramesEvery > 0 && !(plan.KeptFrames.Digest == written.Frames)))) {
            plan.Resume = FindResumePoint(options.Design, runs, 0, rowsFile);
            plan.States = {};
            plan.KeptFrames = {};
            plan.KeptMaps = {};
        } else if (allThere && DigestOfFile(SummaryFile(options.Out)) == written.Summary &&
                   (!WritesProbabilityMaps(options.Design, options.Shard) ||
                    DigestOfProbabilityMaps(options.Out, options.Design) == written.Probability)) {
            plan.CompleteAlready = SweepComplete;
        }
    }
    std::erase_if(manifest.Failed, [&](const TFailedRun& run) { return runs.IndexOf(run.Run) >= plan.Resume.Done; });
}

// A sweep that cannot fit on its disk is refused before any run. It needs
// room for the runs still to run, the whole summary and its manifest (twice:
// one under way and the room kept for the last); what it removes or rewrites
// of the folder's own files gives room back.
// Returns what it will write, in words.
std::string CheckSpace(const TSweepOptions& options, const TShardRuns& runs, const TPlan& plan) {
    const TDiskSpace disk = DiskSpace(options.Out);
    const TMapOutputPlan maps = MapPlanOf(options);
    const TExpectedOutput toWrite = ExpectOutput(options.Design, runs, options.FramesEvery, options.FrameScale, disk.Block,
                                                 plan.Resume.Done, &maps);
    double freed = 0;
    if (plan.Contents && options.Overwrite) freed = static_cast<double>(plan.Contents->OwnBytes());
    if (plan.Contents && options.Resume) {
        const TFolderContents& contents = *plan.Contents;
        const std::filesystem::path rowsFile = plan.ReopenTables ? RunsFile(options.Out) : Partial(RunsFile(options.Out));
        const std::filesystem::path statesFile =
            plan.ReopenTables ? FinalStatesFile(options.Out) : Partial(FinalStatesFile(options.Out));
        const auto beyond = [](const TFoundFile& file, std::uintmax_t keep) {
            return std::max(0.0, static_cast<double>(file.Bytes) - static_cast<double>(keep));
        };
        for (const TFoundFile& file : contents.Tables)
            if (file.Path == rowsFile)
                freed += beyond(file, plan.Resume.KeepBytes);
            else if (options.Map && file.Path == statesFile)
                freed += beyond(file, plan.States.KeepBytes);
            else if (file.Path != ManifestFile(options.Out))
                freed += static_cast<double>(file.Bytes);
        for (const TFoundFile& file : contents.Unfinished) freed += static_cast<double>(file.Bytes);
        for (const std::vector<TFoundFrame>* files : {&contents.Frames, &contents.Maps})
            for (const TFoundFrame& file : *files)
                if (file.Own && runs.IndexOf(file.Run) >= plan.Resume.Done) freed += static_cast<double>(file.Bytes);
        // Probability maps are counted whole, as the summary is.
        for (const TFoundPoint& map : contents.ProbabilityMaps)
            if (map.Own) freed += static_cast<double>(map.Bytes);
    }
    const auto check = [&](double needed) {
        if (disk.Free >= 0 && needed > disk.Free)
            throw EBadInput(fmt::format("--out: the sweep needs up to {:.0f} bytes ({}) and the disk holding {} has {:.0f} free",
                                        needed, toWrite.Describe(), options.Out.string(), disk.Free));
    };
    // The manifest's size last: a design of long lists takes a while to write out.
    check(toWrite.Bytes() - freed);
    const double manifest =
        std::ceil(static_cast<double>(ManifestText(plan.Manifest).size() + (16 << 10)) / disk.Block) * disk.Block;
    check(toWrite.Bytes() + 2 * manifest - freed);
    return toWrite.Describe();
}

// Every check of the sweep on its folder as it is; nothing changes.
TPlan PlanSweep(const TSweepOptions& options, const TShardRuns& runs) {
    TPlan plan;
    TManifest& manifest = plan.Manifest;
    manifest.Design = options.Design;
    manifest.Shard = options.Shard;
    manifest.CommandLine = options.CommandLine;
    manifest.FramesEvery = options.FramesEvery;
    manifest.FrameScale = options.FrameScale;
    manifest.MapsEvery = options.MapsEvery;
    if (options.Map) manifest.Inputs = options.Map->Inputs;
    manifest.Started = UtcNow();
    manifest.Status = "running";
    manifest.RunsTotal = runs.Total;
    std::error_code error;
    if (std::filesystem::is_directory(options.Out, error)) {
        plan.Earlier = EarlierManifest(options);
        plan.Contents.emplace(options.Out, plan.Earlier ? &*plan.Earlier : nullptr);
        CheckFolder(options, *plan.Contents);
        CheckMapsApart(options, *plan.Contents);
        if (options.Resume && plan.Earlier) ResumeFrom(options, runs, *plan.Earlier, plan);
        // Frames and maps it would write over that no manifest of the folder
        // records are someone else's.
        if (!plan.CompleteAlready)
            if (const auto foreign = plan.Contents->ForeignFileAmong(options.Out, OutputRuleOf(options)))
                throw EBadInput("--out: " + foreign->string() + " is not a " +
                                (foreign->extension() == ".png" ? "frame" : "map") +
                                " of the sweep this folder records: move it away, or choose another --out");
    }
    manifest.RunsComplete = plan.Resume.Done - static_cast<std::int64_t>(manifest.Failed.size());
    if (plan.CompleteAlready) return plan;
    const TMapOutputPlan maps = MapPlanOf(options);
    manifest.Expected =
        ExpectOutput(options.Design, runs, options.FramesEvery, options.FrameScale, DiskSpace(options.Out).Block, 0, &maps);
    plan.ToWrite = CheckSpace(options, runs, plan);
    return plan;
}

// A finished run: its rows are in its file under way, unless it failed.
struct TResult {
    std::int64_t K = 0;  // the run's place in the shard
    std::optional<std::string> Failure;
    std::int64_t FrameCount = 0;
    TDigest Frames;  // of its frames' bytes, in step order
    std::int64_t MapCount = 0;
    TDigest Maps;            // of its state maps' bytes, in step order
    std::string FinalState;  // on a map: its record for final-states.bin
};

// Each run's rows as its steps come, in a file of its own until its turn to
// be written; the folder goes with the sweep (if nothing else is in it).
class TRunsUnderWay {
public:
    explicit TRunsUnderWay(const std::filesystem::path& out) : Out_(out) {
        std::error_code error;
        std::filesystem::create_directory(RunsUnderWayFolder(out), error);
        if (error) throw EOutputError("cannot make " + RunsUnderWayFolder(out).string() + ": " + error.message());
    }
    ~TRunsUnderWay() {
        // The runs abandoned or failed: files of this sweep's own names.
        std::error_code error;
        std::vector<std::filesystem::path> left;
        for (const auto& entry : std::filesystem::directory_iterator(RunsUnderWayFolder(Out_), error))
            if (NumberInName(entry.path().filename().string(), "run-", ".csv")) left.push_back(entry.path());
        for (const auto& file : left) std::filesystem::remove(file, error);
        if (std::filesystem::is_empty(RunsUnderWayFolder(Out_), error)) std::filesystem::remove(RunsUnderWayFolder(Out_), error);
    }
    TRunsUnderWay(const TRunsUnderWay&) = delete;
    TRunsUnderWay& operator=(const TRunsUnderWay&) = delete;
    std::filesystem::path File(std::int64_t run) const { return RunUnderWayFile(Out_, run); }

private:
    std::filesystem::path Out_;
};

// Finished runs on their way from the workers to the writer, who takes them
// in run order. A worker does not start a run more than `ahead` runs past the
// one the writer waits for: the results held at once grow with the threads,
// not with the runs.
class TRunsInOrder {
public:
    TRunsInOrder(std::int64_t first, std::int64_t ahead) : Next_(first), Ahead_(ahead) {}

    // A worker's wait before run k: false when the sweep stops meanwhile.
    bool WaitForTurn(std::int64_t k, const std::stop_token& stop) {
        const std::stop_callback wake(stop, [this] {
            const std::lock_guard lock(Mutex_);
            Changed_.notify_all();
        });
        std::unique_lock lock(Mutex_);
        Changed_.wait(lock, [&] { return k < Next_ + Ahead_ || stop.stop_requested(); });
        return !stop.stop_requested();
    }

    void Finish(std::int64_t k, TResult result) {
        result.K = k;
        const std::lock_guard lock(Mutex_);
        Finished_.emplace(k, std::move(result));
        Changed_.notify_all();
    }

    // The writer: the result of the run it waits for, if it comes within `period`.
    std::optional<TResult> TakeNext(std::chrono::milliseconds period) {
        std::unique_lock lock(Mutex_);
        Changed_.wait_for(lock, period, [this] { return Finished_.count(Next_) > 0; });
        const auto found = Finished_.find(Next_);
        if (found == Finished_.end()) return std::nullopt;
        TResult result = std::move(found->second);
        Finished_.erase(found);
        ++Next_;
        Changed_.notify_all();
        return result;
    }

    std::int64_t Next() const {
        const std::lock_guard lock(Mutex_);
        return Next_;
    }

private:
    mutable std::mutex Mutex_;
    std::condition_variable Changed_;
    std::map<std::int64_t, TResult> Finished_;
    std::int64_t Next_;
    const std::int64_t Ahead_;
};

// Thrown at a step of a run abandoned by a second signal.
struct ERunAbandoned {};

// One run of the sweep, its rows into its file under way and its frames
// written as it goes. A run that throws is a failed run; output that cannot
// be written stops the sweep (EOutputError goes on); a run abandoned gives
// nothing.
std::optional<TResult> RunOneOfSweep(const TSweepOptions& options, const TRunSettings& run, const TRunner& runner,
                                     const std::filesystem::path& file) {
    TResult result;
    try {
        const auto makeFolder = [](const std::filesystem::path& folder) {
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            // A full disk stops the sweep; anything else in the way fails the run.
            if (error == std::errc::no_space_on_device || error == std::errc::file_too_large ||
                error == std::errc::read_only_file_system || error == std::errc::io_error || error.value() == EDQUOT)
                throw EOutputError("cannot make " + folder.string() + ": " + error.message());
            if (error) throw std::filesystem::filesystem_error("cannot make the folder", folder, error);
        };
        const auto writeMap = [&](std::int64_t step, const TCellModel& model) {
            std::vector<std::uint8_t> developed(static_cast<std::size_t>(model.ColCount) * static_cast<std::size_t>(model.RowCount));
            std::size_t cell = 0;
            for (std::int32_t row = 0; row < model.RowCount; ++row)
                for (std::int32_t column = 0; column < model.ColCount; ++column)
                    developed[cell++] = model.Cells[column][row].State() != 0 ? 1 : 0;
            const std::string map = options.Map->Files->StateMap(developed);
            const std::filesystem::path mapFile = MapFile(options.Out, run.Number, step);
            makeFolder(mapFile.parent_path());
            WriteFileAtomically(mapFile, map);
            result.Maps.Add(map);
            ++result.MapCount;
        };
        const std::int64_t framesEvery = options.FramesEvery, mapsEvery = options.MapsEvery;
        TFrameSink frames;
        frames.Every = framesEvery > 0 && mapsEvery > 0 ? std::gcd(framesEvery, mapsEvery) : framesEvery + mapsEvery;
        frames.Frame = [&](std::int64_t step, const TCellModel& model) {
            if (framesEvery > 0 && step % framesEvery == 0) {
                const std::filesystem::path frameFile = FrameFile(options.Out, run.Number, step);
                makeFolder(frameFile.parent_path());
                const std::string picture = EncodeCellsPng(model, options.FrameScale);
                WriteFileAtomically(frameFile, picture);
                result.Frames.Add(picture);
                ++result.FrameCount;
            }
            if (mapsEvery > 0 && step % mapsEvery == 0) writeMap(step, model);
        };
        if (options.Map)
            frames.End = [&](std::int64_t step, const TCellModel& model) {
                if (mapsEvery > 0 && step % mapsEvery != 0) writeMap(step, model);
                result.FinalState = FinalStateRecord(run.Number, model);
            };
        TGrowingFile rows(file);
        TRunRowWriter writer(run, [&rows](std::string_view text) { rows.Append(text); });
        runner(run, frames.Every > 0 || frames.End ? &frames : nullptr, [&writer](std::int32_t developed) {
            if (TStopOnSignals::Abandon()) throw ERunAbandoned{};
            writer.Add(developed);
        });
        writer.Flush();
        rows.Close();
        if (options.Map && result.FinalState.empty()) throw std::runtime_error("the run gave no final state");
    } catch (const ERunAbandoned&) {
        return std::nullopt;
    } catch (const EOutputError&) {
        throw;
    } catch (const std::bad_alloc&) {
        result.Failure = "out of memory";
    } catch (const std::exception& error) {
        result.Failure = error.what();
    } catch (...) {
        result.Failure = "unknown failure";
    }
    return result;
}

// The frames (or state maps) of the runs written, in run order.
struct TFrameTotals {
    std::int64_t Count = 0;
    TDigest Digest;
};

// What a sweep writes as it writes its runs, in run order.
struct TOutputs {
    TTableFiles& Tables;
    TMapOutputs* Maps;  // on a map
    TFrameTotals Frames, StateMaps;
};

// Runs the shard's runs from the resume point on, on the pool's threads,
// and writes each into the tables and the manifest in run order. Returns how
// many of the shard's runs are done: all of them, unless a signal stopped the
// sweep. Throws what stopped the sweep otherwise.
std::int64_t RunAndWriteInOrder(const TSweepOptions& options, const TShardRuns& runs, std::int64_t done,
                                const TRunner& runner, TOutputs& outputs, TManifest& manifest,
                                TManifestFile& manifestFile) {
    const unsigned threads = TWorkerPool::ThreadsFor(options.Threads, runs.Total - done);
    const TRunsUnderWay underWay(options.Out);
    TRunsInOrder results(done, 2 * static_cast<std::int64_t>(threads) + 2);
    TWorkerPool pool(threads, runs.Total - done, [&](std::int64_t task, const std::stop_token& stop) {
        const std::int64_t k = done + task;
        if (TStopOnSignals::Requested() || !results.WaitForTurn(k, stop)) return;
        const TRunSettings run = options.Design.Run(runs.Number(k));
        if (std::optional<TResult> result = RunOneOfSweep(options, run, runner, underWay.File(run.Number)))
            results.Finish(k, std::move(*result));
    });

    TProgress progress(TProgress::StyleFor(options.Quiet), runs.Total, done);
    std::int64_t ticks = 0;
    const auto write = [&](const TResult& result) {
        const TRunSettings run = options.Design.Run(runs.Number(result.K));
        const std::filesystem::path file = underWay.File(run.Number);
        if (result.Failure) {
            // The last manifest lists it: room for its message (escaped at worst) first.
            manifestFile.ReserveMore(6 * result.Failure->size() + 64);
            manifest.Failed.push_back({run.Number, *result.Failure});
        } else {
            std::ifstream rows(file, std::ios::binary);
            if (!outputs.Tables.AddRun(run, rows)) throw EOutputError("cannot read back " + file.string());
            if (outputs.Maps) outputs.Maps->Add(run, result.FinalState);
            ++manifest.RunsComplete;
            outputs.Frames.Count += result.FrameCount;
            outputs.Frames.Digest.Append(result.Frames);
            outputs.StateMaps.Count += result.MapCount;
            outputs.StateMaps.Digest.Append(result.Maps);
            ticks += run.Steps;
        }
        std::filesystem::remove(file);
        progress.Show(results.Next(), ticks);
    };
    while (results.Next() < runs.Total) {
        if (TStopOnSignals::Requested()) pool.Stop();
        if (const std::optional<TResult> result = results.TakeNext(std::chrono::milliseconds(250))) {
            write(*result);
        } else if (pool.Stopping()) {
            break;
        } else {
            progress.Show(results.Next(), ticks);
        }
    }
    // Stopped: the runs under way finish, and every one that follows the
    // written ones without a gap is written too.
    const std::exception_ptr error = pool.Join();
    while (results.Next() < runs.Total)
        if (const std::optional<TResult> result = results.TakeNext(std::chrono::milliseconds(0))) {
            write(*result);
        } else {
            break;
        }
    progress.Close(results.Next(), ticks);
    if (error) std::rethrow_exception(error);
    return results.Next();
}

// Completes the files and the manifest; returns the exit code.
// `completed` says once the files have their final names.
int Finish(const TSweepOptions& options, const TShardRuns& runs, std::int64_t done, TOutputs& outputs,
           TManifest& manifest, TManifestFile& manifestFile, bool& completed) {
    const bool finished = done == runs.Total;
    const bool complete = finished && manifest.Failed.empty();
    manifest.Ended = UtcNow();
    manifest.PeakResidentKiB = PeakResidentKiB();
    // Tables with a run missing keep their .partial names.
    if (complete) {
        outputs.Tables.Complete();
        TWrittenFiles& files = manifest.Files.emplace();
        files.Runs = outputs.Tables.RowsDigest();
        files.Summary = outputs.Tables.SummaryDigest();
        files.FrameCount = outputs.Frames.Count;
        files.Frames = outputs.Frames.Digest;
        if (TMapOutputs* maps = outputs.Maps) {
            maps->Complete();
            files.FinalStates = maps->StatesDigest();
            files.MapCount = outputs.StateMaps.Count;
            files.Maps = outputs.StateMaps.Digest;
            files.ProbabilityCount = maps->ProbabilityCount();
            files.Probability = maps->ProbabilityDigest();
        }
        completed = true;
    }
    manifest.Status = complete ? "complete" : finished ? "incomplete" : "interrupted";
    manifestFile.WriteLast(manifest);
    if (!finished) {
        if (!options.Quiet)
            std::fprintf(stderr, "orvanta-batch: interrupted after %lld of %lld runs; --resume completes %s\n",
                         static_cast<long long>(done), static_cast<long long>(runs.Total), options.Out.c_str());
        return SweepInterrupted;
    }
    for (const TFailedRun& failed : manifest.Failed)
        std::fprintf(stderr, "orvanta-batch: run %lld failed: %s\n", static_cast<long long>(failed.Run),
                     failed.Message.c_str());
    if (complete) return SweepComplete;
    std::fprintf(stderr, "orvanta-batch: %zu runs failed; the tables stay .partial; --resume runs them again\n",
                 manifest.Failed.size());
    return SweepHadFailedRuns;
}

// The sweep could not go on (its output could not be written, say): the
// workers are joined by now, the runs written stay readable, and the
// manifest says what happened. `completed`: every file but the manifest
// was written whole, under its final name.
int Failed(const TSweepOptions& options, TManifest& manifest, TManifestFile& manifestFile, const std::string& error,
           bool completed) {
    manifest.Status = "failed";
    manifest.Error = error;
    manifest.Ended = UtcNow();
    manifest.PeakResidentKiB = PeakResidentKiB();
    manifest.Files.reset();
    std::fprintf(stderr, "orvanta-batch: the sweep failed: %s\n", error.c_str());
    try {
        manifestFile.WriteLast(manifest);
        // Where the runs are as the folder holds them now.
        std::error_code unreadable;
        if (completed) {
            std::fprintf(stderr,
                         "orvanta-batch: every run is written, in %s and %s; only the manifest could not say so: "
                         "--resume checks them and completes it\n",
                         RunsFile(options.Out).c_str(), SummaryFile(options.Out).filename().c_str());
        } else if (std::filesystem::exists(Partial(RunsFile(options.Out)), unreadable)) {
            std::fprintf(stderr, "orvanta-batch: the runs finished are in %s; --resume goes on\n",
                         Partial(RunsFile(options.Out)).c_str());
        } else {
            std::fprintf(stderr, "orvanta-batch: --resume goes on\n");
        }
    } catch (const std::exception& manifestError) {
        std::fprintf(stderr, "orvanta-batch: and its manifest could not be written: %s\n", manifestError.what());
    }
    return SweepFailed;
}

// The kept runs' final states counted again, for their points' probability
// maps: a map kept from before that is not what they give is made again.
void CountKeptRuns(TMapOutputs& maps, const TDesign& design, const TShardRuns& runs, std::int64_t done,
                   const std::filesystem::path& statesFile) {
    std::ifstream in(statesFile, std::ios::binary);
    if (done > 0 && !ReadFinalStatesHeader(in, design.map->columns, design.map->rows))
        throw EOutputError("cannot read back " + statesFile.string());
    const auto cells = static_cast<std::size_t>(design.map->columns) * static_cast<std::size_t>(design.map->rows);
    TFinalState state;
    for (std::int64_t k = 0; k < done; ++k) {
        const TRunSettings run = design.Run(runs.Number(k));
        if (!ReadFinalState(in, run.Number, cells, state)) throw EOutputError("cannot read back " + statesFile.string());
        maps.Keep(run, state);
    }
}

}  // namespace

int RunSweep(const TSweepOptions& options, const TRunner& givenRunner) {
    CheckOptions(options);
    const std::shared_ptr<const TSweepMap> map = options.Map;
    const TRunner runner = givenRunner ? givenRunner
                           : map       ? TRunner([map](const TRunSettings& run, const TFrameSink* frames,
                                                       const TStepSink& step) { StreamRunOnMap(map->Field, run, frames, step); })
                                       : TRunner(StreamRun);
    const TShardRuns runs(options.Shard, options.Design.RunCount());
    TFolderLock lock(options.Out);
    TPlan plan = PlanSweep(options, runs);
    if (!lock.Held() && !plan.CompleteAlready) {
        // Checked again once the folder is held: it may have changed.
        lock.Make();
        plan = PlanSweep(options, runs);
    }
    if (plan.CompleteAlready) {
        if (!options.Quiet) std::fprintf(stderr, "orvanta-batch: %s is complete already\n", options.Out.c_str());
        return *plan.CompleteAlready;
    }
    // The plan, once: the checks above may have run twice.
    if (!options.Quiet) {
        if (map) std::fprintf(stderr, "orvanta-batch: %s\n", map->Description.c_str());
        std::fprintf(stderr, "orvanta-batch: %s\n", plan.ToWrite.c_str());
    }
    // From here on the folder changes: whatever stops the sweep is told in
    // its manifest, or the folder's manifest stays as it was.
    const TStopOnSignals stopOnSignals;
    TManifest& manifest = plan.Manifest;
    TManifestFile manifestFile(options.Out);
    try {
        manifestFile.Reserve(manifest);
        manifestFile.Write(manifest);
    } catch (const EOutputError& error) {
        std::fprintf(stderr, "orvanta-batch: the sweep failed before its first run, and the folder is as it was: %s\n",
                     error.what());
        return SweepFailed;
    }
    lock.Keep();
    const TResumePoint& resume = plan.Resume;
    bool completed = false;
    try {
        if (plan.Contents && options.Overwrite) {
            RemoveOwnFiles(options.Out, *plan.Contents);
        } else if (plan.Contents) {
            RemoveUnfinished(options.Out, *plan.Contents);
        }
        if (plan.ReopenTables) {
            std::filesystem::rename(RunsFile(options.Out), Partial(RunsFile(options.Out)));
            std::filesystem::remove(SummaryFile(options.Out));
            if (map) std::filesystem::rename(FinalStatesFile(options.Out), Partial(FinalStatesFile(options.Out)));
        }
        TTableFiles tables(options.Out, resume.KeepBytes, resume.Kept);
        SummarizeKeptRuns(tables, options.Design, runs, resume, Partial(RunsFile(options.Out)));
        std::optional<TMapOutputs> maps;
        if (map) {
            maps.emplace(options.Out, options.Design, map->Files, WritesProbabilityMaps(options.Design, options.Shard),
                         plan.States.KeepBytes, plan.States.Kept);
            CountKeptRuns(*maps, options.Design, runs, resume.Done, Partial(FinalStatesFile(options.Out)));
        }
        TOutputs outputs{tables, maps ? &*maps : nullptr, {plan.KeptFrames.Count, plan.KeptFrames.Digest},
                         {plan.KeptMaps.Count, plan.KeptMaps.Digest}};
        const std::int64_t done = RunAndWriteInOrder(options, runs, resume.Done, runner, outputs, manifest, manifestFile);
        return Finish(options, runs, done, outputs, manifest, manifestFile, completed);
    } catch (const std::exception& error) {
        return Failed(options, manifest, manifestFile, error.what(), completed);
    }
}

std::uint64_t MapSweepBytesPerCell(const TSweepOptions& options) {
    const std::uint64_t threads = TWorkerPool::ThreadsFor(options.Threads, options.Design.RunCount());
    // Besides the model and its frame, a state map: its bytes and its
    // GeoTIFF's (at most); a final state: its bits and their compression.
    const std::uint64_t perThread = ThreadBytesPerCell(options) + 3 + 1;
    // Results held at once (TRunsInOrder), a final state each; the field
    // the runs copy and the outputs' mask of cells outside; a point's counts,
    // its probabilities and their GeoTIFF.
    return threads * perThread + (2 * threads + 2) / 4 + 1 + 2 + 1 + 4 + 4 + 8;
}

}  // namespace orvanta::batch
