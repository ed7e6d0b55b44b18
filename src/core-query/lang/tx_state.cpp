/*
 * Keeps a write statement's changes beside an unchanged GraphView and answers reads as if they
 * were already applied. Stored nodes have ids below bound_, the view's id bound. Created nodes get
 * bound_ plus their index in pending_, so is_pending and node - bound_ find their record. Changes
 * to stored nodes live in side maps and sets, with order vectors recording when each was first
 * touched. Reads check pending state first and fall back to the view. changes() checks deletions
 * made without DETACH and then assembles a TxChanges for the caller to commit.
 */
#include "core-query/lang/tx_state.h"

#include <algorithm>

#include "core-query/eval_env.h"

namespace tervane::lang {

namespace {

GraphError error(std::string text) { return GraphError::query(std::move(text)); }

// Prefix of generated keys: no key written by a user in Cypher needs it.
constexpr std::string_view kGeneratedPrefix = "_:";

}  // namespace

// Recurses so that a graph element, or a null inside a list or map, is rejected at any depth. The
// error names the given field, not the nested position. A null at top level passes through the
// default branch, and set_prop treats such a value as a removal.
Status check_storable(const Val& value, std::string_view field) {
    switch (value.kind()) {
        case ValKind::Node:
        case ValKind::Rel:
        case ValKind::Path:
            return std::unexpected(error("property `" + std::string(field) +
                                         "` cannot hold a " + kind_name(value.kind())));
        case ValKind::List:
            for (const Val& item : value.as_list()) {
                if (item.is_null()) {
                    return std::unexpected(error("property `" + std::string(field) +
                                                 "` cannot hold a list with null in it"));
                }
                if (auto st = check_storable(item, field); !st) return st;
            }
            return {};
        case ValKind::Map:
            for (const auto& [key, item] : value.as_map()) {
                if (item.is_null()) {
                    return std::unexpected(error("property `" + std::string(field) +
                                                 "` cannot hold a map with null in it"));
                }
                if (auto st = check_storable(item, field); !st) return st;
            }
            return {};
        default:
            return {};
    }
}

// bound_ is fixed once, so pending ids stay apart from stored ids only while the view keeps its id
// bound.
TxState::TxState(const query::GraphView& view, FieldFilter protected_field)
    : view_(view),
      protected_field_(std::move(protected_field)),
      bound_(static_cast<NodeId>(view.id_bound())) {}

// ---- reads ------------------------------------------------------------------------------

bool TxState::node_live(NodeId node) const {
    // A pending node is live until it is deleted here. A stored id is live only if the view gives
    // it a label other than kNoLabel and it is absent from deleted_.
    if (is_pending(node)) return !pending_[node - bound_].deleted;
    return view_.label_of(node) != kNoLabel && !deleted_.contains(node);
}

// Pending keys are checked first; delete_node erases a pending node's key, so such a node is not
// found. A stored key is hidden once its node is deleted here, which lets create_node take that
// key again.
std::optional<NodeId> TxState::find_key(std::string_view key) const {
    if (auto it = pending_keys_.find(absl::string_view(key.data(), key.size()));
        it != pending_keys_.end()) {
        return it->second;
    }
    auto stored = view_.idmap.get(key);
    if (stored && !deleted_.contains(*stored)) return stored;
    return std::nullopt;
}

// Gives an empty string when the view has no key for the id.
std::string TxState::key_of(NodeId node) const {
    if (is_pending(node)) return pending_[node - bound_].key;
    const auto key = view_.idmap.key_of(node);
    return key ? std::string(*key) : std::string();
}

std::optional<std::string_view> TxState::label_of(NodeId node) const {
    if (is_pending(node)) return pending_[node - bound_].label;
    return view_.symbol_name(view_.label_of(node));
}

// Ids below the interner's size are stored symbols. Higher ids index new_types_ in the order
// etype() added them: with 10 stored symbols, id 12 is new_types_[2].
std::optional<std::string_view> TxState::type_name(SymbolId etype) const {
    if (etype < view_.interner.size()) return view_.symbol_name(etype);
    const std::size_t idx = etype - view_.interner.size();
    if (idx < new_types_.size()) return new_types_[idx];
    return std::nullopt;
}

// Lookup order is the pending record, then this statement's edits, then the store. A null edit
// reads as null. After clear_props, unprotected fields that were not set again read as null, while
// protected fields fall through to the stored value.
Val TxState::node_prop(NodeId node, std::string_view field) const {
    if (is_pending(node)) {
        const ValMap& props = pending_[node - bound_].props;
        const auto it = props.find(field);
        return it != props.end() ? it->second : Val();
    }
    if (const auto edits = edits_.find(node); edits != edits_.end()) {
        if (const auto it = edits->second.fields.find(field); it != edits->second.fields.end()) {
            return it->second;
        }
        if (edits->second.cleared && !protected_field_(field)) return Val();
    }
    auto value = view_.node_prop(node, field);
    return value ? from_value(std::move(*value)) : Val();
}

// Starts from the store's columns, skipping unprotected fields when the node was cleared. It then
// overlays the edits: a null edit erases the field, and any other value replaces it.
ValMap TxState::node_props(NodeId node) const {
    if (is_pending(node)) return pending_[node - bound_].props;
    const auto edits = edits_.find(node);
    const bool cleared = edits != edits_.end() && edits->second.cleared;
    ValMap out;
    for (const std::string& field : view_.columns.field_names()) {
        if (cleared && !protected_field_(field)) continue;
        if (auto value = view_.node_prop(node, field)) {
            out.emplace(field, from_value(std::move(*value)));
        }
    }
    if (edits != edits_.end()) {
        for (const auto& [field, value] : edits->second.fields) {
            if (value.is_null()) {
                out.erase(field);
            } else {
                out.insert_or_assign(field, value);
            }
        }
    }
    return out;
}

// A relationship touching a pending node, or using a provisional type, cannot be in the store, so
// the view is not asked. Otherwise the source's outgoing neighbours of that type are scanned
// linearly for the destination.
bool TxState::stored_rel(const RelVal& rel) const {
    if (is_pending(rel.src) || is_pending(rel.dst) || rel.etype >= view_.interner.size()) {
        return false;
    }
    const NeighborList out = view_.neighbors(rel.etype, Direction::Out, rel.src);
    return std::ranges::find(out, rel.dst) != out.end();
}

// Both ends must be live, which hides the relationships of a deleted node without listing them one
// by one. A relationship created here wins before the deleted set is consulted.
bool TxState::rel_live(const RelVal& rel) const {
    if (!node_live(rel.src) || !node_live(rel.dst)) return false;
    if (created_set_.contains(rel)) return true;
    return !deleted_set_.contains(rel) && stored_rel(rel);
}

// With a label, the view's label index is used and only deletions are filtered out. Without one,
// every stored id below bound_ is tested. Pending nodes follow in creation order.
std::vector<NodeId> TxState::nodes_of(std::optional<std::string_view> label) const {
    std::vector<NodeId> out;
    if (label) {
        out = view_.nodes_with_label(*label);
        std::erase_if(out, [&](NodeId node) { return deleted_.contains(node); });
    } else {
        for (NodeId node = 0; node < bound_; ++node) {
            if (node_live(node)) out.push_back(node);
        }
    }
    for (std::size_t idx = 0; idx < pending_.size(); ++idx) {
        const PendingNode& node = pending_[idx];
        if (!node.deleted && (!label || node.label == *label)) {
            out.push_back(bound_ + static_cast<NodeId>(idx));
        }
    }
    return out;
}

// True only for a node deleted with DETACH. changes() uses it to accept a remaining relationship
// whose other end went that way.
bool TxState::node_gone_detached(NodeId node) const {
    if (is_pending(node)) {
        const PendingNode& pending = pending_[node - bound_];
        return pending.deleted && pending.detached;
    }
    const auto it = deleted_.find(node);
    return it != deleted_.end() && it->second;
}

// ---- writes -----------------------------------------------------------------------------

std::string TxState::generated_key() {
    // A candidate is the prefix plus bound_ plus a counter that never resets. With bound_ 100 the
    // first call tries "_:100", and a collision with a pending or stored key moves on to "_:101".
    for (;;) {
        std::string key(kGeneratedPrefix);
        key += std::to_string(static_cast<std::uint64_t>(bound_) + next_generated_++);
        if (!pending_keys_.contains(key) && !view_.idmap.get(key)) return key;
    }
}

// A given key held by a live stored or pending node fails. The id is bound_ plus the pending count
// taken before push_back, so it equals the new record's index plus bound_. Props are taken as they
// are; callers check them with check_storable.
Result<NodeId> TxState::create_node(std::string label, std::optional<std::string> key,
                                    ValMap props) {
    if (key) {
        if (find_key(*key)) {
            return std::unexpected(error("a node with key " + query::backquoted(*key) +
                                         " already exists"));
        }
    } else {
        key = generated_key();
    }
    const NodeId node = bound_ + static_cast<NodeId>(pending_.size());
    pending_keys_.insert_or_assign(*key, node);
    pending_.push_back(PendingNode{std::move(*key), std::move(label), std::move(props)});
    ++counts_.created;
    return node;
}

// New names get ids above the interner's size. A repeated new name is found by a linear search of
// new_types_, so it keeps the same id.
SymbolId TxState::etype(std::string_view name) {
    if (auto stored = view_.interner.get(name)) return *stored;
    const auto size = static_cast<SymbolId>(view_.interner.size());
    for (std::size_t idx = 0; idx < new_types_.size(); ++idx) {
        if (new_types_[idx] == name) return size + static_cast<SymbolId>(idx);
    }
    new_types_.emplace_back(name);
    return size + static_cast<SymbolId>(new_types_.size() - 1);
}

// Recreating a stored relationship that was deleted earlier only removes it from deleted_set_, so
// it is never reported as created. It is counted as created either way.
bool TxState::create_rel(const RelVal& rel) {
    if (rel_live(rel)) return false;
    if (deleted_set_.erase(rel) == 0) {
        created_set_.insert(rel);
        created_rels_.push_back(rel);
    }
    ++counts_.created;
    return true;
}

// Pending nodes change their props directly, and null erases. Stored nodes keep the value in
// edits_, null included, so that a removal differs from an untouched field. The first edit appends
// the node to edit_order_.
void TxState::set_prop(NodeId node, std::string_view field, Val value) {
    if (is_pending(node)) {
        ValMap& props = pending_[node - bound_].props;
        if (value.is_null()) {
            props.erase(std::string(field));
        } else {
            props.insert_or_assign(std::string(field), std::move(value));
        }
        return;
    }
    auto [edits, fresh] = edits_.try_emplace(node);
    if (fresh) edit_order_.push_back(node);
    edits->second.fields.insert_or_assign(std::string(field), std::move(value));
}

// For a pending node, every property is removed and counted. For a stored node, the count comes
// from node_props before the clear, so earlier edits are reflected and protected fields are
// excluded. Setting cleared and emptying fields discards the earlier edits.
std::uint64_t TxState::clear_props(NodeId node) {
    if (is_pending(node)) {
        ValMap& props = pending_[node - bound_].props;
        const std::uint64_t removed = props.size();
        props.clear();
        return removed;
    }
    std::uint64_t removed = 0;
    for (const auto& [field, value] : node_props(node)) {
        if (!protected_field_(field)) ++removed;
    }
    auto [edits, fresh] = edits_.try_emplace(node);
    if (fresh) edit_order_.push_back(node);
    edits->second.cleared = true;
    edits->second.fields.clear();
    return removed;
}

// Deleting a relationship created in this statement only cancels its creation. Only stored
// relationships enter deleted_set_ and deleted_rels_.
void TxState::delete_rel(const RelVal& rel) {
    if (!rel_live(rel)) return;
    if (created_set_.erase(rel) == 0) {
        deleted_set_.insert(rel);
        deleted_rels_.push_back(rel);
    }
    ++counts_.deleted;
}

// Stored edges come from each type's out and in lists. A self loop appears in both, so the in pass
// skips src == node. Created edges are filtered through created_set_, because a later delete
// removes them only from the set. The ends may already be dead.
std::vector<RelVal> TxState::all_rels_of(NodeId node) const {
    std::vector<RelVal> out;
    if (!is_pending(node)) {
        for (const SymbolId etype : view_.etypes()) {
            for (const NodeId dst : view_.neighbors(etype, Direction::Out, node)) {
                out.push_back(RelVal{etype, node, dst});
            }
            for (const NodeId src : view_.neighbors(etype, Direction::In, node)) {
                if (src != node) out.push_back(RelVal{etype, src, node});
            }
        }
    }
    for (const RelVal& rel : created_rels_) {
        if ((rel.src == node || rel.dst == node) && created_set_.contains(rel)) {
            out.push_back(rel);
        }
    }
    std::erase_if(out, [&](const RelVal& rel) { return deleted_set_.contains(rel); });
    return out;
}

std::vector<RelVal> TxState::rels_of(NodeId node) const {
    std::vector<RelVal> out = all_rels_of(node);
    std::erase_if(out, [&](const RelVal& rel) { return !rel_live(rel); });
    return out;
}

// With detach, each live relationship of the node is counted. These relationships then fail
// rel_live because their end is not live; nothing is added to deleted_set_. A pending node's key
// is freed, and a stored node is recorded with its detach flag.
void TxState::delete_node(NodeId node, bool detach) {
    if (!node_live(node)) return;
    if (detach) counts_.deleted += rels_of(node).size();
    ++counts_.deleted;
    if (is_pending(node)) {
        PendingNode& pending = pending_[node - bound_];
        pending.deleted = true;
        pending.detached = detach;
        pending_keys_.erase(pending.key);
        return;
    }
    deleted_.emplace(node, detach);
    deleted_order_.push_back(node);
}

// ---- the commit -------------------------------------------------------------------------

Result<TxChanges> TxState::changes() const {
    // A node deleted without DETACH must have lost every relationship by the end: each
    // deleted explicitly or by the DETACH DELETE of its other end.
    const auto check_detached = [&](NodeId node) -> Status {
        // Every relationship not deleted on its own needs a detach-deleted other end. For a self
        // loop, the other end is the node itself, so the check fails.
        for (const RelVal& rel : all_rels_of(node)) {
            const NodeId other = rel.src == node ? rel.dst : rel.src;
            if (!node_gone_detached(other)) {
                return std::unexpected(error(
                    "Cannot delete node " + query::backquoted(key_of(node)) +
                    " because it still has incident edges. Use DETACH DELETE to remove the "
                    "node and all its edges."));
            }
        }
        return {};
    };
    // Stored nodes are checked in deletion order and then pending ones, so the first failure
    // decides the error.
    for (const NodeId node : deleted_order_) {
        if (!deleted_.at(node)) {
            if (auto st = check_detached(node); !st) return std::unexpected(st.error());
        }
    }
    for (std::size_t idx = 0; idx < pending_.size(); ++idx) {
        if (pending_[idx].deleted && !pending_[idx].detached) {
            if (auto st = check_detached(bound_ + static_cast<NodeId>(idx)); !st) {
                return std::unexpected(st.error());
            }
        }
    }

    TxChanges out;
    const auto type_text = [&](SymbolId etype) { return std::string(type_name(etype).value_or("")); };
    // A relationship recreated later has left deleted_set_ and is skipped. One with a deleted
    // stored end is left to that node's deletion.
    for (const RelVal& rel : deleted_rels_) {
        // A deleted end node takes its relationships with it.
        if (!deleted_set_.contains(rel) || deleted_.contains(rel.src) ||
            deleted_.contains(rel.dst)) {
            continue;
        }
        out.deleted_edges.push_back({type_text(rel.etype), key_of(rel.src), key_of(rel.dst)});
    }
    for (const NodeId node : deleted_order_) out.deleted_nodes.push_back(key_of(node));
    // Deleted pending nodes are omitted entirely. Any value that to_value rejects aborts the whole
    // commit.
    for (const PendingNode& node : pending_) {
        if (node.deleted) continue;
        NamedProps props;
        props.reserve(node.props.size());
        for (const auto& [field, value] : node.props) {
            auto stored = to_value(value);
            if (!stored) return std::unexpected(error("property `" + field + "` cannot be stored"));
            props.emplace_back(field, std::move(*stored));
        }
        out.created_nodes.push_back({node.label, node.key, std::move(props)});
    }
    // Edits to nodes that were later deleted are dropped. For a cleared node, each unprotected
    // stored field not set again yields a removal. Each null edit yields a removal only if the
    // store holds the field, so removing a field that was never stored emits nothing.
    for (const NodeId node : edit_order_) {
        if (deleted_.contains(node)) continue;
        const NodeEdits& edits = edits_.at(node);
        const std::string key = key_of(node);
        const auto stored_has = [&](const std::string& field) {
            return view_.node_prop(node, field).has_value();
        };
        if (edits.cleared) {
            for (const std::string& field : view_.columns.field_names()) {
                if (protected_field_(field) || edits.fields.contains(field)) continue;
                if (stored_has(field)) out.props.push_back({key, field, std::nullopt});
            }
        }
        for (const auto& [field, value] : edits.fields) {
            if (value.is_null()) {
                if (stored_has(field)) out.props.push_back({key, field, std::nullopt});
                continue;
            }
            auto stored = to_value(value);
            if (!stored) return std::unexpected(error("property `" + field + "` cannot be stored"));
            out.props.push_back({key, field, std::move(*stored)});
        }
    }
    // Skips relationships deleted again, and those with an end that is no longer live.
    for (const RelVal& rel : created_rels_) {
        if (!created_set_.contains(rel) || !node_live(rel.src) || !node_live(rel.dst)) continue;
        out.created_edges.push_back({type_text(rel.etype), key_of(rel.src), key_of(rel.dst)});
    }
    return out;
}

}  // namespace tervane::lang
