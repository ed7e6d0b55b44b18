// Fs: every file access of a database directory, as a few small operations, so that the
// database handle never touches paths. RealFs (real_fs.h) is the POSIX implementation;
// MemFs (mem_fs.h) keeps files in memory and can simulate crashes and failures.
//
// Durability contract shared by every implementation:
// - a file that replaces another (write_atomic, write_horizon_floor) is written to
//   "<name>.tmp", fsynced, closed, renamed into place, and the directory is fsynced;
// - creating or removing a marker or an archive fsyncs the directory;
// - append does not fsync; the caller makes appended bytes durable with sync(). A file
//   that append creates has its directory entry synced at creation, so sync() suffices;
// - a directory fsync that failed leaves the directory's entries in doubt (a rename may be
//   lost by a crash): the next sync() retries it first and fails while it fails, so a sync
//   never reports bytes durable that a crash could take away with their directory entry;
// - a failed append leaves the file as it was (a partial write is cut back off), so a
//   later successful append never lands behind a torn fragment;
// - a failed sync() cuts the file back to what its last successful sync made durable, so
//   bytes that were reported not durable cannot become durable with a later sync; should
//   that cut fail too, every later append and sync of the file fails.
// Missing files read as empty (read, read_prefix, read_archive), as floor 0
// (read_horizon_floor) and as absent (has_genesis_marker); deleting a missing archive or
// marker succeeds. Every other failure, a missing file included, is GraphError Io.
// Implementations are not synchronized; the one database handle using a directory
// serializes all calls.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "core-storage/file_watch.h"
#include "core-storage/graph_error.h"

namespace tervane {

enum class FileKind : std::uint8_t {
    Wal = 0,
    Snapshot = 1,
    SnapshotBak = 2,
    Roles = 3,
    WalCover = 4,
    KeyIndex = 5,       // the key index of "snapshot.bin" (key_index.h)
    SideIndexes = 6,    // the rules' candidate indexes of "snapshot.bin" (side_index_file.h)
    ChangeArchive = 7,  // the changes of retired logs (change_archive.h)
};

constexpr std::string_view file_name(FileKind kind) {
    switch (kind) {
        case FileKind::Wal: return "wal.bin";
        case FileKind::Snapshot: return "snapshot.bin";
        case FileKind::SnapshotBak: return "snapshot.bin.bak";
        case FileKind::Roles: return "roles.json";
        case FileKind::WalCover: return "wal.covered";
        case FileKind::KeyIndex: return "snapshot.keys";
        case FileKind::SideIndexes: return "snapshot.sides";
        case FileKind::ChangeArchive: return "changes.bin";
    }
    std::unreachable();
}

inline constexpr std::string_view kTmpSuffix = ".tmp";
inline constexpr std::string_view kGenesisFileName = "wal.genesis";
inline constexpr std::string_view kHorizonFloorFileName = "wal.floor";
inline constexpr std::string_view kArchivePrefix = "wal.";
inline constexpr std::string_view kArchiveSuffix = ".archive";
inline constexpr std::size_t kHorizonFloorSize = 8;

inline std::string tmp_file_name(std::string_view name) {
    return std::string(name) + std::string(kTmpSuffix);
}

// "wal.N.archive", N in decimal.
inline std::string archive_file_name(std::uint64_t number) {
    return std::string(kArchivePrefix) + std::to_string(number) + std::string(kArchiveSuffix);
}

// The N of "wal.N.archive" when N is an unsigned 64-bit decimal, optionally with one
// leading '+'. Names are matched as raw bytes: a byte that is not valid UTF-8 can never be
// part of the prefix, the digits or the suffix, so decoding names first would change nothing.
inline std::optional<std::uint64_t> parse_archive_file_name(std::string_view name) {
    if (name.size() < kArchivePrefix.size() + kArchiveSuffix.size() ||
        !name.starts_with(kArchivePrefix) || !name.ends_with(kArchiveSuffix)) {
        return std::nullopt;
    }
    std::string_view digits = name.substr(
        kArchivePrefix.size(), name.size() - kArchivePrefix.size() - kArchiveSuffix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

// The content of "wal.floor": the first 8 bytes, little-endian; 0 when shorter.
inline std::uint64_t decode_horizon_floor(ByteSpan bytes) {
    if (bytes.size() < kHorizonFloorSize) return 0;
    std::uint64_t value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

inline Bytes encode_horizon_floor(std::uint64_t value) {
    Bytes out(kHorizonFloorSize);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

// A whole file held read-only for reading in place. `bytes` stays valid and unchanged while
// `owner` (or a copy of it) lives, even when the file is replaced or removed meanwhile.
struct MappedFile {
    ByteSpan bytes;
    std::shared_ptr<const void> owner;
};

class Fs {
public:
    virtual ~Fs() = default;

    // True when every write is refused (ReadOnlyFs): the directory must be read as it is.
    [[nodiscard]] virtual bool read_only() const { return false; }

    // The whole file; empty when it does not exist.
    [[nodiscard]] virtual Result<Bytes> read(FileKind kind) = 0;
    // At most `n` bytes from the start; fewer only when the file is shorter; empty when it
    // does not exist.
    [[nodiscard]] virtual Result<Bytes> read_prefix(FileKind kind, std::size_t n) = 0;
    // Appends all of `bytes`, creating the file when missing. No fsync.
    [[nodiscard]] virtual Status append(FileKind kind, ByteSpan bytes) = 0;
    // Fsyncs the file; a missing file is an error.
    [[nodiscard]] virtual Status sync(FileKind kind) = 0;
    // Replaces the file atomically. A failure leaves the previous file intact and may leave
    // "<name>.tmp" behind, which the next call truncates and reuses.
    [[nodiscard]] virtual Status write_atomic(FileKind kind, ByteSpan bytes) = 0;
    // Removes the file and syncs the directory; a missing file succeeds.
    [[nodiscard]] virtual Status remove(FileKind kind) = 0;
    // Holds the file open to follow it from another handle (FileWatch); a missing file gives
    // a watch that holds nothing. Only reads: a read-only Fs watches too.
    [[nodiscard]] virtual Result<std::unique_ptr<FileWatch>> watch(FileKind kind) = 0;
    // The whole file, read-only: RealFs maps it, an in-memory Fs hands out its content. Every
    // file that is read in place (the snapshot and the files beside it) comes through here.
    // Unlike read(), a missing file is an error. Only reads: a read-only Fs maps too.
    [[nodiscard]] virtual Result<MappedFile> map(FileKind kind) = 0;
    // The real path of "snapshot.bin"; none when files are not real. The database reads
    // through map(); the path is for tools that look at the file themselves.
    [[nodiscard]] virtual std::optional<std::string> snapshot_path() const = 0;
    // Renames "wal.bin" to "wal.N.archive"; a missing "wal.bin" is an error.
    [[nodiscard]] virtual Status archive_wal(std::uint64_t n) = 0;
    // Numbers of the "wal.N.archive" entries (parse_archive_file_name), ascending.
    [[nodiscard]] virtual Result<std::vector<std::uint64_t>> list_archives() = 0;
    [[nodiscard]] virtual Result<Bytes> read_archive(std::uint64_t n) = 0;
    [[nodiscard]] virtual Status delete_archive(std::uint64_t n) = 0;
    // Any failure to look at "wal.genesis" counts as absent.
    [[nodiscard]] virtual bool has_genesis_marker() = 0;
    [[nodiscard]] virtual Status write_genesis_marker() = 0;
    [[nodiscard]] virtual Status delete_genesis_marker() = 0;
    [[nodiscard]] virtual Result<std::uint64_t> read_horizon_floor() = 0;
    [[nodiscard]] virtual Status write_horizon_floor(std::uint64_t value) = 0;
};

}  // namespace tervane
