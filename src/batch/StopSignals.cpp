#include "StopSignals.h"

#include <atomic>
#include <csignal>
#include <iterator>
#include <vector>

namespace orvanta::batch {
namespace {

std::atomic<int> Signals{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written from a signal handler");

// The signals whose default ends the process and that say nothing about the
// program's own state: someone or something outside asks it to end. Filled
// once before any handler is installed; the handler reads them.
int HandledSignals[64];
int HandledCount = 0;

void ListHandledSignals() {
    if (HandledCount > 0) return;
    const auto add = [](int signal) {
        if (HandledCount < static_cast<int>(std::size(HandledSignals))) HandledSignals[HandledCount++] = signal;
    };
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU})
        add(signal);
#ifdef SIGPOLL
    add(SIGPOLL);
#endif
#ifdef SIGPWR
    add(SIGPWR);
#endif
#ifdef SIGSTKFLT
    add(SIGSTKFLT);
#endif
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) add(signal);
}

extern "C" void RequestStop(int) {
    // The second signal: the runs under way are abandoned, and the next one
    // takes the default way out (for a sweep that cannot stop by itself).
    if (Signals.fetch_add(1) + 1 >= 2) {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        for (int i = 0; i < HandledCount; ++i) sigaction(HandledSignals[i], &fallback, nullptr);
    }
}

}  // namespace

struct TStopOnSignals::TSaved {
    std::vector<struct sigaction> Earlier;
};

TStopOnSignals::TStopOnSignals() : Saved_(new TSaved) {
    ListHandledSignals();
    Signals.store(0);
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    Saved_->Earlier.resize(static_cast<std::size_t>(HandledCount));
    for (int i = 0; i < HandledCount; ++i) sigaction(HandledSignals[i], &action, &Saved_->Earlier[static_cast<std::size_t>(i)]);
}

TStopOnSignals::~TStopOnSignals() {
    for (int i = 0; i < HandledCount; ++i) sigaction(HandledSignals[i], &Saved_->Earlier[static_cast<std::size_t>(i)], nullptr);
    delete Saved_;
}

bool TStopOnSignals::Requested() { return Signals.load() >= 1; }
bool TStopOnSignals::Abandon() { return Signals.load() >= 2; }

void IgnoreWriteSignals() {
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace orvanta::batch
