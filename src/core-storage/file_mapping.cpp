/*
 * Maps a whole file read-only and private, owning the mapping across moves. A moved-from object is
 * left with a null address and length 0, and release() unmaps only a non-null address.
 */
#include "core-storage/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tervane {

FileMapping::FileMapping(FileMapping&& other) noexcept
    : addr_(std::exchange(other.addr_, nullptr)), len_(std::exchange(other.len_, 0)) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
    if (this != &other) {
        // Unmapping the current mapping first keeps it from leaking when another is moved in; the
        // self check stops a self-move from unmapping its own bytes.
        release();
        addr_ = std::exchange(other.addr_, nullptr);
        len_ = std::exchange(other.len_, 0);
    }
    return *this;
}

FileMapping::~FileMapping() { release(); }

void FileMapping::release() {
    if (addr_ != nullptr) ::munmap(addr_, len_);
    addr_ = nullptr;
    len_ = 0;
}

Result<FileMapping> FileMapping::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(GraphError::io_errno(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return std::unexpected(GraphError::io_errno(e));
    }
    const auto len = static_cast<std::size_t>(st.st_size);
    // mmap rejects a zero length, so an empty file yields a default object whose bytes() is an
    // empty span.
    if (len == 0) {
        ::close(fd);
        return FileMapping();
    }
    void* addr = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
    // errno is saved here because close() below may overwrite it.
    const int e = errno;
    // The mapping keeps the file referenced; the descriptor is no longer needed.
    ::close(fd);
    if (addr == MAP_FAILED) return std::unexpected(GraphError::io_errno(e));
    return FileMapping(addr, len);
}

}  // namespace tervane
