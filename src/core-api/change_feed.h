// ChangeFeed: what one handle keeps of the changes committed to its directory, for
// GraphDb::changes.
//
// The handle captures a commit's changes while it applies the commit's frame, whether it
// commits it (after the frame is durable), replays it at open or catches up with a writer:
// the same frames applied to the same state give the same changes, so a change is never
// reported that a crash could take back, and a replay captures exactly what the live commit
// did. The changes of the current log are kept in memory (change_record.h's entries);
// snapshot() moves them to the archive "changes.bin" (change_archive.h) before it replaces
// the log.
//
// Where the current log sits in the history (its base position, and the offset before which
// its frames carry no changes) is worked out at open from the archive's last segment, the
// snapshot in place and the log (place_log). A handle opened with capture off keeps nothing
// and its snapshots record the retired log's changes as dropped.
//
// Not synchronized: the handle's owner serializes writers, and const reads may run together.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "core-api/feed_options.h"
#include "core-storage/change_archive.h"
#include "core-storage/change_record.h"
#include "core-storage/fs.h"
#include "core-storage/graph_error.h"

namespace tervane {

class ChangeFeed {
public:
    ChangeFeed() = default;
    ChangeFeed(const ChangeFeed&) = delete;
    ChangeFeed& operator=(const ChangeFeed&) = delete;

    void set_options(const FeedOptions& options) { options_ = options; }
    void set_retention(std::uint64_t bytes) { options_.retention_bytes = bytes; }
    [[nodiscard]] const FeedOptions& options() const { return options_; }

    // Learns where the current log sits from the files: the archive `archive` (whole file),
    // the head of "snapshot.bin" in place, whether a snapshot file exists, the log itself
    // and the length of the log prefix a cover lets the open skip. Reads nothing itself.
    // A damaged archive leaves the feed unusable (reads fail) but never fails the open.
    void place_log(ByteSpan archive, ByteSpan snapshot_head, bool has_snapshot, ByteSpan log,
                   std::uint64_t covered);

    // Whether changes can be read: not when the archive was found damaged.
    [[nodiscard]] Status usable() const {
        if (broken_) return std::unexpected(*broken_);
        return {};
    }
    // The position of the current log's first byte.
    [[nodiscard]] std::uint64_t base() const { return base_; }
    // Frames ending at or before this offset carry no changes (covered or registrations).
    [[nodiscard]] std::uint64_t from() const { return from_; }

    // ---- capture, one frame at a time ----
    // Opens the entry of the frame ending at `frame_end`, when its changes are captured.
    void begin_frame(std::uint64_t frame_end);
    // The open entry's writer; null when the frame's changes are not captured.
    [[nodiscard]] ChangeWriter* writer() { return writer_.open() ? &writer_ : nullptr; }
    // A derived edge's weight is read once the frame is applied (the engine sets it after
    // it adds the edge): the slot and how to find the weight.
    struct WeightSlot {
        std::size_t at;
        std::uint32_t etype;
        std::uint32_t src;
        std::uint32_t dst;
        std::string property;
    };
    void await_weight(WeightSlot slot) { weights_.push_back(std::move(slot)); }
    // Closes the open entry at the frame's position, filling each awaited weight with
    // weight_of(slot) when that has one.
    template <typename WeightOf>
    void end_frame(WeightOf&& weight_of) {
        if (!writer_.open()) return;
        for (const WeightSlot& slot : weights_) {
            if (const std::optional<double> w = weight_of(slot)) writer_.set_weight(slot.at, *w);
        }
        weights_.clear();
        const std::size_t at = writer_.open_at();
        writer_.finish(frame_position_);
        if (captured_.back().size() > at) chunk_last_.back() = frame_position_;
    }
    // Forgets the open entry (its frame did not apply).
    void drop_frame();

    // ---- history ----
    // The changes after `since` (read from `fs`'s archive when they are older than the
    // current log's), in commit order. `now` is the current position: a `since` past it is
    // an error. Fails, naming the oldest position still kept, when `since` is older.
    [[nodiscard]] Result<std::vector<Change>> read(Fs& fs, std::uint64_t since,
                                                   std::uint64_t now,
                                                   const ChangeFilter& filter) const;
    // The oldest position from which read() can start.
    [[nodiscard]] Result<std::uint64_t> oldest(Fs& fs) const;

    // ---- retiring the current log (snapshot) ----
    // The archive to write when the current log (`log`, whole) is retired by the snapshot
    // whose head is `snapshot_head` and the next log starts with `next_registrations` bytes.
    // Unusable feed: an error, and the archive is left as it is.
    [[nodiscard]] Result<Bytes> archive_with_log(Fs& fs, ByteSpan log, ByteSpan snapshot_head,
                                                 std::uint64_t next_registrations) const;
    // The log was replaced by one of `registrations` bytes that carry no change.
    void log_replaced(std::uint64_t old_log_len, std::uint64_t registrations);

private:
    FeedOptions options_;
    std::uint64_t base_ = 0;
    std::uint64_t from_ = 0;
    // Why the archive cannot be used, when it cannot.
    std::optional<GraphError> broken_;
    // The current log's entries, in chunks of about kChunkBytes (an entry never spans two),
    // so that a long log never copies what it captured to grow.
    static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
    std::vector<Bytes> captured_;
    // The position of each chunk's last entry, so that a read skips the chunks it has seen.
    std::vector<std::uint64_t> chunk_last_;
    Bytes spare_;
    ChangeWriter writer_{spare_};
    // The whole entries of chunk `i` (the open one excluded).
    [[nodiscard]] ByteSpan whole_entries(std::size_t i) const;
    std::uint64_t frame_position_ = 0;
    std::vector<WeightSlot> weights_;
};

}  // namespace tervane
