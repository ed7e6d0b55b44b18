/*
 * Answers batch checks by layering the batch's noted effects over lookups into the database. Each
 * query first consults the batch's own sets and maps, and falls back to the stored idmap,
 * properties, topology and rule provenance only for keys the batch has not created, deleted or
 * renamed. The note_* methods keep each pair of sets exclusive and carry a node's batch properties
 * with it across a rename, so a check made after a note sees that note's effect.
 */
#include "core-api/mut_preview.h"

#include <algorithm>

#include <absl/hash/hash.h>

#include "core-api/graph_db_impl.h"
#include "core-rules/predicate_eval.h"

namespace tervane {

MutPreview::MutPreview(const GraphDbImpl& db) : db_(db) {}

namespace {

// Names an edge in error messages: type "knows", source "a" and destination "b" give "edge knows
// a→b".
std::string edge_text(std::string_view type, std::string_view src, std::string_view dst) {
    return "edge " + std::string(type) + " " + std::string(src) + "\u2192" + std::string(dst);
}

// Hashes by characters through Abseil, matching string_view equality, which also compares
// characters.
std::size_t hash_text(std::string_view text) {
    return absl::Hash<absl::string_view>{}(absl::string_view(text.data(), text.size()));
}

// A node of the preview for predicate evaluation.
class PreviewNode final : public EvalNode {
public:
    PreviewNode(const MutPreview& preview, std::string_view key) : preview_(preview), key_(key) {}
    std::string_view key() const override { return key_; }
    // Reads through prop_value, so values set, removed or given at creation in the batch count; an
    // absent field gives an empty PropValue.
    PropValue get(std::string_view field) const override {
        auto value = preview_.prop_value(key_, field);
        return value ? PropValue::owned(std::move(*value)) : PropValue();
    }

private:
    const MutPreview& preview_;
    std::string_view key_;
};

}  // namespace

std::size_t MutPreview::TextHash::operator()(std::string_view text) const {
    return hash_text(text);
}

std::size_t MutPreview::EdgeHash::operator()(const Edge& edge) const {
    return absl::HashOf(hash_text(edge.type), hash_text(edge.src), hash_text(edge.dst));
}

bool MutPreview::is_live(std::string_view key) const { return endpoint(key).live; }

// Creation is checked before deletion; an untouched key keeps its stored NodeId, so has_edge and
// is_rule_owned need no second lookup.
MutPreview::Endpoint MutPreview::endpoint(std::string_view key) const {
    if (!inserted_keys_.empty() && inserted_keys_.contains(key)) {
        return {.live = true, .touched = true, .stored = std::nullopt};
    }
    if (!deleted_keys_.empty() && deleted_keys_.contains(key)) {
        return {.live = false, .touched = true, .stored = std::nullopt};
    }
    const auto stored = db_.idmap().get(key);
    return {.live = stored.has_value(), .touched = false, .stored = stored};
}

Status MutPreview::check_live_key(std::string_view key) const {
    if (is_live(key)) return {};
    return std::unexpected(GraphError::key_not_found(std::string(key)));
}

// A stored key "a" deleted earlier in the batch may be inserted again; so may a key renamed away,
// since a rename puts its old key in deleted_keys_.
Status MutPreview::check_insert_node(std::string_view key) const {
    if ((!inserted_keys_.empty() && inserted_keys_.contains(key)) ||
        (db_.idmap().get(key).has_value() && !deleted_keys_.contains(key))) {
        return std::unexpected(GraphError::duplicate_key(std::string(key)));
    }
    return {};
}

// Renaming a live key onto itself fails as a duplicate.
Status MutPreview::check_rename_node(std::string_view old_key, std::string_view new_key) const {
    if (!is_live(old_key)) return std::unexpected(GraphError::key_not_found(std::string(old_key)));
    if (is_live(new_key)) return std::unexpected(GraphError::duplicate_key(std::string(new_key)));
    return {};
}

// A key created, deleted or renamed in the batch has no label here, so would_derive reports
// nothing for pairs involving it.
std::optional<std::string> MutPreview::label_of(std::string_view key) const {
    if (deleted_keys_.contains(key) || inserted_keys_.contains(key)) return std::nullopt;
    const auto id = db_.idmap().get(key);
    if (!id) return std::nullopt;
    const auto label = db_.label_text(*id);
    if (!label) return std::nullopt;
    return std::string(*label);
}

// Effects are read newest first: removal, a value set in the batch, creation properties or the
// renamed node's stored value, then the store.
std::optional<Value> MutPreview::prop_value(std::string_view key, std::string_view field) const {
    if (!is_live(key)) return std::nullopt;
    if (const auto it = removed_props_.find(key);
        it != removed_props_.end() && it->second.contains(field)) {
        return std::nullopt;
    }
    if (const auto it = pending_props_.find(key); it != pending_props_.end()) {
        if (const auto value = it->second.find(field); value != it->second.end()) {
            return *value->second;
        }
    }
    // A key created in this batch has only the properties it was created with, even when
    // an earlier node of the same key was deleted in the batch; a key renamed in the batch
    // reads the stored properties of the node it names.
    if (const auto inserted = inserted_keys_.find(key); inserted != inserted_keys_.end()) {
        if (const NamedProps* props = inserted->second) {
            // The last occurrence of a field wins, as when the node is applied.
            for (auto it = props->rbegin(); it != props->rend(); ++it) {
                // Created with [(x, 1), (x, 2)], the reverse scan meets (x, 2) first and returns
                // 2.
                if (it->first == field) return it->second;
            }
        }
        // renamed_from_ holds the stored key at the end of any chain of renames.
        const auto it = renamed_from_.find(key);
        if (it == renamed_from_.end()) return std::nullopt;
        return db_.get_prop(it->second, field);
    }
    return db_.get_prop(key, field);
}

bool MutPreview::has_edge(std::string_view type, std::string_view src,
                          std::string_view dst) const {
    return has_edge(type, src, endpoint(src), dst, endpoint(dst));
}

// A deleted edge hides a stored one and an added edge counts whatever its ends; stored topology is
// asked only when both ends are untouched stored keys, and a type never interned has no stored
// edge.
bool MutPreview::has_edge(std::string_view type, std::string_view src, const Endpoint& s,
                          std::string_view dst, const Endpoint& d) const {
    const Edge edge{type, src, dst};
    if (!deleted_edges_.empty() && deleted_edges_.contains(edge)) return false;
    if (added_edges_.contains(edge)) return true;
    if (s.touched || d.touched || !s.stored || !d.stored) return false;
    const auto etype = db_.interner().get(type);
    if (!etype) return false;
    return db_.topo_has_edge(*etype, *s.stored, *d.stored);
}

bool MutPreview::has_rule(std::string_view name) const {
    if (created_rules_.contains(name)) return true;
    if (deleted_rules_.contains(name)) return false;
    return db_.rules().rules().contains(name);
}

bool MutPreview::is_rule_owned(std::string_view type, std::string_view src,
                               std::string_view dst) const {
    // Without rules nothing is derived: deleting a rule retracts its edges.
    if (db_.rules().rules().empty()) return false;
    return is_rule_owned(type, endpoint(src), endpoint(dst));
}

// With no rule deleted in the batch the engine answers; otherwise each stored rule's provenance is
// scanned, skipping deleted rules, so an edge owned by two rules stays owned when one of them is
// deleted.
bool MutPreview::is_rule_owned(std::string_view type, const Endpoint& s,
                               const Endpoint& d) const {
    if (db_.rules().rules().empty()) return false;
    if (s.touched || d.touched || !s.stored || !d.stored) return false;
    const auto etype = db_.interner().get(type);
    if (!etype) return false;
    if (deleted_rules_.empty()) return db_.rules().is_owned(*etype, *s.stored, *d.stored);
    const EdgeKey edge{*etype, *s.stored, *d.stored};
    for (const auto& [rule, edges] : db_.rules().provenance()) {
        if (deleted_rules_.contains(rule)) continue;
        if (edges.contains(edge)) return true;
    }
    return false;
}

// Only stored rules not deleted in the batch are tried, matching edge type and both stored labels;
// predicates read properties as the batch leaves them.
bool MutPreview::would_derive(std::string_view type, std::string_view src,
                              std::string_view dst) const {
    if (src == dst) return false;
    const auto src_label = label_of(src);
    const auto dst_label = label_of(dst);
    if (!src_label || !dst_label) return false;
    const PreviewNode s(*this, src);
    const PreviewNode d(*this, dst);
    for (const auto& [name, rule] : db_.rules().rules()) {
        if (deleted_rules_.contains(name)) continue;
        if (rule.edge_type != type || rule.src_label != *src_label ||
            rule.dst_label != *dst_label) {
            continue;
        }
        if (evaluate(rule.predicate, s, d)) return true;
    }
    return false;
}

Status MutPreview::check_endpoints(std::string_view src, const Endpoint& s,
                                   std::string_view dst, const Endpoint& d) const {
    if (!s.live) return std::unexpected(GraphError::key_not_found(std::string(src)));
    if (!d.live) return std::unexpected(GraphError::key_not_found(std::string(dst)));
    return {};
}

// `ends` is filled before the checks, so the caller gets the ids even on failure. An existing edge
// is no error, only success with false.
Result<bool> MutPreview::prepare_insert_edge(std::string_view type, std::string_view src,
                                             std::string_view dst, StoredEnds* ends) const {
    const Endpoint s = endpoint(src);
    const Endpoint d = endpoint(dst);
    if (ends != nullptr) *ends = StoredEnds{s.stored, d.stored};
    if (auto st = check_endpoints(src, s, dst, d); !st) {
        return std::unexpected(std::move(st.error()));
    }
    if (is_rule_owned(type, s, d)) {
        return std::unexpected(GraphError::rule_owned(edge_text(type, src, dst) + " is rule-owned"));
    }
    return !has_edge(type, src, s, dst, d);
}

// Refusals come in order: missing source, missing destination, owned now, derivable again by a
// live rule; deleting an absent edge succeeds with false.
Result<bool> MutPreview::prepare_delete_edge(std::string_view type, std::string_view src,
                                             std::string_view dst) const {
    const Endpoint s = endpoint(src);
    const Endpoint d = endpoint(dst);
    if (auto st = check_endpoints(src, s, dst, d); !st) {
        return std::unexpected(std::move(st.error()));
    }
    if (is_rule_owned(type, s, d)) {
        return std::unexpected(GraphError::rule_owned(
            edge_text(type, src, dst) + " is rule-owned; delete or change the owning rule"));
    }
    if (would_derive(type, src, dst)) {
        return std::unexpected(GraphError::rule_owned(
            edge_text(type, src, dst) +
            " is rule-owned; delete or change the owning rule, or a live rule would re-derive it"));
    }
    return has_edge(type, src, s, dst, d);
}

void MutPreview::note_insert_node(std::string_view key, const NamedProps& props) {
    // An ingest notes many inserts and nothing else: the empty maps are not probed.
    if (!deleted_keys_.empty()) deleted_keys_.erase(key);
    if (!renamed_from_.empty()) renamed_from_.erase(key);
    // The properties are read from the operation itself when asked for.
    inserted_keys_.insert_or_assign(key, props.empty() ? nullptr : &props);
    // Clearing these leaves a reinserted key with only its creation properties.
    if (!pending_props_.empty()) pending_props_.erase(key);
    if (!removed_props_.empty()) removed_props_.erase(key);
}

void MutPreview::note_insert_edge(std::string_view type, std::string_view src,
                                  std::string_view dst) {
    // Adding an edge deleted earlier in the batch cancels the deletion.
    const Edge edge{type, src, dst};
    if (!deleted_edges_.empty()) deleted_edges_.erase(edge);
    added_edges_.insert(edge);
}

void MutPreview::note_delete_edge(std::string_view type, std::string_view src,
                                  std::string_view dst) {
    const Edge edge{type, src, dst};
    added_edges_.erase(edge);
    deleted_edges_.insert(edge);
}

// Keeps a pointer into the batch's operation; a later set of the field replaces it.
void MutPreview::note_set_prop(std::string_view key, std::string_view field, const Value& value) {
    if (const auto it = removed_props_.find(key); it != removed_props_.end()) {
        it->second.erase(field);
    }
    pending_props_[key].insert_or_assign(field, &value);
}

void MutPreview::note_remove_prop(std::string_view key, std::string_view field) {
    if (const auto it = pending_props_.find(key); it != pending_props_.end()) {
        it->second.erase(field);
    }
    removed_props_[key].insert(field);
}

// Deleting a key created in the batch also drops its creation properties and rename origin.
void MutPreview::note_delete_node(std::string_view key) {
    inserted_keys_.erase(key);
    deleted_keys_.insert(key);
    renamed_from_.erase(key);
    // A key inserted again later in the batch starts without properties.
    pending_props_.erase(key);
    removed_props_.erase(key);
}

void MutPreview::note_create_rule(std::string_view name) {
    deleted_rules_.erase(name);
    created_rules_.insert(name);
}

// Provenance edges are turned back into key texts held by the idmap and interner; an edge with an
// out-of-range type or an end without a key is skipped.
void MutPreview::note_delete_rule(std::string_view name) {
    created_rules_.erase(name);
    deleted_rules_.insert(name);
    const auto& provenance = db_.rules().provenance();
    const auto it = provenance.find(name);
    if (it == provenance.end()) return;
    const auto& names = db_.interner().names();
    for (const EdgeKey& edge : it->second) {
        const auto src = db_.idmap().key_of(edge.src);
        const auto dst = db_.idmap().key_of(edge.dst);
        if (edge.etype >= names.size() || !src || !dst) continue;
        note_delete_edge(names[edge.etype], *src, *dst);
    }
}

// After a→b then b→c, renamed_from_ maps c to a and drops b; a key created in the batch gets no
// origin but keeps its creation properties.
void MutPreview::note_rename_node(std::string_view old_key, std::string_view new_key) {
    std::optional<std::string_view> origin;
    if (const auto it = renamed_from_.find(old_key); it != renamed_from_.end()) {
        origin = it->second;
        renamed_from_.erase(it);
    } else if (!inserted_keys_.contains(old_key)) {
        origin = old_key;  // a stored node; one created in the batch has nothing stored
    }
    const NamedProps* created_with = nullptr;
    if (auto node = inserted_keys_.extract(old_key)) created_with = node.mapped();
    // Both keys become touched, so has_edge no longer sees the node's stored edges.
    deleted_keys_.insert(old_key);
    deleted_keys_.erase(new_key);
    inserted_keys_.insert_or_assign(new_key, created_with);
    if (origin) renamed_from_.insert_or_assign(new_key, *origin);

    if (auto node = pending_props_.extract(old_key)) {
        pending_props_.insert_or_assign(new_key, std::move(node.mapped()));
    } else {
        pending_props_.erase(new_key);
    }
    if (auto node = removed_props_.extract(old_key)) {
        removed_props_.insert_or_assign(new_key, std::move(node.mapped()));
    } else {
        removed_props_.erase(new_key);
    }
}

}  // namespace tervane
