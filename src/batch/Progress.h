// A sweep's or a merge's progress on stderr: runs done, ticks a second,
// time gone and left, and a closing line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace orvanta::batch {

class TProgress {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    using TSink = std::function<void(const std::string&)>;
    // How it is shown: not at all (--quiet), redrawn in place on a terminal,
    // or as whole lines where the output is a file (a cluster's log).
    enum class EStyle { Hidden, Redrawn, Lines };

    // Redrawn at most this often on a terminal.
    static constexpr std::chrono::milliseconds RedrawEvery{250};
    // Off a terminal: a line at each tenth of the runs, but none sooner than
    // LineAtTheSoonest after the one before, and one at least every
    // LineAtTheLatest while the work goes on.
    static constexpr std::chrono::seconds LineAtTheSoonest{10}, LineAtTheLatest{60};

    // `done` of `total` were finished before. `what` names the work ("runs",
    // "runs merged"). The clock and the sink are a test's to give.
    TProgress(EStyle style, std::int64_t total, std::int64_t done, std::string what = "runs",
              TClock clock = std::chrono::steady_clock::now, TSink sink = nullptr);
    // Redrawn on a terminal, whole lines elsewhere; nothing when quiet.
    static EStyle StyleFor(bool quiet);

    // `done` of the total, `ticks` steps made since the start.
    void Show(std::int64_t done, std::int64_t ticks);
    // The closing line, however the work ended.
    void Close(std::int64_t done, std::int64_t ticks);

private:
    std::string Line(std::int64_t done, std::int64_t ticks, std::chrono::steady_clock::time_point now, bool last) const;
    void Write(const std::string& text);

    EStyle Style_;
    std::int64_t Total_, First_;
    std::string What_;
    TClock Clock_;
    TSink Sink_;
    std::chrono::steady_clock::time_point Start_, Last_;
    std::int64_t LastDone_;
    bool Shown_ = false;  // a redrawn line stands on the terminal
};

}  // namespace orvanta::batch
