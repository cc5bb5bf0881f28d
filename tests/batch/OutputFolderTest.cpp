// One process a folder, and no lock file left in a folder it is done with.
#include "BadInput.h"
#include "OutputFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvanta::batch {
namespace {

namespace fs = std::filesystem;

struct TTempFolder {
    TTempFolder() {
        char name[] = "/tmp/orvanta-lock-test-XXXXXX";
        Path = ::mkdtemp(name);
    }
    ~TTempFolder() { fs::remove_all(Path); }
    fs::path Path;
};

// flock locks belong to an open file: two locks of one process on one folder
// conflict as two processes' do.
bool Refused(const fs::path& folder) {
    try {
        TFolderLock second(folder);
        second.Make();
        return false;
    } catch (const EBadInput& error) {
        EXPECT_NE(std::string(error.what()).find("is in use by another orvanta-batch"), std::string::npos) << error.what();
        return true;
    }
}

TEST(FolderLockTest, ASecondIsRefusedWhileTheFirstHoldsTheFolderAndTheLockFileGoesWithIt) {
    TTempFolder temp;
    const fs::path out = temp.Path / "out", lockFile = out / ".orvanta-batch.lock";
    for (int sweep = 0; sweep < 2; ++sweep) {  // the second finds no lock file, and makes its own
        SCOPED_TRACE(sweep);
        {
            TFolderLock first(out);
            EXPECT_FALSE(first.Held());
            first.Make();
            ASSERT_TRUE(first.Held());
            first.Keep();
            EXPECT_TRUE(fs::exists(lockFile));
            EXPECT_TRUE(Refused(out));
            EXPECT_TRUE(fs::exists(lockFile)) << "a process refused leaves the lock file to its holder";
        }
        EXPECT_FALSE(fs::exists(lockFile)) << "a folder the process is done with holds no lock file";
        EXPECT_TRUE(fs::is_directory(out));
    }
}

// A process that opened the lock file as its holder removed it, and locked
// it once released, holds a file gone from the folder: it must not count as
// holding the folder, nor keep the next process out.
TEST(FolderLockTest, ALockOnAFileGoneFromTheFolderHoldsNothing) {
    TTempFolder temp;
    const fs::path out = temp.Path / "out", lockFile = out / ".orvanta-batch.lock";
    std::optional<TFolderLock> first(std::in_place, out);
    first->Make();
    first->Keep();
    const int late = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(late, 0);
    first.reset();
    ASSERT_EQ(::flock(late, LOCK_EX | LOCK_NB), 0) << "the file is the late process's to lock";
    {
        TFolderLock next(out);
        next.Make();
        EXPECT_TRUE(next.Held());
        next.Keep();
        EXPECT_TRUE(Refused(out)) << "the new lock file keeps the others out";
    }
    ::close(late);
    EXPECT_FALSE(fs::exists(lockFile));
}

// A process refused after its checks (bad input) leaves a lock file it did
// not make, one a killed process left, as it was.
TEST(FolderLockTest, ALockFileAKillLeftStaysUntilAProcessChangesTheFolder) {
    TTempFolder temp;
    const fs::path out = temp.Path, lockFile = out / ".orvanta-batch.lock";
    ::close(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    {
        TFolderLock refused(out);
        EXPECT_TRUE(refused.Held());
    }
    EXPECT_TRUE(fs::exists(lockFile));
    {
        TFolderLock sweep(out);
        sweep.Keep();
    }
    EXPECT_FALSE(fs::exists(lockFile));
}

}  // namespace
}  // namespace orvanta::batch
