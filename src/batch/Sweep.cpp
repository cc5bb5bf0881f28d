#include "Sweep.h"

#include "Files.h"
#include "Png.h"
#include "TableFiles.h"
#include "Tables.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <unistd.h>

namespace orvanta::batch {

std::filesystem::path ManifestFile(const std::filesystem::path& folder) { return folder / "manifest.json"; }

long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

namespace {

// The runs of one shard: the k-th is number Index + k Count.
struct TShardRuns {
    TShard Shard;
    std::int64_t Total;
    std::int64_t Number(std::int64_t k) const { return Shard.Index + k * Shard.Count; }
};

TShardRuns RunsOf(const TDesign& design, const TShard& shard) {
    const std::int64_t runs = design.RunCount();
    return {shard, shard.Index < runs ? (runs - shard.Index + shard.Count - 1) / shard.Count : 0};
}

// Set by SIGINT and SIGTERM; the second signal takes the default way out.
std::atomic<bool> StopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void RequestStop(int) { StopRequested.store(true); }

class TStopOnSignals {
public:
    TStopOnSignals() {
        StopRequested.store(false);
        struct sigaction action {};
        action.sa_handler = RequestStop;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &OldInterrupt_);
        sigaction(SIGTERM, &action, &OldTerminate_);
    }
    ~TStopOnSignals() {
        sigaction(SIGINT, &OldInterrupt_, nullptr);
        sigaction(SIGTERM, &OldTerminate_, nullptr);
    }

private:
    struct sigaction OldInterrupt_ {};
    struct sigaction OldTerminate_ {};
};

// Where an earlier, interrupted sweep of the same design stopped: the runs
// before `Done` are finished (written whole, or failed), and the rows file is
// good up to `KeepBytes` (a run cut off by a kill is dropped). Rebuilds the
// summary of the points finished and the one under way.
struct TResumePoint {
    std::int64_t Done = 0;
    std::uintmax_t KeepBytes = 0;
    std::string SummaryRows;
    TSummaryBuilder Summary;
};

TResumePoint FindResumePoint(const TDesign& design, const TShardRuns& runs, const std::set<std::int64_t>& failed,
                             const std::filesystem::path& rowsFile) {
    TResumePoint resume;
    std::ifstream in(rowsFile, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line + "\n" != RunsHeader) return resume;
    std::uintmax_t offset = line.size() + 1;
    resume.KeepBytes = offset;
    std::vector<std::int32_t> developed;
    TRunRow row{};
    bool rowPending = std::getline(in, line) && !in.eof();  // a last line without its newline is cut off
    while (resume.Done < runs.Total) {
        const TRunSettings run = design.Run(runs.Number(resume.Done));
        if (failed.count(run.Number)) {
            ++resume.Done;
            continue;
        }
        developed.clear();
        std::uintmax_t runBytes = 0;
        while (rowPending && ReadRunRow(line, row) && row.Run == run.Number &&
               row.Step == static_cast<std::int64_t>(developed.size()) + 1) {
            developed.push_back(row.Developed);
            runBytes += line.size() + 1;
            rowPending = std::getline(in, line) && !in.eof();
        }
        if (static_cast<std::int64_t>(developed.size()) != run.Steps) break;
        resume.Summary.Add(run, developed, resume.SummaryRows);
        offset += runBytes;
        resume.KeepBytes = offset;
        ++resume.Done;
    }
    return resume;
}

// Progress on the terminal: runs done, ticks a second, time left.
class TProgress {
public:
    TProgress(bool shown, std::int64_t total, std::int64_t done) : Shown_(shown), Total_(total), First_(done) {}
    void Show(std::int64_t done, std::int64_t ticks, bool last = false) {
        if (!Shown_) return;
        const auto now = std::chrono::steady_clock::now();
        if (!last && now - Last_ < std::chrono::milliseconds(250)) return;
        Last_ = now;
        const double seconds = std::chrono::duration<double>(now - Start_).count();
        const double perRun = done > First_ ? seconds / static_cast<double>(done - First_) : 0.0;
        const auto left = static_cast<long>(perRun * static_cast<double>(Total_ - done));
        std::fprintf(stderr, "\r\033[Kruns %lld/%lld (%.0f %%), %.0f ticks/s, %ld:%02ld:%02ld left",
                     static_cast<long long>(done), static_cast<long long>(Total_),
                     Total_ ? 100.0 * static_cast<double>(done) / static_cast<double>(Total_) : 100.0,
                     seconds > 0 ? static_cast<double>(ticks) / seconds : 0.0, left / 3600, left / 60 % 60, left % 60);
        if (last) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    bool Shown_;
    std::int64_t Total_, First_;
    std::chrono::steady_clock::time_point Start_ = std::chrono::steady_clock::now(), Last_{};
};

struct TResult {
    std::vector<std::int32_t> Developed;
    std::optional<std::string> Failure;
};

}  // namespace

int RunSweep(const TSweepOptions& options, const TRunner& runner) {
    const TDesign& design = options.Design;
    design.Validate();
    if (options.Shard.Count < 1 || options.Shard.Index < 0 || options.Shard.Index >= options.Shard.Count)
        throw EBadInput(fmt::format("--shard: {}/{} is not I/N with 0 <= I < N", options.Shard.Index, options.Shard.Count));
    if (options.FramesEvery < 0) throw EBadInput("--frames-every: not 1 or more");
    if (options.FrameScale != 1 && options.FrameScale != 4) throw EBadInput("--frame-scale: not 1 or 4");
    EnsureWritableFolder(options.Out);

    const TShardRuns runs = RunsOf(design, options.Shard);
    TManifest manifest;
    manifest.Design = design;
    manifest.Shard = options.Shard;
    manifest.CommandLine = options.CommandLine;
    manifest.Started = UtcNow();
    manifest.Status = "running";
    manifest.RunsTotal = runs.Total;

    const std::filesystem::path rowsFile = Partial(RunsFile(options.Out));
    TResumePoint resume;
    if (options.Resume && std::filesystem::exists(ManifestFile(options.Out))) {
        const TManifest earlier = ReadManifest(ManifestFile(options.Out));
        if (!(earlier.Design == design) || !(earlier.Shard == options.Shard))
            throw EBadInput("--resume: " + options.Out.string() + " holds another sweep (its design or shard differs)");
        if (earlier.Status == "complete" && std::filesystem::exists(RunsFile(options.Out))) {
            if (!options.Quiet) std::fprintf(stderr, "orvanta-batch: %s is complete already\n", options.Out.c_str());
            return earlier.Failed.empty() ? SweepComplete : SweepHadFailedRuns;
        }
        manifest.Started = earlier.Started;
        manifest.Failed = earlier.Failed;
        std::set<std::int64_t> failed;
        for (const TFailedRun& run : earlier.Failed) failed.insert(run.Run);
        if (std::filesystem::exists(rowsFile)) resume = FindResumePoint(design, runs, failed, rowsFile);
        // Failures past the point where the sweep goes on are tried again.
        std::erase_if(manifest.Failed, [&](const TFailedRun& run) {
            return (run.Run - options.Shard.Index) / options.Shard.Count >= resume.Done;
        });
    }

    TTableFiles tables(options.Out, resume.KeepBytes, resume.SummaryRows, std::move(resume.Summary));
    manifest.RunsComplete = resume.Done - static_cast<std::int64_t>(manifest.Failed.size());
    WriteManifest(ManifestFile(options.Out), manifest);

    // Workers take runs in order; each hands its result to the writer, which
    // writes them in run order. A worker does not start a run more than
    // `ahead` runs past the one the writer waits for: the results held at once
    // grow with the threads, not with the runs.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto threads = static_cast<unsigned>(
        std::clamp<std::int64_t>(options.Threads ? options.Threads : cores, 1, std::max<std::int64_t>(1, runs.Total - resume.Done)));
    const std::int64_t ahead = 2 * static_cast<std::int64_t>(threads) + 2;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::int64_t, TResult> finished;
    std::int64_t written = resume.Done;
    std::atomic<std::int64_t> next{resume.Done};
    int working = static_cast<int>(threads);

    TFrameSink frames;
    frames.Every = options.FramesEvery;
    const int frameScale = options.FrameScale;
    const std::filesystem::path framesFolder = options.Out / "frames";

    TStopOnSignals stopOnSignals;
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            while (!StopRequested.load()) {
                const std::int64_t k = next.fetch_add(1);
                if (k >= runs.Total) break;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return k < written + ahead || StopRequested.load(); });
                }
                if (StopRequested.load()) break;
                const TRunSettings run = design.Run(runs.Number(k));
                TResult result;
                try {
                    TFrameSink sink = frames;
                    sink.Frame = [&](std::int64_t step, const TCellModel& model) {
                        const std::filesystem::path folder = framesFolder / fmt::format("run-{:06}", run.Number);
                        std::filesystem::create_directories(folder);
                        WriteCellsPng(folder / fmt::format("step-{:06}.png", step), model, frameScale);
                    };
                    result.Developed = runner(run, frames.Every > 0 ? &sink : nullptr);
                } catch (const std::exception& error) {
                    result.Failure = error.what();
                } catch (...) {
                    result.Failure = "unknown failure";
                }
                std::lock_guard lock(mutex);
                finished.emplace(k, std::move(result));
                changed.notify_all();
            }
            std::lock_guard lock(mutex);
            --working;
            changed.notify_all();
        });
    }

    TProgress progress(!options.Quiet && ::isatty(STDERR_FILENO), runs.Total, resume.Done);
    std::int64_t ticks = 0;
    std::string text;
    while (written < runs.Total) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(250),
                         [&] { return finished.count(written) || working == 0 || StopRequested.load(); });
        if (!finished.count(written)) {
            if (working == 0) break;  // stopped: nothing more will come
            lock.unlock();
            progress.Show(written, ticks);
            continue;
        }
        TResult result = std::move(finished.at(written));
        finished.erase(written);
        lock.unlock();

        const TRunSettings run = design.Run(runs.Number(written));
        if (result.Failure) {
            manifest.Failed.push_back({run.Number, *result.Failure});
        } else {
            text.clear();
            AppendRunRows(text, run, result.Developed);
            tables.AddRun(run, text, result.Developed);
            ++manifest.RunsComplete;
            ticks += run.Steps;
        }
        lock.lock();
        ++written;
        changed.notify_all();
        lock.unlock();
        progress.Show(written, ticks);
    }
    for (std::thread& worker : workers) worker.join();

    const bool complete = written == runs.Total;
    progress.Show(written, ticks, true);
    manifest.Ended = UtcNow();
    manifest.PeakResidentKiB = PeakResidentKiB();
    if (complete) {
        tables.Complete();
        manifest.Status = "complete";
    } else {
        manifest.Status = "interrupted";
    }
    WriteManifest(ManifestFile(options.Out), manifest);
    if (!complete) {
        if (!options.Quiet)
            std::fprintf(stderr, "orvanta-batch: interrupted after %lld of %lld runs; --resume completes %s\n",
                         static_cast<long long>(written), static_cast<long long>(runs.Total), options.Out.c_str());
        return SweepInterrupted;
    }
    for (const TFailedRun& failed : manifest.Failed)
        std::fprintf(stderr, "orvanta-batch: run %lld failed: %s\n", static_cast<long long>(failed.Run),
                     failed.Message.c_str());
    return manifest.Failed.empty() ? SweepComplete : SweepHadFailedRuns;
}

}  // namespace orvanta::batch
