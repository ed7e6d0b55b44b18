// GraphDbImpl::apply: the one place where a log record changes the stores. The same code runs in
// a live commit (after the frame is durable, with the engine recording its derived-edge
// changes) and during replay at open (recording off). Order of hooks: stores first, then the
// view store hears of direct edge changes, then the rule engine, then the views follow the
// engine's derived edges, then property views and the full-text index. Each kind's handler
// is RecordApply's, in write_kinds_*.cpp; this file holds the dispatch and what they share.
#include <algorithm>
#include <utility>

#include "core-api/graph_db_impl.h"
#include "core-api/write_kinds.h"

namespace tervane {

namespace {

bool lists(const NeighborList& list, NodeId node) {
    const auto ids = list.ids();
    return std::binary_search(ids.begin(), ids.end(), node);
}

}  // namespace

bool GraphDbImpl::holds_node(NodeId id) const {
    return id < idmap_.slot_count() && !idmap_.is_tombstoned(id);
}

bool GraphDbImpl::topo_has_edge(SymbolId etype, NodeId src, NodeId dst) const {
    // An overlay edge is in the merged view whatever the base holds, and the overlay's own
    // list answers without building the merged neighbour list (a copy while a tail is
    // pending), which every edge of a batch would otherwise pay.
    const AdjList* added = topology_.adj_list(etype, Direction::Out, src);
    if (added != nullptr && added->contains(dst)) return true;
    if (!base_) return false;
    return lists(layered_topology().neighbors(etype, Direction::Out, src), dst);
}

void GraphDbImpl::set_label(NodeId id, SymbolId label) {
    if (labels_.size() <= id) labels_.resize(static_cast<std::size_t>(id) + 1, kNoLabel);
    labels_[id] = label;
}

void GraphDbImpl::views_follow_engine(std::size_t mark) {
    capture_derived(mark);
    if (!views_hear_engine_ || views_.defs().empty()) return;
    const auto deltas = rules_.pending_deltas_since(mark);
    if (deltas.empty()) return;
    with_view_context([&](const ViewContext& ctx) {
        for (const EngineEdgeDelta& d : deltas) {
            views_.on_edge_changed(d.etype, d.source, d.destination, d.added, ctx);
        }
    });
}

Status GraphDbImpl::apply(const WalRecord& record) {
    return std::visit(RecordApply{*this}, record.data);
}

void GraphDbImpl::stamp_last_change(const WalRecord& record, std::uint64_t n) {
    std::visit(RecordStamp{*this, n}, record.data);
    inserted_ids_.clear();
}

void GraphDbImpl::RecordStamp::key(std::string_view key) {
    if (const auto id = db.idmap_.get(key)) db.last_change_.set(*id, n);
}

}  // namespace tervane
