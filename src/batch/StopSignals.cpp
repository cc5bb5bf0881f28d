#include "StopSignals.h"

#include <atomic>
#include <csignal>

namespace orvanta::batch {
namespace {

std::atomic<bool> StopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read and written from a signal handler");

extern "C" void RequestStop(int) { StopRequested.store(true); }

}  // namespace

struct TStopOnSignals::TSaved {
    struct sigaction Interrupt {};
    struct sigaction Terminate {};
};

TStopOnSignals::TStopOnSignals() : Saved_(new TSaved) {
    StopRequested.store(false);
    struct sigaction action {};
    action.sa_handler = RequestStop;
    action.sa_flags = SA_RESETHAND;  // the second signal: the default way out
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &Saved_->Interrupt);
    sigaction(SIGTERM, &action, &Saved_->Terminate);
}

TStopOnSignals::~TStopOnSignals() {
    sigaction(SIGINT, &Saved_->Interrupt, nullptr);
    sigaction(SIGTERM, &Saved_->Terminate, nullptr);
    delete Saved_;
}

bool TStopOnSignals::Requested() { return StopRequested.load(); }

}  // namespace orvanta::batch
