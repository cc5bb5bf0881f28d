// orvanta-batch at the edges, driven as a user's shell would: a file-size
// limit, a full disk, two processes on one folder, a shard cut short or
// changed, a folder that holds another sweep or a user's own files, a run
// that failed, numbers in every form and at their limits, a folder name that
// is not UTF-8. Each case asserts the exit code, what stderr says, the
// manifest's status, that every file not the program's own is as it was, byte
// for byte, and that the sweep which succeeded in the end wrote its tables and
// frames byte for byte as an undisturbed sweep.
#include "ProgressLines.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The sweep of every case: 20 runs of 50 steps, about 30 KB of rows; its
// frames, with --frames-every 25, two a run.
const std::string Design = "--threshold 10:30:5 --repetitions 4 --size 21 --steps 50 --seed 5";

// Runs a case must catch under way are long: K divides their steps where the
// program is itself several times slower, so they take about as long there.
#ifdef ORVANTA_SANITIZED
constexpr int SlowRunsDivisor = 5;
#else
constexpr int SlowRunsDivisor = 1;
#endif

// Helpers every case's script has, and stopped-sweep.sh's, to act on a
// sweep under way:
//   mine PATH...   makes files of the user's own, which must stay as they are;
//   keep PATH...   the files under PATH must stay as they are (inputs, say);
//   unkeep PATH... the user changes them after all.
const char* const Helpers =
    ". '" ORVANTA_STOPPED_SWEEP_SCRIPT "'\n"
    "mine() { for f; do mkdir -p \"$(dirname \"$f\")\" && printf 'mine: %s\\n' \"$f\" >\"$f\" && keep \"$f\"; done; }\n"
    "keep() { find \"$@\" -type f -exec sha256sum {} + >>\"$T/.kept\"; }\n"
    "unkeep() { for f; do grep -vF \"  $f\" \"$T/.kept\" >\"$T/.kept.new\"; mv \"$T/.kept.new\" \"$T/.kept\"; done; }\n";

// Whether a small disk of its own (a tmpfs in a mount namespace of the
// script's own) can be had here: as root, or in a user namespace.
const std::string& SmallDiskCommand() {
    static const std::string command = [] {
        for (const std::string unshare : {"unshare --mount", "unshare --mount --map-root-user"})
            if (std::system((unshare + " sh -c 'mount -t tmpfs -o size=64k orvanta-edge /mnt' >/dev/null 2>&1").c_str()) == 0)
                return unshare;
        return std::string();
    }();
    return command;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct TCase {
    const char* Name;
    // bash, with $B the program, $D the design, $O the output folder, $T a
    // scratch folder; its exit code and stderr are the ones checked.
    const char* Script;
    int ExitCode;
    const char* Says;    // a part of stderr ("" for none at all)
    const char* Status;  // the manifest's status in $O afterwards ("" for no manifest)
    // What the user does next (nullptr: nothing): it must exit 0 and leave
    // runs.csv in $O as the undisturbed sweep's (unless it compares itself).
    const char* Then;
    bool ThenComparesItself = false;
    // The script runs with $O a disk of this size of its own ("64k"; nullptr:
    // the test's disk); what it leaves there is copied to $O afterwards.
    const char* SmallDisk = nullptr;
};

class EdgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/orvanta-edge-XXXXXX";
        Folder_ = ::mkdtemp(name);
        ASSERT_EQ(Shell("$B $D --out $O --quiet && $B $D --frames-every 25 --out $T/with-frames --quiet", "reference"), 0);
        Reference_ = ReadFile(Folder_ / "reference" / "out" / "runs.csv");
        ReferenceSummary_ = ReadFile(Folder_ / "reference" / "out" / "summary.csv");
        ASSERT_GT(Reference_.size(), 20'000u);
    }
    void TearDown() override { fs::remove_all(Folder_); }

    // Runs a script in a case's folders; returns its exit code, stderr in Errors_.
    int Shell(const std::string& script, const std::string& name, const char* smallDisk = nullptr) {
        const fs::path scratch = Folder_ / name, out = scratch / "out";
        fs::create_directories(scratch);
        const fs::path file = scratch / "script.sh", errors = scratch / "stderr";
        std::ofstream(file) << "B='" << ORVANTA_BATCH << "'\nD='" << Design << "'\nO='" << out.string() << "'\nT='"
                            << scratch.string() << "'\nK=" << SlowRunsDivisor << "\n"
                            << Helpers << script << "\n";
        std::string command = "bash " + file.string();
        if (smallDisk) {
            // The disk goes with the namespace: what the script left on it is
            // copied out first.
            const fs::path copy = scratch / "small-disk";
            fs::create_directories(out);
            command = SmallDiskCommand() + " sh -c 'mount -t tmpfs -o size=" + smallDisk + " orvanta-edge " +
                      out.string() + " && { " + command + "; r=$?; cp -a " + out.string() + " " + copy.string() +
                      "; exit $r; }'; r=$?; rm -rf " + out.string() + " && mv " + copy.string() + " " + out.string() +
                      "; exit $r";
        }
        const int status = std::system(("(" + command + ") 2>" + errors.string() + " >/dev/null").c_str());
        Errors_ = ReadFile(errors);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string StatusIn(const fs::path& out) {
        if (!fs::exists(out / "manifest.json")) return "";
        std::ifstream in(out / "manifest.json");
        return nlohmann::json::parse(in).at("status").get<std::string>();
    }

    // The tables and frames an undisturbed sweep writes.
    void ExpectUndisturbed(const fs::path& out) {
        EXPECT_TRUE(ReadFile(out / "runs.csv") == Reference_) << "runs.csv differs from the undisturbed sweep's";
        EXPECT_TRUE(ReadFile(out / "summary.csv") == ReferenceSummary_) << "summary.csv differs from the undisturbed sweep's";
        if (!fs::exists(out / "frames" / "run-000000")) return;
        const fs::path reference = Folder_ / "reference" / "with-frames";
        for (const auto& frame : fs::recursive_directory_iterator(reference / "frames"))
            if (frame.is_regular_file()) {
                const fs::path name = fs::relative(frame.path(), reference);
                EXPECT_TRUE(ReadFile(out / name) == ReadFile(frame.path())) << name << " differs from the undisturbed sweep's";
            }
    }

    // Every file the case marked as not the program's is as it was.
    void ExpectKept(const TCase& c) {
        const fs::path kept = Folder_ / c.Name / ".kept";
        if (!fs::exists(kept) || fs::is_empty(kept)) return;
        EXPECT_EQ(std::system(("sha256sum --quiet --check " + kept.string() + " >&2").c_str()), 0)
            << "a file not the program's own changed";
    }

    // A process that ended by itself leaves no room kept, no lock file and
    // no file half written.
    void ExpectNothingLeft(const TCase& c, const fs::path& out) {
        const std::string kept = fs::exists(Folder_ / c.Name / ".kept") ? ReadFile(Folder_ / c.Name / ".kept") : "";
        EXPECT_FALSE(fs::exists(out / ".orvanta-batch.spare"));
        EXPECT_FALSE(fs::exists(out / ".orvanta-batch.lock"));
        if (!fs::exists(out)) return;
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            if (entry.path().filename().string().find(".writing.") == std::string::npos) continue;
            EXPECT_NE(kept.find("  " + entry.path().string() + "\n"), std::string::npos) << entry.path() << " is left";
        }
    }

    void Check(const TCase& c) {
        SCOPED_TRACE(c.Name);
        if (c.SmallDisk && SmallDiskCommand().empty()) {
            std::printf("[ SKIPPED  ] %s: no tmpfs can be mounted here\n", c.Name);
            return;
        }
        const fs::path out = Folder_ / c.Name / "out";
        EXPECT_EQ(Shell(c.Script, c.Name, c.SmallDisk), c.ExitCode) << Errors_;
        if (*c.Says == '\0') {
            EXPECT_EQ(WithoutProgress(Errors_), "");
        } else {
            EXPECT_NE(Errors_.find(c.Says), std::string::npos) << Errors_;
        }
        EXPECT_EQ(StatusIn(out), c.Status);
        ExpectKept(c);
        if (c.ExitCode == 0 && !c.Then) ExpectUndisturbed(out);
        if (c.Then) {
            ASSERT_EQ(Shell(c.Then, c.Name), 0) << Errors_;
            EXPECT_EQ(StatusIn(out), "complete");
            if (!c.ThenComparesItself) ExpectUndisturbed(out);
            EXPECT_FALSE(fs::exists(out / ".runs-under-way"));
            ExpectKept(c);
        }
        ExpectNothingLeft(c, out);
    }

    fs::path Folder_;
    std::string Reference_, ReferenceSummary_, Errors_;
};

// The three shards of the sweep in $T/s0, $T/s1, $T/s2.
#define SHARDS "for i in 0 1 2; do $B $D --shard $i/3 --out $T/s$i --quiet || exit 99; done\n"
#define MERGE "$B merge --out $O $T/s0 $T/s1 $T/s2"
// A merge, whose shards must stay as they are.
#define CHECKED_MERGE "keep $T/s0 $T/s1 $T/s2\n" MERGE
// After a refused merge: no folder was made; shard 1 made again, merged.
#define REDO_SHARD_1 "test ! -e $O && unkeep $T/s1 && $B $D --shard 1/3 --out $T/s1 --overwrite --quiet && " MERGE " --quiet"
// A sweep said complete, made to look interrupted (as by a kill) after
// `head -n -N` of its rows.
#define INTERRUPTED_AT(lines) \
    "mv $O/runs.csv $T/whole && head -n -" lines " $T/whole >$O/runs.csv.partial && " \
    "sed -i 's/\"status\": \"complete\"/\"status\": \"interrupted\"/' $O/manifest.json"

TEST_F(EdgeTest, EveryFaultEndsInAnHonestExitCodeAndAResumableFolder) {
    const TCase cases[] = {
        {"file-size-limit", "(trap '' XFSZ; ulimit -f 4; exec $B $D --out $O)", 1, "File too large", "failed",
         "$B $D --out $O --resume --quiet"},
        {"file-size-limit-in-a-worker", "(trap '' XFSZ; ulimit -f 40; exec $B --steps 3000 --size 21 --threads 2 --out $O)",
         1, "File too large", "failed", nullptr},
        // The first sweep, stopped once its manifest is written; the second
        // comes while it cannot go on, and must neither run nor touch a file.
        {"two-on-one-folder",
         "S=\"--threshold 10:30:5 --repetitions 2 --size 101 --steps $((6000 / K)) --threads 1 --quiet\"\n"
         "$B $S --out $O & first=$!\n"
         "stop_when $first test -e $O/manifest.json; running $O\n"
         "$B $D --out $O; second=$?\n"
         "kill -CONT $first; wait $first || exit 99\n"
         "exit $second",
         2, "is in use by another orvanta-batch", "complete",
         "S=\"--threshold 10:30:5 --repetitions 2 --size 101 --steps $((6000 / K)) --quiet\"\n"
         "$B $S --out $T/undisturbed && cmp $T/undisturbed/runs.csv $O/runs.csv && cmp $T/undisturbed/summary.csv $O/summary.csv",
         true},
        // Ctrl-C twice: the runs under way are abandoned, and the sweep still
        // ends as interrupted, with the runs it wrote, and resumes. Both
        // signals come while the sweep is stopped with its first run under way.
        {"two-signals",
         "S=\"--threshold 10:30:5 --repetitions 2 --size 101 --steps $((20000 / K)) --threads 2 --quiet\"\n"
         "$B $S --out $O & first=$!\n"
         "stop_when $first test -e $O/.runs-under-way/run-000000.csv; running $O; leaves_runs $O 10 2\n"
         "kill -INT $first; kill -TERM $first; kill -CONT $first\n"
         "wait $first",
         130, "", "interrupted",
         "S=\"--threshold 10:30:5 --repetitions 2 --size 101 --steps $((20000 / K)) --quiet\"\n"
         "test ! -e $O/.runs-under-way && $B $S --out $O --resume && $B $S --out $T/undisturbed && "
         "cmp $T/undisturbed/runs.csv $O/runs.csv && cmp $T/undisturbed/summary.csv $O/summary.csv",
         true},
        {"resume-with-other-frames", "$B $D --frames-every 25 --out $O --quiet && $B $D --out $O --resume", 2,
         "written with --frames-every 25 --frame-scale 1", "complete", "$B $D --frames-every 25 --out $O --resume --quiet"},
        // A complete sweep resumed is checked, not trusted.
        {"complete-but-cut", "$B $D --out $O --quiet && head -n -20 $O/runs.csv >$T/cut && mv $T/cut $O/runs.csv && "
         "$B $D --out $O --resume --quiet", 0, "", "complete", nullptr},
        {"complete-without-summary", "$B $D --out $O --quiet && rm $O/summary.csv && $B $D --out $O --resume --quiet && "
         "cmp $O/summary.csv $T/../reference/out/summary.csv", 0, "", "complete", nullptr},
        {"complete-without-a-frame", "$B $D --frames-every 25 --out $O --quiet && rm $O/frames/run-000005/step-000050.png && "
         "$B $D --frames-every 25 --out $O --resume --quiet && test -e $O/frames/run-000005/step-000050.png",
         0, "", "complete", nullptr},
        // A terminal that goes away (SIGHUP) interrupts as Ctrl-C does.
        {"hang-up",
         "S=\"--threshold 10:30:5 --repetitions 4 --size 101 --steps $((4000 / K)) --threads 2 --quiet\"\n"
         "$B $S --out $O & first=$!\n"
         "stop_when $first test -e $O/manifest.json; running $O; leaves_runs $O 20 2\n"
         "kill -HUP $first; kill -CONT $first; wait $first",
         130, "", "interrupted",
         "S=\"--threshold 10:30:5 --repetitions 4 --size 101 --steps $((4000 / K)) --quiet\"\n"
         "$B $S --out $O --resume && $B $S --out $T/undisturbed && cmp $T/undisturbed/runs.csv $O/runs.csv",
         true},
        {"another-sweep-complete", "$B $D --out $O --quiet && $B --threshold 5 --out $O", 2,
         "--resume completes it (the same design), --overwrite replaces it", "complete", "$B $D --out $O --resume"},
        {"another-sweep-failed", "(trap '' XFSZ; ulimit -f 4; exec $B $D --out $O 2>/dev/null); $B --threshold 5 --out $O",
         2, "--overwrite replaces it", "failed", "$B $D --out $O --resume --quiet"},
        // No manifest records the table: it is the user's, and neither
        // --resume nor --overwrite takes it; once moved away, the sweep runs.
        {"tables-without-manifest", "mine $O/runs.csv && $B $D --out $O --resume", 2,
         "holds runs.csv, not written by orvanta-batch", "",
         "test ! -e $O/.orvanta-batch.lock && unkeep $O/runs.csv && mv $O/runs.csv $T/old && $B $D --out $O --quiet"},
        // What a kill leaves while a file is written goes with --resume.
        {"unfinished-writes-after-a-kill",
         "$B $D --frames-every 25 --out $O --quiet && mv $O/runs.csv $O/runs.csv.partial && "
         "sed -i 's/\"status\": \"complete\"/\"status\": \"interrupted\"/' $O/manifest.json && "
         "touch $O/frames/run-000003/step-000025.png.writing.1 $O/manifest.json.writing.1",
         0, "", "interrupted",
         "$B $D --frames-every 25 --out $O --resume --quiet && test -z \"$(find $O -name '*.writing.*')\""},
        {"overwrite-removes-the-old-sweep",
         "$B --threshold 5 --size 21 --steps 100 --frames-every 50 --out $O --quiet && touch $O/manifest.json.writing.1 && "
         "$B $D --out $O --overwrite --quiet && test ! -e $O/frames && test ! -e $O/manifest.json.writing.1",
         0, "", "complete", nullptr},
        // A file where run 3's frames go fails that run alone; once it is
        // gone, --resume runs the failed run again (and those after it).
        {"failed-run-resumed", "mkdir -p $O/frames && touch $O/frames/run-000003 && $B $D --frames-every 25 --out $O", 1,
         "run 3 failed", "incomplete", "rm $O/frames/run-000003 && $B $D --frames-every 25 --out $O --resume"},
        {"number-forms",
         "$B --threshold 0xA:\\$1E:05 --repetitions 004 --size 0x15 --steps 050 --seed '$5' --threads x2 --out $O --quiet",
         0, "", "complete", nullptr},
        // Counts past what fits: the sweep is refused before any run, and
        // makes no folder, neither its own nor those above it.
        {"ten-to-the-twelve-runs", "$B --threshold 0:999999:1 --noise 0:999999:1 --steps 1 --out $O/new/deeper", 2,
         "1000000000000 runs, 1000000000000 rows", "", "test ! -e $O && $B $D --out $O --quiet"},
        {"shard-past-the-runs", "$B --threshold 20,21 --shard 5/2147483647 --steps 3 --out $O", 0, "", "complete",
         "test \"$(cat $O/runs.csv)\" = \"$(head -n 1 $T/../reference/out/runs.csv)\"", true},
        // Folder names of any bytes: the manifest keeps them, messages too.
        {"folder-name-not-utf8", "N=\"$T/caf$(printf '\\xe9')\"\n$B $D --out \"$N\" --quiet; r=$?\nmv \"$N\" $O\nexit $r",
         0, "", "complete", nullptr},
        {"folder-name-not-utf8-failed",
         "N=\"$T/caf$(printf '\\xe9')\"\n(trap '' XFSZ; ulimit -f 4; exec $B $D --out \"$N\"); r=$?\nmv \"$N\" $O\nexit $r", 1,
         "File too large", "failed", "$B $D --out $O --resume --quiet"},
        {"shards-merged", SHARDS MERGE " --quiet", 0, "", "complete", nullptr},
        {"shard-cut-at-a-line", SHARDS "head -n -7 $T/s1/runs.csv >$T/cut && mv $T/cut $T/s1/runs.csv\n" CHECKED_MERGE, 2,
         "shard 1/3", "", REDO_SHARD_1},
        {"shard-cut-in-a-line", SHARDS "truncate -s -3 $T/s1/runs.csv\n" CHECKED_MERGE, 2, "does not hold run 19 whole", "",
         REDO_SHARD_1},
        {"shard-with-rows-to-spare", SHARDS "tail -n 1 $T/s1/runs.csv >>$T/s1/runs.csv\n" CHECKED_MERGE, 2,
         "holds rows past its last run", "", REDO_SHARD_1},
        {"shard-row-of-another-threshold", SHARDS "sed -i '5s/^\\([0-9]*\\),\\([0-9]*\\),5,10,/\\1,\\2,5,29,/' $T/s1/runs.csv\n" CHECKED_MERGE,
         2, "does not hold run 1 whole", "", REDO_SHARD_1},
        {"shard-whose-manifest-miscounts", SHARDS "sed -i 's/\"complete\": 7/\"complete\": 6/' $T/s1/manifest.json\n" CHECKED_MERGE,
         2, "counts 6 runs complete", "", REDO_SHARD_1},
        {"shard-of-another-seed", SHARDS "$B ${D/--seed 5/--seed 6} --shard 1/3 --out $T/s1 --overwrite --quiet\n" CHECKED_MERGE,
         2, "/s0: its seed is 6, not 5", "", REDO_SHARD_1},
        // What differs, said: not only that something does.
        {"shard-of-another-size-and-steps",
         SHARDS "$B ${D/--size 21 --steps 50/--size 23 --steps 40} --shard 1/3 --out $T/s1 --overwrite --quiet\n" CHECKED_MERGE,
         2, "its size is 23, not 21; its steps are 40, not 50", "", REDO_SHARD_1},
        {"shard-of-another-aging", SHARDS "$B $D --aging off --shard 1/3 --out $T/s1 --overwrite --quiet\n" CHECKED_MERGE,
         2, "/s0: its aging is off, not on", "", REDO_SHARD_1},
        {"shard-named-twice", SHARDS "keep $T/s0 $T/s1 $T/s2\n$B merge --out $O $T/s0 $T/s1 $T/s1", 2, "shard 1/3 is named twice", "",
         "test ! -e $O && " MERGE},
        // The signal comes while the merge, stopped, has runs left to write
        // (it looks for one before each of its 21 runs): it stops, says so in
        // its manifest, exit 130.
        {"merge-interrupted",
         "for i in 0 1; do $B --threshold 10:30:1 --size 3 --steps 50000 --shard $i/2 --out $T/l$i --quiet || exit 99; done\n"
         "$B merge --out $O $T/l0 $T/l1 --quiet & merge=$!\n"
         "stop_when $merge test -e $O/runs.csv.partial; running $O\n"
         "[ $(last_run $O) -lt 19 ] || { echo \"the merge had written run $(last_run $O)\" >&2; exit 86; }\n"
         "kill -INT $merge; kill -CONT $merge; wait $merge",
         130, "", "interrupted",
         "$B --threshold 10:30:1 --size 3 --steps 50000 --out $T/whole --quiet && $B merge --overwrite --out $O $T/l0 $T/l1 "
         "--quiet && cmp $T/whole/runs.csv $O/runs.csv && cmp $T/whole/summary.csv $O/summary.csv",
         true},
        {"merge-into-a-sweep",
         "$B $D --out $O --quiet && $B $D --shard 0/1 --out $T/s0 --quiet && keep $O $T/s0 && $B merge --out $O $T/s0", 2,
         "--overwrite replaces it", "complete", "unkeep $O && $B merge --overwrite --out $O $T/s0 --quiet"},

        // Stops that say what happened. A file-size limit whose signal
        // nobody ignores: the write fails, and the manifest says so.
        {"file-size-limit-unhandled", "(ulimit -f 4; exec $B $D --out $O)", 1, "File too large", "failed",
         "$B $D --out $O --resume --quiet"},
        // Every run and table written, and only the last manifest past the
        // limit (its record of the files makes it longer than the one that
        // says failed: a longer --steps, 5 with zeros before it, brings it
        // just past): what is said of the files is what the folder holds.
        {"last-manifest-past-a-file-size-limit",
         "S='--threshold 10,20 --size 21 --frames-every 5 --quiet --out out'\n"
         "mkdir $T/probe && (cd $T/probe && $B $S --steps 5) || exit 99\n"
         "steps=$(printf '%0*d' $((2048 + 100 - $(wc -c <$T/probe/out/manifest.json) + 1)) 5)\n"
         "cd $T && (trap '' XFSZ; ulimit -f 2; exec $B $S --steps $steps) 2>$T/said; r=$?\n"
         "cat $T/said >&2\n"
         "if grep -q partial $T/said; then exit 96; fi\n"
         "test -e $O/runs.csv && test -e $O/summary.csv && test -z \"$(find $O -name '*.partial')\" || exit 95\n"
         "exit $r",
         1, "every run is written, in out/runs.csv and summary.csv; only the manifest could not say so", "failed",
         "cd $T && S='--threshold 10,20 --size 21 --frames-every 5 --steps 5 --quiet' && $B $S --out out --resume && "
         "$B $S --out undisturbed && cmp undisturbed/runs.csv out/runs.csv && cmp undisturbed/summary.csv out/summary.csv",
         true},
        {"merge-past-a-file-size-limit", SHARDS "keep $T/s0 $T/s1 $T/s2\n(ulimit -f 8; exec " MERGE ")", 1,
         "File too large", "failed", MERGE " --overwrite --quiet"},
        // A CPU-time limit warns with SIGXCPU, and again a second later: the
        // sweep (of a minute of CPU here, far past the limit's two seconds
        // on any machine) stops as on Ctrl-C, twice. The signals' way to
        // --resume is the hang-up's.
        {"cpu-time-limit",
         "(ulimit -S -t 1; exec $B --threshold 10:30:5 --repetitions 20 --size 101 --steps 20000 --threads 2 --quiet "
         "--out $O)", 130,
         "", "interrupted", nullptr},
        // Another program fills the disk while the sweep, stopped, has runs
        // left to write: the sweep stops, its manifest (written in the room
        // it kept) says failed, and --resume goes on once there is room again.
        {"disk-full-during-a-sweep",
         "S='--threshold 10:30:5 --size 101 --steps 3000 --quiet'\n"
         "$B $S --threads 1 --out $O & sweep=$!\n"
         "stop_when $sweep test -e $O/manifest.json; running $O; leaves_runs $O 5 1\n"
         "cat /dev/zero >$O/filler 2>/dev/null\n"
         "kill -CONT $sweep; wait $sweep",
         1, "No space left on device", "failed",
         "S='--threshold 10:30:5 --size 101 --steps 3000 --quiet'\n"
         "rm $O/filler && $B $S --out $O --resume && $B $S --out $T/undisturbed && "
         "cmp $T/undisturbed/runs.csv $O/runs.csv && cmp $T/undisturbed/summary.csv $O/summary.csv",
         true, "3m"},
        {"disk-full-during-a-merge", SHARDS CHECKED_MERGE, 1, "No space left on device", "failed",
         MERGE " --overwrite --quiet", false, "32k"},
        // Too full for even the first manifest: the folder stays as it was.
        {"disk-full-before-a-merge", SHARDS CHECKED_MERGE "; r=$?; test -z \"$(ls -A $O)\" || exit 98; exit $r", 1,
         "failed before it began", "", MERGE " --quiet", false, "8k"},

        // Checks that pass nothing wrong: a count no field can hold, or one
        // changed within its range, in a shard or in a sweep said complete;
        // a summary or a frame cut or changed.
        {"shard-count-below-zero", SHARDS "sed -i '5s/,[0-9]*$/,-7/' $T/s1/runs.csv\n" CHECKED_MERGE, 2,
         "does not hold run 1 whole", "", REDO_SHARD_1},
        {"shard-count-past-the-cells", SHARDS "sed -i '5s/,[0-9]*$/,442/' $T/s1/runs.csv\n" CHECKED_MERGE, 2,
         "does not hold run 1 whole", "", REDO_SHARD_1},
        {"shard-count-changed",
         SHARDS "awk -F, -v OFS=, 'NR == 5 { $11 += 1 } 1' $T/s1/runs.csv >$T/changed && mv $T/changed $T/s1/runs.csv\n"
         CHECKED_MERGE, 2, "runs.csv is not the one its sweep wrote", "", REDO_SHARD_1},
        {"complete-with-a-count-below-zero",
         "$B $D --out $O --quiet && sed -i '500s/,[0-9]*$/,-7/' $O/runs.csv && $B $D --out $O --resume --quiet", 0, "",
         "complete", nullptr},
        {"complete-with-a-count-changed",
         "$B $D --out $O --quiet && awk -F, -v OFS=, 'NR == 500 { $11 += 1 } 1' $O/runs.csv >$T/changed && "
         "mv $T/changed $O/runs.csv && $B $D --out $O --resume --quiet", 0, "", "complete", nullptr},
        {"complete-with-a-summary-cut",
         "$B $D --out $O --quiet && truncate -s 100 $O/summary.csv && $B $D --out $O --resume --quiet", 0, "", "complete",
         nullptr},
        {"complete-with-an-empty-frame",
         "$B $D --frames-every 25 --out $O --quiet && : >$O/frames/run-000007/step-000050.png && "
         "$B $D --frames-every 25 --out $O --resume --quiet", 0, "", "complete", nullptr},
        {"complete-with-a-frame-swapped",
         "$B $D --frames-every 25 --out $O --quiet && "
         "cp $O/frames/run-000007/step-000025.png $O/frames/run-000007/step-000050.png && "
         "$B $D --frames-every 25 --out $O --resume --quiet", 0, "", "complete", nullptr},

        // The space check counts what will be written: not the old sweep
        // --overwrite removes, not the frames --resume keeps. The disk holds
        // one sweep with frames, not two.
        {"overwrite-on-a-small-disk",
         "$B $D --frames-every 25 --out $O --quiet && $B $D --frames-every 25 --out $O --overwrite --quiet", 0, "",
         "complete", nullptr, false, "400k"},
        {"resume-on-a-small-disk",
         "$B $D --frames-every 25 --out $O --quiet && " INTERRUPTED_AT("100") " && "
         "$B $D --frames-every 25 --out $O --resume --quiet", 0, "", "complete", nullptr, false, "400k"},
    };
    for (const TCase& c : cases) Check(c);
}

// What the program never wrote it never removes or changes: a user's files
// in its folder, the shards a merge reads (by whatever path --out names them).
TEST_F(EdgeTest, NothingItDidNotWriteIsRemovedOrChanged) {
    const TCase cases[] = {
        {"merge-into-one-of-its-shards",
         SHARDS "keep $T/s0 $T/s1 $T/s2 && ln -s s0 $T/link\n"
         "for o in $T/s0 $T/s0/ $T/./s0 $T/link $T/../merge-into-one-of-its-shards/s1; do\n"
         "  $B merge --overwrite --out $o $T/s0 $T/s1 $T/s2 2>>$T/said; test $? = 2 || exit 97\n"
         "done\n"
         "cd $T && $B merge --overwrite --out ./s2 s0 s1 s2",
         2, "is the shard", "", MERGE " --quiet"},
        // Nor inside one (its frames' folder, say) nor around one: refused,
        // and nothing is made in a shard.
        {"merge-inside-or-around-a-shard",
         SHARDS "keep $T/s0 $T/s1 $T/s2 && ln -s s0 $T/link && find $T/s0 $T/s1 $T/s2 | sort >$T/before\n"
         "for o in $T/s0/sub $T/s1/frames/run-000000 $T/link/sub $T/s0/new/../../s1/x $T/s2/..; do\n"
         "  $B merge --overwrite --out $o $T/s0 $T/s1 $T/s2 2>>$T/said; test $? = 2 || exit 97\n"
         "done\n"
         "grep -q 'holds the shard' $T/said || exit 96\n"
         "cd $T/s0 && $B merge --out new/deeper ../s0 ../s1 ../s2; r=$?\n"
         "test \"$(find $T/s0 $T/s1 $T/s2 | sort)\" = \"$(cat $T/before)\" || exit 95\n"
         "exit $r",
         2, "--out new/deeper lies inside the shard ../s0", "", MERGE " --quiet"},
        {"overwrite-keeps-what-it-did-not-write",
         "$B $D --out $O --quiet && mine $O/frames/notes.txt $O/frames/run-000003/step-000025.png "
         "$O/frames/mine/a.png.writing.1 $O/sub/b.csv.writing.2 $O/notes.writing.3 && "
         "$B $D --out $O --overwrite --quiet",
         0, "", "complete", nullptr},
        {"resume-keeps-what-it-did-not-write",
         "$B $D --frames-every 25 --out $O --quiet && " INTERRUPTED_AT("0") " && "
         "touch $O/manifest.json.writing.1 $O/frames/run-000003/step-000025.png.writing.1 && "
         "mine $O/frames/notes.png.writing.4 $O/frames/run-000003/notes.png.writing.5 $O/sub/b.csv.writing.2 "
         "$O/.runs-under-way/notes.csv && "
         "$B $D --frames-every 25 --out $O --resume --quiet",
         0, "", "complete", nullptr},
        // Where the old sweep wrote no frames, a frame-named file is someone
        // else's: a sweep that would write over it is refused.
        {"overwrite-onto-a-frame-it-did-not-write",
         "$B $D --out $O --quiet && mine $O/frames/run-000003/step-000025.png && keep $O && "
         "$B $D --frames-every 25 --out $O --overwrite",
         2, "is not a frame of the sweep this folder records", "complete",
         "unkeep $O && rm $O/frames/run-000003/step-000025.png && $B $D --frames-every 25 --out $O --overwrite --quiet"},
        // Tables (or a manifest.json) that no manifest of the program's
        // records are a user's or another tool's: --overwrite refuses them,
        // makes nothing, and the refusal without it does not offer
        // --overwrite or call them a sweep's.
        {"overwrite-onto-a-users-tables",
         "mine $O/runs.csv $O/summary.csv $O/notes.txt\n"
         "$B $D --out $O 2>$T/said; test $? = 2 || exit 97\n"
         "if grep -e --overwrite -e 'a sweep' $T/said >&2; then exit 96; fi\n"
         "$B $D --out $O --overwrite; r=$?\n"
         "test \"$(ls -A $O | tr '\\n' ' ')\" = 'notes.txt runs.csv summary.csv ' || exit 95\n"
         "exit $r",
         2, "holds runs.csv and summary.csv, not written by orvanta-batch", "",
         "unkeep $O/runs.csv $O/summary.csv && rm $O/runs.csv $O/summary.csv && $B $D --out $O --quiet"},
        {"overwrite-onto-another-tools-manifest",
         "mkdir -p $O && printf '{\"tool\": \"other\", \"status\": \"theirs\"}\\n' >$O/manifest.json && "
         "keep $O/manifest.json && mine $O/runs.csv\n"
         "$B $D --out $O --overwrite; r=$?\n"
         "test \"$(ls -A $O | tr '\\n' ' ')\" = 'manifest.json runs.csv ' || exit 95\n"
         "exit $r",
         2, "holds manifest.json and runs.csv, not written by orvanta-batch", "theirs", nullptr},
        {"merge-overwrite-onto-a-users-tables",
         SHARDS "mine $O/runs.csv $O/summary.csv && keep $T/s0 $T/s1 $T/s2\n"
         MERGE " 2>$T/said; test $? = 2 || exit 97\n"
         "if grep -e --overwrite -e 'a sweep' $T/said >&2; then exit 96; fi\n"
         MERGE " --overwrite; r=$?\n"
         "test \"$(ls -A $O | tr '\\n' ' ')\" = 'runs.csv summary.csv ' || exit 95\n"
         "exit $r",
         2, "holds runs.csv and summary.csv, not written by orvanta-batch", "",
         "unkeep $O/runs.csv $O/summary.csv && rm $O/runs.csv $O/summary.csv && " MERGE " --quiet"},
    };
    for (const TCase& c : cases) Check(c);
}

// Runs whose fields do not fit in the memory the process may use are
// refused before anything is made, with the threads that would fit. (A run
// that fails all the same is recorded alone: Sweep.AFailedRunIsRecorded...)
TEST_F(EdgeTest, ASweepWhoseFieldsDoNotFitIsRefusedBeforeAnyRun) {
#ifdef ORVANTA_SANITIZED
    GTEST_SKIP() << "a sanitized program cannot start under a memory limit";
#endif
    const TCase cases[] = {
        {"memory-limit",
         "(ulimit -v 300000; exec $B --size 4096 --steps 1 --threshold 10,20 --threads 1 --out $O)\n", 2,
         "--size 4096: 1 run's field of 16777216 cells would need 2.0 GiB, more than the 293.0 MiB of memory this "
         "process may use (its address-space limit, ulimit -v); a smaller --size fits",
         "", nullptr},
        {"memory-for-fewer-threads",
         "(ulimit -v 5000000; exec $B --size 4096 --steps 1 --threshold 10,20,30 --threads 3 --out $O)\n", 2,
         "more than the 4.8 GiB of memory this process may use (its address-space limit, ulimit -v); --threads 2 "
         "fits, with the same results",
         "", nullptr},
    };
    for (const TCase& c : cases) Check(c);
}

}  // namespace
