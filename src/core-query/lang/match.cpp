/*
 * Finds every way a list of pattern parts fits the graph behind a GraphView and calls the consumer
 * once per complete set of bindings. GraphMatcher::match first tries match_by_key, a lookup for a
 * lone `(v {id: ...})` node. Otherwise it runs a backtracking Search. Search anchors each part at
 * an already bound node, or at a candidate node, walks the hops to the left and then to the right,
 * and moves on to the next part. Shortest-path parts use a breadth-first search instead. Each step
 * binds into a shared Frame and a `used_` relationship list before recursing and undoes both
 * afterwards, so sibling branches start from the same state.
 */
#include "core-query/lang/match.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include <absl/container/flat_hash_map.h>

#include "core-query/lang/val_ops.h"

namespace tervane::lang {

namespace {

using StoreDirection = ::tervane::Direction;

// Marks a position or variable with no node yet. key_candidate also returns it to mean that no
// node can match.
constexpr NodeId kNoNode = std::numeric_limits<NodeId>::max();

// Hops a variable-length or shortest path may take. The walk recurses once per hop, so the
// bound keeps an unbounded `*` over a long chain within the stack; a longer path is an
// error, not a crash.
constexpr std::int64_t kMaxPathHops = 1000;

// Whether some live node stores an `id` other than its own key. When none does, `{id: v}`
// names at most the node keyed v (a stored `id` equals the key, and a node without one
// stands for its key), so a key lookup answers it; one pass over the `id` column.
bool scan_stray_ids(const query::GraphView& view) {
    // binary_search needs field_names in sorted order. Without an `id` column no node stores one,
    // so there is nothing stray.
    const auto fields = view.columns.field_names();
    if (!std::ranges::binary_search(fields, std::string("id"))) return false;
    const query::FieldReader ids(view.columns, "id");
    for (NodeId node = 0; node < view.id_bound(); ++node) {
        const auto id = ids.get(node);
        // Deleted nodes (kNoLabel) are ignored whatever they once stored.
        if (!id || view.label_of(node) == kNoLabel) continue;
        const auto key = view.idmap.key_of(node);
        // A non-string `id`, a node without a key, or an `id` that differs from the key all count
        // as stray. For example, node keyed "a" storing id "b" gives true.
        if (!id->get().is_str() || !key || id->get().as_str() != *key) return true;
    }
    return false;
}

bool stray_ids(const query::GraphView& view) {
    // With no memo every call rescans. With one, the first scan's answer is reused until the memo
    // forgets it.
    if (view.memo == nullptr) return scan_stray_ids(view);
    if (const std::optional<bool> known = view.memo->stray_ids()) return *known;
    const bool stray = scan_stray_ids(view);
    view.memo->learn_stray_ids(stray);
    return stray;
}

GraphError too_long() {
    return GraphError::query("a variable-length path exceeds " + std::to_string(kMaxPathHops) +
                             " hops; give the pattern an upper bound");
}

// The variables a search binds: names beside values, with a flag for those bound so far.
struct Frame {
    // These vectors are parallel, indexed by slot. `set` separates "bound to null" from "not bound
    // yet".
    std::vector<std::string> names;
    std::vector<Val> values;
    std::vector<bool> set;

    // Linear scan by name. The slot is empty for a name this pattern does not declare, such as one
    // the outer scope binds.
    [[nodiscard]] std::optional<std::size_t> slot(std::string_view name) const {
        for (std::size_t idx = 0; idx < names.size(); ++idx) {
            if (names[idx] == name) return idx;
        }
        return std::nullopt;
    }
};

// One pattern part's positions while it is being matched.
struct PartState {
    // Entries stay kNoNode until place_node puts a node there, and they are restored when it
    // backtracks.
    std::vector<NodeId> nodes;              // hops + 1
    std::vector<std::vector<RelVal>> rels;  // per hop, in written order
    // Empty for a fixed-length hop, and also for a variable-length hop of zero or one
    // relationship.
    std::vector<std::vector<NodeId>> mids;  // per hop: nodes inside a variable-length hop
    std::vector<std::vector<SymbolId>> types;  // per hop: the edge types it may follow
};

class Search {
public:
    Search(const query::GraphView& view, const EvalContext& ctx,
           std::span<const PatternPart> parts, const Scope& outer,
           const PatternMatcher::OnMatch& on_match, std::optional<bool>& ids_stray)
        : view_(view),
          ctx_(ctx),
          parts_(parts),
          outer_(outer),
          on_match_(on_match),
          ids_stray_(ids_stray) {
        // The predicate tells pattern_variables which names the outer scope already binds. The
        // frame's names come back through frame_.names.
        pattern_variables(
            parts, [&](const std::string& name) { return outer.find(name) != nullptr; },
            frame_.names);
        frame_.values.assign(frame_.names.size(), Val());
        frame_.set.assign(frame_.names.size(), false);
        // scope_ is built over frame_'s names and values with outer_ behind it, so expressions see
        // both. The frame vectors keep their size from here on.
        scope_ = Scope{frame_.names, frame_.values, &outer_};
        states_.resize(parts.size());
        for (std::size_t idx = 0; idx < parts.size(); ++idx) {
            const std::size_t hops = parts[idx].hops.size();
            states_[idx].nodes.assign(hops + 1, kNoNode);
            states_[idx].rels.assign(hops, {});
            states_[idx].mids.assign(hops, {});
            for (const PatternHop& hop : parts[idx].hops) {
                // Type sets are resolved once per hop here rather than on every step of the
                // search.
                states_[idx].types.push_back(rel_types(hop.rel));
            }
        }
    }

    // False when the consumer asked to stop.
    [[nodiscard]] Result<bool> run() { return match_part(0); }

private:
    // ---- variables ----

    // The node a variable names now: a node id, kNoNode when unbound, or empty when it is
    // bound to something that is not a node (which matches nothing).
    [[nodiscard]] std::optional<NodeId> bound_node(const std::optional<std::string>& var) const {
        // A missing variable or an unbound frame slot means "any node". A name in neither the
        // frame nor the outer scope also yields kNoNode.
        if (!var) return kNoNode;
        if (auto slot = frame_.slot(*var)) {
            if (!frame_.set[*slot]) return kNoNode;
            const Val& value = frame_.values[*slot];
            if (!value.is_node()) return std::nullopt;
            return value.as_node();
        }
        const Val* value = outer_.find(*var);
        if (value == nullptr) return kNoNode;
        if (!value->is_node()) return std::nullopt;
        return value->as_node();
    }

    // Binds `var` to `value` unless it is bound already; false when it is bound to
    // something else. `fresh` says whether this call bound it (and must unbind it).
    [[nodiscard]] bool bind(const std::optional<std::string>& var, const Val& value, bool& fresh) {
        // Frame variables already set, and variables of the outer scope, are never overwritten.
        // They must be equivalent to `value`, which is how a repeated variable joins two
        // positions.
        fresh = false;
        if (!var) return true;
        if (auto slot = frame_.slot(*var)) {
            if (frame_.set[*slot]) return equivalent(frame_.values[*slot], value);
            frame_.values[*slot] = value;
            frame_.set[*slot] = true;
            fresh = true;
            return true;
        }
        const Val* have = outer_.find(*var);
        return have != nullptr && equivalent(*have, value);
    }

    // Precondition: `var` is a frame variable that bind just set (fresh). Callers unbind in the
    // reverse order of binding.
    void unbind(const std::optional<std::string>& var) {
        const auto slot = frame_.slot(*var);
        frame_.values[*slot] = Val();
        frame_.set[*slot] = false;
    }

    // ---- element checks ----

    [[nodiscard]] Result<bool> props_match(const std::optional<Expr>& props, const Val& element) {
        // The map is evaluated again for each candidate element, so it may depend on variables
        // bound earlier in the search.
        if (!props) return true;
        auto map = eval(ctx_, scope_, *props);
        if (!map) return std::unexpected(map.error());
        // A null properties expression matches no element.
        if (map->is_null()) return false;
        if (!map->is_map()) {
            return std::unexpected(GraphError::query(
                std::string("a pattern's properties must be a map, got ") +
                kind_name(map->kind())));
        }
        for (const auto& [key, want] : map->as_map()) {
            Val have = element_property(view_, element, key);
            // A node's key stands in for an `id` it does not store.
            if (have.is_null() && key == "id" && element.is_node()) {
                if (auto node_key = view_.idmap.key_of(element.as_node())) {
                    have = Val::Str(std::string(*node_key));
                }
            }
            // equals gives no answer for a null comparison, and that counts as a miss. For
            // example, `{age: null}` never matches.
            if (equals(have, want) != std::optional<bool>(true)) return false;
        }
        return true;
    }

    [[nodiscard]] bool labels_match(const NodePattern& pattern, NodeId node) const {
        if (pattern.labels.empty()) return true;
        // A node has a single label, so every label named in the pattern must equal it. For
        // example, `:A:B` never matches, while `:A:A` does.
        const auto name = view_.symbol_name(view_.label_of(node));
        if (!name) return false;
        return std::ranges::all_of(pattern.labels,
                                   [&](const std::string& label) { return label == *name; });
    }

    [[nodiscard]] Result<bool> node_fits(const NodePattern& pattern, NodeId node) {
        // Deleted nodes never fit. Labels are checked before the properties because they cost no
        // evaluation.
        if (view_.label_of(node) == kNoLabel || !labels_match(pattern, node)) return false;
        return props_match(pattern.props, Val::Node(node));
    }

    // Symbols of the relationship types a pattern allows (every type when it names none).
    [[nodiscard]] std::vector<SymbolId> rel_types(const RelPattern& rel) const {
        // No named types means every edge type the view has.
        if (rel.types.empty()) return view_.etypes();
        std::vector<SymbolId> out;
        for (const std::string& name : rel.types) {
            // A name that was never interned can have no relationships, so it is dropped. If all
            // names are dropped, the hop matches nothing.
            if (auto symbol = view_.interner.get(name)) out.push_back(*symbol);
        }
        // Sorting and deduplicating keep `[:R|R]` from visiting each edge twice.
        std::ranges::sort(out);
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

    [[nodiscard]] bool rel_used(const RelVal& rel) const {
        // Relationship uniqueness: within one match a relationship appears at most once, across
        // all parts.
        return std::ranges::find(used_, rel) != used_.end();
    }

    // Every relationship of the allowed types at `from`, walking the hop as written
    // (`forward`) or against it; calls visit(rel, far node).
    template <typename Visit>
    [[nodiscard]] Result<bool> each_rel(const RelPattern& rel, std::span<const SymbolId> types,
                                        bool forward, NodeId from, const Visit& visit) {
        // Right walks outgoing edges, Left walks incoming ones, and Both walks both. Walking
        // against the written direction swaps them, except for Both.
        bool out_edges = rel.dir != Direction::Left;
        bool in_edges = rel.dir != Direction::Right;
        if (!forward && rel.dir != Direction::Both) std::swap(out_edges, in_edges);
        for (const SymbolId etype : types) {
            if (out_edges) {
                const NeighborList list = view_.neighbors(etype, StoreDirection::Out, from);
                for (const NodeId far : list) {
                    // The RelVal keeps the stored orientation, so an outgoing edge is from→far and
                    // an incoming edge (below) is far→from.
                    auto go = visit(RelVal{etype, from, far}, far);
                    // An error or a consumer stop (false) ends the walk at once and is passed up
                    // unchanged.
                    if (!go || !*go) return go;
                }
            }
            if (in_edges) {
                const NeighborList list = view_.neighbors(etype, StoreDirection::In, from);
                for (const NodeId far : list) {
                    // A loop was met once already among the outgoing edges.
                    if (out_edges && far == from) continue;
                    auto go = visit(RelVal{etype, far, from}, far);
                    if (!go || !*go) return go;
                }
            }
        }
        return true;
    }

    // ---- the search ----

    [[nodiscard]] Result<bool> match_part(std::size_t part_idx) {
        // Every part is placed. The consumer's false ("stop") becomes this search's result.
        if (part_idx == parts_.size()) return on_match_(scope_);
        const PatternPart& part = parts_[part_idx];
        if (part.kind != PathKind::Plain) return match_shortest(part_idx);
        // Start at the first node the scope binds already, else at the first node.
        std::size_t anchor = 0;
        // For example, in `(a)-->(b)-->(c)` with only c bound, the anchor is 2: the walk goes left
        // to b and a, and there is nothing to its right.
        for (std::size_t pos = 0; pos <= part.hops.size(); ++pos) {
            const auto node = bound_node(node_pattern(part, pos).var);
            // The variable is bound to a non-node, so this part and the whole pattern have no
            // match. True means "keep going, nothing found".
            if (!node) return true;
            if (*node != kNoNode) {
                anchor = pos;
                break;
            }
        }
        // With no bound node the anchor stays 0 and every candidate start is tried.
        return with_node_candidates(part, anchor, [&](NodeId node) -> Result<bool> {
            return place_node(part_idx, anchor, node, [&]() -> Result<bool> {
                return step(part_idx, anchor, anchor, true);
            });
        });
    }

    static const NodePattern& node_pattern(const PatternPart& part, std::size_t pos) {
        // Position p > 0 is the node written after hop p-1.
        return pos == 0 ? part.start : part.hops[pos - 1].node;
    }

    // Calls `each(node)` for every node that could sit at `pos`.
    template <typename Each>
    [[nodiscard]] Result<bool> with_node_candidates(const PatternPart& part, std::size_t pos,
                                                    const Each& each) {
        const NodePattern& pattern = node_pattern(part, pos);
        // Candidates come from the cheapest source available: the bound node, then the key
        // shortcut, then the first label's index, then every live node.
        const auto bound = bound_node(pattern.var);
        if (!bound) return true;
        if (*bound != kNoNode) return each(*bound);
        auto by_key = key_candidate(pattern);
        if (!by_key) return std::unexpected(by_key.error());
        if (*by_key) {
            if (**by_key == kNoNode) return true;
            return each(**by_key);
        }
        if (!pattern.labels.empty()) {
            // Only the first label selects candidates. place_node's node_fits checks the rest, and
            // the properties.
            for (const NodeId node : view_.nodes_with_label(pattern.labels.front())) {
                auto go = each(node);
                if (!go || !*go) return go;
            }
            return true;
        }
        const std::size_t bound_ids = view_.id_bound();
        for (std::size_t node = 0; node < bound_ids; ++node) {
            // Node ids below id_bound include deleted ones, which are skipped.
            if (view_.label_of(static_cast<NodeId>(node)) == kNoLabel) continue;
            auto go = each(static_cast<NodeId>(node));
            if (!go || !*go) return go;
        }
        return true;
    }

    // `{id: v}` names a node by its key when no node stores an `id` of its own: then the
    // only candidate is the node with key v (kNoNode when there is none). Empty when the
    // pattern does not allow that shortcut.
    [[nodiscard]] Result<std::optional<NodeId>> key_candidate(const NodePattern& pattern) {
        if (!pattern.props) return std::nullopt;
        // Only a literal map qualifies. A parameter or computed map is not inspected here.
        const auto* map = std::get_if<MapLit>(&pattern.props->node);
        if (map == nullptr) return std::nullopt;
        const Expr* key_expr = nullptr;
        for (const auto& [key, value] : map->entries) {
            // When `id` is written more than once, the last entry is used.
            if (key == "id") key_expr = &*value;
        }
        if (key_expr == nullptr) return std::nullopt;
        // The stray check runs at most once per matcher; its answer is shared through ids_stray_.
        if (!ids_stray_) ids_stray_ = stray_ids(view_);
        if (*ids_stray_) return std::nullopt;
        auto key = eval(ctx_, scope_, *key_expr);
        if (!key) return std::unexpected(key.error());
        // Node keys are strings, and with no stray ids a node's `id` is its key, so a non-string
        // value matches nothing.
        if (!key->is_str()) return kNoNode;
        const auto node = view_.idmap.get(key->as_str());
        // The other map entries, and the `id` itself, are checked again by node_fits once the node
        // is placed.
        return node ? *node : kNoNode;
    }

    // Puts `node` at position `pos` of the part when it fits there, then calls `next`.
    template <typename Next>
    [[nodiscard]] Result<bool> place_node(std::size_t part_idx, std::size_t pos, NodeId node,
                                          const Next& next) {
        const PatternPart& part = parts_[part_idx];
        const NodePattern& pattern = node_pattern(part, pos);
        // A failed check ends this candidate but not the search: a non-fitting node or a
        // conflicting binding returns true.
        auto fits = node_fits(pattern, node);
        if (!fits) return fits;
        if (!*fits) return true;
        bool fresh = false;
        if (!bind(pattern.var, Val::Node(node), fresh)) return true;
        PartState& state = states_[part_idx];
        // The old value is kept so that an anchor revisited by the right-hand walk, or an
        // enclosing call, sees the state it had before.
        const NodeId before = state.nodes[pos];
        state.nodes[pos] = node;
        auto go = next();
        // Undo runs in reverse order even when `next` failed, so the frame stays consistent for
        // the caller.
        state.nodes[pos] = before;
        if (fresh) unbind(pattern.var);
        return go;
    }

    // Matches the hops left of `anchor` walking back from it (`left` true, `pos` the node
    // reached so far), then the hops right of it.
    [[nodiscard]] Result<bool> step(std::size_t part_idx, std::size_t anchor, std::size_t pos,
                                    bool left) {
        const PatternPart& part = parts_[part_idx];
        // Once the left side reaches position 0, the walk restarts at the anchor going right. For
        // example, with 3 hops and anchor 2, it matches hops 1 and 0 leftwards, then hop 2
        // rightwards, then finishes.
        if (left && pos == 0) return step(part_idx, anchor, anchor, false);
        if (!left && pos == part.hops.size()) return finish_part(part_idx);
        // Going left from pos uses the hop between pos-1 and pos. Going right uses the hop between
        // pos and pos+1.
        const std::size_t hop_idx = left ? pos - 1 : pos;
        const std::size_t far_pos = left ? pos - 1 : pos + 1;
        const PatternHop& hop = part.hops[hop_idx];
        const NodeId from = states_[part_idx].nodes[pos];
        const std::vector<SymbolId>& types = states_[part_idx].types[hop_idx];
        const auto next = [&]() { return step(part_idx, anchor, far_pos, left); };
        if (hop.rel.var_length) {
            std::vector<RelVal> path;
            std::vector<NodeId> mids;
            // `!left` is "walking as written". var_hop needs it to put the collected relationships
            // back in written order.
            return var_hop(part_idx, hop_idx, far_pos, !left, types, from, 0, path, mids, next);
        }
        return each_rel(hop.rel, types, !left, from, [&](const RelVal& rel, NodeId far) {
            return single_hop(part_idx, hop_idx, far_pos, rel, far, next);
        });
    }

    template <typename Next>
    [[nodiscard]] Result<bool> single_hop(std::size_t part_idx, std::size_t hop_idx,
                                          std::size_t far_pos, const RelVal& rel, NodeId far,
                                          const Next& next) {
        const RelPattern& pattern = parts_[part_idx].hops[hop_idx].rel;
        // The relationship is skipped, not an error, when an earlier hop already used it.
        if (rel_used(rel)) return true;
        auto props = props_match(pattern.props, Val::Rel(rel));
        if (!props || !*props) return props;
        bool fresh = false;
        if (!bind(pattern.var, Val::Rel(rel), fresh)) return true;
        used_.push_back(rel);
        PartState& state = states_[part_idx];
        // The relationship is recorded so that path_of can rebuild a named path. It is cleared
        // after `next` returns.
        state.rels[hop_idx] = {rel};
        auto go = place_node(part_idx, far_pos, far, next);
        state.rels[hop_idx].clear();
        used_.pop_back();
        if (fresh) unbind(pattern.var);
        return go;
    }

    // Extends a variable-length hop by one relationship at a time from `at` (depth hops so
    // far, `path` their relationships in walking order, `mids` the nodes between them).
    template <typename Next>
    [[nodiscard]] Result<bool> var_hop(std::size_t part_idx, std::size_t hop_idx,
                                       std::size_t far_pos, bool forward,
                                       std::span<const SymbolId> types, NodeId at,
                                       std::int64_t depth, std::vector<RelVal>& path,
                                       std::vector<NodeId>& mids, const Next& next) {
        const RelPattern& pattern = parts_[part_idx].hops[hop_idx].rel;
        // Each depth in range is offered before going deeper, so shorter paths come first. For
        // example, `*1..2` offers depth 1, then each depth-2 extension, and stops at 2.
        if (depth >= pattern.min_hops) {
            // At depth 0 (min_hops 0) the far node is `at` itself, bound to an empty list.
            auto go = end_var_hop(part_idx, hop_idx, far_pos, forward, at, path, mids, next);
            if (!go || !*go) return go;
        }
        if (pattern.max_hops && depth >= *pattern.max_hops) return true;
        // Only an unbounded or oversized upper bound can reach this. It needs 1000 distinct
        // relationships in a row, since used_ forbids repeats.
        if (depth >= kMaxPathHops) return std::unexpected(too_long());
        return each_rel(pattern, types, forward, at, [&](const RelVal& rel, NodeId far) -> Result<bool> {
            if (rel_used(rel)) return true;
            // Every relationship of a variable-length hop must match the hop's properties.
            auto props = props_match(pattern.props, Val::Rel(rel));
            if (!props || !*props) return props;
            used_.push_back(rel);
            path.push_back(rel);
            // At depth 0, `at` is the hop's own end node, already in state.nodes. Later nodes are
            // the ones between relationships.
            if (depth > 0) mids.push_back(at);
            auto go = var_hop(part_idx, hop_idx, far_pos, forward, types, far, depth + 1, path,
                              mids, next);
            if (depth > 0) mids.pop_back();
            path.pop_back();
            used_.pop_back();
            return go;
        });
    }

    template <typename Next>
    [[nodiscard]] Result<bool> end_var_hop(std::size_t part_idx, std::size_t hop_idx,
                                           std::size_t far_pos, bool forward, NodeId at,
                                           const std::vector<RelVal>& path,
                                           const std::vector<NodeId>& mids, const Next& next) {
        const RelPattern& pattern = parts_[part_idx].hops[hop_idx].rel;
        PartState& state = states_[part_idx];
        state.rels[hop_idx] = path;
        state.mids[hop_idx] = mids;
        // Walking leftwards collects relationships from the far end inwards. Reversing puts them
        // in written order for both the list variable and the named path.
        if (!forward) {
            std::ranges::reverse(state.rels[hop_idx]);
            std::ranges::reverse(state.mids[hop_idx]);
        }
        ValList rels;
        rels.reserve(state.rels[hop_idx].size());
        for (const RelVal& rel : state.rels[hop_idx]) rels.push_back(Val::Rel(rel));
        bool fresh = false;
        Result<bool> go = true;
        // A variable already bound to a different list rejects this length. The state is still
        // cleared below.
        if (bind(pattern.var, Val::List(std::move(rels)), fresh)) {
            go = place_node(part_idx, far_pos, at, next);
            if (fresh) unbind(pattern.var);
        }
        state.rels[hop_idx].clear();
        state.mids[hop_idx].clear();
        return go;
    }

    [[nodiscard]] PathVal path_of(std::size_t part_idx) const {
        const PartState& state = states_[part_idx];
        PathVal path;
        // Nodes interleave with hops. For example, `(a)-[*2]->(c)` through m gives nodes [a, m, c]
        // and relationships [r1, r2]. Every position is placed by the time finish_part calls this.
        path.nodes.push_back(state.nodes[0]);
        for (std::size_t hop = 0; hop < state.rels.size(); ++hop) {
            for (const NodeId mid : state.mids[hop]) path.nodes.push_back(mid);
            for (const RelVal& rel : state.rels[hop]) path.rels.push_back(rel);
            path.nodes.push_back(state.nodes[hop + 1]);
        }
        return path;
    }

    [[nodiscard]] Result<bool> finish_part(std::size_t part_idx) {
        const PatternPart& part = parts_[part_idx];
        if (!part.path_var) return match_part(part_idx + 1);
        bool fresh = false;
        // A path variable bound already, for example by the outer scope, must equal the path just
        // built.
        if (!bind(part.path_var, Val::Path(path_of(part_idx)), fresh)) return true;
        auto go = match_part(part_idx + 1);
        if (fresh) unbind(part.path_var);
        return go;
    }

    // shortestPath / allShortestPaths over one hop: a breadth-first search from the start
    // node that keeps every predecessor at the previous depth.
    [[nodiscard]] Result<bool> match_shortest(std::size_t part_idx) {
        const PatternPart& part = parts_[part_idx];
        // The check runs when the part is reached, so an earlier part may already have produced
        // side effects through eval.
        if (part.hops.size() != 1) {
            return std::unexpected(
                GraphError::query("shortestPath needs a pattern of exactly one relationship"));
        }
        const std::vector<SymbolId>& types = states_[part_idx].types[0];
        // The start node is placed and checked like any other. The end node is checked later, in
        // bind_shortest.
        return with_node_candidates(part, 0, [&](NodeId start) -> Result<bool> {
            return place_node(part_idx, 0, start, [&]() -> Result<bool> {
                return shortest_from(part_idx, start, types);
            });
        });
    }

    [[nodiscard]] Result<bool> shortest_from(std::size_t part_idx, NodeId start,
                                             std::span<const SymbolId> types) {
        const PatternPart& part = parts_[part_idx];
        const RelPattern& rel = part.hops[0].rel;
        // A fixed-length hop in shortestPath means exactly one relationship.
        const std::int64_t max_depth =
            rel.var_length ? rel.max_hops.value_or(std::numeric_limits<std::int64_t>::max()) : 1;
        // A bound target limits the ends to it. An unbound one lets every reached node end a path.
        const auto target = bound_node(part.hops[0].node.var);
        if (!target) return true;
        struct Reached {
            std::int64_t depth = 0;
            std::vector<std::pair<RelVal, NodeId>> preds;  // (relationship, previous node)
        };
        absl::flat_hash_map<NodeId, Reached> reached;
        std::vector<NodeId> order{start};
        reached[start] = Reached{};
        std::vector<NodeId> frontier{start};
        for (std::int64_t depth = 0; depth < max_depth && !frontier.empty(); ++depth) {
            // Breadth-first depths are final, so once the target is reached deeper layers cannot
            // add shorter paths to it.
            if (*target != kNoNode && reached.contains(*target) && *target != start) break;
            if (depth >= kMaxPathHops) return std::unexpected(too_long());
            std::vector<NodeId> next_frontier;
            for (const NodeId at : frontier) {
                // The walk is always as written, outward from the start.
                auto walked = each_rel(rel, types, true, at, [&](const RelVal& edge, NodeId far) -> Result<bool> {
                    if (rel.props) {
                        auto props = props_match(rel.props, Val::Rel(edge));
                        if (!props) return props;
                        if (!*props) return true;  // this edge does not qualify; go on
                    }
                    // A node gets its depth when first reached. Only edges from the previous layer
                    // become predecessors, so every shortest route to it is kept.
                    auto [it, inserted] = reached.try_emplace(far);
                    if (inserted) {
                        it->second.depth = depth + 1;
                        next_frontier.push_back(far);
                        order.push_back(far);
                    }
                    if (it->second.depth == depth + 1) it->second.preds.emplace_back(edge, at);
                    return true;
                });
                if (!walked) return walked;
            }
            frontier = std::move(next_frontier);
        }
        const bool all = part.kind == PathKind::AllShortest;
        // `order` lists nodes by the depth they were reached at, so results come out shortest
        // first.
        for (const NodeId end : order) {
            const Reached& info = reached[end];
            // Depth 0, the start itself, is never an end. A min_hops above 1 raises the floor. For
            // example, with `*2..` the nodes at depth 1 are skipped.
            if (info.depth < std::max<std::int64_t>(rel.var_length ? rel.min_hops : 1, 1)) continue;
            if (*target != kNoNode && end != *target) continue;
            // Walk predecessors back to the start, one path at a time.
            std::vector<std::pair<std::vector<NodeId>, std::vector<RelVal>>> paths;
            collect_paths(reached, start, end, {end}, {}, all, paths);
            for (auto& [nodes, rels] : paths) {
                auto go = bind_shortest(part_idx, nodes, rels);
                if (!go || !*go) return go;
                // shortestPath keeps one path per end node, while allShortestPaths keeps them all.
                if (!all) break;
            }
        }
        return true;
    }

    template <typename Map>
    static void collect_paths(const Map& reached, NodeId start, NodeId at,
                              std::vector<NodeId> nodes, std::vector<RelVal> rels, bool all,
                              std::vector<std::pair<std::vector<NodeId>, std::vector<RelVal>>>& out) {
        // The start has no predecessors, since it was inserted at depth 0 and no edge can give it
        // depth+1. Every path therefore ends here. Paths are built end-first and reversed.
        if (at == start && !rels.empty()) {
            std::ranges::reverse(nodes);
            std::ranges::reverse(rels);
            out.emplace_back(std::move(nodes), std::move(rels));
            return;
        }
        for (const auto& [rel, prev] : reached.at(at).preds) {
            // For shortestPath the first complete path is enough, so the other branches are cut.
            if (!all && !out.empty()) return;
            // Each branch copies its prefix. The number of paths is the product of the predecessor
            // counts along the way.
            auto more_nodes = nodes;
            auto more_rels = rels;
            more_nodes.push_back(prev);
            more_rels.push_back(rel);
            collect_paths(reached, start, prev, std::move(more_nodes), std::move(more_rels), all,
                          out);
        }
    }

    [[nodiscard]] Result<bool> bind_shortest(std::size_t part_idx, const std::vector<NodeId>& nodes,
                                             const std::vector<RelVal>& rels) {
        const PatternPart& part = parts_[part_idx];
        const RelPattern& rel = part.hops[0].rel;
        PartState& state = states_[part_idx];
        state.rels[0] = rels;
        // The nodes strictly between the start and the end become the hop's mids. Both lists come
        // from a path of at least one relationship.
        state.mids[0].assign(nodes.begin() + 1, nodes.end() - 1);
        Val rel_value = Val::Rel(rels.front());
        // A fixed-length variable binds the single relationship. A variable-length one binds the
        // list, as in end_var_hop.
        if (rel.var_length) {
            ValList list;
            for (const RelVal& edge : rels) list.push_back(Val::Rel(edge));
            rel_value = Val::List(std::move(list));
        }
        bool fresh = false;
        Result<bool> go = true;
        if (bind(rel.var, rel_value, fresh)) {
            // Placing the end at position 1 checks its labels and properties and binds its
            // variable.
            go = place_node(part_idx, 1, nodes.back(), [&]() { return finish_part(part_idx); });
            if (fresh) unbind(rel.var);
        }
        state.rels[0].clear();
        state.mids[0].clear();
        return go;
    }

    const query::GraphView& view_;
    const EvalContext& ctx_;
    const std::span<const PatternPart> parts_;
    const Scope& outer_;
    const PatternMatcher::OnMatch& on_match_;
    Frame frame_;
    Scope scope_;
    std::vector<PartState> states_;
    // The relationships held by the partial match in progress, pushed and popped around each
    // recursion.
    std::vector<RelVal> used_;
    // It is a reference, so the answer outlives this Search and is reused by later matches.
    std::optional<bool>& ids_stray_;  // the matcher's; see stray_ids
};

}  // namespace

// Handles only a single `(v {..., id: x, ...})` node with no hops and no path variable, where v is
// not already in scope. Empty means "not handled; run the general search". A Status means the
// match was answered, possibly with zero rows.
std::optional<Status> GraphMatcher::match_by_key(std::span<const PatternPart> patterns,
                                                 const Scope& scope,
                                                 const OnMatch& on_match) const {
    if (patterns.size() != 1) return std::nullopt;
    const PatternPart& part = patterns.front();
    const NodePattern& node = part.start;
    if (!part.hops.empty() || part.path_var || part.kind != PathKind::Plain || !node.var ||
        !node.props || scope.find(*node.var) != nullptr) {
        return std::nullopt;
    }
    const auto* map = std::get_if<MapLit>(&node.props->node);
    if (map == nullptr || std::ranges::none_of(map->entries, [](const auto& entry) {
            return entry.first == "id";
        })) {
        return std::nullopt;
    }
    // With a stray `id` somewhere, the key lookup could miss nodes that store that `id`, so the
    // general search takes over.
    if (!ids_stray_) ids_stray_ = stray_ids(view_);
    if (*ids_stray_) return std::nullopt;

    // Every entry is evaluated, in written order, as the general search would.
    const EvalContext ctx{view_, params_, this};
    std::vector<Val> wants;
    wants.reserve(map->entries.size());
    std::size_t key_idx = 0;
    for (const auto& [field, expr] : map->entries) {
        auto want = eval(ctx, scope, *expr);
        if (!want) return std::unexpected(want.error());
        // As in key_candidate, the last `id` entry is the one used.
        if (field == "id") key_idx = wants.size();
        wants.push_back(std::move(*want));
    }
    const Val& key = wants[key_idx];
    // A non-string or missing key matches no node, so the result is zero rows and no error.
    if (!key.is_str()) return Status{};
    const auto found = view_.idmap.get(key.as_str());
    if (!found || view_.label_of(*found) == kNoLabel) return Status{};
    if (!node.labels.empty()) {
        const auto name = view_.symbol_name(view_.label_of(*found));
        for (const std::string& label : node.labels) {
            // A node has one label, so every written label must equal it.
            if (!name || *name != label) return Status{};
        }
    }
    const Val element = Val::Node(*found);
    for (std::size_t idx = 0; idx < map->entries.size(); ++idx) {
        // No node stores an `id` other than its key: the lookup settled that entry.
        if (idx == key_idx) continue;
        const Val have = element_property(view_, element, map->entries[idx].first);
        if (equals(have, wants[idx]) != std::optional<bool>(true)) return Status{};
    }
    // The one-entry scope binds only v, with the caller's scope behind it.
    const Scope bound{std::span<const std::string>(&*node.var, 1),
                      std::span<const Val>(&element, 1), &scope};
    // Only one match is possible, so the consumer's stop flag does not matter and only its error
    // is kept.
    auto go = on_match(bound);
    if (!go) return std::unexpected(go.error());
    return Status{};
}

Status GraphMatcher::match(std::span<const PatternPart> patterns, const Scope& scope,
                           const OnMatch& on_match) const {
    // The fast path is tried first. When it declines, the full search runs with the same cached
    // stray-id answer.
    if (auto done = match_by_key(patterns, scope, on_match)) return *done;
    const EvalContext ctx{view_, params_, this};
    Search search(view_, ctx, patterns, scope, on_match, ids_stray_);
    // The bool only says whether the consumer stopped early. Either way, finishing is success.
    auto done = search.run();
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace tervane::lang
