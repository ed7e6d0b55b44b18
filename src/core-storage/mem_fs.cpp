/*
 * Implements an in-memory filesystem in which every public operation is built from numbered steps,
 * and each step passes through take_fault, so armed faults, fail_step and the step hook can strike
 * at any point. Each name in entries_ maps to an inode; durable_entries_ is the directory as of
 * the last directory sync. Each inode keeps its current data beside its durable bytes.
 * drop_unreferenced_inodes frees an inode once no current entry, durable entry or watch refers to
 * it, and crash() rolls names and contents back to their durable state.
 */
#include "core-storage/mem_fs.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include "absl/container/flat_hash_set.h"

namespace tervane {

// Every step is counted and numbered here, failed ones included, and the hook runs before any
// fault is chosen. A fail_step fault fires on its index whatever the op is, with bytes_written 0,
// and is then disarmed. Otherwise the earliest armed fault with the same op and a matching or
// empty file is removed and returned, so each armed fault fires once.
std::optional<MemFsFault> MemFs::take_fault(MemFsOp op, std::string_view file) {
    ++op_counts_[static_cast<std::size_t>(op)];
    const std::size_t index = steps_++;
    if (step_hook_) step_hook_(index);
    if (fail_at_ && fail_at_->first == index) {
        const int os_error = fail_at_->second;
        fail_at_.reset();
        return MemFsFault{op, std::string(file), os_error, 0};
    }
    const auto match = std::find_if(faults_.begin(), faults_.end(), [&](const MemFsFault& f) {
        return f.op == op && (f.file.empty() || f.file == file);
    });
    if (match == faults_.end()) return std::nullopt;
    MemFsFault fault = std::move(*match);
    faults_.erase(match);
    return fault;
}

Status MemFs::step(MemFsOp op, std::string_view file) {
    if (auto fault = take_fault(op, file)) {
        return std::unexpected(GraphError::io_errno(fault->os_error));
    }
    return {};
}

// A missing name with create false fails with Io ENOENT after the Open step has been counted.
// Truncating clears appended_since_sync because the durable bytes are no longer a prefix of the
// emptied data; the next fsync then copies the whole content.
Result<MemFs::InodeId> MemFs::open(std::string_view name, bool create, bool truncate) {
    if (auto ok = step(MemFsOp::Open, name); !ok) return std::unexpected(ok.error());
    auto entry = entries_.find(name);
    if (entry == entries_.end()) {
        if (!create) return std::unexpected(GraphError::io_errno(ENOENT));
        entry = entries_.emplace(std::string(name), next_inode_++).first;
        inodes_.emplace(entry->second, Inode{});
    } else if (truncate) {
        Inode& inode = inodes_.at(entry->second);
        inode.data.clear();
        inode.appended_since_sync = false;
    }
    return entry->second;
}

// A write is a single step whose fault can leave a short write. For example, with bytes_written 3
// and a 10-byte buffer, 3 bytes are appended before the error; bytes_written is clamped to the
// buffer size.
Status MemFs::write(InodeId id, std::string_view name, ByteSpan bytes) {
    Bytes& data = inodes_.at(id).data;
    if (auto fault = take_fault(MemFsOp::Write, name)) {
        const ByteSpan written = bytes.first(std::min(fault->bytes_written, bytes.size()));
        data.insert(data.end(), written.begin(), written.end());
        return std::unexpected(GraphError::io_errno(fault->os_error));
    }
    data.insert(data.end(), bytes.begin(), bytes.end());
    return {};
}

// When durable is still a prefix of data, only the tail is copied. For example, with 10 durable
// bytes and 15 current bytes, bytes 10 to 14 are appended. In any other case durable becomes a
// full copy. Afterwards durable equals data, so the flag is set again.
Status MemFs::fsync(InodeId id, std::string_view name) {
    if (auto ok = step(MemFsOp::Fsync, name); !ok) return ok;
    Inode& inode = inodes_.at(id);
    if (inode.appended_since_sync && inode.durable.size() <= inode.data.size()) {
        inode.durable.insert(inode.durable.end(), inode.data.begin() + inode.durable.size(),
                             inode.data.end());
    } else {
        inode.durable = inode.data;
    }
    inode.appended_since_sync = true;
    return {};
}

// A rename replaces any entry already named `to`. The old target's inode survives while the last
// directory sync still lists it or a watch holds it, so a crash before sync_dir restores the old
// file.
Status MemFs::rename(std::string_view from, std::string_view to) {
    if (auto ok = step(MemFsOp::Rename, from); !ok) return ok;
    const auto source = entries_.find(from);
    if (source == entries_.end()) return std::unexpected(GraphError::io_errno(ENOENT));
    const InodeId id = source->second;
    entries_.erase(source);
    entries_.insert_or_assign(std::string(to), id);
    drop_unreferenced_inodes();
    return {};
}

// A failed directory sync leaves durable_entries_ untouched and sets dir_unsynced_, which makes
// sync() retry it. A successful one publishes the current entries and frees inodes that only the
// old durable directory was keeping.
Status MemFs::sync_dir() {
    if (auto ok = step(MemFsOp::SyncDir, ""); !ok) {
        dir_unsynced_ = true;
        return ok;
    }
    dir_unsynced_ = false;
    durable_entries_ = entries_;
    drop_unreferenced_inodes();
    return {};
}

Status MemFs::remove_file(std::string_view name) {
    if (auto ok = step(MemFsOp::Remove, name); !ok) return ok;
    const auto entry = entries_.find(name);
    if (entry == entries_.end()) return {};
    entries_.erase(entry);
    drop_unreferenced_inodes();
    return sync_dir();
}

// A missing file reads as empty bytes, not as an error; other Open errors pass through. The limit
// caps the copy, so read_prefix with n larger than the file returns the whole file.
Result<Bytes> MemFs::read_file(std::string_view name, std::size_t limit) {
    auto id = open(name, false, false);
    if (!id) {
        const auto* io = std::get_if<err::Io>(&id.error().data);
        if (io != nullptr && io->os_error == ENOENT) return Bytes{};
        return std::unexpected(id.error());
    }
    if (auto ok = step(MemFsOp::Read, name); !ok) return std::unexpected(ok.error());
    const Bytes& data = inodes_.at(*id).data;
    // Like RealFs, a read drops close errors: nothing it returns depends on them.
    return Bytes(data.begin(), data.begin() + std::min(limit, data.size()));
}

// Builds the new content in the tmp file: open with truncate, write, fsync and close, then rename
// over `name` and sync the directory. Success clears the in-doubt mark, since the file is now a
// new inode with known durable content. A failure at any step returns at once and leaves the tmp
// entry in place.
Status MemFs::replace_file(std::string_view name, ByteSpan bytes) {
    const std::string tmp = tmp_file_name(name);
    auto id = open(tmp, true, true);
    if (!id) return std::unexpected(id.error());
    if (auto ok = write(*id, tmp, bytes); !ok) return ok;
    if (auto ok = fsync(*id, tmp); !ok) return ok;
    if (auto ok = step(MemFsOp::Close, tmp); !ok) return ok;
    if (auto ok = rename(tmp, name); !ok) return ok;
    in_doubt_.erase(std::string(name));
    return sync_dir();
}

void MemFs::drop_unreferenced_inodes() {
    absl::flat_hash_set<InodeId> live;
    for (const auto& [name, id] : entries_) live.insert(id);
    for (const auto& [name, id] : durable_entries_) live.insert(id);
    for (const InodeId id : watched_) live.insert(id);
    absl::erase_if(inodes_, [&live](const auto& slot) { return !live.contains(slot.first); });
}

Result<Bytes> MemFs::read(FileKind kind) {
    return read_file(file_name(kind), std::numeric_limits<std::size_t>::max());
}

// The content is copied into a shared buffer. The span points into that heap object, and moving
// the owning pointer into MappedFile does not move it, so the span stays valid for the
// MappedFile's lifetime.
Result<MappedFile> MemFs::map(FileKind kind) {
    const std::string_view name = file_name(kind);
    auto id = open(name, false, false);
    if (!id) return std::unexpected(id.error());
    if (auto ok = step(MemFsOp::Read, name); !ok) return std::unexpected(ok.error());
    auto held = std::make_shared<const Bytes>(inodes_.at(*id).data);
    const ByteSpan bytes = *held;
    return MappedFile{bytes, std::move(held)};
}

Result<Bytes> MemFs::read_prefix(FileKind kind, std::size_t n) {
    return read_file(file_name(kind), n);
}

// An in-doubt file refuses appends with EIO before any step is counted. A newly created file's
// entry is made durable by a directory sync before its data is written. If the write or close
// fails, a successful Truncate step restores the size from before the append and forces the next
// fsync to copy in full. If Truncate also fails, the partial bytes stay, and either way the
// original error is returned.
Status MemFs::append(FileKind kind, ByteSpan bytes) {
    const std::string_view name = file_name(kind);
    if (in_doubt_.contains(name)) return std::unexpected(GraphError::io_errno(EIO));
    const bool created = !entries_.contains(name);
    auto id = open(name, true, false);
    if (!id) return std::unexpected(id.error());
    if (created) {
        if (auto ok = sync_dir(); !ok) return ok;
    }
    const std::size_t original_size = inodes_.at(*id).data.size();
    Status written = write(*id, name, bytes);
    // A close can report a failed write too: either way the bytes are cut back off.
    if (written) written = step(MemFsOp::Close, name);
    if (!written) {
        if (step(MemFsOp::Truncate, name)) {
            Inode& inode = inodes_.at(*id);
            inode.data.resize(original_size);
            inode.appended_since_sync = false;
        }
    }
    return written;
}

// A pending failed directory sync is retried first, so a file created during it cannot be reported
// synced while its entry could still vanish in a crash. A missing file fails with ENOENT through
// open.
Status MemFs::sync(FileKind kind) {
    const std::string_view name = file_name(kind);
    if (in_doubt_.contains(name)) return std::unexpected(GraphError::io_errno(EIO));
    Status synced = [&]() -> Status {
        if (dir_unsynced_) {
            if (auto ok = sync_dir(); !ok) return ok;
        }
        auto id = open(name, false, false);
        if (!id) return std::unexpected(id.error());
        return fsync(*id, name);
    }();
    if (!synced) {
        cut_back_unsynced(name);
        return synced;
    }
    // The bytes are durable: a failing close cannot take them back, and reporting it would
    // call a commit failed that the next open replays.
    (void)step(MemFsOp::Close, name);
    return {};
}

// The cut-back is attempted only while durable is a prefix of data. The Truncate step is then
// counted only if that holds, thanks to short-circuit evaluation. Otherwise the current content
// cannot be matched to the disk, so the name goes in doubt until replace_file clears it.
void MemFs::cut_back_unsynced(std::string_view name) {
    const auto entry = entries_.find(name);
    if (entry == entries_.end()) return;
    Inode& inode = inodes_.at(entry->second);
    if (inode.appended_since_sync && inode.durable.size() <= inode.data.size() &&
        step(MemFsOp::Truncate, name)) {
        inode.data.resize(inode.durable.size());
    } else {
        in_doubt_.insert(std::string(name));
    }
}

Status MemFs::write_atomic(FileKind kind, ByteSpan bytes) {
    return replace_file(file_name(kind), bytes);
}

class MemFileWatch final : public FileWatch {
public:
    // watched_ is a multiset, so two watches on one inode each hold it. The destructor erases only
    // one occurrence, so the inode stays live until the last watch ends.
    MemFileWatch(MemFs& fs, std::string name, std::optional<MemFs::InodeId> id)
        : fs_(fs), name_(std::move(name)), id_(id) {
        if (id_) fs_.watched_.insert(*id_);
    }
    ~MemFileWatch() override {
        if (id_) fs_.watched_.erase(fs_.watched_.find(*id_));
    }
    MemFileWatch(const MemFileWatch&) = delete;
    MemFileWatch& operator=(const MemFileWatch&) = delete;

    // A change in the inode behind the name reports a replacement. That covers a file created,
    // removed or renamed over since the watch began. With no file at either time, the default
    // WatchedFile is returned. Sizes are of the current data, not the durable data.
    Result<WatchedFile> poll() const override {
        const auto entry = fs_.entries_.find(name_);
        const std::optional<MemFs::InodeId> now =
            entry == fs_.entries_.end() ? std::nullopt : std::optional(entry->second);
        if (now != id_) return WatchedFile{.replaced = true, .size = 0};
        if (!id_) return WatchedFile{};
        return WatchedFile{.replaced = false, .size = fs_.inodes_.at(*id_).data.size()};
    }

    Result<Bytes> read_from(std::uint64_t offset) const override {
        if (!id_) return Bytes{};
        const Bytes& data = fs_.inodes_.at(*id_).data;
        if (offset >= data.size()) return Bytes{};
        return Bytes(data.begin() + static_cast<std::ptrdiff_t>(offset), data.end());
    }

private:
    MemFs& fs_;
    const std::string name_;
    const std::optional<MemFs::InodeId> id_;
};

// A file that is missing when the watch is made still gives a watch, with no inode. Its poll
// reports a replacement once the file appears.
Result<std::unique_ptr<FileWatch>> MemFs::watch(FileKind kind) {
    const std::string_view name = file_name(kind);
    if (auto ok = step(MemFsOp::Open, name); !ok) return std::unexpected(ok.error());
    const auto entry = entries_.find(name);
    const std::optional<InodeId> id =
        entry == entries_.end() ? std::nullopt : std::optional(entry->second);
    return std::make_unique<MemFileWatch>(*this, std::string(name), id);
}

std::optional<std::string> MemFs::snapshot_path() const { return std::nullopt; }

// Fails with ENOENT when there is no WAL entry; the directory is synced only after a successful
// rename.
Status MemFs::archive_wal(std::uint64_t n) {
    if (auto ok = rename(file_name(FileKind::Wal), archive_file_name(n)); !ok) return ok;
    return sync_dir();
}

// Names that do not parse as archive names are ignored. Numbers come out ascending; the btree
// order of the names is not relied on.
Result<std::vector<std::uint64_t>> MemFs::list_archives() {
    if (auto ok = step(MemFsOp::ListDir, ""); !ok) return std::unexpected(ok.error());
    std::vector<std::uint64_t> numbers;
    for (const auto& [name, id] : entries_) {
        if (auto number = parse_archive_file_name(name)) numbers.push_back(*number);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

Result<Bytes> MemFs::read_archive(std::uint64_t n) {
    return read_file(archive_file_name(n), std::numeric_limits<std::size_t>::max());
}

Status MemFs::delete_archive(std::uint64_t n) { return remove_file(archive_file_name(n)); }

// A failed Stat step reads as no marker rather than as an error.
bool MemFs::has_genesis_marker() {
    return step(MemFsOp::Stat, kGenesisFileName) && entries_.contains(kGenesisFileName);
}

// The marker is created empty, so only its fsync, close and the directory sync that makes its
// entry durable are needed; there is no write step.
Status MemFs::write_genesis_marker() {
    auto id = open(kGenesisFileName, true, true);
    if (!id) return std::unexpected(id.error());
    if (auto ok = fsync(*id, kGenesisFileName); !ok) return ok;
    if (auto ok = step(MemFsOp::Close, kGenesisFileName); !ok) return ok;
    return sync_dir();
}

Status MemFs::delete_genesis_marker() { return remove_file(kGenesisFileName); }

Status MemFs::remove(FileKind kind) { return remove_file(file_name(kind)); }

// At most kHorizonFloorSize bytes are read, and a missing file gives empty bytes to
// decode_horizon_floor.
Result<std::uint64_t> MemFs::read_horizon_floor() {
    auto bytes = read_file(kHorizonFloorFileName, kHorizonFloorSize);
    if (!bytes) return std::unexpected(bytes.error());
    return decode_horizon_floor(*bytes);
}

Status MemFs::write_horizon_floor(std::uint64_t value) {
    return replace_file(kHorizonFloorFileName, encode_horizon_floor(value));
}

// Inodes are dropped before contents are reset, so data written only under names never synced is
// discarded. Every surviving inode's data equals its durable bytes, which makes durable a prefix
// again. Step counters and armed faults are not reset.
void MemFs::crash() {
    entries_ = durable_entries_;
    drop_unreferenced_inodes();
    for (auto& [id, inode] : inodes_) {
        inode.data = inode.durable;
        inode.appended_since_sync = true;
    }
}

void MemFs::inject(MemFsFault fault) { faults_.push_back(std::move(fault)); }

// Names come out sorted because entries_ is a btree map.
std::vector<std::string> MemFs::file_names() const {
    std::vector<std::string> names;
    for (const auto& [name, id] : entries_) names.push_back(name);
    return names;
}

std::optional<Bytes> MemFs::contents(std::string_view name) const {
    const auto entry = entries_.find(name);
    if (entry == entries_.end()) return std::nullopt;
    return inodes_.at(entry->second).data;
}

// The durable directory is the lookup here, so a renamed or removed name still shows the content a
// crash would bring back.
std::optional<Bytes> MemFs::durable_contents(std::string_view name) const {
    const auto entry = durable_entries_.find(name);
    if (entry == durable_entries_.end()) return std::nullopt;
    return inodes_.at(entry->second).durable;
}

// The new inode's data and durable bytes start equal, and the name is set in both directories, so
// a later crash keeps it. Any inode this replaces is freed unless a watch holds it.
void MemFs::put_durable(std::string_view name, ByteSpan bytes) {
    const InodeId id = next_inode_++;
    const Bytes content(bytes.begin(), bytes.end());
    inodes_.emplace(id, Inode{content, content});
    entries_.insert_or_assign(std::string(name), id);
    durable_entries_.insert_or_assign(std::string(name), id);
    drop_unreferenced_inodes();
}

}  // namespace tervane
