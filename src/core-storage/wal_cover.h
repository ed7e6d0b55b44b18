// WalCover: which prefix of "wal.bin" a snapshot already holds.
//
// A snapshot puts its new "snapshot.bin" in place before it replaces "wal.bin", so a crash
// or a failed step between the two leaves a log whose records the snapshot already holds.
// Replaying them over it is not sound (a key renamed in the log is inserted again and the
// rename then fails), so before the snapshot file is replaced the snapshot writes
// "wal.covered": the length and CRC-32 of the log it covers, and the new snapshot's head,
// whose section table carries every section's length and CRC and so names the file. (The
// head is kept as it is: a CRC of it would not do, since a header that ends in its own CRC
// followed by zeros has the same CRC-32 in every file.)
// An open whose snapshot and log both still match skips the covered records, all but the
// full-text registrations, which snapshots do not hold. A cover that does not match (the
// snapshot never landed, or the log was already replaced) means nothing and is removed.
//
// The log only grows by appends until the next snapshot writes a new cover, so a matching
// cover stays right however many commits follow it. File layout, little-endian: magic
// "TVCOVER1", u64 covered log length, u32 log CRC, u32 snapshot head length H (at most
// kCoverHeadLen), the H head bytes, u32 CRC of everything before it.
#pragma once

#include <cstdint>
#include <optional>

#include "common/bytes.h"
#include "core-storage/snapshot_head.h"

namespace tervane {

// How much of the snapshot names it: the header and section table, with room to spare.
inline constexpr std::size_t kCoverHeadLen = kSnapshotHeadLen;

struct WalCover {
    std::uint64_t log_len = 0;
    std::uint32_t log_crc = 0;
    Bytes head;  // the snapshot's first bytes, at most kCoverHeadLen

    // `log` is the whole log the snapshot covers; `snapshot` the new file, or at least its
    // first kCoverHeadLen bytes.
    static WalCover of(ByteSpan log, ByteSpan snapshot_head);

    bool operator==(const WalCover&) const = default;
};

[[nodiscard]] Bytes encode_wal_cover(const WalCover& cover);
// Nothing for bytes that are not a whole, intact cover.
[[nodiscard]] std::optional<WalCover> decode_wal_cover(ByteSpan bytes);

// The length of the log prefix that `cover` lets an open skip: cover.log_len when the
// snapshot's head and the log's first cover.log_len bytes are the ones it names, else 0.
[[nodiscard]] std::uint64_t covered_log_len(const WalCover& cover, ByteSpan log,
                                            ByteSpan snapshot_head);

}  // namespace tervane
