/*
 * Takes a non-blocking flock on the directory's own descriptor. When that is refused, it builds an
 * Io error naming the holders, found by scanning /proc/locks for flock lines on the directory's
 * device and inode. held_for_writing runs the same scan without taking a lock.
 */
#include "core-storage/dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tervane {
namespace {

// The distinct pids holding a flock on one inode, and whether any listed line holds it for
// writing.
struct Holders {
    std::vector<long> pids;
    bool writer = false;
};

// The flock holders of the inode, as /proc/locks lists them: "N: FLOCK  ADVISORY  WRITE
// pid maj:min:ino start end", the device numbers in hex. Waiters ("N: -> ...") hold nothing.
Holders holders_of(const struct stat& st) {
    Holders holders;
    std::ifstream locks("/proc/locks");
    // Hex major and minor, each zero-padded to two digits, then the decimal inode: major 8, minor
    // 1, inode 42 gives "08:01:42", the form compared with the sixth field.
    const std::string wanted =
        fmt::format("{:02x}:{:02x}:{}", major(st.st_dev), minor(st.st_dev), st.st_ino);
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind, advisory, access, device;
        long pid = 0;
        // A waiter line has "->" as its second token, so the FLOCK test drops it; lines too short
        // to parse are skipped.
        if (!(fields >> id >> kind >> advisory >> access >> pid >> device)) continue;
        if (kind != "FLOCK" || device != wanted || pid <= 0) continue;
        holders.pids.push_back(pid);
        holders.writer = holders.writer || access == "WRITE";
    }
    // One process may hold several shared locks on the directory.
    std::sort(holders.pids.begin(), holders.pids.end());
    holders.pids.erase(std::unique(holders.pids.begin(), holders.pids.end()), holders.pids.end());
    return holders;
}

GraphError in_use(const std::string& dir, const struct stat& st) {
    const Holders holders = holders_of(st);
    // With no holder found, for example when /proc/locks is unreadable, the message names only the
    // directory.
    if (holders.pids.empty()) {
        return GraphError::io_message(
            fmt::format("database directory {} is in use by another handle", dir));
    }
    const char* noun = holders.pids.size() == 1 ? "process" : "processes";
    return GraphError::io_message(fmt::format("database directory {} is in use: open {} by {} {}",
                                              dir, holders.writer ? "for writing" : "read-only",
                                              noun, fmt::join(holders.pids, ", ")));
}

}  // namespace

Result<DirLock> DirLock::acquire(const std::string& dir, LockMode mode) {
    int fd = -1;
    do {
        fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(GraphError::io_errno(errno));
    DirLock lock(UniqueFd(fd), mode);
    // LOCK_NB makes a conflicting holder fail at once with EWOULDBLOCK instead of blocking.
    const int op = (mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int rc = 0;
    do {
        rc = ::flock(lock.fd_.get(), op);
    } while (rc != 0 && errno == EINTR);
    // On every failure path `lock` is destroyed, closing the descriptor it opened.
    if (rc == 0) return lock;
    if (errno != EWOULDBLOCK) return std::unexpected(GraphError::io_errno(errno));
    // fstat on the same descriptor gives the device and inode that /proc/locks lists.
    struct stat st {};
    if (::fstat(lock.fd_.get(), &st) != 0) return std::unexpected(GraphError::io_errno(errno));
    return std::unexpected(in_use(dir, st));
}

bool DirLock::held_for_writing(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return false;
    return holders_of(st).writer;
}

}  // namespace tervane
