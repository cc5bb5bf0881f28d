// Ctrl-C and SIGTERM during a sweep: the first asks it to stop (the runs
// under way finish), the second to stop at once (the runs under way are
// abandoned; the sweep still ends as interrupted), a third takes the default
// way out.
#pragma once

namespace orvanta::batch {

class TStopOnSignals {
public:
    TStopOnSignals();  // installs the handlers and clears the request
    ~TStopOnSignals();  // puts the earlier handlers back
    TStopOnSignals(const TStopOnSignals&) = delete;
    TStopOnSignals& operator=(const TStopOnSignals&) = delete;

    // Whether a signal asked to stop since the handlers were installed.
    static bool Requested();
    // Whether a second signal asked to abandon the runs under way.
    static bool Abandon();

private:
    struct TSaved;
    TSaved* Saved_;
};

}  // namespace orvanta::batch
