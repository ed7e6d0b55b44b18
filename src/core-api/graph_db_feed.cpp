// The change feed of GraphDbImpl: positions, reading changes, and the handle's side of capture
// (derived edges and their weights) and of archiving at a snapshot. The record-specific
// captures sit beside the stores' changes in graph_db_apply.cpp.
#include <cerrno>
#include <variant>

#include "core-api/graph_db_impl.h"

namespace tervane {

Result<std::uint64_t> GraphDbImpl::position() const {
    if (auto st = feed_.usable(); !st) return std::unexpected(std::move(st.error()));
    return feed_.base() + log_len_;
}

Result<std::vector<Change>> GraphDbImpl::changes(std::uint64_t since,
                                             const ChangeFilter& filter) const {
    auto now = position();
    if (!now) return std::unexpected(std::move(now.error()));
    return feed_.read(*fs_, since, *now, filter);
}

Result<std::uint64_t> GraphDbImpl::oldest_position() const { return feed_.oldest(*fs_); }

Status GraphDbImpl::place_log_in_feed(ByteSpan log, std::uint64_t covered) {
    // The archive is read in place: placing the log reads the fields of its segments and
    // skips their changes, so that an open costs the same however long the history it keeps.
    // A missing archive is an empty one.
    MappedFile archive;
    if (auto mapped = fs_->map(FileKind::ChangeArchive)) {
        archive = std::move(*mapped);
    } else if (const auto* io = std::get_if<err::Io>(&mapped.error().data);
               io == nullptr || io->os_error != ENOENT) {
        return std::unexpected(std::move(mapped.error()));
    }
    auto head = fs_->read_prefix(FileKind::Snapshot, kArchiveHeadLen);
    if (!head) return std::unexpected(std::move(head.error()));
    feed_.place_log(archive.bytes, *head, !head->empty(), log, covered);
    return {};
}

Status GraphDbImpl::archive_changes(ByteSpan log, ByteSpan snapshot, std::uint64_t next_log_len) {
    auto archive = feed_.archive_with_log(*fs_, log, snapshot_head(snapshot), next_log_len);
    // A damaged archive is left for the user to look at; the snapshot goes on without it.
    if (!archive) return {};
    return fs_->write_atomic(FileKind::ChangeArchive, *archive);
}

void GraphDbImpl::capture_derived(std::size_t mark) {
    ChangeWriter* w = capture();
    if (w == nullptr) return;
    for (const EngineEdgeDelta& d : rules_.pending_deltas_since(mark)) {
        const std::size_t slot = w->derived(d.added, d.edge_type, d.src_key, d.dst_key, d.rule);
        // The engine sets an added edge's weight after it adds the edge, and may set it
        // again later in the commit: it is read once the frame is applied.
        if (!d.added) continue;
        const auto rule = rules_.rules().find(d.rule);
        if (rule == rules_.rules().end() || !rule->second.weight_prop) continue;
        feed_.await_weight({slot, d.etype, d.source, d.destination, *rule->second.weight_prop});
    }
}

void GraphDbImpl::end_captured_frame() {
    if (capture() == nullptr) return;
    const EdgePropsView weights = layered_edge_props();
    feed_.end_frame([&](const ChangeFeed::WeightSlot& slot) -> std::optional<double> {
        const std::optional<Value> w =
            weights.get(slot.etype, slot.src, slot.dst, slot.property);
        if (!w || !w->is_float()) return std::nullopt;
        return w->as_float();
    });
}

}  // namespace tervane
