#include "core-api/change_feed.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/crc32.h"

namespace tervane {

namespace {

bool has(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether `log` starts with the log that `segment` retired.
bool starts_with_log_of(ByteSpan log, const ArchiveSegment& segment) {
    return log.size() >= segment.log_len &&
           crc32(log.first(static_cast<std::size_t>(segment.log_len))) == segment.log_crc;
}

// The segments that hold history before the log whose first byte is at position `base` and
// whose changes start at `start`, newest last, and the oldest position they reach back to
// without a gap. A log follows a segment when it starts where the segment's log ended (the
// registrations at its head carry no change), or where the segment ended (the same log,
// part of which a snapshot already covered).
struct History {
    std::vector<const ArchiveSegment*> kept;
    std::uint64_t oldest = 0;
};

History history_before(std::span<const ArchiveSegment> segments, std::uint64_t base,
                       std::uint64_t start) {
    History h;
    h.oldest = start;
    // Segments past `start` belong to later logs (a writer's snapshot after this handle read
    // the files) or to a snapshot that never landed: this handle holds their changes itself
    // or they never took effect.
    std::size_t n = segments.size();
    while (n > 0 && segments[n - 1].end() > start) --n;
    std::uint64_t next_base = base;
    for (std::size_t i = n; i-- > 0;) {
        const ArchiveSegment& s = segments[i];
        if ((s.end() != next_base && s.end() != h.oldest) || !s.kept) break;
        h.kept.push_back(&s);
        h.oldest = s.start();
        next_base = s.base;
    }
    std::reverse(h.kept.begin(), h.kept.end());
    return h;
}

}  // namespace

bool ChangeFilter::keeps(const Change& change) const {
    if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), change.kind) == kinds.end()) {
        return false;
    }
    if (labels.empty() && edge_types.empty()) return true;
    switch (change.kind) {
        case ChangeKind::NodeInserted:
        case ChangeKind::NodeDeleted:
        case ChangeKind::NodeRenamed:
        case ChangeKind::PropSet:
        case ChangeKind::PropRemoved: return has(labels, change.label);
        case ChangeKind::EdgeInserted:
        case ChangeKind::EdgeDeleted:
        case ChangeKind::DerivedAdded:
        case ChangeKind::DerivedRetracted: return has(edge_types, change.edge_type);
        default: return false;
    }
}

void ChangeFeed::place_log(ByteSpan archive, ByteSpan snapshot_head, bool has_snapshot,
                           ByteSpan log, std::uint64_t covered) {
    captured_.clear();
    chunk_last_.clear();
    writer_.retarget(spare_);
    broken_.reset();
    auto parsed = parse_change_archive(archive, BodyCheck::Skip);
    if (!parsed) {
        broken_ = std::move(parsed.error());
        base_ = 0;
        from_ = covered;
        return;
    }
    std::vector<ArchiveSegment>& segments = *parsed;
    // A snapshot archives the log before it puts its file in place: a last segment whose
    // snapshot is not the one in place, while its log still is, retired nothing.
    if (!segments.empty()) {
        const ArchiveSegment& last = segments.back();
        const bool snapshot_landed =
            snapshot_head.size() >= last.head.size() &&
            std::equal(last.head.begin(), last.head.end(), snapshot_head.begin());
        if (!snapshot_landed && starts_with_log_of(log, last)) segments.pop_back();
    }
    if (segments.empty()) {
        // A directory with a snapshot but no archive kept no history before its log.
        base_ = has_snapshot ? 1 : 0;
        from_ = covered;
        return;
    }
    const ArchiveSegment& last = segments.back();
    if (covered > 0 && covered == last.log_len && starts_with_log_of(log, last)) {
        // The snapshot landed but its log was not replaced yet: it is still the current one.
        base_ = last.base;
        from_ = covered;
    } else {
        base_ = last.end();
        from_ = std::max(covered, last.next_registrations);
    }
}

void ChangeFeed::begin_frame(std::uint64_t frame_end) {
    weights_.clear();
    writer_.drop();
    if (!options_.capture || frame_end <= from_) return;
    frame_position_ = base_ + frame_end;
    if (captured_.empty() || captured_.back().size() >= kChunkBytes) {
        captured_.emplace_back().reserve(kChunkBytes + kChunkBytes / 4);
        chunk_last_.push_back(0);
        writer_.retarget(captured_.back());
    }
    writer_.begin();
}

ByteSpan ChangeFeed::whole_entries(std::size_t i) const {
    const Bytes& chunk = captured_[i];
    const bool open_here = writer_.open() && i + 1 == captured_.size();
    return ByteSpan(chunk.data(), open_here ? writer_.open_at() : chunk.size());
}

void ChangeFeed::drop_frame() {
    weights_.clear();
    writer_.drop();
}

Result<std::uint64_t> ChangeFeed::oldest(Fs& fs) const {
    if (broken_) return std::unexpected(*broken_);
    auto file = fs.read(FileKind::ChangeArchive);
    if (!file) return std::unexpected(std::move(file.error()));
    auto segments = parse_change_archive(*file, BodyCheck::Skip);
    if (!segments) return std::unexpected(std::move(segments.error()));
    return history_before(*segments, base_, base_ + from_).oldest;
}

Result<std::vector<Change>> ChangeFeed::read(Fs& fs, std::uint64_t since, std::uint64_t now,
                                             const ChangeFilter& filter) const {
    if (broken_) return std::unexpected(*broken_);
    if (since > now) {
        return std::unexpected(GraphError::query(fmt::format(
            "position {} is ahead of this database, whose position is {}", since, now)));
    }
    std::vector<Change> out;
    const auto keep = [&](const Change& c) { return filter.keeps(c); };
    const auto full = [&] { return filter.limit && out.size() >= *filter.limit; };
    // Whole entries after `since`, until the limit is reached.
    const auto take = [&](ByteSpan entries) -> Status {
        Status failed;
        auto walked = for_each_change_entry(entries, [&](const ChangeEntry& entry) {
            if (entry.position <= since) return true;
            failed = decode_changes(entry, keep, out);
            return failed.has_value() && !full();
        });
        if (!walked) return walked;
        return failed;
    };

    const std::uint64_t log_start = base_ + from_;
    if (since < log_start) {
        auto file = fs.read(FileKind::ChangeArchive);
        if (!file) return std::unexpected(std::move(file.error()));
        auto segments = parse_change_archive(*file, BodyCheck::Fail);
        if (!segments) return std::unexpected(std::move(segments.error()));
        const History history = history_before(*segments, base_, log_start);
        if (since < history.oldest) {
            return std::unexpected(GraphError::query(fmt::format(
                "changes after position {} are no longer kept: the oldest position to read "
                "from is {}",
                since, history.oldest)));
        }
        for (const ArchiveSegment* s : history.kept) {
            if (s->end() <= since) continue;
            if (auto st = take(s->body); !st) return std::unexpected(std::move(st.error()));
            if (full()) return out;
        }
    }
    // The open entry (a commit being applied) is past the end of the whole ones.
    for (std::size_t i = 0; i < captured_.size() && !full(); ++i) {
        if (chunk_last_[i] <= since) continue;
        if (auto st = take(whole_entries(i)); !st) return std::unexpected(std::move(st.error()));
    }
    return out;
}

Result<Bytes> ChangeFeed::archive_with_log(Fs& fs, ByteSpan log, ByteSpan snapshot_head,
                                           std::uint64_t next_registrations) const {
    if (broken_) return std::unexpected(*broken_);
    auto file = fs.read(FileKind::ChangeArchive);
    if (!file) return std::unexpected(std::move(file.error()));
    // A segment whose changes are damaged is written again as dropped: the history after it
    // stays readable, and positions go on from where they are.
    auto segments = parse_change_archive(*file, BodyCheck::Drop);
    if (!segments) return std::unexpected(std::move(segments.error()));
    // What lies past the current log's start is a snapshot that never landed.
    std::vector<ArchiveSegment> kept;
    for (ArchiveSegment& s : *segments) {
        if (s.end() <= base_ + from_) kept.push_back(std::move(s));
    }
    ArchiveSegment added;
    added.base = base_;
    added.from = std::min<std::uint64_t>(from_, log.size());
    added.log_len = log.size();
    added.next_registrations = next_registrations;
    added.log_crc = crc32(log);
    const ByteSpan head = tervane::snapshot_head(snapshot_head);
    added.head.assign(head.begin(), head.end());
    added.kept = options_.capture;
    Bytes body;
    for (std::size_t i = 0; i < captured_.size(); ++i) {
        const ByteSpan entries = whole_entries(i);
        body.insert(body.end(), entries.begin(), entries.end());
    }
    added.body = body;
    const std::vector<ArchiveSegment> next =
        archive_after_append(std::move(kept), std::move(added), options_.retention_bytes);
    return encode_change_archive(next);
}

void ChangeFeed::log_replaced(std::uint64_t old_log_len, std::uint64_t registrations) {
    base_ += old_log_len;
    from_ = registrations;
    drop_frame();
    captured_.clear();
    chunk_last_.clear();
    writer_.retarget(spare_);
}

}  // namespace tervane
