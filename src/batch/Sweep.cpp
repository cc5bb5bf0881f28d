#include "Sweep.h"

#include "Files.h"
#include "OutputFolder.h"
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

// A folder that holds a sweep is gone on with (--resume) or replaced
// (--overwrite), never written over by chance.
void CheckFolder(const TSweepOptions& options) {
    if (!HoldsSweep(options.Out) || options.Overwrite) return;
    const bool resumable = std::filesystem::exists(ManifestFile(options.Out));
    if (options.Resume && resumable) return;
    throw EBadInput("--out: " + options.Out.string() + " holds " + (resumable ? "a sweep" : "files of a sweep") +
                    " already: " + (resumable ? "--resume completes it (the same design), " : "") +
                    "--overwrite replaces it");
}

// What a sweep starts from: its manifest, and where an earlier, interrupted
// sweep of the same design stopped (nothing done for a new sweep).
struct TStart {
    TManifest Manifest;
    TResumePoint Resume;
    std::optional<int> CompleteAlready;  // the exit code of a sweep resumed that has nothing left to do
    bool ReopenTables = false;           // a complete sweep's tables become partial again
};

// Where a run's frame goes.
std::filesystem::path FrameFile(const std::filesystem::path& out, std::int64_t run, std::int64_t step) {
    return out / "frames" / fmt::format("run-{:06}", run) / fmt::format("step-{:06}.png", step);
}

// The first of the shard's runs (by its place) with a frame missing.
std::int64_t FirstRunWithoutFrames(const TSweepOptions& options, const TShardRuns& runs) {
    if (options.FramesEvery <= 0) return runs.Total;
    for (std::int64_t k = 0; k < runs.Total; ++k) {
        const TRunSettings run = options.Design.Run(runs.Number(k));
        for (std::int64_t step = options.FramesEvery; step <= run.Steps; step += options.FramesEvery)
            if (!std::filesystem::exists(FrameFile(options.Out, run.Number, step))) return k;
    }
    return runs.Total;
}

TStart StartOrResume(const TSweepOptions& options, const TShardRuns& runs) {
    TStart start;
    TManifest& manifest = start.Manifest;
    manifest.Design = options.Design;
    manifest.Shard = options.Shard;
    manifest.CommandLine = options.CommandLine;
    manifest.FramesEvery = options.FramesEvery;
    manifest.FrameScale = options.FrameScale;
    manifest.Started = UtcNow();
    manifest.Status = "running";
    manifest.RunsTotal = runs.Total;
    if (!options.Resume || !std::filesystem::exists(ManifestFile(options.Out))) return start;

    const TManifest earlier = ReadManifest(ManifestFile(options.Out));
    if (!(earlier.Design == options.Design) || !(earlier.Shard == options.Shard))
        throw EBadInput("--resume: " + options.Out.string() + " holds another sweep (its design or shard differs)");
    // Frames for some runs only would pass for a sweep's frames.
    if (earlier.FramesEvery != options.FramesEvery || (options.FramesEvery > 0 && earlier.FrameScale != options.FrameScale))
        throw EBadInput(fmt::format("--resume: {} was written with --frames-every {} --frame-scale {}; resume it with those",
                                    options.Out.string(), earlier.FramesEvery, earlier.FrameScale));
    // A complete sweep's files are checked, not trusted: a run cut from
    // runs.csv, a missing summary or frame is made again. The tables go back
    // under way (once the sweep is sure to start).
    start.ReopenTables = earlier.Status == "complete" && std::filesystem::exists(RunsFile(options.Out));
    manifest.Started = earlier.Started;
    manifest.Failed = earlier.Failed;
    // A failed run is run again, and every run after it: runs.csv holds the
    // runs in order.
    std::int64_t firstFailed = runs.Total;
    for (const TFailedRun& run : earlier.Failed) firstFailed = std::min(firstFailed, runs.IndexOf(run.Run));
    if (start.ReopenTables) firstFailed = std::min(firstFailed, FirstRunWithoutFrames(options, runs));
    const std::filesystem::path rowsFile = start.ReopenTables ? RunsFile(options.Out) : Partial(RunsFile(options.Out));
    if (std::filesystem::exists(rowsFile)) start.Resume = FindResumePoint(options.Design, runs, firstFailed, rowsFile);
    if (start.ReopenTables && start.Resume.Done == runs.Total && manifest.Failed.empty() &&
        start.Resume.KeepBytes == std::filesystem::file_size(rowsFile) && std::filesystem::exists(SummaryFile(options.Out))) {
        start.CompleteAlready = SweepComplete;
        return start;
    }
    std::erase_if(manifest.Failed, [&](const TFailedRun& run) { return runs.IndexOf(run.Run) >= start.Resume.Done; });
    return start;
}

// A finished run: its rows are in its file under way, unless it failed.
struct TResult {
    std::int64_t K = 0;  // the run's place in the shard
    std::optional<std::string> Failure;
};

// Each run's rows as its steps come, in a file of its own until its turn to
// be written; the folder goes with the sweep.
class TRunsUnderWay {
public:
    explicit TRunsUnderWay(const std::filesystem::path& out) : Folder_(out / ".runs-under-way") {
        std::filesystem::remove_all(Folder_);
        std::filesystem::create_directory(Folder_);
    }
    ~TRunsUnderWay() {
        std::error_code ignored;
        std::filesystem::remove_all(Folder_, ignored);
    }
    TRunsUnderWay(const TRunsUnderWay&) = delete;
    TRunsUnderWay& operator=(const TRunsUnderWay&) = delete;
    std::filesystem::path File(std::int64_t run) const { return Folder_ / fmt::format("run-{:06}.csv", run); }

private:
    std::filesystem::path Folder_;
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
            std::filesystem::create_directories(file.parent_path());
            WriteCellsPng(file, model, options.FrameScale);
        };
        TGrowingFile rows(file, 0);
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

// Runs the shard's runs from the resume point on, on the pool's threads,
// and writes each into the tables and the manifest in run order. Returns how
// many of the shard's runs are done: all of them, unless a signal stopped the
// sweep. Throws what stopped the sweep otherwise.
std::int64_t RunAndWriteInOrder(const TSweepOptions& options, const TShardRuns& runs, std::int64_t done,
                                const TRunner& runner, TTableFiles& tables, TManifest& manifest) {
    const unsigned threads = TWorkerPool::ThreadsFor(options.Threads, runs.Total - done);
    const TRunsUnderWay underWay(options.Out);
    TRunsInOrder results(done, 2 * static_cast<std::int64_t>(threads) + 2);
    const TStopOnSignals stopOnSignals;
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
            manifest.Failed.push_back({run.Number, *result.Failure});
        } else {
            std::ifstream rows(file, std::ios::binary);
            if (!tables.AddRun(run, rows)) throw EOutputError("cannot read back " + file.string());
            ++manifest.RunsComplete;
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
           TManifest& manifest) {
    const bool finished = done == runs.Total;
    const bool complete = finished && manifest.Failed.empty();
    manifest.Ended = UtcNow();
    manifest.PeakResidentKiB = PeakResidentKiB();
    // Tables with a run missing keep their .partial names.
    if (complete) tables.Complete();
    manifest.Status = complete ? "complete" : finished ? "incomplete" : "interrupted";
    WriteManifest(ManifestFile(options.Out), manifest);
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
int Failed(const TSweepOptions& options, TManifest& manifest, const std::string& error) {
    manifest.Status = "failed";
    manifest.Error = error;
    manifest.Ended = UtcNow();
    manifest.PeakResidentKiB = PeakResidentKiB();
    std::fprintf(stderr, "orvanta-batch: the sweep failed: %s\n", error.c_str());
    try {
        WriteManifest(ManifestFile(options.Out), manifest);
        std::fprintf(stderr, "orvanta-batch: the runs finished are in %s; --resume goes on\n",
                     Partial(RunsFile(options.Out)).c_str());
    } catch (const std::exception& manifestError) {
        std::fprintf(stderr, "orvanta-batch: and its manifest could not be written: %s\n", manifestError.what());
    }
    return SweepFailed;
}

// A sweep that cannot fit on its disk is refused before any run; the
// terminal hears what it will write.
void CheckSpace(const TSweepOptions& options, const TExpectedOutput& expected, const TDiskSpace& disk,
                std::uintmax_t writtenAlready) {
    if (!options.Quiet && ::isatty(STDERR_FILENO)) std::fprintf(stderr, "orvanta-batch: %s\n", expected.Describe().c_str());
    const double free = disk.Free;
    const double needed = expected.Bytes() - static_cast<double>(writtenAlready);
    if (free >= 0 && needed > free)
        throw EBadInput(fmt::format("--out: the sweep needs up to {:.0f} bytes ({}) and the disk holding {} has {:.0f} free",
                                    needed, expected.Describe(), options.Out.string(), free));
}

// Every check of the sweep on its folder as it is; nothing changes.
TStart PlanSweep(const TSweepOptions& options, const TShardRuns& runs) {
    CheckFolder(options);
    TStart start = StartOrResume(options, runs);
    if (start.CompleteAlready) return start;
    const TDiskSpace disk = DiskSpace(options.Out);
    start.Manifest.Expected = ExpectOutput(options.Design, runs, options.FramesEvery, options.FrameScale, disk.Block);
    CheckSpace(options, *start.Manifest.Expected, disk, start.Resume.KeepBytes);
    return start;
}

}  // namespace

int RunSweep(const TSweepOptions& options, const TRunner& runner) {
    CheckOptions(options);
    const TShardRuns runs(options.Shard, options.Design.RunCount());
    TFolderLock lock(options.Out);
    TStart start = PlanSweep(options, runs);
    if (!lock.Held() && !start.CompleteAlready) {
        // Checked again once the folder is held: it may have changed.
        lock.Make();
        start = PlanSweep(options, runs);
    }
    if (start.CompleteAlready) {
        if (!options.Quiet) std::fprintf(stderr, "orvanta-batch: %s is complete already\n", options.Out.c_str());
        return *start.CompleteAlready;
    }
    // From here on the folder changes: whatever stops the sweep is told in
    // its manifest.
    lock.Keep();
    TManifest& manifest = start.Manifest;
    const TResumePoint& resume = start.Resume;
    manifest.RunsComplete = resume.Done - static_cast<std::int64_t>(manifest.Failed.size());
    try {
        if (options.Overwrite) RemoveSweep(options.Out);
        if (options.Resume) RemoveUnfinishedWrites(options.Out);
        if (start.ReopenTables) {
            std::filesystem::rename(RunsFile(options.Out), Partial(RunsFile(options.Out)));
            std::filesystem::remove(SummaryFile(options.Out));
        }
        TTableFiles tables(options.Out, resume.KeepBytes);
        SummarizeKeptRuns(tables, options.Design, runs, resume, Partial(RunsFile(options.Out)));
        WriteManifest(ManifestFile(options.Out), manifest);
        const std::int64_t done = RunAndWriteInOrder(options, runs, resume.Done, runner, tables, manifest);
        return Finish(options, runs, done, tables, manifest);
    } catch (const std::exception& error) {
        return Failed(options, manifest, error.what());
    }
}

}  // namespace orvanta::batch
