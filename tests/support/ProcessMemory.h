// This process's memory as the kernel reports it, for the memory checks of the
// tests and the window benchmark.
#pragma once

#include <fstream>
#include <string>

namespace orvanta::testing {

// A size field of /proc/self/status ("VmRSS" resident now, "VmHWM" peak
// resident) in KiB; -1 where it cannot be read.
inline long ProcessStatusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

}  // namespace orvanta::testing
