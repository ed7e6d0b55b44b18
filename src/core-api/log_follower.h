// LogFollower: how a read-only handle keeps up with a writer of its directory, in another
// handle or process. It watches "snapshot.bin" and "wal.bin" (FileWatch) from just before
// the handle read them, and counts how much of the log the handle has applied.
//
// What a writer does to the files, and what the follower makes of it:
// - a commit appends one frame to the log (a batch is one frame): the log grew, and the
//   handle applies the whole frames past what it applied (catch-up). A frame still being
//   written, or torn by a writer that died, fails its length or CRC check and is simply not
//   visible yet; it is read again only once the log's size changes.
// - a snapshot, the repair of a torn tail at a writer's open, a migration, or a failed
//   fsync cut back put another file under a name, or shorten the log: the handle must be
//   built again from the files (reopen).
// news() costs two stat calls and takes no lock; the rest runs with the handle held alone.
#pragma once

#include <cstdint>
#include <memory>

#include "core-api/log_news.h"
#include "core-storage/file_watch.h"
#include "core-storage/fs.h"
#include "core-storage/graph_error.h"

namespace tervane {

class LogFollower {
public:
    // Watches the files of `dir` as they are now; the handle is then read from them.
    [[nodiscard]] static Result<LogFollower> watch(std::shared_ptr<Fs> dir);

    LogFollower(LogFollower&&) noexcept = default;
    LogFollower& operator=(LogFollower&&) noexcept = default;

    // The directory the handle reads, for building it again.
    [[nodiscard]] const std::shared_ptr<Fs>& dir() const { return dir_; }

    // A failure to look counts as Replaced: building the handle again reports it.
    [[nodiscard]] LogNews news() const;
    // The log's bytes past what was applied.
    [[nodiscard]] Result<Bytes> unread() const { return wal_->read_from(applied_); }
    // `applied` more bytes of the log were applied, out of `read` bytes read past the old
    // mark (the rest is an incomplete or damaged frame, looked at again once the log's size
    // changes).
    void advance(std::uint64_t applied, std::uint64_t read) {
        applied_ += applied;
        looked_at_ = applied_ + (read - applied);
    }
    // Called once the handle was built: `applied` bytes of the log went into it.
    void start_at(std::uint64_t applied) { applied_ = looked_at_ = applied; }
    [[nodiscard]] std::uint64_t applied() const { return applied_; }

private:
    LogFollower(std::shared_ptr<Fs> dir, std::unique_ptr<FileWatch> snapshot,
                std::unique_ptr<FileWatch> wal)
        : dir_(std::move(dir)), snapshot_(std::move(snapshot)), wal_(std::move(wal)) {}

    std::shared_ptr<Fs> dir_;
    std::unique_ptr<FileWatch> snapshot_;
    std::unique_ptr<FileWatch> wal_;
    // Bytes of the log the handle applied, all whole frames.
    std::uint64_t applied_ = 0;
    // The log's size when it was last read: a size still equal to it holds nothing new.
    std::uint64_t looked_at_ = 0;
};

}  // namespace tervane
