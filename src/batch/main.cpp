// orvanta-batch: sweeps and repetitions of Orvanta's runs, headless, in
// parallel and reproducibly; data out. See the README's "Batch runs".
#include "Design.h"
#include "Merge.h"
#include "OrvantaVersion.h"
#include "StopSignals.h"
#include "Sweep.h"

#include <CLI/CLI.hpp>

#include <limits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace orvanta::batch;

constexpr int BadInput = 2;

// I/N, each number by the window's integer rule; CheckOptions checks I < N.
TShard ParseShard(const std::string& text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) throw EFieldError("shard", "'" + text + "' is not I/N");
    try {
        const std::string_view all(text);
        return {ParseCount(all.substr(0, slash), "shard", 0, std::numeric_limits<std::int32_t>::max()),
                ParseCount(all.substr(slash + 1), "shard", 1, std::numeric_limits<std::int32_t>::max())};
    } catch (const EFieldError& error) {
        throw EFieldError("shard", "'" + text + "' is not I/N: " + error.Reason());
    }
}

int Main(int argc, char** argv) {
    CLI::App app{"Runs sweeps and repetitions of Orvanta's cellular automaton headless, in parallel and reproducibly.",
                 "orvanta-batch"};
    app.set_version_flag("--version", std::string("orvanta-batch ") + orvanta::Version);
    TSweepOptions options;
    // Every field of the design as an option of its own, read once parsing is done.
    std::vector<std::pair<const TDesignField*, std::string>> fieldTexts;
    fieldTexts.reserve(DesignFields.size());
    for (const TDesignField& field : DesignFields)
        app.add_option(OptionName(field.Name), fieldTexts.emplace_back(&field, std::string()).second, field.Help);
    std::string shard, threads, framesEvery, frameScale;
    app.add_option("--threads", threads, "threads, 1 to 1024 (default, or 0: every core)");
    app.add_option("--out", options.Out, "output folder (default orvanta-out)");
    app.add_flag("--quiet", options.Quiet, "no progress");
    app.add_option("--frames-every", framesEvery, "also write the cells as PNG every K steps");
    app.add_option("--frame-scale", frameScale, "pixels a side for a cell in the pictures: 1 or 4 (default 1)");
    app.add_option("--shard", shard, "I/N: only the runs whose number modulo N is I");
    CLI::Option* resume = app.add_flag("--resume", options.Resume, "go on with the sweep in --out: its missing and failed runs");
    app.add_flag("--overwrite", options.Overwrite, "remove the sweep in --out first")->excludes(resume);
    app.footer(
        "A LIST is comma-separated values and FROM:TO:STEP ranges, each number as the window's fields take it "
        "(decimal, or hexadecimal after $, x or 0x).\nRuns are numbered with threshold, noise, die-with-age, aging, "
        "random cells and repetition, the last varying fastest.\nOutput: runs.csv, summary.csv and manifest.json in "
        "--out.\n\n  orvanta-batch merge --out DIR SHARD_DIR...   joins the outputs of a sweep's shards.");

    CLI::App* merge = app.add_subcommand("merge", "join the outputs of a sweep's shards into one");
    std::string mergeOut;
    std::vector<std::string> shardFolders;
    bool mergeQuiet = false, mergeOverwrite = false;
    merge->add_option("--out", mergeOut, "output folder")->required();
    merge->add_option("shards", shardFolders, "the shards' output folders")->required();
    merge->add_flag("--quiet", mergeQuiet, "no report");
    merge->add_flag("--overwrite", mergeOverwrite, "remove the sweep in --out first");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    } catch (const CLI::CallForVersion& version) {
        std::puts(version.what());
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "orvanta-batch: %s\n", error.what());
        return BadInput;
    }

    const std::vector<std::string> commandLine(argv, argv + argc);
    try {
        if (merge->parsed())
            return MergeShards(mergeOut, std::vector<std::filesystem::path>(shardFolders.begin(), shardFolders.end()),
                               commandLine, mergeQuiet, mergeOverwrite);
        for (const auto& [field, text] : fieldTexts)
            if (app.count(OptionName(field->Name))) field->Set(options.Design, text);
        if (app.count("--shard")) options.Shard = ParseShard(shard);
        if (app.count("--threads")) options.Threads = static_cast<unsigned>(ParseCount(threads, "threads", 0, 1024));
        if (app.count("--frames-every"))
            options.FramesEvery = ParseCount(framesEvery, "frames_every", 1, std::numeric_limits<std::int32_t>::max());
        if (app.count("--frame-scale")) options.FrameScale = ParseCount(frameScale, "frame_scale", 1, 4);
        options.CommandLine = commandLine;
        return RunSweep(options);
    } catch (const EFieldError& error) {
        std::fprintf(stderr, "orvanta-batch: %s: %s\n", OptionName(error.Field()).c_str(), error.Reason().c_str());
        return BadInput;
    } catch (const EBadInput& error) {
        std::fprintf(stderr, "orvanta-batch: %s\n", error.what());
        return BadInput;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvanta-batch: %s\n", error.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    orvanta::batch::IgnoreWriteSignals();
    return Main(argc, argv);
}
