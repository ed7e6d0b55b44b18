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

#include "core-storage/graph_error.h"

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

    DirLock(DirLock&& other) noexcept;
    DirLock& operator=(DirLock&& other) noexcept;
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;
    // Releases the lock.
    ~DirLock();

    [[nodiscard]] LockMode mode() const { return mode_; }

private:
    DirLock(int fd, LockMode mode) : fd_(fd), mode_(mode) {}

    int fd_;
    LockMode mode_;
};

}  // namespace tervane
