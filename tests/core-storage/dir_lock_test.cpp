// DirLock: one exclusive holder or many shared ones per directory, refusals that name the
// holding process, and release when the lock is dropped.
#include "core-storage/dir_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tervane {
namespace {

class DirLockTest : public ::testing::Test {
protected:
    // The directory name carries the process id, so test processes running side by side do not
    // share a lock; TearDown removes the directory.
    void SetUp() override {
        dir_ = (std::filesystem::temp_directory_path() /
                ("tervane-dir-lock-" + std::to_string(::getpid())))
                   .string();
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string dir_;
};

TEST_F(DirLockTest, OneWriterOrManyReaders) {
    const struct {
        LockMode held;
        LockMode wanted;
        bool granted;
        const char* holder;
    } cases[] = {
        {LockMode::Exclusive, LockMode::Exclusive, false, "open for writing"},
        {LockMode::Exclusive, LockMode::Shared, false, "open for writing"},
        {LockMode::Shared, LockMode::Exclusive, false, "open read-only"},
        {LockMode::Shared, LockMode::Shared, true, ""},
    };
    const std::string pid = "by process " + std::to_string(::getpid());
    for (const auto& c : cases) {
        // The trace number held * 2 + wanted identifies the case.
        SCOPED_TRACE(static_cast<int>(c.held) * 2 + static_cast<int>(c.wanted));
        // Both locks are destroyed at the end of each iteration, so the next case starts unlocked.
        auto held = DirLock::acquire(dir_, c.held);
        ASSERT_TRUE(held.has_value());
        auto wanted = DirLock::acquire(dir_, c.wanted);
        EXPECT_EQ(wanted.has_value(), c.granted);
        if (!wanted) {
            const std::string message = wanted.error().to_string();
            EXPECT_NE(message.find("database directory " + dir_ + " is in use: "),
                      std::string::npos)
                << message;
            // The holder is this same process, so the refusal must name the holder's mode and this
            // pid.
            EXPECT_NE(message.find(std::string(c.holder) + " " + pid), std::string::npos)
                << message;
        }
    }
}

TEST_F(DirLockTest, DroppingOrMovingTheLockReleasesItOnce) {
    std::optional<DirLock> first(*DirLock::acquire(dir_, LockMode::Exclusive));
    DirLock moved = std::move(*first);
    // Destroying the moved-from lock must not release the lock that moved out of it.
    first.reset();
    EXPECT_FALSE(DirLock::acquire(dir_, LockMode::Exclusive).has_value());
    { const DirLock gone = std::move(moved); }
    EXPECT_TRUE(DirLock::acquire(dir_, LockMode::Exclusive).has_value());
    // A directory that does not exist cannot be locked.
    EXPECT_FALSE(DirLock::acquire(dir_ + "/missing", LockMode::Shared).has_value());
}

}  // namespace
}  // namespace tervane
