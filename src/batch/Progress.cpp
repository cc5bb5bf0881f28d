/*
 * Turns counts of finished runs and ticks into progress text, paced by a clock. Show drops calls
 * that come too soon after the last output, while Close writes its line whatever the pacing. Both
 * build their text in Line and send it through Write to the sink, or to stderr without one. No
 * timer runs here, so the text moves on only when the caller calls Show.
 */
#include "Progress.h"

#include <fmt/format.h>

#include <cstdio>

#include <unistd.h>

namespace orvanta::batch {
namespace {

std::string Duration(double seconds) {
    // Rounds to the nearest second: 3725.6 becomes 3726, shown as 1:02:06.
    const auto whole = static_cast<long long>(seconds + 0.5);
    return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
}

// The tenth of the total that `done` has reached.
std::int64_t Tenth(std::int64_t done, std::int64_t total) { return total > 0 ? done * 10 / total : 10; }

}  // namespace

// Start_ reads the member Clock_, since the parameter has been moved from; Clock_ must therefore
// stay declared before Start_.
TProgress::TProgress(EStyle style, std::int64_t total, std::int64_t done, std::string what, TClock clock, TSink sink)
    : Style_(style),
      Total_(total),
      First_(done),
      What_(std::move(what)),
      Clock_(std::move(clock)),
      Sink_(std::move(sink)),
      Start_(Clock_()),
      Last_(Start_),
      LastDone_(done) {}

TProgress::EStyle TProgress::StyleFor(bool quiet) {
    if (quiet) return EStyle::Hidden;
    return ::isatty(STDERR_FILENO) ? EStyle::Redrawn : EStyle::Lines;
}

std::string TProgress::Line(std::int64_t done, std::int64_t ticks, std::chrono::steady_clock::time_point now,
                            bool last) const {
    const double seconds = std::chrono::duration<double>(now - Start_).count();
    const double percent = Total_ ? 100.0 * static_cast<double>(done) / static_cast<double>(Total_) : 100.0;
    const double perSecond = seconds > 0 ? static_cast<double>(ticks) / seconds : 0.0;
    if (last) return fmt::format("{} {}/{} ({:.0f} %) in {}, {:.0f} ticks/s", What_, done, Total_, percent,
                                 Duration(seconds), perSecond);
    std::string line =
        fmt::format("{} {}/{} ({:.0f} %), {:.0f} ticks/s, {} gone", What_, done, Total_, percent, perSecond, Duration(seconds));
    // The pace counts only runs finished since the start: resumed at 40 of 100 and now at 50 after
    // 20 s, it gives 20 / 10 * 50 = 100 s left. The condition also avoids dividing by zero.
    if (done > First_)
        line += fmt::format(", {} left", Duration(seconds / static_cast<double>(done - First_) *
                                                  static_cast<double>(Total_ - done)));
    return line;
}

void TProgress::Write(const std::string& text) {
    if (Sink_) {
        Sink_(text);
        return;
    }
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

void TProgress::Show(std::int64_t done, std::int64_t ticks) {
    if (Style_ == EStyle::Hidden) return;
    const auto now = Clock_();
    if (Style_ == EStyle::Redrawn) {
        if (Shown_ && now - Last_ < RedrawEvery) return;
        Last_ = now;
        Shown_ = true;
        // Erasing to the line's end keeps a shorter text from leaving the tail of a longer one.
        Write("\r\033[K" + Line(done, ticks, now, false));
        return;
    }
    // Compared with the last line written, so a tenth reached too early still counts at a later
    // call.
    const bool newTenth = Tenth(done, Total_) > Tenth(LastDone_, Total_);
    if (now - Last_ < LineAtTheSoonest || (!newTenth && now - Last_ < LineAtTheLatest)) return;
    Last_ = now;
    LastDone_ = done;
    Write("orvanta-batch: " + Line(done, ticks, now, false) + "\n");
}

void TProgress::Close(std::int64_t done, std::int64_t ticks) {
    if (Style_ == EStyle::Hidden) return;
    const std::string line = Line(done, ticks, Clock_(), true);
    Write(Style_ == EStyle::Redrawn ? "\r\033[K" + line + "\n" : "orvanta-batch: " + line + "\n");
}

}  // namespace orvanta::batch
