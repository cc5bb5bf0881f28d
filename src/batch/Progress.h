// A sweep's progress on the terminal: runs done, ticks a second, time left.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvanta::batch {

class TProgress {
public:
    // Shows nothing unless `shown`; `done` runs were finished before.
    TProgress(bool shown, std::int64_t total, std::int64_t done);
    // At most four times a second, and always the `last` time.
    void Show(std::int64_t done, std::int64_t ticks, bool last = false);

private:
    bool Shown_;
    std::int64_t Total_, First_;
    std::chrono::steady_clock::time_point Start_ = std::chrono::steady_clock::now(), Last_{};
};

}  // namespace orvanta::batch
