// orvanta-batch: sweeps and repetitions of Orvanta's runs, headless, in
// parallel and reproducibly; data out. See the README's "Batch runs".
#include "Design.h"
#include "Merge.h"
#include "OrvantaVersion.h"
#include "Sweep.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace orvanta::batch;

constexpr int BadInput = 2;

TShard ParseShard(const std::string& text) {
    const std::size_t slash = text.find('/');
    TShard shard;
    const auto number = [](std::string_view part, std::int64_t& value) {
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        return error == std::errc() && end == part.data() + part.size();
    };
    if (slash == std::string::npos || !number(std::string_view(text).substr(0, slash), shard.Index) ||
        !number(std::string_view(text).substr(slash + 1), shard.Count))
        throw EBadInput("--shard: '" + text + "' is not I/N");
    return shard;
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
    std::string shard;
    app.add_option("--threads", options.Threads, "threads (default: every core)");
    app.add_option("--out", options.Out, "output folder (default orvanta-out)");
    app.add_flag("--quiet", options.Quiet, "no progress");
    app.add_option("--frames-every", options.FramesEvery, "also write the cells as PNG every K steps");
    app.add_option("--frame-scale", options.FrameScale, "pixels a side for a cell in the pictures: 1 or 4 (default 1)");
    app.add_option("--shard", shard, "I/N: only the runs whose number modulo N is I");
    app.add_flag("--resume", options.Resume, "complete an interrupted sweep in --out");
    app.footer(
        "A LIST is comma-separated values and FROM:TO:STEP ranges, each number as the window's fields take it "
        "(decimal, or hexadecimal after $, x or 0x).\nRuns are numbered with threshold, noise, die-with-age, aging, "
        "random cells and repetition, the last varying fastest.\nOutput: runs.csv, summary.csv and manifest.json in "
        "--out.\n\n  orvanta-batch merge --out DIR SHARD_DIR...   joins the outputs of a sweep's shards.");

    CLI::App* merge = app.add_subcommand("merge", "join the outputs of a sweep's shards into one");
    std::string mergeOut;
    std::vector<std::string> shardFolders;
    bool mergeQuiet = false;
    merge->add_option("--out", mergeOut, "output folder")->required();
    merge->add_option("shards", shardFolders, "the shards' output folders")->required();
    merge->add_flag("--quiet", mergeQuiet, "no report");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::puts(version.what());
        return 0;
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "orvanta-batch: %s\n", error.what());
        return BadInput;
    }

    const std::vector<std::string> commandLine(argv, argv + argc);
    try {
        if (merge->parsed())
            return MergeShards(mergeOut, std::vector<std::filesystem::path>(shardFolders.begin(), shardFolders.end()),
                               commandLine, mergeQuiet);
        for (const auto& [field, text] : fieldTexts)
            if (app.count(OptionName(field->Name))) field->Set(options.Design, text);
        if (!shard.empty()) options.Shard = ParseShard(shard);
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

int main(int argc, char** argv) { return Main(argc, argv); }
