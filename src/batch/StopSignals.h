// Ctrl-C, SIGTERM, SIGHUP (a terminal that went away) and every other signal
// that would end the process but can be caught (SIGQUIT, SIGUSR1, SIGXCPU, a
// scheduler's warning, ...) during a sweep or a merge: the first asks it to
// stop (the runs under way finish), the second to stop at once (the runs under
// way are abandoned; the sweep still ends as interrupted), a third takes the
// default way out. Faults of the program itself (SIGSEGV, SIGABRT, ...) are
// left as they are, and so are SIGPIPE and SIGXFSZ, which the program ignores
// so that a write fails with its error instead (see IgnoreWriteSignals).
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

// A write past a file-size limit (SIGXFSZ) or into a pipe nobody reads
// (SIGPIPE) fails with EFBIG or EPIPE, for the process's whole life, instead
// of ending it before it can say so.
void IgnoreWriteSignals();

}  // namespace orvanta::batch
