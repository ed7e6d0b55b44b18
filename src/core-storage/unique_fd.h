// UniqueFd: owns one POSIX file descriptor (or none, -1). Move-only. The destructor closes
// and ignores errors; paths that must know whether the close succeeded call close().
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core-storage/graph_error.h"

namespace tervane {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }

    Status close() {
        const int fd = std::exchange(fd_, -1);
        if (fd < 0) return {};
        // Linux releases the descriptor even when close reports EINTR; retrying could close
        // a descriptor another thread has just been given.
        if (::close(fd) != 0 && errno != EINTR) {
            return std::unexpected(GraphError::io_errno(errno));
        }
        return {};
    }

    Status fsync() const {
        if (::fsync(fd_) != 0) return std::unexpected(GraphError::io_errno(errno));
        return {};
    }

    // Flushes the data and what reading it back needs (the size an append changed), not
    // other metadata such as times.
    Status fdatasync() const {
        if (::fdatasync(fd_) != 0) return std::unexpected(GraphError::io_errno(errno));
        return {};
    }

private:
    int fd_ = -1;
};

}  // namespace tervane
