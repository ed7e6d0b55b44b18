/*
 * Reads, writes and trims the change archive. parse_change_archive walks the file segment by
 * segment, checking each segment's field CRC before reading its body and then applying the chosen
 * BodyCheck to the body CRC. encode_change_archive writes the same layout back, with an empty body
 * for each dropped segment. archive_after_append decides which segments stay under a byte limit,
 * and archive_oldest reports where the retained history begins. Parsed segments borrow their
 * bodies from the input bytes, so the file buffer must outlive them.
 */
#include "core-storage/change_archive.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "common/crc32.h"

namespace tervane {

namespace {

constexpr std::string_view kMagic = "TVCHANGE";
constexpr std::uint32_t kVersion = 1;

GraphError damaged(std::string_view what) {
    return GraphError::corrupt("change archive changes.bin: " + std::string(what));
}

}  // namespace

Result<std::vector<ArchiveSegment>> parse_change_archive(ByteSpan file, BodyCheck bodies) {
    std::vector<ArchiveSegment> segments;
    // An empty file yields no segments rather than Corrupt, so a missing archive reads as having
    // no history.
    if (file.empty()) return segments;
    ByteReader r(file);
    auto magic = r.bytes(kMagic.size());
    if (!magic || as_text(*magic) != kMagic) return std::unexpected(damaged("not an archive"));
    auto version = r.u32();
    if (!version || *version != kVersion) {
        return std::unexpected(damaged("unknown version"));
    }
    while (!r.at_end()) {
        const std::size_t seg_start = r.pos();
        ArchiveSegment s;
        auto base = r.u64();
        auto from = r.u64();
        auto log_len = r.u64();
        auto next = r.u64();
        auto log_crc = r.u32();
        auto head_len = r.u32();
        // The head length is held to kArchiveHeadLen, the most that encode_change_archive ever
        // writes.
        if (!base || !from || !log_len || !next || !log_crc || !head_len ||
            *head_len > kArchiveHeadLen) {
            return std::unexpected(damaged("a segment is cut short"));
        }
        auto head = r.bytes(*head_len);
        auto kept = r.u8();
        // The field CRC covers every byte from the segment's base up to and including the kept
        // byte, the same span the encoder hashes.
        const std::size_t fields_end = r.pos();
        auto fields_crc = r.u32();
        if (!head || !kept || !fields_crc ||
            crc32(file.subspan(seg_start, fields_end - seg_start)) != *fields_crc ||
            *kept > 1 || *from > *log_len) {
            return std::unexpected(damaged("a segment's fields are damaged"));
        }
        auto body = r.bytes64();
        auto body_crc = r.u32();
        if (!body || !body_crc) return std::unexpected(damaged("a segment is cut short"));
        // Under Skip no body is hashed and each counts as intact; under Drop a body that fails its
        // CRC is only marked dropped below.
        const bool intact = bodies == BodyCheck::Skip || crc32(*body) == *body_crc;
        if (!intact && bodies == BodyCheck::Fail) {
            return std::unexpected(damaged("a segment's changes are damaged"));
        }
        s.base = *base;
        s.from = *from;
        s.log_len = *log_len;
        s.next_registrations = *next;
        s.log_crc = *log_crc;
        s.head.assign(head->begin(), head->end());
        // A body that failed its CRC under Drop is recorded as dropped, so the history before its
        // end is gone, but the segments after it still parse.
        s.kept = *kept == 1 && intact;
        if (s.kept) s.body = *body;
        // Each segment must start at or after the previous one's end: a previous segment with base
        // 100 and log_len 50 ends at 150, so base 150 with from 10 (start 160) is accepted.
        if (!segments.empty() && s.start() < segments.back().end()) {
            return std::unexpected(damaged("segments out of order"));
        }
        segments.push_back(std::move(s));
    }
    return segments;
}

Bytes encode_change_archive(std::span<const ArchiveSegment> segments) {
    Bytes out;
    ByteWriter w(out);
    w.bytes(kMagic);
    w.u32(kVersion);
    for (const ArchiveSegment& s : segments) {
        const std::size_t seg_start = out.size();
        w.u64(s.base);
        w.u64(s.from);
        w.u64(s.log_len);
        w.u64(s.next_registrations);
        w.u32(s.log_crc);
        // The head is cut to kArchiveHeadLen so that the parser's length check accepts what is
        // written.
        const std::size_t head_len = std::min(s.head.size(), kArchiveHeadLen);
        w.u32(static_cast<std::uint32_t>(head_len));
        w.bytes(ByteSpan(s.head.data(), head_len));
        w.u8(s.kept ? 1 : 0);
        // Hashes every byte written since seg_start, from base through the kept byte.
        w.u32(crc32(ByteSpan(out.data() + seg_start, out.size() - seg_start)));
        const ByteSpan body = s.kept ? s.body : ByteSpan();
        w.u64(body.size());
        w.bytes(body);
        w.u32(crc32(body));
    }
    return out;
}

std::vector<ArchiveSegment> archive_after_append(std::vector<ArchiveSegment> segments,
                                                 ArchiveSegment added, std::uint64_t limit) {
    segments.push_back(std::move(added));
    // The total includes the added segment, so the added segment can itself be dropped when its
    // body alone exceeds the limit.
    std::uint64_t kept_bytes = 0;
    for (const ArchiveSegment& s : segments) {
        if (s.kept) kept_bytes += s.body.size();
    }
    // Drops kept segments oldest first until the total fits: with limit 100 and kept bodies of 60,
    // 50 and 30 bytes, the total 140 loses the 60-byte body and stops at 80.
    for (ArchiveSegment& s : segments) {
        if (kept_bytes <= limit) break;
        if (!s.kept) continue;
        kept_bytes -= s.body.size();
        s.kept = false;
        s.body = {};
    }
    const auto last_dropped =
        std::find_if(segments.rbegin(), segments.rend(), [](const ArchiveSegment& s) {
            return !s.kept;
        });
    if (last_dropped != segments.rend()) {
        // last_dropped.base() points one past the last dropped segment, so std::prev keeps that
        // segment itself; its end is where the retained history starts.
        segments.erase(segments.begin(), std::prev(last_dropped.base()));
    }
    return segments;
}

std::optional<std::uint64_t> archive_oldest(std::span<const ArchiveSegment> segments) {
    if (segments.empty()) return std::nullopt;
    std::optional<std::uint64_t> oldest;
    for (const ArchiveSegment& s : segments) {
        // The last dropped segment wins, because the history before its end is gone.
        if (!s.kept) oldest = s.end();
    }
    return oldest.value_or(segments.front().start());
}

}  // namespace tervane
