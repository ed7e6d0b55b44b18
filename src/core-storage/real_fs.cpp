/*
 * Implements Fs on a POSIX directory, mapping each FileKind to a file under dir_. Whole files are
 * replaced through a synced temporary file and a rename, and creations and removals are followed
 * by a directory sync. The log keeps one open descriptor whose end is tracked by log_size_ and
 * log_synced_size_; sync flushes it with fdatasync and cuts unsynced bytes off on failure.
 * write_atomic, remove and archive_wal drop that descriptor first, so the next append reopens by
 * name.
 */
#include "core-storage/real_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <utility>

#include "core-storage/file_mapping.h"
#include "core-storage/unique_fd.h"

namespace tervane {
namespace {

constexpr mode_t kFileMode = 0666;
constexpr mode_t kDirMode = 0777;

GraphError last_os_error() { return GraphError::io_errno(errno); }

bool is_os_error(const GraphError& error, int os_error) {
    const auto* io = std::get_if<err::Io>(&error.data);
    return io != nullptr && io->os_error == os_error;
}

Result<UniqueFd> open_path(const std::string& path, int flags) {
    for (;;) {
        // O_CLOEXEC keeps the descriptor out of child processes; the mode only takes effect when
        // flags include O_CREAT. An interrupted open is retried.
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, kFileMode);
        if (fd >= 0) return UniqueFd(fd);
        if (errno != EINTR) return std::unexpected(last_os_error());
    }
}

Status write_all(const UniqueFd& fd, ByteSpan bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        // A write that reports no bytes and no error would loop forever, so it is turned into EIO.
        if (n == 0) return std::unexpected(GraphError::io_errno(EIO));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// Reads until end of file or `limit` bytes.
Result<Bytes> read_up_to(const UniqueFd& fd, std::size_t limit) {
    // For a regular file the stat size sizes the buffer up front; for anything else the hint stays
    // 0, giving a one-byte buffer that then grows.
    std::size_t size_hint = 0;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        size_hint = static_cast<std::size_t>(st.st_size);
    }
    // One byte beyond the expected size lets the final read see end of file without growing.
    Bytes out(std::min(limit, size_hint + 1));
    std::size_t len = 0;
    while (len < limit) {
        if (len == out.size()) {
            // Growth doubles with a 4096-byte floor, capped at limit. A 100-byte file with no
            // limit typically reads into 101 bytes and stops at the read that returns 0, while
            // read_prefix with n of 8 allocates 8 bytes and stops once they are filled.
            out.resize(std::min(limit, std::max<std::size_t>(2 * out.size(), 4096)));
        }
        const ssize_t n = ::read(fd.get(), out.data() + len, out.size() - len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        if (n == 0) break;
        len += static_cast<std::size_t>(n);
    }
    out.resize(len);
    return out;
}

Status sync_directory(const std::string& dir) {
    auto fd = open_path(dir, O_RDONLY | O_DIRECTORY);
    if (!fd) return std::unexpected(fd.error());
    if (auto synced = fd->fsync(); !synced) return synced;
    return fd->close();
}

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p, syncing the parent of each directory it creates.
Status create_directories(const std::string& dir) {
    if (dir.empty()) return std::unexpected(GraphError::io_errno(ENOENT));
    std::size_t end = 0;
    // Visits each prefix ending before a slash, then the whole path: "a/b/c" gives "a", "a/b",
    // "a/b/c". Prefixes ending in a slash, from doubled or trailing slashes, are skipped.
    while (end != std::string::npos) {
        end = dir.find('/', end + 1);
        const std::string prefix = dir.substr(0, end);
        if (prefix.empty() || prefix.back() == '/' || is_directory(prefix)) continue;
        if (::mkdir(prefix.c_str(), kDirMode) != 0) {
            if (errno != EEXIST) return std::unexpected(last_os_error());
            if (is_directory(prefix)) continue;  // created meanwhile
            return std::unexpected(GraphError::io_errno(ENOTDIR));
        }
        // The new entry is only durable once its parent directory is synced.
        if (auto synced = sync_directory(parent_of(prefix)); !synced) return synced;
    }
    return {};
}

// Holds one file of the directory open; see FileWatch.
class RealFileWatch final : public FileWatch {
public:
    RealFileWatch(std::string path, UniqueFd fd, dev_t dev, ino_t ino)
        : path_(std::move(path)), fd_(std::move(fd)), dev_(dev), ino_(ino) {}

    Result<WatchedFile> poll() const override {
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0) {
            if (errno != ENOENT) return std::unexpected(last_os_error());
            // The name is gone. That counts as replaced only when a file was held; a watch on a
            // file that never existed keeps reporting not replaced, size 0.
            return WatchedFile{.replaced = fd_.valid(), .size = 0};
        }
        // A file now present under a watch that began with none, or a different device or inode at
        // the path, means the name points at another file than the one held.
        if (!fd_.valid() || st.st_dev != dev_ || st.st_ino != ino_) {
            return WatchedFile{.replaced = true, .size = 0};
        }
        return WatchedFile{.replaced = false, .size = static_cast<std::uint64_t>(st.st_size)};
    }

    // Reads through the held descriptor, not the path, so a replaced file is still read as the
    // original; the end comes from one fstat, and a read of 0 before it returns what was read.
    Result<Bytes> read_from(std::uint64_t offset) const override {
        Bytes out;
        if (!fd_.valid()) return out;
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) return std::unexpected(last_os_error());
        const auto end = static_cast<std::uint64_t>(st.st_size);
        if (offset >= end) return out;
        out.resize(static_cast<std::size_t>(end - offset));
        std::size_t len = 0;
        while (len < out.size()) {
            const ssize_t n = ::pread(fd_.get(), out.data() + len, out.size() - len,
                                      static_cast<off_t>(offset + len));
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(last_os_error());
            }
            if (n == 0) break;  // cut back meanwhile
            len += static_cast<std::size_t>(n);
        }
        out.resize(len);
        return out;
    }

private:
    const std::string path_;
    const UniqueFd fd_;
    const dev_t dev_;
    const ino_t ino_;
};

}  // namespace

Result<RealFs> RealFs::create(std::string dir) {
    if (auto created = create_directories(dir); !created) return std::unexpected(created.error());
    return RealFs(std::move(dir));
}

std::string RealFs::path_of(std::string_view name) const {
    std::string path = dir_;
    if (!path.ends_with('/')) path += '/';
    path += name;
    return path;
}

Status RealFs::sync_dir() const {
    auto synced = sync_directory(dir_);
    // Remembers a failed directory sync so that the next sync() retries it.
    dir_unsynced_ = !synced.has_value();
    return synced;
}

Result<Bytes> RealFs::read_file(std::string_view name, std::optional<std::size_t> limit) const {
    auto fd = open_path(path_of(name), O_RDONLY);
    if (!fd) {
        if (is_os_error(fd.error(), ENOENT)) return Bytes{};
        return std::unexpected(fd.error());
    }
    return read_up_to(*fd, limit.value_or(std::numeric_limits<std::size_t>::max()));
}

Status RealFs::replace_file(std::string_view name, ByteSpan bytes) const {
    // Writing, syncing and closing the temporary file before the rename leaves the name holding
    // either the old or the complete new content; the directory sync makes the rename durable.
    const std::string tmp_path = path_of(tmp_file_name(name));
    auto fd = open_path(tmp_path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd) return std::unexpected(fd.error());
    if (auto written = write_all(*fd, bytes); !written) return written;
    if (auto synced = fd->fsync(); !synced) return synced;
    if (auto closed = fd->close(); !closed) return closed;
    if (::rename(tmp_path.c_str(), path_of(name).c_str()) != 0) {
        return std::unexpected(last_os_error());
    }
    return sync_dir();
}

Status RealFs::remove_file(std::string_view name) const {
    if (::unlink(path_of(name).c_str()) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(last_os_error());
    }
    return sync_dir();
}

Result<Bytes> RealFs::read(FileKind kind) { return read_file(file_name(kind), std::nullopt); }

Result<Bytes> RealFs::read_prefix(FileKind kind, std::size_t n) {
    return read_file(file_name(kind), n);
}

Result<UniqueFd> RealFs::open_for_append(FileKind kind) const {
    const std::string path = path_of(file_name(kind));
    // Opens without O_CREAT first and creates with O_EXCL only on ENOENT, so only the call that
    // made the file syncs the directory; a file created in between fails this open with EEXIST.
    auto fd = open_path(path, O_WRONLY | O_APPEND);
    if (!fd && is_os_error(fd.error(), ENOENT)) {
        fd = open_path(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL);
        // The entry of a new log must survive a crash once its content is synced.
        if (fd) {
            if (auto synced = sync_dir(); !synced) return std::unexpected(synced.error());
        }
    }
    return fd;
}

Status RealFs::append(FileKind kind, ByteSpan bytes) {
    // Other kinds are opened, appended and closed on each call, so sync() has to reopen them by
    // path.
    if (kind != FileKind::Wal) {
        auto fd = open_for_append(kind);
        if (!fd) return std::unexpected(fd.error());
        if (auto written = append_all(*fd, bytes); !written) return written;
        return fd->close();
    }
    // Once a failed sync could not cut the log back, every log append fails until forget_log_fd
    // clears the flag.
    if (log_in_doubt_) return std::unexpected(GraphError::io_errno(EIO));
    if (!log_fd_.valid()) {
        auto fd = open_for_append(kind);
        if (!fd) return std::unexpected(fd.error());
        struct stat st {};
        if (::fstat(fd->get(), &st) != 0) return std::unexpected(last_os_error());
        log_fd_ = std::move(*fd);
        // Whatever the file already holds becomes the synced baseline that a failed sync truncates
        // back to.
        log_size_ = log_synced_size_ = st.st_size;
    }
    return append_all(log_fd_, bytes, &log_size_);
}

Status RealFs::append_all(const UniqueFd& fd, ByteSpan bytes, off_t* end_size) {
    struct stat st {};
    // The size before the write is the point a partial write is cut back to, and the base of the
    // new end reported through end_size.
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error());
    if (auto written = write_all(fd, bytes); !written) {
        // Cut a partial write back off: frames appended after a fragment could never be read.
        // The write error is what the caller needs; a failing truncate adds nothing to it.
        (void)::ftruncate(fd.get(), st.st_size);
        return written;
    }
    if (end_size != nullptr) *end_size = st.st_size + static_cast<off_t>(bytes.size());
    return {};
}

Status RealFs::sync(FileKind kind) {
    if (kind == FileKind::Wal && log_in_doubt_) return std::unexpected(GraphError::io_errno(EIO));
    // A directory sync that failed earlier is retried first; its failure fails this sync too, and
    // for the log it triggers the truncation below.
    Status synced = dir_unsynced_ ? sync_dir() : Status{};
    // The log's own descriptor: fdatasync flushes its bytes and the size the appends grew.
    if (kind == FileKind::Wal && log_fd_.valid()) {
        if (synced) synced = log_fd_.fdatasync();
        if (!synced) {
            // What the failed sync covered is in doubt: cut it off, so that a later sync
            // cannot make a commit durable that was reported failed.
            if (::ftruncate(log_fd_.get(), log_synced_size_) != 0) log_in_doubt_ = true;
            log_size_ = log_synced_size_;
            return synced;
        }
        log_synced_size_ = log_size_;
        return {};
    }
    if (!synced) return synced;
    // Reached for other kinds, and for the log when no descriptor is open; the file is reopened by
    // path, and a missing file fails with the open error.
    auto fd = open_path(path_of(file_name(kind)), O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    if (auto fsynced = fd->fsync(); !fsynced) return fsynced;
    // The bytes are durable: a failing close cannot take them back.
    (void)fd->close();
    return {};
}

Status RealFs::write_atomic(FileKind kind, ByteSpan bytes) {
    // The old descriptor would keep pointing at the inode that the rename replaces, so it is
    // dropped and the next append reopens the new file.
    if (kind == FileKind::Wal) forget_log_fd();
    return replace_file(file_name(kind), bytes);
}

Result<std::unique_ptr<FileWatch>> RealFs::watch(FileKind kind) {
    std::string path = path_of(file_name(kind));
    auto fd = open_path(path, O_RDONLY);
    if (!fd) {
        if (!is_os_error(fd.error(), ENOENT)) return std::unexpected(fd.error());
        return std::make_unique<RealFileWatch>(std::move(path), UniqueFd(), dev_t{}, ino_t{});
    }
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(last_os_error());
    return std::make_unique<RealFileWatch>(std::move(path), std::move(*fd), st.st_dev,
                                           st.st_ino);
}

Result<MappedFile> RealFs::map(FileKind kind) {
    auto mapping = FileMapping::open(path_of(file_name(kind)));
    if (!mapping) return std::unexpected(std::move(mapping.error()));
    auto held = std::make_shared<const FileMapping>(std::move(*mapping));
    const ByteSpan bytes = held->bytes();
    return MappedFile{bytes, std::move(held)};
}

std::optional<std::string> RealFs::snapshot_path() const {
    return path_of(file_name(FileKind::Snapshot));
}

Status RealFs::archive_wal(std::uint64_t n) {
    // Dropped before the rename so that later appends go to a new log file under the log's name,
    // created by open_for_append, rather than to the archived one.
    forget_log_fd();
    if (::rename(path_of(file_name(FileKind::Wal)).c_str(),
                 path_of(archive_file_name(n)).c_str()) != 0) {
        return std::unexpected(last_os_error());
    }
    return sync_dir();
}

Result<std::vector<std::uint64_t>> RealFs::list_archives() {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(dir_.c_str()), &::closedir);
    if (!dir) return std::unexpected(last_os_error());
    std::vector<std::uint64_t> numbers;
    for (;;) {
        // readdir returns null both at the end and on error; clearing errno first is what tells
        // the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(last_os_error());
            break;
        }
        if (auto number = parse_archive_file_name(entry->d_name)) numbers.push_back(*number);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

Result<Bytes> RealFs::read_archive(std::uint64_t n) {
    return read_file(archive_file_name(n), std::nullopt);
}

Status RealFs::delete_archive(std::uint64_t n) { return remove_file(archive_file_name(n)); }

bool RealFs::has_genesis_marker() {
    struct stat st {};
    return ::stat(path_of(kGenesisFileName).c_str(), &st) == 0;
}

Status RealFs::write_genesis_marker() {
    auto fd = open_path(path_of(kGenesisFileName), O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd) return std::unexpected(fd.error());
    if (auto synced = fd->fsync(); !synced) return synced;
    if (auto closed = fd->close(); !closed) return closed;
    return sync_dir();
}

Status RealFs::delete_genesis_marker() { return remove_file(kGenesisFileName); }

Status RealFs::remove(FileKind kind) {
    if (kind == FileKind::Wal) forget_log_fd();
    return remove_file(file_name(kind));
}

void RealFs::forget_log_fd() {
    // Every append was synced or reported failed already; a close error adds nothing.
    (void)log_fd_.close();
    // Clearing the flag gives the log a fresh start: the next append reopens by name and re-reads
    // its size with fstat.
    log_in_doubt_ = false;
}

Result<std::uint64_t> RealFs::read_horizon_floor() {
    // At most kHorizonFloorSize bytes are read; a missing file reaches decode_horizon_floor as
    // empty bytes.
    auto bytes = read_file(kHorizonFloorFileName, kHorizonFloorSize);
    if (!bytes) return std::unexpected(bytes.error());
    return decode_horizon_floor(*bytes);
}

Status RealFs::write_horizon_floor(std::uint64_t value) {
    return replace_file(kHorizonFloorFileName, encode_horizon_floor(value));
}

}  // namespace tervane
