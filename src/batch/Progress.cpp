/*
 * Rewrites one line on stderr with the runs done, the tick rate and the time left, timed from the
 * object's construction.
 */
#include "Progress.h"

#include <cstdio>

namespace orvanta::batch {

TProgress::TProgress(bool shown, std::int64_t total, std::int64_t done) : Shown_(shown), Total_(total), First_(done) {}

void TProgress::Show(std::int64_t done, std::int64_t ticks, bool last) {
    if (!Shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!last && now - Last_ < std::chrono::milliseconds(250)) return;
    Last_ = now;
    const double seconds = std::chrono::duration<double>(now - Start_).count();
    // Only runs finished since the start count, or a resumed sweep would seem too fast: going from
    // 40 to 60 of 100 runs in 30 s is 1.5 s a run, so 0:01:00 is left.
    const double perRun = done > First_ ? seconds / static_cast<double>(done - First_) : 0.0;
    const auto left = static_cast<long>(perRun * static_cast<double>(Total_ - done));
    std::fprintf(stderr, "\r\033[Kruns %lld/%lld (%.0f %%), %.0f ticks/s, %ld:%02ld:%02ld left",
                 static_cast<long long>(done), static_cast<long long>(Total_),
                 Total_ ? 100.0 * static_cast<double>(done) / static_cast<double>(Total_) : 100.0,
                 seconds > 0 ? static_cast<double>(ticks) / seconds : 0.0, left / 3600, left / 60 % 60, left % 60);
    if (last) std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace orvanta::batch
