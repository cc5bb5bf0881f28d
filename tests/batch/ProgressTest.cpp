// Progress at a calm pace, told by a clock the test moves: redrawn in place
// on a terminal, whole lines elsewhere, and always a closing line.
#include "Progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanta::batch {
namespace {

using namespace std::chrono_literals;

struct TFakeClock {
    std::chrono::steady_clock::time_point Now{};
    TProgress::TClock Clock() {
        return [this] { return Now; };
    }
};

struct TRecorded {
    std::vector<std::string> Writes;
    TProgress::TSink Sink() {
        return [this](const std::string& text) { Writes.push_back(text); };
    }
};

TEST(ProgressTest, OffATerminalWholeLinesAtEachTenthNoSoonerThanTenSecondsAndOneAMinuteAtLeast) {
    TFakeClock clock;
    TRecorded out;
    TProgress progress(TProgress::EStyle::Lines, 100, 0, "runs", clock.Clock(), out.Sink());
    const struct {
        std::chrono::seconds At;
        std::int64_t Done;
        bool Line;
    } steps[] = {
        {1s, 20, false},    // a tenth and more, but too soon
        {9s, 30, false},
        {10s, 30, true},    // ten seconds: the tenths passed since the last line
        {11s, 45, false},
        {19s, 45, false},   // no new tenth, and under a minute
        {20s, 50, true},    // a new tenth, ten seconds on
        {30s, 55, false},   // no new tenth
        {79s, 59, false},
        {80s, 59, true},    // a minute without a line: one anyway
        {81s, 100, false},  // every run done: the closing line says it
    };
    std::size_t lines = 0;
    for (const auto& step : steps) {
        clock.Now = std::chrono::steady_clock::time_point(step.At);
        progress.Show(step.Done, step.Done * 10);
        lines += step.Line;
        EXPECT_EQ(out.Writes.size(), lines) << "at " << step.At.count() << " s, " << step.Done << " done";
    }
    ASSERT_EQ(out.Writes.size(), 3u);
    EXPECT_EQ(out.Writes[0], "orvanta-batch: runs 30/100 (30 %), 30 ticks/s, 0:00:10 gone, 0:00:23 left\n");
    EXPECT_EQ(out.Writes[2], "orvanta-batch: runs 59/100 (59 %), 7 ticks/s, 0:01:20 gone, 0:00:56 left\n");
    progress.Close(100, 1000);
    ASSERT_EQ(out.Writes.size(), 4u);
    EXPECT_EQ(out.Writes[3], "orvanta-batch: runs 100/100 (100 %) in 0:01:21, 12 ticks/s\n");
    for (const std::string& line : out.Writes) {
        EXPECT_EQ(line.find('\r'), std::string::npos) << "no redrawing off a terminal: " << line;
        EXPECT_EQ(line.find('\033'), std::string::npos) << line;
    }
}

TEST(ProgressTest, OnATerminalRedrawnAtMostFourTimesASecondAndClosedWithANewline) {
    TFakeClock clock;
    TRecorded out;
    TProgress progress(TProgress::EStyle::Redrawn, 4, 1, "runs", clock.Clock(), out.Sink());
    progress.Show(1, 0);  // at once
    clock.Now += 100ms;
    progress.Show(2, 50);  // too soon
    clock.Now += 150ms;
    progress.Show(2, 50);
    ASSERT_EQ(out.Writes.size(), 2u);
    EXPECT_EQ(out.Writes[0], "\r\033[Kruns 1/4 (25 %), 0 ticks/s, 0:00:00 gone");
    // One run in 0.25 s since the start, which had one done: two more, 0.5 s.
    EXPECT_EQ(out.Writes[1], "\r\033[Kruns 2/4 (50 %), 200 ticks/s, 0:00:00 gone, 0:00:01 left");
    clock.Now += 1s;
    progress.Close(4, 250);
    ASSERT_EQ(out.Writes.size(), 3u);
    EXPECT_EQ(out.Writes[2], "\r\033[Kruns 4/4 (100 %) in 0:00:01, 200 ticks/s\n");
}

TEST(ProgressTest, QuietShowsNothingAtAll) {
    TFakeClock clock;
    TRecorded out;
    TProgress progress(TProgress::EStyle::Hidden, 10, 0, "runs", clock.Clock(), out.Sink());
    for (int i = 0; i <= 10; ++i) {
        clock.Now += 1min;
        progress.Show(i, i);
    }
    progress.Close(10, 10);
    EXPECT_TRUE(out.Writes.empty());
}

}  // namespace
}  // namespace orvanta::batch
