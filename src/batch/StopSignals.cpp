#include "StopSignals.h"

#include <atomic>
#include <csignal>

namespace orvanta::batch {
namespace {

std::atomic<int> Signals{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written from a signal handler");

extern "C" void RequestStop(int) {
    // The second signal: the runs under way are abandoned, and the next one
    // takes the default way out (for a sweep that cannot stop by itself).
    if (Signals.fetch_add(1) + 1 >= 2) {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(SIGINT, &fallback, nullptr);
        sigaction(SIGTERM, &fallback, nullptr);
    }
}

}  // namespace

struct TStopOnSignals::TSaved {
    struct sigaction Interrupt {};
    struct sigaction Terminate {};
};

TStopOnSignals::TStopOnSignals() : Saved_(new TSaved) {
    Signals.store(0);
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &Saved_->Interrupt);
    sigaction(SIGTERM, &action, &Saved_->Terminate);
}

TStopOnSignals::~TStopOnSignals() {
    sigaction(SIGINT, &Saved_->Interrupt, nullptr);
    sigaction(SIGTERM, &Saved_->Terminate, nullptr);
    delete Saved_;
}

bool TStopOnSignals::Requested() { return Signals.load() >= 1; }
bool TStopOnSignals::Abandon() { return Signals.load() >= 2; }

}  // namespace orvanta::batch
