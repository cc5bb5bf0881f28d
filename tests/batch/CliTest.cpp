// orvanta-batch as its users and their scripts meet it: exit codes, one clear
// line for bad input, nothing on stderr but errors when it is not a terminal.
#include "OrvantaVersion.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

struct TResult {
    int ExitCode;
    std::string Errors;
};

TResult Batch(const std::string& arguments) {
    const std::string errors = std::filesystem::temp_directory_path() / ("orvanta-batch-cli-" + std::to_string(::getpid()));
    const std::string command = std::string(ORVANTA_BATCH) + " " + arguments + " 2>" + errors + " >/dev/null";
    const int status = std::system(command.c_str());
    std::string text;
    if (std::FILE* file = std::fopen(errors.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        while (std::size_t read = std::fread(buffer.data(), 1, buffer.size(), file)) text.append(buffer.data(), read);
        std::fclose(file);
    }
    std::filesystem::remove(errors);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(Cli, BadInputGetsOneLineAndExitCodeTwoBeforeAnyRun) {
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
        {"--threshold 20,21 --shard 0/9223372036854775807 --steps 3", "--shard: '0/9223372036854775807' is not I/N"},
    };
    for (const auto& c : cases) {
        const TResult result = Batch(std::string(c.Arguments) + " " + out);
        EXPECT_EQ(result.ExitCode, 2) << c.Arguments;
        EXPECT_EQ(result.Errors.rfind("orvanta-batch: ", 0), 0u) << c.Arguments << ": " << result.Errors;
        EXPECT_NE(result.Errors.find(c.Says), std::string::npos) << c.Arguments << ": " << result.Errors;
        EXPECT_EQ(result.Errors.find('\n'), result.Errors.size() - 1) << "one line: " << result.Errors;
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / "orvanta-cli-never"));
    const TResult unwritable = Batch("--out /proc/orvanta");
    EXPECT_EQ(unwritable.ExitCode, 2);
    EXPECT_NE(unwritable.Errors.find("--out: cannot make /proc/orvanta"), std::string::npos) << unwritable.Errors;
}

TEST(Cli, ASweepWrittenQuietlyWhenStderrIsNoTerminal) {
    const auto out = std::filesystem::temp_directory_path() / ("orvanta-cli-" + std::to_string(::getpid()));
    const TResult result = Batch("--threshold 10,20 --size 21 --out " + out.string());
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Errors, "") << "no progress when stderr is not a terminal";
    for (const char* file : {"runs.csv", "summary.csv", "manifest.json"})
        EXPECT_TRUE(std::filesystem::exists(out / file)) << file;
    std::filesystem::remove_all(out);
}

TEST(Cli, TheManifestHoldsTheVersionAndTheExpectedOutput) {
    const std::string printed = std::filesystem::temp_directory_path() / ("orvanta-cli-version-" + std::to_string(::getpid()));
    ASSERT_EQ(std::system((std::string(ORVANTA_BATCH) + " --version >" + printed).c_str()), 0);
    std::ifstream in(printed);
    std::string line;
    std::getline(in, line);
    std::filesystem::remove(printed);
    EXPECT_EQ(line, std::string("orvanta-batch ") + orvanta::Version);
    EXPECT_STRNE(orvanta::Version, "");

    const auto out = std::filesystem::temp_directory_path() / ("orvanta-cli-v-" + std::to_string(::getpid()));
    ASSERT_EQ(Batch("--size 5 --steps 2 --frames-every 1 --out " + out.string()).ExitCode, 0);
    std::ifstream manifestFile(out / "manifest.json");
    const nlohmann::json manifest = nlohmann::json::parse(manifestFile);
    EXPECT_EQ(manifest.at("version"), orvanta::Version);
    // What the sweep was expected to write, recorded before its runs.
    EXPECT_EQ(manifest.at("expected").at("runs"), 1);
    EXPECT_EQ(manifest.at("expected").at("rows"), 2);
    EXPECT_GE(manifest.at("expected").at("runs_csv_bytes_at_most").get<std::uintmax_t>(),
              std::filesystem::file_size(out / "runs.csv"));
    EXPECT_GE(manifest.at("expected").at("summary_csv_bytes_at_most").get<std::uintmax_t>(),
              std::filesystem::file_size(out / "summary.csv"));
    // The frames as the disk counts them: whole blocks, a folder's too.
    std::uintmax_t onDisk = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out / "frames")) {
        struct stat file {};
        ASSERT_EQ(::stat(entry.path().c_str(), &file), 0);
        onDisk += static_cast<std::uintmax_t>(file.st_blocks) * 512;
    }
    EXPECT_EQ(manifest.at("expected").at("frames"), 2);
    EXPECT_GE(manifest.at("expected").at("frames_bytes_at_most").get<std::uintmax_t>(), onDisk);
    std::filesystem::remove_all(out);

    // A shard of a sweep with repetitions touches a point a run.
    ASSERT_EQ(Batch("--threshold 0:999:1 --repetitions 1000 --shard 0/1001 --steps 1 --size 1 --out " + out.string()).ExitCode, 0);
    std::ifstream shardFile(out / "manifest.json");
    EXPECT_GE(nlohmann::json::parse(shardFile).at("expected").at("summary_csv_bytes_at_most").get<std::uintmax_t>(),
              std::filesystem::file_size(out / "summary.csv"));
    std::filesystem::remove_all(out);
}

}  // namespace
