/*
 * Keeps a stop in a local atomic and, once the flag has been shared, also in a word of POSIX
 * shared memory. SharedName creates and publishes that word on first use, and Joined maps it in
 * another process from the name. Stop writes to both places and Stopped reads both, so either
 * side's stop is seen by the other.
 */
#include "StopFlag.h"

#include <random>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace orvanta::python {

namespace {

// Only one word is asked for; the system maps whole pages anyway. The same length must go to
// ftruncate, mmap and munmap.
constexpr std::size_t PageBytes = sizeof(std::uint32_t);

std::uint32_t* MapPage(int file) {
    void* page = ::mmap(nullptr, PageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    return page == MAP_FAILED ? nullptr : static_cast<std::uint32_t*>(page);
}

std::atomic_ref<std::uint32_t> Word(std::uint32_t* shared) { return std::atomic_ref<std::uint32_t>(*shared); }

}  // namespace

TStopFlag::~TStopFlag() {
    if (std::uint32_t* shared = Shared_.load()) ::munmap(shared, PageBytes);
    // Copies made by Joined keep OwnerProcess_ at 0 and skip this. Unlinking removes only the
    // name: processes that have the page mapped go on using it.
    if (OwnerProcess_ != 0 && OwnerProcess_ == ::getpid()) ::shm_unlink(Name_.c_str());
}

void TStopFlag::Stop() {
    Stopped_.store(true, std::memory_order_relaxed);
    if (std::uint32_t* shared = Shared_.load(std::memory_order_acquire))
        Word(shared).store(1, std::memory_order_relaxed);
}

bool TStopFlag::Stopped() const {
    if (Stopped_.load(std::memory_order_relaxed)) return true;
    const std::uint32_t* shared = Shared_.load(std::memory_order_acquire);
    // A stop from another process shows only in the shared word, as the local flag stays false
    // here. The cast serves atomic_ref; the word is only read.
    return shared && Word(const_cast<std::uint32_t*>(shared)).load(std::memory_order_relaxed) != 0;
}

std::string TStopFlag::SharedName() {
    const std::lock_guard lock(Sharing_);
    if (Shared_.load() || !Name_.empty()) return Name_;
    // Named by this process and a random number; made only here (O_EXCL),
    // readable by this user alone.
    std::random_device random;
    const std::string name = "/orvanta-stop-" + std::to_string(::getpid()) + "-" +
                             std::to_string((static_cast<std::uint64_t>(random()) << 32) | random());
    const int file = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0) return Name_;
    // A new shared object is empty, and touching a mapping past its end raises SIGBUS, so it is
    // sized before it is mapped. The added bytes are zero, which reads as going on.
    std::uint32_t* shared = ::ftruncate(file, PageBytes) == 0 ? MapPage(file) : nullptr;
    ::close(file);
    if (!shared) {
        ::shm_unlink(name.c_str());
        return Name_;
    }
    Name_ = name;
    OwnerProcess_ = ::getpid();
    // Release pairs with the acquire loads in Stop and Stopped: a thread that sees the pointer
    // also sees the page set up.
    Shared_.store(shared, std::memory_order_release);
    // After the page is there, so that a Stop() meanwhile is not lost.
    if (Stopped_.load()) Word(shared).store(1);
    return Name_;
}

std::shared_ptr<TStopFlag> TStopFlag::Joined(const std::string& name) {
    auto flag = std::make_shared<TStopFlag>();
    if (name.empty()) return flag;
    const int file = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (file < 0) return flag;
    std::uint32_t* shared = MapPage(file);
    ::close(file);
    if (shared) {
        // With the name kept, SharedName on this copy returns the same page's name instead of
        // making a second page.
        flag->Name_ = name;
        flag->Shared_.store(shared, std::memory_order_release);
    }
    return flag;
}

}  // namespace orvanta::python
