// Sweeps to files through the library: reproducible whatever the threads or
// shards, interruptible and resumable, honest about failed runs.
#include "Manifest.h"
#include "Merge.h"
#include "Sweep.h"
#include "TableFiles.h"
#include "Tables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace orvanta::batch {
namespace {

namespace fs = std::filesystem;

// Owns one unique folder under /tmp for the length of a test. Keep a single owner: a copy's
// destructor would remove the folder while the original still uses it.
struct TTempFolder {
    TTempFolder() {
        // mkdtemp overwrites the six X's in place, so the name must be a writable array, not a
        // pointer to a literal. Path takes its own copy before the array goes out of scope.
        char name[] = "/tmp/orvanta-batch-test-XXXXXX";
        Path = ::mkdtemp(name);
    }
    ~TTempFolder() { fs::remove_all(Path); }
    fs::path Path;
};

// Reads in binary, so that comparisons are of exact bytes. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A small sweep with every kind of variation, quick to run.
TSweepOptions SmallSweep(const fs::path& out) {
    TSweepOptions options;
    // The lists multiply: 2 thresholds x 2 noises x 1 age x 2 agings x 2 cell choices = 16 points,
    // and 3 repetitions make 48 runs. The tests below count on 48, so a change here must be
    // carried there.
    options.Design.threshold = {10, 20};
    options.Design.noise = {0, 27};
    options.Design.die_with_age = {30};
    options.Design.aging = {false, true};
    options.Design.random_cells = {false, true};
    options.Design.repetitions = 3;
    options.Design.size = 25;
    options.Design.seed = 7;
    options.Out = out;
    options.Quiet = true;
    return options;
}

// The one-thread sweep sets the reference bytes. Sweeps on 2 and 5 threads, then a merge of three
// shards, must match it in both runs.csv and the summary.
TEST(Sweep, TheSameSeedGivesTheSameBytesWhateverTheThreadsOrShards) {
    TTempFolder folder;
    std::string reference, referenceSummary;
    for (const unsigned threads : {1u, 2u, 5u}) {
        TSweepOptions options = SmallSweep(folder.Path / ("threads-" + std::to_string(threads)));
        options.Threads = threads;
        ASSERT_EQ(RunSweep(options), SweepComplete);
        const std::string runs = ReadFile(RunsFile(options.Out));
        const std::string summary = ReadFile(SummaryFile(options.Out));
        if (reference.empty()) {
            reference = runs;
            referenceSummary = summary;
            continue;
        }
        // Comparing inside EXPECT_TRUE makes a mismatch print the thread count instead of two
        // whole files.
        EXPECT_TRUE(runs == reference) << threads << " threads";
        EXPECT_TRUE(summary == referenceSummary) << threads << " threads";
    }
    std::vector<fs::path> shards;
    // Shard indexes count from zero, and each shard writes to a folder of its own, which the merge
    // then takes as input.
    for (std::int64_t index = 0; index < 3; ++index) {
        TSweepOptions options = SmallSweep(folder.Path / ("shard-" + std::to_string(index)));
        options.Shard = {index, 3};
        ASSERT_EQ(RunSweep(options), SweepComplete);
        shards.push_back(options.Out);
    }
    std::reverse(shards.begin(), shards.end());  // in any order
    ASSERT_EQ(MergeShards(folder.Path / "merged", shards, {"merge"}, true), 0);
    EXPECT_TRUE(ReadFile(RunsFile(folder.Path / "merged")) == reference);
    EXPECT_TRUE(ReadFile(SummaryFile(folder.Path / "merged")) == referenceSummary);
    EXPECT_EQ(ReadManifest(ManifestFile(folder.Path / "merged")).RunsComplete, 48);
}

// The small sweep narrowed to one parameter point of random runs.
TSweepOptions OnePoint(const fs::path& out, std::int32_t repetitions) {
    // Assigning a list replaces the small sweep's values, so one value in each leaves one point
    // and the run count equals the repetitions. Size, seed and age stay as they were.
    TSweepOptions options = SmallSweep(out);
    options.Design.threshold = {15};
    options.Design.noise = {27};
    options.Design.aging = {true};
    options.Design.random_cells = {true};
    options.Design.repetitions = repetitions;
    return options;
}

// Per run, the developed counts as runs.csv holds them.
std::map<std::int64_t, std::vector<std::int32_t>> RunsOf(const std::string& table) {
    std::map<std::int64_t, std::vector<std::int32_t>> runs;
    std::istringstream lines(table);
    std::string line;
    // The first line is the header and is dropped. After it, a line that ReadRunRow rejects is
    // skipped silently, so callers check the number of runs themselves.
    std::getline(lines, line);
    TRunRow row{};
    while (std::getline(lines, line))
        if (ReadRunRow(line, row)) runs[row.Run].push_back(row.Developed);
    return runs;
}

TEST(Sweep, RepetitionsAndSeedsGiveDifferentRunsAndOneSeedTheSameAgain) {
    TTempFolder folder;
    TSweepOptions options = OnePoint(folder.Path / "a", 4);
    // Two noises x 4 repetitions give 8 runs. Repetitions of a point are numbered together: runs 0
    // to 3 share the first noise and differ only in repetition.
    options.Design.noise = {0, 27};
    ASSERT_EQ(RunSweep(options), SweepComplete);
    const auto runs = RunsOf(ReadFile(RunsFile(options.Out)));
    ASSERT_EQ(runs.size(), 8u);
    for (std::int64_t run = 1; run < 4; ++run) EXPECT_NE(runs.at(run), runs.at(0)) << "repetition " << run;
    // Each run computed alone, from its settings only, must equal its rows in the file, so a run
    // cannot depend on those before it.
    for (std::int64_t run = 0; run < 8; ++run) EXPECT_EQ(RunOne(options.Design.Run(run)), runs.at(run)) << run;
    TDesign otherSeed = options.Design;
    otherSeed.seed = 8;
    EXPECT_NE(RunOne(otherSeed.Run(0)), runs.at(0));
    // This is 2^64 - 1, the largest 64-bit seed, compared with its neighbour 2^64 - 2. Passed
    // through a double, both would round to 2^64 and give the same run.
    otherSeed.seed = 18446744073709551615u;
    TDesign nextSeed = otherSeed;
    nextSeed.seed = 18446744073709551614u;
    EXPECT_NE(RunOne(otherSeed.Run(0)), RunOne(nextSeed.Run(0))) << "the largest seeds are seeds of their own";
}

// Works out the statistics afresh from runs.csv and compares them with the summary, which for a
// single point has one row per step.
TEST(Sweep, TheSummaryGivesCountMeanDeviationAndExtremesOfEachStep) {
    TTempFolder folder;
    const TSweepOptions options = OnePoint(folder.Path / "a", 5);
    ASSERT_EQ(RunSweep(options), SweepComplete);
    const auto runs = RunsOf(ReadFile(RunsFile(options.Out)));
    std::istringstream summary(ReadFile(SummaryFile(options.Out)));
    std::string line;
    std::getline(summary, line);
    // getline strips the newline that SummaryHeader includes, so it is put back before comparing.
    ASSERT_EQ(line + "\n", SummaryHeader);
    for (std::size_t step = 0; step < 30; ++step) {
        ASSERT_TRUE(std::getline(summary, line));
        double sum = 0, squares = 0, low = 1e9, high = -1e9;
        for (const auto& [run, developed] : runs) {
            sum += developed[step];
            squares += double(developed[step]) * developed[step];
            low = std::min(low, double(developed[step]));
            high = std::max(high, double(developed[step]));
        }
        // Sample deviation of n = 5 runs, dividing by n - 1. Counts of 1, 2, 3, 4, 5 have sum 15
        // and squares 55, so the variance is (55 - 45) / 4 = 2.5.
        const double mean = sum / 5, sd = std::sqrt((squares - sum * sum / 5) / 4);
        // A row has six parameter fields, then step (from 1), count, mean, deviation, lowest and
        // highest, at indexes 6 to 11.
        double fields[12];
        std::istringstream row(line);
        for (double& field : fields) {
            std::string text;
            std::getline(row, text, ',');
            field = std::stod(text);
        }
        EXPECT_EQ(fields[6], double(step + 1));
        EXPECT_EQ(fields[7], 5.0);
        EXPECT_NEAR(fields[8], mean, 1e-9);
        // The tolerance is wider than for the mean because subtracting two close sums and taking a
        // root loses digits.
        EXPECT_NEAR(fields[9], sd, 1e-6);
        EXPECT_EQ(fields[10], low);
        EXPECT_EQ(fields[11], high);
    }
}

// A point of long runs keeps its per-step totals partly in a temporary file:
// the rows are those of the steps, every one, in order.
TEST(Sweep, TheSummaryOfLongRunsIsStepByStep) {
    TRunSettings run = TDesign{}.Run(0);
    run.Steps = 20'000;
    std::string rows;
    TSummaryBuilder summary([&rows](std::string_view text) { rows.append(text); });
    for (int repetition = 0; repetition < 2; ++repetition) {
        // Beginning twice with the same settings makes two repetitions of one point, hence the
        // count of 2 in every row.
        summary.BeginRun(run);
        for (std::int64_t step = 0; step < run.Steps; ++step)
            summary.Add(static_cast<std::int32_t>(repetition == 0 ? step % 7 : step % 11));
    }
    summary.Finish();
    std::istringstream lines(rows);
    std::string line;
    for (std::int64_t step = 0; step < run.Steps; ++step) {
        ASSERT_TRUE(std::getline(lines, line)) << step;
        // At step index 8 the repetitions gave 8 % 7 = 1 and 8 % 11 = 8, so row 9 must end in
        // ",1,8". Mixing up steps would break this pattern.
        const std::int32_t a = static_cast<std::int32_t>(step % 7), b = static_cast<std::int32_t>(step % 11);
        const std::string tail = "," + std::to_string(std::min(a, b)) + "," + std::to_string(std::max(a, b));
        // rfind from position 0 tests only whether the line starts with this text: the six
        // parameters, the step and the count.
        ASSERT_EQ(line.rfind("20,27,50,1,0,101," + std::to_string(step + 1) + ",2,", 0), 0u) << line;
        ASSERT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    }
    EXPECT_FALSE(std::getline(lines, line));
}

// Interrupted (as by Ctrl-C) after a few runs, then resumed: the same files as
// a sweep that ran through; so too after a kill that cut a run's rows short.
TEST(Sweep, AnInterruptedSweepResumesToTheSameFiles) {
    TTempFolder folder;
    TSweepOptions whole = SmallSweep(folder.Path / "whole");
    ASSERT_EQ(RunSweep(whole), SweepComplete);
    const std::string runs = ReadFile(RunsFile(whole.Out)), summary = ReadFile(SummaryFile(whole.Out));

    TSweepOptions options = SmallSweep(folder.Path / "interrupted");
    options.Threads = 2;
    // Atomic because both worker threads call the runner. Exactly one call sees the value 10, so
    // the signal is raised once.
    std::atomic<int> started{0};
    const TRunner interruptAfterTen = [&](const TRunSettings& run, const TFrameSink* frames, const TStepSink& step) {
        // The sweep must be handling SIGINT by now, or the signal would end the test process. Once
        // raise returns, the tenth run still goes on to compute its steps.
        if (++started == 10) std::raise(SIGINT);
        StreamRun(run, frames, step);
    };
    EXPECT_EQ(RunSweep(options, interruptAfterTen), SweepInterrupted);
    EXPECT_FALSE(fs::exists(RunsFile(options.Out))) << "runs.csv appears only complete";
    const std::string partial = ReadFile(Partial(RunsFile(options.Out)));
    EXPECT_GT(partial.size(), RunsHeader.size()) << "the finished runs are readable";
    // The partial file must be a prefix of the full one, with no gap left by a run that another
    // thread had not finished.
    EXPECT_EQ(partial, runs.substr(0, partial.size())) << "in run order, whole";
    EXPECT_EQ(ReadManifest(ManifestFile(options.Out)).Status, "interrupted");

    // A kill in the middle of writing a run's rows: the last line cut short.
    fs::resize_file(Partial(RunsFile(options.Out)), partial.size() - 5);
    // Resumes in the same folder with the default runner. The summary is compared too, so runs
    // finished before the interruption must still count in its statistics.
    options.Resume = true;
    EXPECT_EQ(RunSweep(options), SweepComplete);
    EXPECT_TRUE(ReadFile(RunsFile(options.Out)) == runs);
    EXPECT_TRUE(ReadFile(SummaryFile(options.Out)) == summary);
    const TManifest manifest = ReadManifest(ManifestFile(options.Out));
    EXPECT_EQ(manifest.Status, "complete");
    EXPECT_EQ(manifest.RunsComplete, 48);

    EXPECT_EQ(RunSweep(options), SweepComplete) << "a complete sweep resumed is left as it is";
    TSweepOptions other = options;
    // The copy keeps the folder and the resume flag, so the seed is the only difference that can
    // cause the refusal.
    other.Design.seed = 99;
    EXPECT_THROW(RunSweep(other), EBadInput) << "another sweep's folder";
}

TEST(Sweep, AFailedRunIsRecordedAndTheExitCodeSaysSo) {
    TTempFolder folder;
    TSweepOptions options = SmallSweep(folder.Path / "a");
    const TRunner failingRunFive = [](const TRunSettings& run, const TFrameSink* frames, const TStepSink& step) {
        // Throws before any step is passed on, so run 5 leaves no rows. The other 47 of 48 runs,
        // later ones included, must still be written.
        if (run.Number == 5) throw std::runtime_error("out of memory");
        StreamRun(run, frames, step);
    };
    EXPECT_EQ(RunSweep(options, failingRunFive), SweepHadFailedRuns);
    const TManifest manifest = ReadManifest(ManifestFile(options.Out));
    ASSERT_EQ(manifest.Failed.size(), 1u);
    EXPECT_EQ(manifest.Failed[0].Run, 5);
    EXPECT_EQ(manifest.Failed[0].Message, "out of memory");
    EXPECT_EQ(manifest.RunsComplete, 47);
    EXPECT_EQ(manifest.Status, "incomplete");
    EXPECT_FALSE(fs::exists(RunsFile(options.Out))) << "runs.csv appears only complete";
    const auto runs = RunsOf(ReadFile(Partial(RunsFile(options.Out))));
    EXPECT_EQ(runs.count(5), 0u);
    EXPECT_EQ(runs.size(), 47u);
}

TEST(Sweep, TheManifestKeepsACommandLineOfAnyBytes) {
    TTempFolder folder;
    TManifest manifest;
    // The third argument is not valid UTF-8: \xe9 would need continuation bytes, and "-" is not
    // one. When editing, keep a non-hex character after each escape, or it becomes part of the
    // escape.
    manifest.CommandLine = {"orvanta-batch", "--out", "caf\xe9-\xff\x01/\xc3\xa9t\xc3\xa9"};
    manifest.Error = "cannot write caf\xe9/runs.csv.partial";
    manifest.Status = "failed";
    WriteManifest(ManifestFile(folder.Path), manifest);
    const TManifest read = ReadManifest(ManifestFile(folder.Path));
    EXPECT_EQ(read.CommandLine, manifest.CommandLine);
    EXPECT_EQ(read.Status, "failed");
    const std::string text = ReadFile(ManifestFile(folder.Path));
    EXPECT_NE(text.find("\"--out\""), std::string::npos) << "UTF-8 arguments stay strings";
    // An argument that is not UTF-8 is stored as two lowercase hex digits per byte, here 26 digits
    // for 13 bytes.
    EXPECT_NE(text.find("\"bytes_hex\": \"636166e92dff012fc3a974c3a9\""), std::string::npos) << text;
}

TEST(Sweep, FramesAreThePicturesOfTheCellsEveryKSteps) {
    TTempFolder folder;
    TSweepOptions options = OnePoint(folder.Path / "a", 1);
    options.FramesEvery = 10;
    options.FrameScale = 4;
    ASSERT_EQ(RunSweep(options), SweepComplete);
    for (const int step : {10, 20, 30}) {
        // The name pads the step to six digits. The fixed "0000" fits only two-digit steps such as
        // these.
        const fs::path picture = options.Out / "frames" / "run-000000" / ("step-0000" + std::to_string(step) + ".png");
        const std::string png = ReadFile(picture);
        // A PNG's signature (8 bytes) and header chunk (25) take 33 bytes, so passing this check
        // also keeps the reads below in range.
        ASSERT_GT(png.size(), 33u) << picture;
        EXPECT_EQ(png.substr(1, 3), "PNG");
        // Reads a big-endian 32-bit number: bytes 0, 0, 0, 100 give 100. The cast to unsigned char
        // comes first because a signed char of 128 or more would extend its sign into the higher
        // bits.
        const auto word = [&](std::size_t at) {
            return (unsigned(static_cast<unsigned char>(png[at])) << 24) | (unsigned(static_cast<unsigned char>(png[at + 1])) << 16) |
                   (unsigned(static_cast<unsigned char>(png[at + 2])) << 8) | unsigned(static_cast<unsigned char>(png[at + 3]));
        };
        // Width and height follow the 8-byte signature and the chunk's 4-byte length and 4-byte
        // type, at offsets 16 and 20.
        EXPECT_EQ(word(16), 100u) << "width: 25 cells of 4 pixels";
        EXPECT_EQ(word(20), 100u) << "height";
    }
    EXPECT_FALSE(fs::exists(options.Out / "frames" / "run-000000" / "step-000005.png"));
}

}  // namespace
}  // namespace orvanta::batch
