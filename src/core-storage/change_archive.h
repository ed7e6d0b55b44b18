// The change archive "changes.bin": the changes of the logs that snapshots retired, so that
// the change feed reaches back past the last snapshot.
//
// Positions. A commit's position is the position of its log's first byte (the log's base)
// plus the offset at which its frame ends in that log, so positions only grow: each new log
// starts where the one it replaced ended. The archive holds one segment per retired log, in
// order; a segment names its log (base, length and CRC-32 of its bytes), the first offset
// whose changes it holds (`from`: what an earlier snapshot already covered, or the
// registrations a snapshot writes at the head of a new log, carry none), the length of the
// registrations that open the log replacing it, and the head of the snapshot that retired
// it. A segment's changes are kept, or were dropped (to bound the archive's size, or because
// the handle that retired the log captured none): the history before the end of the last
// dropped segment is gone.
//
// File layout, little-endian: magic "TVCHANGE", u32 version (1); then segments, each
//   u64 base, u64 from, u64 log length, u64 next registrations length, u32 log CRC,
//   u32 head length H (at most kArchiveHeadLen), H head bytes, u8 kept, u32 CRC of the
//   segment's fields so far, u64 body length B, B bytes of change entries (change_record.h),
//   u32 CRC of the body.
// The file is only ever replaced whole (write_atomic), so a reader sees one version of it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/bytes.h"
#include "core-storage/graph_error.h"
#include "core-storage/snapshot_head.h"

namespace tervane {

inline constexpr std::size_t kArchiveHeadLen = kSnapshotHeadLen;

struct ArchiveSegment {
    std::uint64_t base = 0;
    std::uint64_t from = 0;
    std::uint64_t log_len = 0;
    std::uint64_t next_registrations = 0;
    std::uint32_t log_crc = 0;
    Bytes head;
    bool kept = true;
    // The change entries when kept; borrows the bytes the segment was parsed from (or the
    // caller's buffer when it is being written).
    ByteSpan body;

    // The positions of the changes it holds: after start(), up to end().
    [[nodiscard]] std::uint64_t start() const { return base + from; }
    [[nodiscard]] std::uint64_t end() const { return base + log_len; }
};

// What parse_change_archive does with the CRCs of the segments' changes.
enum class BodyCheck : std::uint8_t {
    // Not computed: enough to learn where the history stands.
    Skip,
    // A damaged body makes the archive Corrupt.
    Fail,
    // A damaged body's changes count as dropped (the history after it is still good).
    Drop,
};

// The segments of an archive file, in order; none for an empty (missing) file. Corrupt for
// anything else that is not a whole archive with intact segment fields (and bodies, as
// `bodies` says).
[[nodiscard]] Result<std::vector<ArchiveSegment>> parse_change_archive(ByteSpan file,
                                                                       BodyCheck bodies);

// The whole file for `segments` (a dropped segment's body is not written).
[[nodiscard]] Bytes encode_change_archive(std::span<const ArchiveSegment> segments);

// The segments to write once `added` is appended: whole kept segments are dropped, oldest
// first, until the kept bodies fit in `limit` bytes, and every segment before the last
// dropped one is forgotten (only its end still matters). The bodies stay borrowed.
[[nodiscard]] std::vector<ArchiveSegment> archive_after_append(
    std::vector<ArchiveSegment> segments, ArchiveSegment added, std::uint64_t limit);

// The first position whose changes the segments still hold: the end of the last dropped
// segment, else the start of the first; none without segments.
[[nodiscard]] std::optional<std::uint64_t> archive_oldest(std::span<const ArchiveSegment> segments);

}  // namespace tervane
