/*
 * Watches a directory's snapshot and WAL files and classifies what changed since the follower last
 * looked. news() reports Replaced when either watch fails or reports a replacement, or when the
 * WAL shrank below what was applied; otherwise Grown or None, by comparing the WAL size with
 * looked_at_.
 */
#include "core-api/log_follower.h"

#include <utility>

namespace tervane {

Result<LogFollower> LogFollower::watch(std::shared_ptr<Fs> dir) {
    auto snapshot = dir->watch(FileKind::Snapshot);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    auto wal = dir->watch(FileKind::Wal);
    if (!wal) return std::unexpected(std::move(wal.error()));
    return LogFollower(std::move(dir), std::move(*snapshot), std::move(*wal));
}

LogNews LogFollower::news() const {
    const auto snapshot = snapshot_->poll();
    if (!snapshot || snapshot->replaced) return LogNews::Replaced;
    const auto wal = wal_->poll();
    // A WAL smaller than the bytes already applied cannot be the same log that grew, so it is
    // treated as replaced.
    if (!wal || wal->replaced || wal->size < applied_) return LogNews::Replaced;
    return wal->size == looked_at_ ? LogNews::None : LogNews::Grown;
}

}  // namespace tervane
