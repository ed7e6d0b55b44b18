// The node family: InsertNode (dense InsertNodeId), SetProp (dense SetPropId), RemoveProp,
// DeleteNode, RenameNode. One block per kind: its check, dense form, apply and stamp
// (write_kinds.h says how the passes run).
#include <utility>

#include "core-api/graph_db_impl.h"
#include "core-api/write_kinds.h"

namespace tervane {

// ---------------------------------------------------------------------------------------
// InsertNode, InsertNodeId

Status GraphDbImpl::OpCheck::insert_node(const std::string& label, const std::string& key,
                                     const NamedProps& props) {
    // The preview is checked before it is noted, so a second InsertNode of the same key later in
    // this write is judged against the node the first one added. key_is_new tells the dense
    // rewrite it may hand out a fresh id without resolving the key.
    if (auto st = preview.check_insert_node(key); !st) return st;
    preview.note_insert_node(key, props);
    out.push(WalRecord{wal::InsertNode{label, key, props}}, KnownIds{.key_is_new = true});
    return {};
}

Status GraphDbImpl::OpCheck::operator()(const batch::InsertNode& op) {
    return insert_node(op.label, op.key, op.props);
}

// Label and every field name go through announce, so each gets a symbol id before the dense record
// that carries it.
Status GraphDbImpl::DenseRewrite::operator()(wal::InsertNode& r) {
    const SymbolId label = announce(r.label);
    SymbolProps props;
    props.reserve(r.props.size());
    for (auto& [field, value] : r.props) props.emplace_back(announce(field), std::move(value));
    std::optional<NodeId> fresh;
    // A fresh id is taken only when the key is known to be new or cannot be resolved. A re-insert
    // of a key that resolves keeps its current id, so fresh stays empty and pending is left alone.
    if (known.key_is_new || !resolve(r.key)) {
        // The test refuses once next_id reaches kIdSpaceEnd - 1, so the highest id ever handed out
        // is kIdSpaceEnd - 2. For example, with next_id at kIdSpaceEnd - 2 the insert succeeds and
        // leaves next_id at kIdSpaceEnd - 1, and the next insert fails.
        if (next_id >= write_kinds::kIdSpaceEnd - 1) {
            return std::unexpected(write_kinds::id_space_exhausted());
        }
        fresh = static_cast<NodeId>(next_id++);
    }
    // Each InsertNode becomes one InsertNodeId and is counted in inserted.nodes whether or not it
    // took a fresh id.
    out.push_back(WalRecord{wal::InsertNodeId{label, std::move(r.key), std::move(props)}});
    ++inserted.nodes;
    // r.key has been moved into the record, so the key is read back from out.back(). pending maps
    // it to the fresh id. The DeleteNode and RenameNode rewrites below erase or re-point these
    // entries.
    if (fresh) pending.emplace(std::get<wal::InsertNodeId>(out.back().data).key, *fresh);
    return {};
}

// The record is already dense, so it is kept as is but still counted, so inserted.nodes matches
// the number of node inserts in the write.
Status GraphDbImpl::DenseRewrite::operator()(wal::InsertNodeId& r) {
    ++inserted.nodes;
    return keep(std::move(r));
}

Status GraphDbImpl::RecordApply::operator()(const wal::InsertNode& r) const {
    // Fields are set by name: only the label enters the symbol table, so the symbol ids that
    // later dense records carry stay where the writer put them.
    const SymbolId label = db.interner_.intern(r.label);
    // Each prop carries its name and no symbol id. The value pointer refers into r, which outlives
    // the call.
    std::vector<InsertedProp> props;
    props.reserve(r.props.size());
    for (const auto& [field, value] : r.props) props.push_back({std::nullopt, field, &value});
    return db.apply_insert_node(r.key, label, props);
}

// The dense form carries symbol ids and no names. apply_insert_node checks each id against the
// interner before field_name reads it.
Status GraphDbImpl::RecordApply::operator()(const wal::InsertNodeId& r) const {
    std::vector<InsertedProp> props;
    props.reserve(r.props.size());
    for (const auto& [field, value] : r.props) props.push_back({field, {}, &value});
    return db.apply_insert_node(r.key, r.label, props);
}

// The result views the interner's storage when the prop has an id, so it is only good until the
// interner next grows.
std::string_view GraphDbImpl::field_name(const InsertedProp& prop) const {
    return prop.field ? std::string_view(interner_.names()[*prop.field]) : prop.name;
}

// The key is added to the id map first, and a duplicate or failing key returns before anything
// else changes. After that the columns, change feed, views, rule engine and full-text index are
// updated in that order.
Status GraphDbImpl::apply_insert_node(std::string_view key, SymbolId label,
                                  std::span<const InsertedProp> props) {
    auto inserted = idmap_.try_insert(key);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    const NodeId id = *inserted;
    // inserted_ids_ keeps one id per applied node insert, in order. RecordStamp::inserted consumes
    // it by position.
    inserted_ids_.push_back(id);
    set_label(id, label);
    if (label >= interner_.size()) {
        return std::unexpected(GraphError::corrupt("wal InsertNodeId unknown label intern " +
                                                   std::to_string(label)));
    }
    for (const InsertedProp& prop : props) {
        if (prop.field && *prop.field >= interner_.size()) {
            return std::unexpected(GraphError::corrupt("wal InsertNodeId unknown field intern " +
                                                       std::to_string(*prop.field)));
        }
        columns_.set(id, field_name(prop), *prop.value);
    }
    // The feed gets a head with the prop count, then exactly that many node_prop entries.
    if (ChangeWriter* w = capture()) {
        w->node_head(ChangeKind::NodeInserted, key, interner_.names()[label], props.size());
        for (const InsertedProp& prop : props) w->node_prop(field_name(prop), *prop.value);
    }
    notify_views([&](const ViewContext& ctx) { views_.init_node_views(id, ctx); });
    // mark is the engine's pending length before this change, so views_follow_engine handles only
    // what on_node_changed adds.
    const std::size_t mark = rules_.pending_len();
    with_rule_graph([&](const RuleGraph& graph) {
        rules_.on_node_changed(id, NodeChange{node_change::WholeNode{}}, graph);
    });
    views_follow_engine(mark);

    // Names are read again: the engine may have interned and moved them.
    const std::string& label_name = interner_.names()[label];
    // Only labels with a full-text registration are visited, and within them only the enabled
    // fields.
    if (fulltext_.has_label(label_name)) {
        for (const InsertedProp& prop : props) {
            const std::string_view field = field_name(prop);
            if (!fulltext_.is_enabled(label_name, field)) continue;
            // A live key re-inserted replaces the field's tokens rather than adding to them.
            fulltext_.remove_node_field(id, field);
            fulltext_.add_tokens(id, field, *prop.value);
        }
    }
    return {};
}

// Stamps the node that matches this insert by position in inserted_ids_. For example, if a write
// inserts "a" and later renames it to "b", the id's key is now "b" and not "a", so the stamp falls
// back to a lookup by key. The cursor still advances, which keeps later inserts aligned.
void GraphDbImpl::RecordStamp::inserted(std::string_view key) {
    // The apply noted the id of each node insert in order; it still names the node unless a
    // later member of the batch deleted or renamed it.
    if (next_inserted < db.inserted_ids_.size()) {
        const NodeId id = db.inserted_ids_[next_inserted++];
        if (db.idmap_.key_of(id) == key) {
            db.last_change_.set(id, n);
            return;
        }
    }
    this->key(key);
}

void GraphDbImpl::RecordStamp::operator()(const wal::InsertNode& r) { inserted(r.key); }
void GraphDbImpl::RecordStamp::operator()(const wal::InsertNodeId& r) { inserted(r.key); }

// ---------------------------------------------------------------------------------------
// SetProp, SetPropId

Status GraphDbImpl::OpCheck::operator()(const batch::SetProp& op) {
    // The field must be writable and the key live in the preview. Noting the value lets a later
    // RemoveProp in the same write see it through prop_value.
    if (auto st = db.check_writable_prop(op.field); !st) return st;
    if (auto st = preview.check_live_key(op.key); !st) return st;
    preview.note_set_prop(op.key, op.field, op.value);
    out.push(WalRecord{wal::SetProp{op.key, op.field, op.value}});
    return {};
}

// The key must resolve, either to a node already stored or to one inserted earlier in the write.
// Otherwise the log is treated as corrupt.
Status GraphDbImpl::DenseRewrite::operator()(wal::SetProp& r) {
    const auto id = resolve(r.key);
    if (!id) return std::unexpected(GraphError::corrupt("dense WAL rewrite missing key " + r.key));
    const SymbolId field = announce(r.field);
    out.push_back(WalRecord{wal::SetPropId{*id, field, std::move(r.value)}});
    return {};
}

Status GraphDbImpl::DenseRewrite::operator()(wal::SetPropId& r) { return keep(std::move(r)); }

// The key form reports an unknown key as an error.
Status GraphDbImpl::RecordApply::operator()(const wal::SetProp& r) const {
    const auto id = db.idmap_.get(r.key);
    if (!id) return std::unexpected(write_kinds::unknown_key(r.key));
    return db.apply_set_prop(*id, r.field, r.value);
}

Status GraphDbImpl::RecordApply::operator()(const wal::SetPropId& r) const {
    // The dense form instead skips a node id that is no longer held, with success and no change.
    if (!db.holds_node(r.node)) return {};
    if (r.field >= db.interner_.size()) {
        return std::unexpected(GraphError::corrupt("wal SetPropId unknown field intern " +
                                                   std::to_string(r.field)));
    }
    // A copy: the engine may intern while it runs and move the names.
    const std::string field = db.interner_.names()[r.field];
    return db.apply_set_prop(r.node, field, r.value);
}

// The old value is read only if rules exist or a change feed is being captured, since only those
// two use it. The feed records it before the column is overwritten.
Status GraphDbImpl::apply_set_prop(NodeId id, std::string_view field, const Value& value) {
    // The previous value matters to the rule engine and the change feed.
    const bool has_rules = !rules_.rules().empty();
    ChangeWriter* const w = capture();
    std::optional<Value> old;
    if (has_rules || w != nullptr) {
        if (auto current = layered_props().get(id, field)) old = std::move(*current).into_value();
    }
    if (w != nullptr) {
        // A node whose key or label cannot be found is reported with empty text rather than
        // skipped.
        w->prop(idmap_.key_of(id).value_or(std::string_view()),
                label_text(id).value_or(std::string_view()), field, old ? &*old : nullptr,
                &value);
    }
    // The new value is in the columns before the engine runs, so derivations see it. The engine
    // gets the old value in its Property change.
    columns_.set(id, field, value);
    if (has_rules) {
        const std::size_t mark = rules_.pending_len();
        with_rule_graph([&](const RuleGraph& graph) {
            rules_.on_node_changed(
                id, NodeChange{node_change::Property{std::string(field), std::move(old)}}, graph);
        });
        views_follow_engine(mark);
    }
    notify_views([&](const ViewContext& ctx) { views_.on_prop_changed(id, field, ctx); });
    // Re-tokenizing removes the field's old tokens first, so a value that changes from "red car"
    // to "car" leaves no "red" token.
    if (fulltext_.field_indexed(field)) {
        if (const auto label = label_text(id); label && fulltext_.is_enabled(*label, field)) {
            fulltext_.remove_node_field(id, field);
            fulltext_.add_tokens(id, field, value);
        }
    }
    return {};
}

void GraphDbImpl::RecordStamp::operator()(const wal::SetProp& r) { key(r.key); }
// The dense form stamps the node id directly, with no key lookup.
void GraphDbImpl::RecordStamp::operator()(const wal::SetPropId& r) { db.last_change_.set(r.node, n); }

// ---------------------------------------------------------------------------------------
// RemoveProp

Status GraphDbImpl::OpCheck::operator()(const batch::RemoveProp& op) {
    if (auto st = db.check_writable_prop(op.field); !st) return st;
    if (auto st = preview.check_live_key(op.key); !st) return st;
    // Removing a property the preview does not hold writes no record at all, so the log never
    // carries a no-op RemoveProp.
    if (!preview.prop_value(op.key, op.field)) return {};
    preview.note_remove_prop(op.key, op.field);
    out.push(WalRecord{wal::RemoveProp{op.key, op.field}});
    return {};
}

// Kept by key: the apply looks the key up.
Status GraphDbImpl::DenseRewrite::operator()(wal::RemoveProp& r) { return keep(std::move(r)); }

Status GraphDbImpl::RecordApply::operator()(const wal::RemoveProp& r) const {
    return db.apply_remove_prop(r.key, r.field);
}

// An unknown key is a no-op, which lets a replay run past a node deleted earlier.
Status GraphDbImpl::apply_remove_prop(std::string_view key, std::string_view field) {
    const auto id = idmap_.get(key);
    if (!id) return {};
    // The previous value matters to the rule engine and the change feed.
    const bool has_rules = !rules_.rules().empty();
    ChangeWriter* const w = capture();
    std::optional<Value> old;
    if (has_rules || w != nullptr) {
        if (auto current = layered_props().get(*id, field)) old = std::move(*current).into_value();
    }
    // The feed gets an entry only if the property had a value, with a null new value.
    if (w != nullptr && old) {
        w->prop(key, label_text(*id).value_or(std::string_view()), field, &*old, nullptr);
    }
    (void)columns_.remove(*id, field);
    // If the layered view still shows a value after removal, it comes from the base, so a
    // tombstone is recorded to hide it.
    if (layered_props().get(*id, field)) columns_.record_prop_tombstone(*id, field);
    if (has_rules) {
        const std::size_t mark = rules_.pending_len();
        with_rule_graph([&](const RuleGraph& graph) {
            rules_.on_node_changed(
                *id, NodeChange{node_change::Property{std::string(field), std::move(old)}}, graph);
        });
        views_follow_engine(mark);
    }
    notify_views([&](const ViewContext& ctx) { views_.on_prop_changed(*id, field, ctx); });
    // The field's tokens are dropped whenever the field is indexed for any label; no label check
    // is made here.
    if (fulltext_.field_indexed(field)) fulltext_.remove_node_field(*id, field);
    return {};
}

void GraphDbImpl::RecordStamp::operator()(const wal::RemoveProp& r) { key(r.key); }

// ---------------------------------------------------------------------------------------
// DeleteNode

Status GraphDbImpl::OpCheck::operator()(const batch::DeleteNode& op) {
    if (auto st = preview.check_live_key(op.key); !st) return st;
    preview.note_delete_node(op.key);
    out.push(WalRecord{wal::DeleteNode{op.key}});
    return {};
}

// The record is moved into out first, so the key is read from the stored copy. The key leaves
// pending and enters gone.
Status GraphDbImpl::DenseRewrite::operator()(wal::DeleteNode& r) {
    out.emplace_back(std::move(r));
    const auto& kept = std::get<wal::DeleteNode>(out.back().data);
    pending.erase(kept.key);
    gone.insert(kept.key);
    return {};
}

Status GraphDbImpl::RecordApply::operator()(const wal::DeleteNode& r) const {
    return db.apply_delete_node(r.key);
}

// An unknown key is a no-op. The rule engine is told of the removal while the node, its edges and
// its properties are still in place.
Status GraphDbImpl::apply_delete_node(std::string_view key) {
    const auto found = idmap_.get(key);
    if (!found) return {};
    const NodeId id = *found;
    const std::size_t mark = rules_.pending_len();
    with_rule_graph([&](const RuleGraph& graph) { rules_.on_node_removed(id, graph); });
    views_follow_engine(mark);

    // Every edge of the node, in the base as well as the overlay: removing a base edge
    // records its tombstone, so no edge of a deleted node survives anywhere. A self-loop
    // shows in both directions and is removed once.
    struct Incident {
        SymbolId etype;
        NodeId src;
        NodeId dst;
    };
    // Edges are gathered inside the scope of the topology view and removed only after it ends, so
    // the view is never read while its edges are being removed.
    std::vector<Incident> incident;
    {
        const TopologyView topo = layered_topology();
        for (const SymbolId etype : topo.etypes()) {
            const NeighborList out = topo.neighbors(etype, Direction::Out, id);
            for (const NodeId m : out.ids()) incident.push_back({etype, id, m});
            const NeighborList in = topo.neighbors(etype, Direction::In, id);
            for (const NodeId m : in.ids()) {
                // For a self-loop a→a, the out list and the in list both hold a. Skipping m == id
                // in the in list removes that edge once.
                if (m != id) incident.push_back({etype, m, id});
            }
        }
    }
    ChangeWriter* const w = capture();
    for (const Incident& e : incident) {
        // The feed entry is written only for an edge type the interner knows. The edge itself is
        // removed either way.
        if (w != nullptr && e.etype < interner_.size()) {
            w->edge(ChangeKind::EdgeDeleted, interner_.names()[e.etype],
                    idmap_.key_of(e.src).value_or(std::string_view()),
                    idmap_.key_of(e.dst).value_or(std::string_view()));
        }
        topology_.remove_edge(e.etype, e.src, e.dst);
        edge_props_.remove_edge(e.etype, e.src, e.dst);
        notify_views([&](const ViewContext& ctx) {
            views_.on_edge_changed(e.etype, e.src, e.dst, false, ctx);
        });
    }
    // The properties are read before remove_all so the feed can carry them.
    if (w != nullptr) {
        // The node's last properties, for a consumer that keeps no copy of its own.
        const ColumnsView props = layered_props();
        ChangeProps last;
        for (std::string& field : props.field_names()) {
            if (auto value = props.get(id, field)) {
                last.emplace_back(std::move(field), std::move(*value).into_value());
            }
        }
        w->node(ChangeKind::NodeDeleted, key, label_text(id).value_or(std::string_view()), last);
    }
    // The columns, tokens and key go first. The label slot is then reset to kNoLabel rather than
    // erased, so node ids keep their positions in labels_.
    columns_.remove_all(id);
    fulltext_.remove_node(id);
    (void)idmap_.remove(key);
    if (id < labels_.size()) labels_[id] = kNoLabel;
    return {};
}

// The node is gone: nothing left to stamp.
void GraphDbImpl::RecordStamp::operator()(const wal::DeleteNode&) {}

// ---------------------------------------------------------------------------------------
// RenameNode

Status GraphDbImpl::OpCheck::operator()(const batch::RenameNode& op) {
    // The preview checks both keys, and noting the rename lets later ops in the write use new_key.
    if (auto st = preview.check_rename_node(op.old_key, op.new_key); !st) return st;
    preview.note_rename_node(op.old_key, op.new_key);
    out.push(WalRecord{wal::RenameNode{op.old_key, op.new_key}});
    return {};
}

// The old key must resolve. Its id moves to new_key in pending, replacing any entry already there,
// and old_key is marked gone.
Status GraphDbImpl::DenseRewrite::operator()(wal::RenameNode& r) {
    const auto id = resolve(r.old_key);
    if (!id) {
        return std::unexpected(GraphError::corrupt("dense WAL rewrite: RenameNode old key " +
                                                   r.old_key + " not found"));
    }
    out.emplace_back(std::move(r));
    const auto& kept = std::get<wal::RenameNode>(out.back().data);
    pending.erase(kept.old_key);
    gone.insert(kept.old_key);
    pending.insert_or_assign(kept.new_key, *id);
    return {};
}

Status GraphDbImpl::RecordApply::operator()(const wal::RenameNode& r) const {
    return db.apply_rename_node(r.old_key, r.new_key);
}

// A missing old key is a no-op. A rename the id map refuses, such as one onto a taken key, is
// reported as corrupt, with the id map's own error appended.
Status GraphDbImpl::apply_rename_node(std::string_view old_key, std::string_view new_key) {
    if (!idmap_.get(old_key)) return {};
    auto renamed = idmap_.rename(old_key, new_key);
    if (!renamed) {
        return std::unexpected(GraphError::corrupt("wal replay RenameNode " +
                                                   std::string(old_key) + "\u2192" +
                                                   std::string(new_key) + ": " +
                                                   renamed.error().to_string()));
    }
    if (ChangeWriter* w = capture()) {
        // The label is read through the id that the rename returns, which is still the same node.
        w->renamed(old_key, new_key, label_text(*renamed).value_or(std::string_view()));
    }
    // Key-match rules compare a field with the destination's key: re-derive around the node.
    const std::size_t mark = rules_.pending_len();
    with_rule_graph(
        [&](const RuleGraph& graph) { rules_.on_node_renamed(*renamed, old_key, graph); });
    views_follow_engine(mark);
    return {};
}

// The stamp goes to the node under its new key, since the old key no longer names it.
void GraphDbImpl::RecordStamp::operator()(const wal::RenameNode& r) { key(r.new_key); }

}  // namespace tervane
