// GraphDbImpl::apply: the one place where a log record changes the stores. The same code runs in
// a live commit (after the frame is durable, with the engine recording its derived-edge
// changes) and during replay at open (recording off). Order of hooks: stores first, then the
// view store hears of direct edge changes, then the rule engine, then the views follow the
// engine's derived edges, then property views and the full-text index.
#include <algorithm>
#include <utility>

#include "core-api/graph_db_impl.h"
#include "core-rules/rule_codec.h"
#include "core-rules/views/view_codec.h"
#include "core-storage/text_format.h"

namespace tervane {

namespace {

GraphError unknown_key(std::string_view key) {
    return GraphError::corrupt("wal replay references unknown key " + std::string(key));
}

// The message a decoder's error carries, without the error kind's display prefix.
std::string error_message(const GraphError& error) {
    if (const auto* c = std::get_if<err::Corrupt>(&error.data)) return c->detail;
    return error.to_string();
}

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
    return std::visit(
        [&](const auto& r) -> Status {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, wal::InsertNode>) {
                // Fields are set by name: only the label enters the symbol table, so the
                // symbol ids that later dense records carry stay where the writer put them.
                const SymbolId label = interner_.intern(r.label);
                std::vector<InsertedProp> props;
                props.reserve(r.props.size());
                for (const auto& [field, value] : r.props) {
                    props.push_back({std::nullopt, field, &value});
                }
                return apply_insert_node(r.key, label, props);
            } else if constexpr (std::is_same_v<R, wal::InsertNodeId>) {
                std::vector<InsertedProp> props;
                props.reserve(r.props.size());
                for (const auto& [field, value] : r.props) props.push_back({field, {}, &value});
                return apply_insert_node(r.key, r.label, props);
            } else if constexpr (std::is_same_v<R, wal::SetProp>) {
                const auto id = idmap_.get(r.key);
                if (!id) return std::unexpected(unknown_key(r.key));
                return apply_set_prop(*id, r.field, r.value);
            } else if constexpr (std::is_same_v<R, wal::SetPropId>) {
                if (!holds_node(r.node)) return {};
                if (r.field >= interner_.size()) {
                    return std::unexpected(GraphError::corrupt(
                        "wal SetPropId unknown field intern " + std::to_string(r.field)));
                }
                // A copy: the engine may intern while it runs and move the names.
                const std::string field = interner_.names()[r.field];
                return apply_set_prop(r.node, field, r.value);
            } else if constexpr (std::is_same_v<R, wal::RemoveProp>) {
                return apply_remove_prop(r.key, r.field);
            } else if constexpr (std::is_same_v<R, wal::InsertEdge>) {
                const auto src = idmap_.get(r.src_key);
                if (!src) return std::unexpected(unknown_key(r.src_key));
                const auto dst = idmap_.get(r.dst_key);
                if (!dst) return std::unexpected(unknown_key(r.dst_key));
                const SymbolId etype = interner_.intern(r.edge_type);
                return apply_insert_edge(etype, *src, *dst);
            } else if constexpr (std::is_same_v<R, wal::InsertEdgeId>) {
                if (!holds_node(r.src) || !holds_node(r.dst)) return {};
                return apply_insert_edge(r.edge_type, r.src, r.dst);
            } else if constexpr (std::is_same_v<R, wal::DeleteEdge>) {
                return apply_delete_edge(r.edge_type, r.src_key, r.dst_key);
            } else if constexpr (std::is_same_v<R, wal::DeleteNode>) {
                return apply_delete_node(r.key);
            } else if constexpr (std::is_same_v<R, wal::RenameNode>) {
                return apply_rename_node(r.old_key, r.new_key);
            } else if constexpr (std::is_same_v<R, wal::CreateRule>) {
                return apply_create_rule(r.def_bytes);
            } else if constexpr (std::is_same_v<R, wal::DeleteRule> ||
                                 std::is_same_v<R, wal::RebuildRule>) {
                if (!rules_.rules().contains(r.name)) return {};
                if (ChangeWriter* w = capture()) {
                    w->named(std::is_same_v<R, wal::DeleteRule> ? ChangeKind::RuleDeleted
                                                                : ChangeKind::RuleRebuilt,
                             r.name);
                }
                const std::size_t mark = rules_.pending_len();
                const Status st = with_rule_graph([&](const RuleGraph& graph) {
                    if constexpr (std::is_same_v<R, wal::DeleteRule>) {
                        return rules_.delete_rule(r.name, graph);
                    } else {
                        return rules_.rebuild(r.name, graph);
                    }
                });
                views_follow_engine(mark);
                if (!st) return std::unexpected(GraphError::rule_not_found(r.name));
                return {};
            } else if constexpr (std::is_same_v<R, wal::CreateView>) {
                return apply_create_view(r.def_bytes);
            } else if constexpr (std::is_same_v<R, wal::DeleteView>) {
                if (!views_.has_view(r.name)) return {};
                if (ChangeWriter* w = capture()) w->named(ChangeKind::ViewDeleted, r.name);
                auto st = with_view_context(
                    [&](const ViewContext& ctx) { return views_.delete_view(r.name, ctx); });
                if (!st) return std::unexpected(GraphError::rule_not_found(r.name));
                return {};
            } else if constexpr (std::is_same_v<R, wal::EnableFulltext>) {
                return apply_enable_fulltext(r.label, r.field);
            } else if constexpr (std::is_same_v<R, wal::DisableFulltext>) {
                return apply_disable_fulltext(r.label, r.field);
            } else if constexpr (std::is_same_v<R, wal::Intern>) {
                return apply_intern(r.id, r.name);
            } else if constexpr (std::is_same_v<R, wal::Batch>) {
                for (const WalRecord& member : r.records) {
                    if (auto st = apply(member); !st) return st;
                }
                return {};
            } else {
                static_assert(std::is_same_v<R, wal::DerivedEdgeAdded> ||
                              std::is_same_v<R, wal::DerivedEdgeRetracted>);
                return {};
            }
        },
        record.data);
}

std::string_view GraphDbImpl::field_name(const InsertedProp& prop) const {
    return prop.field ? std::string_view(interner_.names()[*prop.field]) : prop.name;
}

Status GraphDbImpl::apply_insert_node(std::string_view key, SymbolId label,
                                  std::span<const InsertedProp> props) {
    auto inserted = idmap_.try_insert(key);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    const NodeId id = *inserted;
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
    if (ChangeWriter* w = capture()) {
        w->node_head(ChangeKind::NodeInserted, key, interner_.names()[label], props.size());
        for (const InsertedProp& prop : props) w->node_prop(field_name(prop), *prop.value);
    }
    notify_views([&](const ViewContext& ctx) { views_.init_node_views(id, ctx); });
    const std::size_t mark = rules_.pending_len();
    with_rule_graph([&](const RuleGraph& graph) {
        rules_.on_node_changed(id, NodeChange{node_change::WholeNode{}}, graph);
    });
    views_follow_engine(mark);

    // Names are read again: the engine may have interned and moved them.
    const std::string& label_name = interner_.names()[label];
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

Status GraphDbImpl::apply_set_prop(NodeId id, std::string_view field, const Value& value) {
    // The previous value matters to the rule engine and the change feed.
    const bool has_rules = !rules_.rules().empty();
    ChangeWriter* const w = capture();
    std::optional<Value> old;
    if (has_rules || w != nullptr) {
        if (auto current = layered_props().get(id, field)) old = std::move(*current).into_value();
    }
    if (w != nullptr) {
        w->prop(idmap_.key_of(id).value_or(std::string_view()),
                label_text(id).value_or(std::string_view()), field, old ? &*old : nullptr,
                &value);
    }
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
    if (fulltext_.field_indexed(field)) {
        if (const auto label = label_text(id); label && fulltext_.is_enabled(*label, field)) {
            fulltext_.remove_node_field(id, field);
            fulltext_.add_tokens(id, field, value);
        }
    }
    return {};
}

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
    if (w != nullptr && old) {
        w->prop(key, label_text(*id).value_or(std::string_view()), field, &*old, nullptr);
    }
    (void)columns_.remove(*id, field);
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
    if (fulltext_.field_indexed(field)) fulltext_.remove_node_field(*id, field);
    return {};
}

Status GraphDbImpl::apply_insert_edge(SymbolId etype, NodeId src, NodeId dst) {
    if (base_ && topo_has_edge(etype, src, dst)) return {};
    const bool added = topology_.add_edge(etype, src, dst);
    if (ChangeWriter* w = capture(); w != nullptr && added && etype < interner_.size()) {
        w->edge(ChangeKind::EdgeInserted, interner_.names()[etype],
                idmap_.key_of(src).value_or(std::string_view()),
                idmap_.key_of(dst).value_or(std::string_view()));
    }
    notify_views(
        [&](const ViewContext& ctx) { views_.on_edge_changed(etype, src, dst, true, ctx); });
    if (etype >= interner_.size() || rules_.rules().empty()) return {};
    // A copy: the engine may intern while it runs and move the names.
    const std::string type_name = interner_.names()[etype];
    const std::size_t mark = rules_.pending_len();
    with_rule_graph(
        [&](const RuleGraph& graph) { rules_.on_edge_changed(type_name, src, dst, graph); });
    views_follow_engine(mark);
    return {};
}

Status GraphDbImpl::apply_delete_edge(std::string_view etype_name, std::string_view src_key,
                                  std::string_view dst_key) {
    const auto src = idmap_.get(src_key);
    const auto dst = idmap_.get(dst_key);
    const auto etype = interner_.get(etype_name);
    if (!src || !dst || !etype) return {};
    if (base_ && !topo_has_edge(*etype, *src, *dst)) return {};
    if (ChangeWriter* w = capture(); w != nullptr && (base_ || topo_has_edge(*etype, *src, *dst))) {
        w->edge(ChangeKind::EdgeDeleted, etype_name, src_key, dst_key);
    }
    topology_.remove_edge(*etype, *src, *dst);
    edge_props_.remove_edge(*etype, *src, *dst);
    notify_views(
        [&](const ViewContext& ctx) { views_.on_edge_changed(*etype, *src, *dst, false, ctx); });
    const std::size_t mark = rules_.pending_len();
    with_rule_graph(
        [&](const RuleGraph& graph) { rules_.on_edge_changed(etype_name, *src, *dst, graph); });
    views_follow_engine(mark);
    return {};
}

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
    std::vector<Incident> incident;
    {
        const TopologyView topo = layered_topology();
        for (const SymbolId etype : topo.etypes()) {
            const NeighborList out = topo.neighbors(etype, Direction::Out, id);
            for (const NodeId m : out.ids()) incident.push_back({etype, id, m});
            const NeighborList in = topo.neighbors(etype, Direction::In, id);
            for (const NodeId m : in.ids()) {
                if (m != id) incident.push_back({etype, m, id});
            }
        }
    }
    ChangeWriter* const w = capture();
    for (const Incident& e : incident) {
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
    columns_.remove_all(id);
    fulltext_.remove_node(id);
    (void)idmap_.remove(key);
    if (id < labels_.size()) labels_[id] = kNoLabel;
    return {};
}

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
        w->renamed(old_key, new_key, label_text(*renamed).value_or(std::string_view()));
    }
    // Key-match rules compare a field with the destination's key: re-derive around the node.
    const std::size_t mark = rules_.pending_len();
    with_rule_graph(
        [&](const RuleGraph& graph) { rules_.on_node_renamed(*renamed, old_key, graph); });
    views_follow_engine(mark);
    return {};
}

Status GraphDbImpl::apply_create_rule(ByteSpan def_bytes) {
    auto def = decode_rule_def(def_bytes);
    if (!def) {
        return std::unexpected(GraphError::corrupt("CreateRule def_bytes deserialize failed: " +
                                                   error_message(def.error())));
    }
    if (rules_.rules().contains(def->name)) return {};
    if (ChangeWriter* w = capture()) w->named(ChangeKind::RuleCreated, def->name);
    const std::size_t mark = rules_.pending_len();
    const Status st = with_rule_graph(
        [&](const RuleGraph& graph) { return rules_.create_rule(std::move(*def), graph); });
    views_follow_engine(mark);
    return st;
}

Status GraphDbImpl::apply_create_view(ByteSpan def_bytes) {
    auto def = decode_view_def(def_bytes);
    if (!def) {
        return std::unexpected(
            GraphError::corrupt("CreateView def_bytes deserialize failed: " + def.error()));
    }
    if (views_.has_view(def->name)) return {};
    if (ChangeWriter* w = capture()) w->named(ChangeKind::ViewCreated, def->name);
    auto st = with_view_context(
        [&](const ViewContext& ctx) { return views_.create_view(std::move(*def), ctx); });
    if (!st) return std::unexpected(GraphError::rule_invalid(st.error()));
    return {};
}

Status GraphDbImpl::apply_enable_fulltext(std::string_view label, std::string_view field) {
    if (fulltext_.is_enabled(label, field)) return {};
    if (ChangeWriter* w = capture()) w->fulltext(true, label, field);
    fulltext_.enable(label, field);
    const auto symbol = interner_.get(label);
    if (!symbol) return {};
    const ColumnsView props = layered_props();
    const std::size_t end = std::min(idmap_.slot_count(), labels_.size());
    for (std::size_t id = 0; id < end; ++id) {
        if (labels_[id] != *symbol) continue;
        if (auto value = props.get(static_cast<NodeId>(id), field)) {
            fulltext_.add_tokens(static_cast<NodeId>(id), field, value->get());
        }
    }
    return {};
}

Status GraphDbImpl::apply_disable_fulltext(std::string_view label, std::string_view field) {
    if (!fulltext_.is_enabled(label, field)) return {};
    if (ChangeWriter* w = capture()) w->fulltext(false, label, field);
    if (fulltext_.field_indexed_by_other(label, field)) {
        if (const auto symbol = interner_.get(label)) {
            for (std::size_t id = 0; id < labels_.size(); ++id) {
                if (labels_[id] == *symbol) {
                    fulltext_.remove_node_field(static_cast<NodeId>(id), field);
                }
            }
        }
    }
    fulltext_.disable(label, field);
    return {};
}

Status GraphDbImpl::apply_intern(SymbolId id, std::string_view text) {
    if (const auto existing = interner_.get(text)) {
        if (*existing == id) return {};
        return std::unexpected(GraphError::corrupt(
            "wal intern mismatch for " + tervane::quoted(text) + ": have " + std::to_string(*existing) +
            ", record " + std::to_string(id)));
    }
    const SymbolId assigned = interner_.intern(text);
    if (assigned != id) {
        return std::unexpected(GraphError::corrupt("wal intern assigned " +
                                                   std::to_string(assigned) + " for " +
                                                   tervane::quoted(text) + ", record wanted " +
                                                   std::to_string(id)));
    }
    return {};
}

}  // namespace tervane
