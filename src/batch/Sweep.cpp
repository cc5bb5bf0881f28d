#include "Sweep.h"

#include "Files.h"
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
#include <optional>

#include <unistd.h>

namespace orvanta::batch {
namespace {

void CheckOptions(const TSweepOptions& options) {
    options.Design.Validate();
    if (options.Shard.Count < 1 || options.Shard.Index < 0 || options.Shard.Index >= options.Shard.Count)
        throw EFieldError("shard", fmt::format("{}/{} is not I/N with 0 <= I < N", options.Shard.Index, options.Shard.Count));
    if (options.FramesEvery < 0) throw EFieldError("frames_every", "not 1 or more");
    if (options.FrameScale != 1 && options.FrameScale != 4) throw EFieldError("frame_scale", "not 1 or 4");
    if (options.Resume && options.Overwrite) throw EBadInput("--resume and --overwrite: choose one");
}

// What a sweep makes of its folder, worked out before a file changes: every
// check it must pass, and where it starts.
struct TPlan {
    TManifest Manifest;                        // the sweep's, status running
    std::optional<TManifest> Earlier;          // the folder's, when it could be read
    std::optional<TFolderContents> Contents;   // what the folder holds (none when it is not there)
    TResumePoint Resume;
    TKeptFrames KeptFrames;
    std::optional<int> CompleteAlready;  // the exit code of a sweep resumed that has nothing left to do
    bool ReopenTables = false;           // a complete sweep's tables become partial again
};

// A folder that holds a sweep is gone on with (--resume) or replaced
// (--overwrite), never written over by chance.
void CheckFolder(const TSweepOptions& options, const TFolderContents& contents) {
    for (const std::filesystem::path& path : contents.InTheWay)
        throw EBadInput("--out: " + path.string() + " is a folder where orvanta-batch keeps a file: move it away");
    if (!contents.HoldsSweep() || options.Overwrite) return;
    const bool resumable = std::filesystem::exists(ManifestFile(options.Out));
    if (options.Resume && resumable) return;
    throw EBadInput("--out: " + options.Out.string() + " holds " + (resumable ? "a sweep" : "files of a sweep") +
                    " already: " + (resumable ? "--resume completes it (the same design), " : "") +
                    "--overwrite replaces it");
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
// changed in runs.csv, a summary or a frame missing or changed is made again.
void ResumeFrom(const TSweepOptions& options, const TShardRuns& runs, const TManifest& earlier, TPlan& plan) {
    TManifest& manifest = plan.Manifest;
    if (!(earlier.Design == options.Design) || !(earlier.Shard == options.Shard))
        throw EBadInput("--resume: " + options.Out.string() + " holds another sweep (its design or shard differs)");
    // Frames for some runs only would pass for a sweep's frames.
    if (earlier.FramesEvery != options.FramesEvery || (options.FramesEvery > 0 && earlier.FrameScale != options.FrameScale))
        throw EBadInput(fmt::format("--resume: {} was written with --frames-every {} --frame-scale {}; resume it with those",
                                    options.Out.string(), earlier.FramesEvery, earlier.FrameScale));
    // The tables go back under way (once the sweep is sure to start).
    plan.ReopenTables = earlier.Status == "complete" && std::filesystem::exists(RunsFile(options.Out));
    manifest.Started = earlier.Started;
    manifest.Failed = earlier.Failed;
    // A failed run is run again, and every run after it: runs.csv holds the
    // runs in order.
    std::int64_t end = runs.Total;
    for (const TFailedRun& run : earlier.Failed) end = std::min(end, runs.IndexOf(run.Run));
    const std::filesystem::path rowsFile = plan.ReopenTables ? RunsFile(options.Out) : Partial(RunsFile(options.Out));
    if (std::filesystem::exists(rowsFile)) plan.Resume = FindResumePoint(options.Design, runs, end, rowsFile);
    // A run whose frames are not all there and whole is run again too.
    plan.KeptFrames =
        CheckKeptFrames(options.Out, options.Design, runs, options.FramesEvery, options.FrameScale, plan.Resume.Done);
    if (plan.KeptFrames.Whole < plan.Resume.Done)
        plan.Resume = FindResumePoint(options.Design, runs, plan.KeptFrames.Whole, rowsFile);

    if (plan.ReopenTables && earlier.Files) {
        // Every run whole, yet not the bytes written: a count changed within
        // its range, or a frame replaced; which run it is cannot be told.
        const TWrittenFiles& written = *earlier.Files;
        const bool allThere = plan.Resume.Done == runs.Total && earlier.Failed.empty() &&
                              plan.Resume.KeepBytes == std::filesystem::file_size(rowsFile);
        if (allThere && (!(plan.Resume.Kept == written.Runs) ||
                         (options.FramesEvery > 0 && !(plan.KeptFrames.Digest == written.Frames)))) {
            plan.Resume = FindResumePoint(options.Design, runs, 0, rowsFile);
            plan.KeptFrames = {};
        } else if (allThere && DigestOfFile(SummaryFile(options.Out)) == written.Summary) {
            plan.CompleteAlready = SweepComplete;
        }
    }
    std::erase_if(manifest.Failed, [&](const TFailedRun& run) { return runs.IndexOf(run.Run) >= plan.Resume.Done; });
}

// A sweep that cannot fit on its disk is refused before any run. It needs
// room for the runs still to run, the whole summary and its manifest (twice:
// one under way and the room kept for the last); what it removes or rewrites
// of the folder's own files gives room back.
void CheckSpace(const TSweepOptions& options, const TShardRuns& runs, const TPlan& plan) {
    const TDiskSpace disk = DiskSpace(options.Out);
    const TExpectedOutput toWrite =
        ExpectOutput(options.Design, runs, options.FramesEvery, options.FrameScale, disk.Block, plan.Resume.Done);
    double freed = 0;
    if (plan.Contents && options.Overwrite) freed = static_cast<double>(plan.Contents->OwnBytes());
    if (plan.Contents && options.Resume) {
        const TFolderContents& contents = *plan.Contents;
        const std::filesystem::path rowsFile = plan.ReopenTables ? RunsFile(options.Out) : Partial(RunsFile(options.Out));
        for (const TFoundFile& file : contents.Tables)
            if (file.Path == rowsFile)
                freed += std::max(0.0, static_cast<double>(file.Bytes) - static_cast<double>(plan.Resume.KeepBytes));
            else if (file.Path != ManifestFile(options.Out))
                freed += static_cast<double>(file.Bytes);
        for (const TFoundFile& file : contents.Unfinished) freed += static_cast<double>(file.Bytes);
        for (const TFoundFrame& frame : contents.Frames)
            if (frame.Own && runs.IndexOf(frame.Run) >= plan.Resume.Done) freed += static_cast<double>(frame.Bytes);
    }
    if (!options.Quiet && ::isatty(STDERR_FILENO)) std::fprintf(stderr, "orvanta-batch: %s\n", toWrite.Describe().c_str());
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
    manifest.Started = UtcNow();
    manifest.Status = "running";
    manifest.RunsTotal = runs.Total;
    std::error_code error;
    if (std::filesystem::is_directory(options.Out, error)) {
        plan.Earlier = EarlierManifest(options);
        plan.Contents.emplace(options.Out, plan.Earlier ? &*plan.Earlier : nullptr);
        CheckFolder(options, *plan.Contents);
        if (options.Resume && plan.Earlier) ResumeFrom(options, runs, *plan.Earlier, plan);
        // Frames it would write over that no manifest of the folder records
        // are someone else's.
        const TFrameRule frames{options.Design, options.Shard, options.FramesEvery};
        if (!plan.CompleteAlready)
            if (const auto foreign = plan.Contents->ForeignFrameAmong(options.Out, frames))
                throw EBadInput("--out: " + foreign->string() +
                                " is not a frame of the sweep this folder records: move it away, or choose another --out");
    }
    manifest.RunsComplete = plan.Resume.Done - static_cast<std::int64_t>(manifest.Failed.size());
    if (plan.CompleteAlready) return plan;
    manifest.Expected = ExpectOutput(options.Design, runs, options.FramesEvery, options.FrameScale, DiskSpace(options.Out).Block);
    CheckSpace(options, runs, plan);
    return plan;
}

// A finished run: its rows are in its file under way, unless it failed.
struct TResult {
    std::int64_t K = 0;  // the run's place in the shard
    std::optional<std::string> Failure;
    std::int64_t FrameCount = 0;
    TDigest Frames;  // of its frames' bytes, in step order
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
        TFrameSink frames;
        frames.Every = options.FramesEvery;
        frames.Frame = [&](std::int64_t step, const TCellModel& model) {
            const std::filesystem::path file = FrameFile(options.Out, run.Number, step);
            std::error_code error;
            std::filesystem::create_directories(file.parent_path(), error);
            // A full disk stops the sweep; anything else in the way fails the run.
            if (error == std::errc::no_space_on_device || error == std::errc::file_too_large ||
                error == std::errc::read_only_file_system || error == std::errc::io_error || error.value() == EDQUOT)
                throw EOutputError("cannot make " + file.parent_path().string() + ": " + error.message());
            if (error) throw std::filesystem::filesystem_error("cannot make the folder", file.parent_path(), error);
            const std::string picture = EncodeCellsPng(model, options.FrameScale);
            WriteFileAtomically(file, picture);
            result.Frames.Add(picture);
            ++result.FrameCount;
        };
        TGrowingFile rows(file);
        TRunRowWriter writer(run, [&rows](std::string_view text) { rows.Append(text); });
        runner(run, frames.Every > 0 ? &frames : nullptr, [&writer](std::int32_t developed) {
            if (TStopOnSignals::Abandon()) throw ERunAbandoned{};
            writer.Add(developed);
        });
        writer.Flush();
        rows.Close();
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

// The frames of the runs written, in run order.
struct TFrameTotals {
    std::int64_t Count = 0;
    TDigest Digest;
};

// Runs the shard's runs from the resume point on, on the pool's threads,
// and writes each into the tables and the manifest in run order. Returns how
// many of the shard's runs are done: all of them, unless a signal stopped the
// sweep. Throws what stopped the sweep otherwise.
std::int64_t RunAndWriteInOrder(const TSweepOptions& options, const TShardRuns& runs, std::int64_t done,
                                const TRunner& runner, TTableFiles& tables, TManifest& manifest,
                                TManifestFile& manifestFile, TFrameTotals& frames) {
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

    TProgress progress(!options.Quiet && ::isatty(STDERR_FILENO), runs.Total, done);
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
            if (!tables.AddRun(run, rows)) throw EOutputError("cannot read back " + file.string());
            ++manifest.RunsComplete;
            frames.Count += result.FrameCount;
            frames.Digest.Append(result.Frames);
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
    progress.Show(results.Next(), ticks, true);
    if (error) std::rethrow_exception(error);
    return results.Next();
}

// Completes the files and the manifest; returns the exit code.
int Finish(const TSweepOptions& options, const TShardRuns& runs, std::int64_t done, TTableFiles& tables,
           TManifest& manifest, TManifestFile& manifestFile, const TFrameTotals& frames) {
    const bool finished = done == runs.Total;
    const bool complete = finished && manifest.Failed.empty();
    manifest.Ended = UtcNow();
    manifest.PeakResidentKiB = PeakResidentKiB();
    // Tables with a run missing keep their .partial names.
    if (complete) {
        tables.Complete();
        manifest.Files = TWrittenFiles{tables.RowsDigest(), tables.SummaryDigest(), frames.Count, frames.Digest};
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
// manifest says what happened.
int Failed(const TSweepOptions& options, TManifest& manifest, TManifestFile& manifestFile, const std::string& error) {
    manifest.Status = "failed";
    manifest.Error = error;
    manifest.Ended = UtcNow();
    manifest.PeakResidentKiB = PeakResidentKiB();
    manifest.Files.reset();
    std::fprintf(stderr, "orvanta-batch: the sweep failed: %s\n", error.c_str());
    try {
        manifestFile.WriteLast(manifest);
        std::fprintf(stderr, "orvanta-batch: the runs finished are in %s; --resume goes on\n",
                     Partial(RunsFile(options.Out)).c_str());
    } catch (const std::exception& manifestError) {
        std::fprintf(stderr, "orvanta-batch: and its manifest could not be written: %s\n", manifestError.what());
    }
    return SweepFailed;
}

}  // namespace

int RunSweep(const TSweepOptions& options, const TRunner& runner) {
    CheckOptions(options);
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
    try {
        if (plan.Contents && options.Overwrite) {
            RemoveOwnFiles(options.Out, *plan.Contents);
        } else if (plan.Contents) {
            RemoveUnfinished(options.Out, *plan.Contents);
        }
        if (plan.ReopenTables) {
            std::filesystem::rename(RunsFile(options.Out), Partial(RunsFile(options.Out)));
            std::filesystem::remove(SummaryFile(options.Out));
        }
        TTableFiles tables(options.Out, resume.KeepBytes, resume.Kept);
        SummarizeKeptRuns(tables, options.Design, runs, resume, Partial(RunsFile(options.Out)));
        TFrameTotals frames{plan.KeptFrames.Count, plan.KeptFrames.Digest};
        const std::int64_t done =
            RunAndWriteInOrder(options, runs, resume.Done, runner, tables, manifest, manifestFile, frames);
        return Finish(options, runs, done, tables, manifest, manifestFile, frames);
    } catch (const std::exception& error) {
        return Failed(options, manifest, manifestFile, error.what());
    }
}

}  // namespace orvanta::batch
