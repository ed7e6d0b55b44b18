// The edge family: InsertEdge (dense InsertEdgeId), InsertEdgeUpsert (an op only: it checks
// into InsertNode and InsertEdge records), DeleteEdge, and the engine's DerivedEdgeAdded and
// DerivedEdgeRetracted notes. One block per kind: its check, dense form, apply and stamp
// (write_kinds.h says how the passes run).
#include <utility>

#include "core-api/graph_db_impl.h"
#include "core-api/write_kinds.h"

namespace tervane {

// ---------------------------------------------------------------------------------------
// InsertEdge, InsertEdgeId, InsertEdgeUpsert

Status GraphDbImpl::OpCheck::insert_edge(const std::string& type, const std::string& src,
                                     const std::string& dst) {
    MutPreview::StoredEnds ends;
    // The error passes straight through. A false result appends nothing. `ends` receives whatever
    // stored ids the preview found, and those are passed on as KnownIds so the dense rewrite need
    // not resolve them again.
    auto is_new = preview.prepare_insert_edge(type, src, dst, &ends);
    if (!is_new) return std::unexpected(std::move(is_new.error()));
    if (*is_new) {
        // Noted before returning, so that later ops of the same batch see this edge.
        preview.note_insert_edge(type, src, dst);
        out.push(WalRecord{wal::InsertEdge{type, src, dst}}, KnownIds{ends.src, ends.dst});
    }
    return {};
}

Status GraphDbImpl::OpCheck::operator()(const batch::InsertEdge& op) {
    return insert_edge(op.edge_type, op.src, op.dst);
}

Status GraphDbImpl::OpCheck::operator()(const batch::InsertEdgeUpsert& op) {
    for (const std::string* key : {&op.src, &op.dst}) {
        // An end that the preview does not show as live first gets a node with the placeholder
        // label and no properties. The edge check then runs as for a plain InsertEdge.
        if (preview.is_live(*key)) continue;
        if (auto st = insert_node(op.placeholder_label, *key, {}); !st) return st;
    }
    return insert_edge(op.edge_type, op.src, op.dst);
}

Status GraphDbImpl::DenseRewrite::operator()(wal::InsertEdge& r) {
    const SymbolId etype = announce(r.edge_type);
    // The preview's ids are used first. Otherwise resolve sees this rewrite's pending inserts and
    // renames and its deleted keys before the id map. An end that names no node is reported as
    // corruption.
    const auto src = known.src ? known.src : resolve(r.src_key);
    if (!src) {
        return std::unexpected(GraphError::corrupt("dense WAL rewrite missing src " + r.src_key));
    }
    const auto dst = known.dst ? known.dst : resolve(r.dst_key);
    if (!dst) {
        return std::unexpected(GraphError::corrupt("dense WAL rewrite missing dst " + r.dst_key));
    }
    // The key-form record is replaced by the dense one. announce has already queued the edge
    // type's Intern record ahead of it.
    out.push_back(WalRecord{wal::InsertEdgeId{etype, *src, *dst}});
    ++inserted.edges;
    return {};
}

Status GraphDbImpl::DenseRewrite::operator()(wal::InsertEdgeId& r) {
    ++inserted.edges;
    return keep(std::move(r));
}

Status GraphDbImpl::RecordApply::operator()(const wal::InsertEdge& r) const {
    // This is the key form: ends are looked up when the record is applied, so an unknown key fails
    // the apply, and the edge type is interned here.
    const auto src = db.idmap_.get(r.src_key);
    if (!src) return std::unexpected(write_kinds::unknown_key(r.src_key));
    const auto dst = db.idmap_.get(r.dst_key);
    if (!dst) return std::unexpected(write_kinds::unknown_key(r.dst_key));
    const SymbolId etype = db.interner_.intern(r.edge_type);
    return db.apply_insert_edge(etype, *src, *dst);
}

Status GraphDbImpl::RecordApply::operator()(const wal::InsertEdgeId& r) const {
    // An end that is no longer held makes this record a silent success.
    if (!db.holds_node(r.src) || !db.holds_node(r.dst)) return {};
    return db.apply_insert_edge(r.edge_type, r.src, r.dst);
}

Status GraphDbImpl::apply_insert_edge(SymbolId etype, NodeId src, NodeId dst) {
    // When base_ is set, an edge the topology already has is a no-op.
    if (base_ && topo_has_edge(etype, src, dst)) return {};
    const bool added = topology_.add_edge(etype, src, dst);
    // A change is captured only when add_edge really added the edge and the type is a symbol the
    // interner holds.
    if (ChangeWriter* w = capture(); w != nullptr && added && etype < interner_.size()) {
        w->edge(ChangeKind::EdgeInserted, interner_.names()[etype],
                idmap_.key_of(src).value_or(std::string_view()),
                idmap_.key_of(dst).value_or(std::string_view()));
    }
    notify_views(
        [&](const ViewContext& ctx) { views_.on_edge_changed(etype, src, dst, true, ctx); });
    // Rules are consulted only for a known type and only when at least one rule exists.
    if (etype >= interner_.size() || rules_.rules().empty()) return {};
    // A copy: the engine may intern while it runs and move the names.
    const std::string type_name = interner_.names()[etype];
    // The engine's pending length is recorded before it runs, so views_follow_engine handles only
    // what this edge change produced.
    const std::size_t mark = rules_.pending_len();
    with_rule_graph(
        [&](const RuleGraph& graph) { rules_.on_edge_changed(type_name, src, dst, graph); });
    views_follow_engine(mark);
    return {};
}

void GraphDbImpl::RecordStamp::operator()(const wal::InsertEdge& r) {
    // The key form stamps whichever nodes the keys name after the apply, through key(). The dense
    // form stamps its ids directly.
    key(r.src_key);
    key(r.dst_key);
}

void GraphDbImpl::RecordStamp::operator()(const wal::InsertEdgeId& r) {
    db.last_change_.set(r.src, n);
    db.last_change_.set(r.dst, n);
}

// ---------------------------------------------------------------------------------------
// DeleteEdge

Status GraphDbImpl::OpCheck::operator()(const batch::DeleteEdge& op) {
    // A false result means there is no such edge in the batch so far, so no record is appended.
    auto exists = preview.prepare_delete_edge(op.edge_type, op.src, op.dst);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (*exists) {
        preview.note_delete_edge(op.edge_type, op.src, op.dst);
        out.push(WalRecord{wal::DeleteEdge{op.edge_type, op.src, op.dst}});
    }
    return {};
}

// Kept by key: the apply looks the ends up.
Status GraphDbImpl::DenseRewrite::operator()(wal::DeleteEdge& r) { return keep(std::move(r)); }

Status GraphDbImpl::RecordApply::operator()(const wal::DeleteEdge& r) const {
    return db.apply_delete_edge(r.edge_type, r.src_key, r.dst_key);
}

Status GraphDbImpl::apply_delete_edge(std::string_view etype_name, std::string_view src_key,
                                  std::string_view dst_key) {
    const auto src = idmap_.get(src_key);
    const auto dst = idmap_.get(dst_key);
    const auto etype = interner_.get(etype_name);
    // An unknown key or type name makes the delete a successful no-op.
    if (!src || !dst || !etype) return {};
    if (base_ && !topo_has_edge(*etype, *src, *dst)) return {};
    // With base_ set, the line above has already proved the edge exists. Without it, the topology
    // is checked here, so a change is captured only for an edge that is present.
    if (ChangeWriter* w = capture(); w != nullptr && (base_ || topo_has_edge(*etype, *src, *dst))) {
        w->edge(ChangeKind::EdgeDeleted, etype_name, src_key, dst_key);
    }
    topology_.remove_edge(*etype, *src, *dst);
    // The edge's properties are dropped together with it, so inserting the same edge again starts
    // with none.
    edge_props_.remove_edge(*etype, *src, *dst);
    notify_views(
        [&](const ViewContext& ctx) { views_.on_edge_changed(*etype, *src, *dst, false, ctx); });
    const std::size_t mark = rules_.pending_len();
    with_rule_graph(
        [&](const RuleGraph& graph) { rules_.on_edge_changed(etype_name, *src, *dst, graph); });
    views_follow_engine(mark);
    return {};
}

void GraphDbImpl::RecordStamp::operator()(const wal::DeleteEdge& r) {
    key(r.src_key);
    key(r.dst_key);
}

// ---------------------------------------------------------------------------------------
// DerivedEdgeAdded, DerivedEdgeRetracted: what the rule engine derived after a commit,
// logged for readers of the log (log_derived_deltas); no op writes them, and a replay
// re-derives rather than applies them.

Status GraphDbImpl::DenseRewrite::operator()(wal::DerivedEdgeAdded& r) { return keep(std::move(r)); }
Status GraphDbImpl::DenseRewrite::operator()(wal::DerivedEdgeRetracted& r) {
    return keep(std::move(r));
}

// Both derived-edge records are ignored by apply and stamp, and no node's stamp changes for them.
Status GraphDbImpl::RecordApply::operator()(const wal::DerivedEdgeAdded&) const { return {}; }
Status GraphDbImpl::RecordApply::operator()(const wal::DerivedEdgeRetracted&) const { return {}; }

void GraphDbImpl::RecordStamp::operator()(const wal::DerivedEdgeAdded&) {}
void GraphDbImpl::RecordStamp::operator()(const wal::DerivedEdgeRetracted&) {}

}  // namespace tervane
