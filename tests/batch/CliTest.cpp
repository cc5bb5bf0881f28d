// orvanta-batch as its users and their scripts meet it: exit codes, one clear
// line for bad input, its plan and progress as whole lines in a log.
#include "OrvantaVersion.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// What one run of the program left behind. ExitCode is -1 when the command did not end by exiting,
// a value no real exit code (0 to 255) can take; Errors is everything written to stderr, line ends
// included.
struct TResult {
    int ExitCode;
    std::string Errors;
};

// Runs the program through the shell and waits for it. Stderr goes to a file that is read back and
// removed; stdout is dropped, so a test of printed output has to run the program itself. The
// process id in the file's name keeps test processes running side by side apart, while calls
// within one process reuse the name one after another.
TResult Batch(const std::string& arguments) {
    const std::string errors = std::filesystem::temp_directory_path() / ("orvanta-batch-cli-" + std::to_string(::getpid()));
    // The arguments are pasted in unquoted so that the shell splits "--noise 10,x" into two words.
    // A space or a shell character such as $ within a value would therefore need its own quoting.
    const std::string command = std::string(ORVANTA_BATCH) + " " + arguments + " 2>" + errors + " >/dev/null";
    const int status = std::system(command.c_str());
    std::string text;
    if (std::FILE* file = std::fopen(errors.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        while (std::size_t read = std::fread(buffer.data(), 1, buffer.size(), file)) text.append(buffer.data(), read);
        std::fclose(file);
    }
    std::filesystem::remove(errors);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(Cli, BadInputGetsOneLineAndExitCodeTwoBeforeAnyRun) {
    // One output folder serves every case, and the check after the loop wants it absent: a single
    // case that got as far as making it fails the test.
    const std::string out = "--out " + (std::filesystem::temp_directory_path() / "orvanta-cli-never").string();
    struct {
        const char* Arguments;
        const char* Says;
    } const cases[] = {
        {"--threshold abc", "--threshold: 'abc' is not a valid integer value"},
        {"--noise 10,x", "--noise: 'x' is not a valid integer value"},
        {"--die-with-age 50,0", "--die-with-age: Floating point division by zero"},
        {"--threshold 5:1:1", "--threshold: the range '5:1:1' never gets from 5 to 1"},
        {"--die-with-age -5", "--steps: needed"},
        {"--size 5000", "--size: 5000 is not from 1 to 4096"},
        {"--shard 4/4", "--shard: 4/4 is not I/N"},
        {"--shard half", "--shard: 'half' is not I/N"},
        {"--aging sometimes", "--aging: 'sometimes' is not on, off or both"},
        {"--frame-scale 3 --frames-every 5", "--frame-scale: not 1 or 4"},
        {"--colour red", "--colour"},
        // Every integer by the window's rule, in its range; no octal, no wrapping.
        {"--seed -1", "--seed: '-1' is not a valid integer value"},
        {"--seed 18446744073709551616", "--seed: '18446744073709551616' is not a valid integer value"},
        {"--steps 1e3", "--steps: '1e3' is not a valid integer value"},
        {"--steps 1000000001", "--steps: 1000000001 is not from 1 to 1000000000"},
        {"--die-with-age 2000000000", "--steps: needed"},
        {"--die-with-age never", "--steps: needed"},  // the largest: give --steps
        {"--repetitions 0", "--repetitions: 0 is not from 1 to 2147483647"},
        {"--size 09x", "--size: '09x' is not a valid integer value"},
        {"--threads -1", "--threads: -1 is not from 0 to 1024"},
        {"--frames-every 0", "--frames-every: 0 is not from 1 to 2147483647"},
        // Past 32 bits or no number at all: the range it may take, as -1 gets.
        {"--steps 10000000000", "--steps: '10000000000' is not a valid integer value (a whole number from 1 to 1000000000)"},
        {"--repetitions 99999999999", "'99999999999' is not a valid integer value (a whole number from 1 to 2147483647)"},
        {"--frames-every 5x", "--frames-every: '5x' is not a valid integer value (a whole number from 1 to 2147483647)"},
        {"--threshold 2147483648", "--threshold: '2147483648' is not a valid integer value (a whole number from "
                                   "-2147483648 to 2147483647)"},
        {"--die-with-age NEVER", "--die-with-age: 'NEVER' is not a valid integer value (a whole number from "
                                 "-2147483648 to 2147483647, or never)"},
        {"--threads 0x401", "--threads: 1025 is not from 0 to 1024"},
        {"--frames-every x0", "--frames-every: 0 is not from 1 to 2147483647"},
        {"--frame-scale 0X5", "--frame-scale: 5 is not from 1 to 4"},
        {"--shard 0x2/X2", "--shard: 2/2 is not I/N"},
        {"--threshold 20,21 --shard 0/9223372036854775807 --steps 3", "--shard: '0/9223372036854775807' is not I/N"},
    };
    for (const auto& c : cases) {
        const TResult result = Batch(std::string(c.Arguments) + " " + out);
        EXPECT_EQ(result.ExitCode, 2) << c.Arguments;
        // Searching backwards from position 0 can match only at position 0, so this asks whether
        // the text starts with the program's name.
        EXPECT_EQ(result.Errors.rfind("orvanta-batch: ", 0), 0u) << c.Arguments << ": " << result.Errors;
        EXPECT_NE(result.Errors.find(c.Says), std::string::npos) << c.Arguments << ": " << result.Errors;
        // The first line end must also be the last character, which allows exactly one line. For
        // empty text both sides come to npos and this passes, so it is the prefix check above that
        // catches a silent failure.
        EXPECT_EQ(result.Errors.find('\n'), result.Errors.size() - 1) << "one line: " << result.Errors;
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / "orvanta-cli-never"));
    // No folder can be made under /proc, not even by root, so this reaches the failure to create
    // the output folder with a design that is otherwise all defaults.
    const TResult unwritable = Batch("--out /proc/orvanta");
    EXPECT_EQ(unwritable.ExitCode, 2);
    EXPECT_NE(unwritable.Errors.find("--out: cannot make /proc/orvanta"), std::string::npos) << unwritable.Errors;
}

// Off a terminal (a cluster's log) as on one: the plan once, progress as
// whole lines, a closing line; --quiet says nothing. A folder done with
// holds no lock file.
TEST(Cli, ASweepAndAMergeSayTheirPlanOnceAndEndWithAClosingLineOffATerminal) {
    const auto temp = std::filesystem::temp_directory_path() / ("orvanta-cli-" + std::to_string(::getpid()));
    // Two thresholds make 2 runs, and 5 steps each make the 10 rows the plan line has to announce.
    const std::string design = "--threshold 10,20 --size 21 --steps 5";
    const struct {
        std::string Arguments;
        std::vector<std::string> Lines;  // each line's start, in order
    } cases[] = {
        {design + " --out " + (temp / "sweep").string(),
         {"orvanta-batch: 2 runs, 10 rows; runs.csv up to ", "orvanta-batch: runs 2/2 (100 %) in "}},
        {design + " --out " + (temp / "sweep").string() + " --overwrite",
         {"orvanta-batch: 2 runs, 10 rows; runs.csv up to ", "orvanta-batch: runs 2/2 (100 %) in "}},
        {design + " --out " + (temp / "sweep").string() + " --resume",
         {"orvanta-batch: " + (temp / "sweep").string() + " is complete already"}},
        {design + " --out " + (temp / "quiet").string() + " --quiet", {}},
        {design + " --shard 0/2 --out " + (temp / "s0").string() + " --quiet", {}},
        {design + " --shard 1/2 --out " + (temp / "s1").string() + " --quiet", {}},
        {"merge --out " + (temp / "merged").string() + " " + (temp / "s0").string() + " " + (temp / "s1").string(),
         {"orvanta-batch: runs merged 2/2 (100 %) in ", "orvanta-batch: merged 2 shards into "}},
    };
    // The cases build on each other and must stay in this order: --overwrite and --resume need the
    // sweep the first case wrote, and the merge needs the shards in s0 and s1.
    for (const auto& c : cases) {
        const TResult result = Batch(c.Arguments);
        EXPECT_EQ(result.ExitCode, 0) << c.Arguments << ": " << result.Errors;
        EXPECT_EQ(result.Errors.find('\r'), std::string::npos) << "no redrawing: " << result.Errors;
        std::vector<std::string> lines;
        // Splits stderr at its line ends; end is set in the body before the step expression reads
        // it.
        for (std::size_t start = 0, end; start < result.Errors.size(); start = end + 1) {
            end = result.Errors.find('\n', start);
            // This has to stop the test and not just note a failure: with end at npos, end + 1
            // wraps to 0 and the loop would start over for ever.
            ASSERT_NE(end, std::string::npos) << "whole lines: " << result.Errors;
            lines.push_back(result.Errors.substr(start, end - start));
        }
        // The counts must agree before the loop below indexes both lists. For a --quiet case the
        // expected list is empty, so a single line on stderr fails here.
        ASSERT_EQ(lines.size(), c.Lines.size()) << c.Arguments << ": " << result.Errors;
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.Lines[i], 0), 0u) << lines[i];
    }
    for (const char* folder : {"sweep", "quiet", "s0", "s1", "merged"}) {
        for (const char* file : {"runs.csv", "summary.csv", "manifest.json"})
            EXPECT_TRUE(std::filesystem::exists(temp / folder / file)) << folder << "/" << file;
        EXPECT_FALSE(std::filesystem::exists(temp / folder / ".orvanta-batch.lock")) << folder;
    }
    std::filesystem::remove_all(temp);
}

TEST(Cli, TheManifestHoldsTheVersionAndTheExpectedOutput) {
    const std::string printed = std::filesystem::temp_directory_path() / ("orvanta-cli-version-" + std::to_string(::getpid()));
    // Calls the program directly because Batch throws stdout away, and the version is printed
    // there.
    ASSERT_EQ(std::system((std::string(ORVANTA_BATCH) + " --version >" + printed).c_str()), 0);
    std::ifstream in(printed);
    std::string line;
    std::getline(in, line);
    std::filesystem::remove(printed);
    EXPECT_EQ(line, std::string("orvanta-batch ") + orvanta::Version);
    // Without this, an empty version would pass the comparison above, as both sides would be
    // "orvanta-batch " alone.
    EXPECT_STRNE(orvanta::Version, "");

    const auto out = std::filesystem::temp_directory_path() / ("orvanta-cli-v-" + std::to_string(::getpid()));
    // One run of 2 steps with a frame at each step: the manifest must expect 1 run, 2 rows and 2
    // frames.
    ASSERT_EQ(Batch("--size 5 --steps 2 --frames-every 1 --out " + out.string()).ExitCode, 0);
    std::ifstream manifestFile(out / "manifest.json");
    const nlohmann::json manifest = nlohmann::json::parse(manifestFile);
    EXPECT_EQ(manifest.at("version"), orvanta::Version);
    // What the sweep was expected to write, recorded before its runs.
    EXPECT_EQ(manifest.at("expected").at("runs"), 1);
    EXPECT_EQ(manifest.at("expected").at("rows"), 2);
    // The manifest gives an upper bound reckoned before the runs, so the real file may be smaller
    // but never larger.
    EXPECT_GE(manifest.at("expected").at("runs_csv_bytes_at_most").get<std::uintmax_t>(),
              std::filesystem::file_size(out / "runs.csv"));
    EXPECT_GE(manifest.at("expected").at("summary_csv_bytes_at_most").get<std::uintmax_t>(),
              std::filesystem::file_size(out / "summary.csv"));
    // The frames as the disk counts them: whole blocks, a folder's too.
    std::uintmax_t onDisk = 0;
    // The walk yields the folders below frames as well as the files, and both take up blocks.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out / "frames")) {
        struct stat file {};
        ASSERT_EQ(::stat(entry.path().c_str(), &file), 0);
        // st_blocks counts units of 512 bytes whatever the file system's own block size: a tiny
        // file held in one 4096-byte block reports 8, which is 4096 bytes here.
        onDisk += static_cast<std::uintmax_t>(file.st_blocks) * 512;
    }
    EXPECT_EQ(manifest.at("expected").at("frames"), 2);
    EXPECT_GE(manifest.at("expected").at("frames_bytes_at_most").get<std::uintmax_t>(), onDisk);
    // The next sweep uses the same path with another design, and would be refused if this one were
    // still there.
    std::filesystem::remove_all(out);

    // A shard of a sweep with repetitions touches a point a run.
    ASSERT_EQ(Batch("--threshold 0:999:1 --repetitions 1000 --shard 0/1001 --steps 1 --size 1 --out " + out.string()).ExitCode, 0);
    // 1000 thresholds by 1000 repetitions are 1000000 runs, of which shard 0/1001 takes 0, 1001,
    // 2002 and so on up to 999999. Run 1001 is repetition 1 of point 1, run 2002 repetition 2 of
    // point 2: 1000 runs on 1000 different points. A bound that divided the shard's runs by the
    // repetitions would allow for one point and fall far short of the summary.
    std::ifstream shardFile(out / "manifest.json");
    EXPECT_GE(nlohmann::json::parse(shardFile).at("expected").at("summary_csv_bytes_at_most").get<std::uintmax_t>(),
              std::filesystem::file_size(out / "summary.csv"));
    std::filesystem::remove_all(out);
}

}  // namespace
