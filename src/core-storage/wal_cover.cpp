/*
 * Builds, writes, reads and checks a cover. `of` takes the log's length and CRC-32 together with
 * the snapshot head. `encode_wal_cover` writes those fields after the magic and seals them with a
 * CRC of every byte before it. `decode_wal_cover` accepts only that exact layout, and
 * `covered_log_len` tests a decoded cover against the log and snapshot found on disk.
 */
#include "core-storage/wal_cover.h"

#include <algorithm>
#include <string_view>

#include "common/crc32.h"

namespace tervane {
namespace {

constexpr std::string_view kMagic = "TVCOVER1";
constexpr std::size_t kFixedLen = 8 + 8 + 4 + 4;  // magic, log length, log CRC, head length


}  // namespace

WalCover WalCover::of(ByteSpan log, ByteSpan snapshot_head) {
    const ByteSpan head = tervane::snapshot_head(snapshot_head);
    return WalCover{log.size(), crc32(log), Bytes(head.begin(), head.end())};
}

Bytes encode_wal_cover(const WalCover& cover) {
    Bytes out;
    out.reserve(kFixedLen + cover.head.size() + 4);
    ByteWriter w(out);
    w.bytes(kMagic);
    w.u64(cover.log_len);
    w.u32(cover.log_crc);
    w.u32(static_cast<std::uint32_t>(cover.head.size()));
    w.bytes(cover.head);
    w.u32(crc32(out));
    return out;
}

std::optional<WalCover> decode_wal_cover(ByteSpan bytes) {
    if (bytes.size() < kFixedLen + 4 || as_text(bytes.first(kMagic.size())) != kMagic) {
        return std::nullopt;
    }
    ByteReader r(bytes, kMagic.size());
    WalCover cover;
    // The size check above already ensures the magic and the three fixed fields are present, so
    // these reads cannot run short.
    cover.log_len = *r.u64();
    cover.log_crc = *r.u32();
    const std::uint32_t head_len = *r.u32();
    // The file must be exactly the fixed part, the head and the trailing CRC, so a cover with
    // extra or missing bytes is refused instead of being partly read.
    if (head_len > kCoverHeadLen || bytes.size() != kFixedLen + head_len + 4) return std::nullopt;
    const ByteSpan head = *r.bytes(head_len);
    // The stored CRC covers the magic through the head, which are the same bytes
    // `encode_wal_cover` hashed before appending it.
    if (*r.u32() != crc32(bytes.first(kFixedLen + head_len))) return std::nullopt;
    cover.head.assign(head.begin(), head.end());
    return cover;
}

std::uint64_t covered_log_len(const WalCover& cover, ByteSpan log, ByteSpan snapshot_head) {
    const ByteSpan head = tervane::snapshot_head(snapshot_head);
    // Any mismatch gives 0, meaning nothing is skipped and the whole log is replayed. A log
    // shorter than `cover.log_len` cannot hold the covered prefix.
    if (!std::ranges::equal(head, cover.head)) return 0;
    if (log.size() < cover.log_len) return 0;
    if (crc32(log.first(static_cast<std::size_t>(cover.log_len))) != cover.log_crc) return 0;
    return cover.log_len;
}

}  // namespace tervane
