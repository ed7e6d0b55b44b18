// MemFs: an Fs that keeps one directory in memory, for tests. It follows the same steps as
// RealFs (open, write, fsync, close, rename, directory sync) and tracks what each step has
// made durable, so a test can crash it and see what a real disk would have kept:
// - a file's content is durable up to its last fsync; later writes are lost by a crash;
// - creating, renaming or removing an entry is durable only after the next directory sync;
//   until then a crash brings back the entry as it was at the last directory sync (a
//   replaced file returns with its old durable content, a new file disappears).
// Faults can be armed to make one step fail with an OS error number, or to cut a write
// short after some bytes, so that every error path of a caller can be driven. Each fault
// fires once, at the first matching step. Not synchronized: one thread at a time.
#pragma once

#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/btree_map.h"
#include "absl/container/flat_hash_map.h"
#include "core-storage/fs.h"

namespace tervane {

// The steps a MemFs operation is made of; a fault names one of them.
enum class MemFsOp : std::uint8_t {
    Open = 0,      // opening a file, with or without creating it
    Read = 1,
    Write = 2,
    Truncate = 3,  // cutting a failed append back off
    Fsync = 4,
    Close = 5,
    Rename = 6,    // the file is the source name
    Remove = 7,
    SyncDir = 8,   // the file is ""
    ListDir = 9,   // the file is ""
    Stat = 10,
};
inline constexpr std::size_t kMemFsOpCount = 11;

struct MemFsFault {
    MemFsOp op = MemFsOp::Write;
    std::string file;  // the file name the step acts on, e.g. "wal.bin"; empty matches any
    int os_error = EIO;
    // Write only: how many bytes reach the file before the failure (a short write).
    std::size_t bytes_written = 0;
};

class MemFs final : public Fs {
public:
    [[nodiscard]] Result<Bytes> read(FileKind kind) override;
    [[nodiscard]] Result<Bytes> read_prefix(FileKind kind, std::size_t n) override;
    [[nodiscard]] Status append(FileKind kind, ByteSpan bytes) override;
    [[nodiscard]] Status sync(FileKind kind) override;
    [[nodiscard]] Status write_atomic(FileKind kind, ByteSpan bytes) override;
    [[nodiscard]] Status remove(FileKind kind) override;
    // Watches see the files as they are now, durable or not. A watch must not outlive its
    // MemFs, nor be used while another thread uses the MemFs.
    [[nodiscard]] Result<std::unique_ptr<FileWatch>> watch(FileKind kind) override;
    // A copy of the file's current content, taken in the same steps as read() (Open, Read),
    // so the same faults fail it; a missing file is Io ENOENT.
    [[nodiscard]] Result<MappedFile> map(FileKind kind) override;
    // Always none: there is no real file.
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

    // Loses everything not yet durable, as a power cut would. Armed faults stay armed.
    void crash();

    // Arms `fault`; faults are matched in the order they were armed.
    void inject(MemFsFault fault);
    std::size_t armed_faults() const { return faults_.size(); }
    // How many times a step was attempted, failed ones included.
    std::size_t count(MemFsOp op) const { return op_counts_[static_cast<std::size_t>(op)]; }
    // How many steps of any kind were attempted; the next step has this number.
    std::size_t steps() const { return steps_; }
    // Makes the step numbered `index` (see steps()) fail with `os_error`, whatever it is; a
    // failing write writes nothing. For walking a failure through every step of a workload.
    void fail_step(std::size_t index, int os_error = EIO) { fail_at_ = {index, os_error}; }
    // Called before each step is attempted, with its number, while the directory is between
    // two steps: a hook that copies the durable content sees what a crash then would leave.
    void set_step_hook(std::function<void(std::size_t)> hook) { step_hook_ = std::move(hook); }

    // Direct access for tests: no fault fires, nothing is counted.
    // Names of the current entries, sorted.
    std::vector<std::string> file_names() const;
    // Current content of `name`; none when there is no such entry.
    std::optional<Bytes> contents(std::string_view name) const;
    // Content of `name` that would survive a crash now; none when the entry would not.
    std::optional<Bytes> durable_contents(std::string_view name) const;
    // Creates or replaces `name` with `bytes`, durable at once, as a file that was already
    // on disk before the test started.
    void put_durable(std::string_view name, ByteSpan bytes);

private:
    using InodeId = std::uint64_t;
    struct Inode {
        Bytes data;
        Bytes durable;  // content as of the last fsync
        // While true, `durable` is a prefix of `data` and a sync copies only the tail.
        bool appended_since_sync = true;
    };
    using Entries = absl::btree_map<std::string, InodeId, std::less<>>;

    // Counts the step and fires the first armed fault that matches it.
    std::optional<MemFsFault> take_fault(MemFsOp op, std::string_view file);
    Status step(MemFsOp op, std::string_view file);

    Result<InodeId> open(std::string_view name, bool create, bool truncate);
    Status write(InodeId id, std::string_view name, ByteSpan bytes);
    Status fsync(InodeId id, std::string_view name);
    Status rename(std::string_view from, std::string_view to);
    Status sync_dir();
    // After a failed sync: cuts `name` back to its durable content, or marks it in doubt.
    void cut_back_unsynced(std::string_view name);
    // Removes `name` and syncs the directory; a missing file succeeds without the sync.
    Status remove_file(std::string_view name);
    Result<Bytes> read_file(std::string_view name, std::size_t limit);
    Status replace_file(std::string_view name, ByteSpan bytes);
    void drop_unreferenced_inodes();

    friend class MemFileWatch;

    Entries entries_;
    Entries durable_entries_;
    // Inodes held by watches: kept while held, as a real system keeps an open file.
    std::multiset<InodeId> watched_;  // as of the last directory sync
    absl::flat_hash_map<InodeId, Inode> inodes_;
    InodeId next_inode_ = 0;
    std::vector<MemFsFault> faults_;
    std::array<std::size_t, kMemFsOpCount> op_counts_{};
    // A directory sync failed and none succeeded since (see Fs: sync() retries it).
    bool dir_unsynced_ = false;
    // Files whose failed sync could not be cut back: every append and sync of them fails.
    std::set<std::string, std::less<>> in_doubt_;
    std::size_t steps_ = 0;
    std::optional<std::pair<std::size_t, int>> fail_at_;
    std::function<void(std::size_t)> step_hook_;
};

}  // namespace tervane
