#include "Sweep.h"

#include "Files.h"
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
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <unistd.h>

namespace orvanta::batch {
namespace {

void CheckOptions(const TSweepOptions& options) {
    options.Design.Validate();
    if (options.Shard.Count < 1 || options.Shard.Index < 0 || options.Shard.Index >= options.Shard.Count)
        throw EBadInput(fmt::format("--shard: {}/{} is not I/N with 0 <= I < N", options.Shard.Index, options.Shard.Count));
    if (options.FramesEvery < 0) throw EBadInput("--frames-every: not 1 or more");
    if (options.FrameScale != 1 && options.FrameScale != 4) throw EBadInput("--frame-scale: not 1 or 4");
}

// What a sweep starts from: its manifest, and where an earlier, interrupted
// sweep of the same design stopped (nothing done for a new sweep).
struct TStart {
    TManifest Manifest;
    TResumePoint Resume;
    std::optional<int> CompleteAlready;  // the exit code of a sweep resumed that has nothing left to do
};

TStart StartOrResume(const TSweepOptions& options, const TShardRuns& runs) {
    TStart start;
    TManifest& manifest = start.Manifest;
    manifest.Design = options.Design;
    manifest.Shard = options.Shard;
    manifest.CommandLine = options.CommandLine;
    manifest.Started = UtcNow();
    manifest.Status = "running";
    manifest.RunsTotal = runs.Total;
    if (!options.Resume || !std::filesystem::exists(ManifestFile(options.Out))) return start;

    const TManifest earlier = ReadManifest(ManifestFile(options.Out));
    if (!(earlier.Design == options.Design) || !(earlier.Shard == options.Shard))
        throw EBadInput("--resume: " + options.Out.string() + " holds another sweep (its design or shard differs)");
    if (earlier.Status == "complete" && std::filesystem::exists(RunsFile(options.Out))) {
        if (!options.Quiet) std::fprintf(stderr, "orvanta-batch: %s is complete already\n", options.Out.c_str());
        start.CompleteAlready = earlier.Failed.empty() ? SweepComplete : SweepHadFailedRuns;
        return start;
    }
    manifest.Started = earlier.Started;
    manifest.Failed = earlier.Failed;
    std::set<std::int64_t> failed;
    for (const TFailedRun& run : earlier.Failed) failed.insert(run.Run);
    const std::filesystem::path rowsFile = Partial(RunsFile(options.Out));
    if (std::filesystem::exists(rowsFile)) start.Resume = FindResumePoint(options.Design, runs, failed, rowsFile);
    // Failures past the point where the sweep goes on are tried again.
    std::erase_if(manifest.Failed, [&](const TFailedRun& run) { return runs.IndexOf(run.Run) >= start.Resume.Done; });
    return start;
}

struct TResult {
    std::int64_t K = 0;  // the run's place in the shard
    std::vector<std::int32_t> Developed;
    std::optional<std::string> Failure;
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

// One run of the sweep, its frames written as it goes; a run that throws is
// a failed run.
TResult RunOneOfSweep(const TSweepOptions& options, const TRunSettings& run, const TRunner& runner) {
    TResult result;
    try {
        TFrameSink frames;
        frames.Every = options.FramesEvery;
        frames.Frame = [&](std::int64_t step, const TCellModel& model) {
            const std::filesystem::path folder = options.Out / "frames" / fmt::format("run-{:06}", run.Number);
            std::filesystem::create_directories(folder);
            WriteCellsPng(folder / fmt::format("step-{:06}.png", step), model, options.FrameScale);
        };
        result.Developed = runner(run, frames.Every > 0 ? &frames : nullptr);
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
    TRunsInOrder results(done, 2 * static_cast<std::int64_t>(threads) + 2);
    const TStopOnSignals stopOnSignals;
    TWorkerPool pool(threads, runs.Total - done, [&](std::int64_t task, const std::stop_token& stop) {
        const std::int64_t k = done + task;
        if (TStopOnSignals::Requested() || !results.WaitForTurn(k, stop)) return;
        results.Finish(k, RunOneOfSweep(options, options.Design.Run(runs.Number(k)), runner));
    });

    TProgress progress(!options.Quiet && ::isatty(STDERR_FILENO), runs.Total, done);
    std::int64_t ticks = 0;
    std::string text;
    const auto write = [&](const TResult& result) {
        const TRunSettings run = options.Design.Run(runs.Number(result.K));
        if (result.Failure) {
            manifest.Failed.push_back({run.Number, *result.Failure});
        } else {
            text.clear();
            AppendRunRows(text, run, result.Developed);
            tables.AddRun(run, text, result.Developed);
            ++manifest.RunsComplete;
            ticks += run.Steps;
        }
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
    const bool complete = done == runs.Total;
    manifest.Ended = UtcNow();
    manifest.PeakResidentKiB = PeakResidentKiB();
    if (complete) tables.Complete();
    manifest.Status = complete ? "complete" : "interrupted";
    WriteManifest(ManifestFile(options.Out), manifest);
    if (!complete) {
        if (!options.Quiet)
            std::fprintf(stderr, "orvanta-batch: interrupted after %lld of %lld runs; --resume completes %s\n",
                         static_cast<long long>(done), static_cast<long long>(runs.Total), options.Out.c_str());
        return SweepInterrupted;
    }
    for (const TFailedRun& failed : manifest.Failed)
        std::fprintf(stderr, "orvanta-batch: run %lld failed: %s\n", static_cast<long long>(failed.Run),
                     failed.Message.c_str());
    return manifest.Failed.empty() ? SweepComplete : SweepHadFailedRuns;
}

}  // namespace

int RunSweep(const TSweepOptions& options, const TRunner& runner) {
    CheckOptions(options);
    EnsureWritableFolder(options.Out);
    const TShardRuns runs(options.Shard, options.Design.RunCount());
    TStart start = StartOrResume(options, runs);
    if (start.CompleteAlready) return *start.CompleteAlready;

    TManifest& manifest = start.Manifest;
    TResumePoint& resume = start.Resume;
    TTableFiles tables(options.Out, resume.KeepBytes, resume.SummaryRows, std::move(resume.Summary));
    manifest.RunsComplete = resume.Done - static_cast<std::int64_t>(manifest.Failed.size());
    WriteManifest(ManifestFile(options.Out), manifest);

    const std::int64_t done = RunAndWriteInOrder(options, runs, resume.Done, runner, tables, manifest);
    return Finish(options, runs, done, tables, manifest);
}

}  // namespace orvanta::batch
