// RealFs: the Fs of a directory on the host's POSIX file system. It holds the directory path
// and the log's append descriptor, and takes no locks: the database handle locks the
// directory (DirLock). Files are
// created with mode 0666 and directories with 0777, both reduced by the umask. Every OS
// failure becomes GraphError::io_errno(errno).
#pragma once

#include <string>

#include <sys/types.h>

#include "core-storage/fs.h"
#include "core-storage/unique_fd.h"

namespace tervane {

class RealFs final : public Fs {
public:
    // Creates `dir` and its missing parents (an existing directory is fine) and fsyncs the
    // parent of every directory it creates, so that the database directory itself survives
    // a crash.
    [[nodiscard]] static Result<RealFs> create(std::string dir);
    // Over `dir` as it is: creates nothing (a missing directory fails at the first access).
    [[nodiscard]] static RealFs existing(std::string dir) { return RealFs(std::move(dir)); }

    const std::string& dir() const { return dir_; }

    [[nodiscard]] Result<Bytes> read(FileKind kind) override;
    [[nodiscard]] Result<Bytes> read_prefix(FileKind kind, std::size_t n) override;
    [[nodiscard]] Status append(FileKind kind, ByteSpan bytes) override;
    [[nodiscard]] Status sync(FileKind kind) override;
    [[nodiscard]] Status write_atomic(FileKind kind, ByteSpan bytes) override;
    [[nodiscard]] Status remove(FileKind kind) override;
    [[nodiscard]] Result<std::unique_ptr<FileWatch>> watch(FileKind kind) override;
    // A memory mapping of the file (MAP_PRIVATE, read-only); an empty file maps to no bytes.
    [[nodiscard]] Result<MappedFile> map(FileKind kind) override;
    [[nodiscard]] std::optional<std::string> snapshot_path() const override;
    [[nodiscard]] Status archive_wal(std::uint64_t n) override;
    [[nodiscard]] Result<std::vector<std::uint64_t>> list_archives() override;
    [[nodiscard]] Result<Bytes> read_archive(std::uint64_t n) override;
    [[nodiscard]] Status delete_archive(std::uint64_t n) override;
    [[nodiscard]] bool has_genesis_marker() override;
    [[nodiscard]] Status write_genesis_marker() override;
    [[nodiscard]] Status delete_genesis_marker() override;
    [[nodiscard]] Result<std::uint64_t> read_horizon_floor() override;
    [[nodiscard]] Status write_horizon_floor(std::uint64_t value) override;

private:
    explicit RealFs(std::string dir) : dir_(std::move(dir)) {}

    std::string path_of(std::string_view name) const;
    // Opens the file for appending, creating it (and syncing the directory) when missing.
    Result<UniqueFd> open_for_append(FileKind kind) const;
    // Writes all of `bytes` at the end; a partial write is cut back off.
    // `end_size`, when given, receives the file's size after a successful write.
    static Status append_all(const UniqueFd& fd, ByteSpan bytes, off_t* end_size = nullptr);
    // Closes the log's descriptor before "wal.bin" is replaced, renamed or removed, so that
    // no later append lands in the old file.
    void forget_log_fd();
    Result<Bytes> read_file(std::string_view name, std::optional<std::size_t> limit) const;
    // Temporary file, write, fsync, close, rename over `name`, directory fsync.
    Status replace_file(std::string_view name, ByteSpan bytes) const;
    // Removes `name` and fsyncs the directory; a missing file succeeds without the fsync.
    Status remove_file(std::string_view name) const;
    Status sync_dir() const;

    const std::string dir_;
    // "wal.bin" open for appending, kept from the first append until the file is replaced,
    // so a commit is one write and one fdatasync.
    UniqueFd log_fd_;
    // A directory fsync failed and none succeeded since: sync() retries it first.
    mutable bool dir_unsynced_ = false;
    // The log's size after the last append, and as of its last successful sync.
    off_t log_size_ = 0;
    off_t log_synced_size_ = 0;
    // A failed sync of the log could not be cut back: the log refuses appends and syncs
    // until it is replaced (write_atomic) or reopened.
    bool log_in_doubt_ = false;
};

}  // namespace tervane
