#include "OutputFolder.h"

#include "BadInput.h"
#include "Files.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvanta::batch {
namespace {

// What a sweep or a merge leaves in its folder; the first five tell that it
// holds one (a sweep writes its manifest before any run).
const std::array<const char*, 7> SweepFiles{"manifest.json",       "runs.csv", "runs.csv.partial", "summary.csv",
                                            "summary.csv.partial", "frames",   ".runs-under-way"};
constexpr std::size_t TellingFiles = 5;

}  // namespace

TFolderLock::TFolderLock(const std::filesystem::path& folder) : Folder_(folder) {
    std::error_code error;
    Made_ = std::filesystem::create_directories(folder, error);
    if (error) throw EBadInput("--out: cannot make " + folder.string() + ": " + error.message());
    const std::filesystem::path lock = folder / ".orvanta-batch.lock";
    File_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (File_ < 0) throw EBadInput("--out: cannot write in " + folder.string() + ": " + std::strerror(errno));
    if (::flock(File_, LOCK_EX | LOCK_NB) != 0) {
        const int cause = errno;
        ::close(File_);
        if (cause == EWOULDBLOCK)
            throw EBadInput("--out: " + folder.string() +
                            " is in use by another orvanta-batch (a sweep, a resume or a merge); wait for it to end");
        throw EBadInput("--out: cannot lock " + lock.string() + ": " + std::strerror(cause));
    }
}

TFolderLock::~TFolderLock() {
    if (Made_) {
        // Refused before it wrote anything: the folder holds the lock alone.
        std::error_code error;
        const auto entries = std::filesystem::directory_iterator(Folder_, error);
        if (!error && std::next(std::filesystem::begin(entries)) == std::filesystem::end(entries)) {
            std::filesystem::remove(Folder_ / ".orvanta-batch.lock", error);
            std::filesystem::remove(Folder_, error);
        }
    }
    ::close(File_);
}

bool HoldsSweep(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::size_t i = 0; i < TellingFiles; ++i)
        if (std::filesystem::exists(folder / SweepFiles[i], error)) return true;
    return false;
}

void RemoveSweep(const std::filesystem::path& folder) {
    for (const char* name : SweepFiles) {
        std::error_code error;
        std::filesystem::remove_all(folder / name, error);
        if (error) throw EOutputError("cannot remove " + (folder / name).string() + ": " + error.message());
    }
}

}  // namespace orvanta::batch
