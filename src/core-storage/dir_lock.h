// DirLock: an advisory lock on a database directory, held from acquire() until the object is
// destroyed. A writer holds it exclusively and readers hold it shared, so one directory has
// either one writer or any number of readers, across handles of one process and across
// processes. The lock is flock(2) on the directory itself: nothing is created or written to
// take it, and the kernel releases it when the holder's descriptor closes, so a process
// that dies never leaves a stale lock behind.
//
// A refused lock is GraphError Io naming the directory and, where /proc/locks shows them,
// the holders' process ids.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core-storage/graph_error.h"
#include "core-storage/unique_fd.h"

namespace tervane {

enum class LockMode : std::uint8_t {
    // One writer: no other holder of either kind.
    Exclusive = 0,
    // Readers: any number together, no writer.
    Shared = 1,
};

class DirLock {
public:
    // Locks the existing directory `dir` without waiting: a lock held elsewhere in a
    // conflicting mode fails at once.
    [[nodiscard]] static Result<DirLock> acquire(const std::string& dir, LockMode mode);

    // Whether some handle, in this process or another, holds `dir` for writing, as far as
    // the system lists lock holders (/proc/locks); takes no lock. False when unknown.
    [[nodiscard]] static bool held_for_writing(const std::string& dir);

    // Moving carries the lock over; destroying the holder releases it.
    DirLock(DirLock&&) noexcept = default;
    DirLock& operator=(DirLock&&) noexcept = default;
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;
    ~DirLock() = default;

    [[nodiscard]] LockMode mode() const { return mode_; }

private:
    DirLock(UniqueFd fd, LockMode mode) : fd_(std::move(fd)), mode_(mode) {}

    // The directory, opened for the lock alone: closing its only descriptor releases it.
    UniqueFd fd_;
    LockMode mode_;
};

}  // namespace tervane
