/*
 * Keeps the view definitions in a name-ordered map and keeps their stored values in step with the
 * graph. Creation and deletion check the map, then walk node slots below both ctx.node_count and
 * the label span, computing or clearing values through view_value.h. The event hooks find which
 * views an edge or property change touches and refresh just the nodes that can see it. Label and
 * edge type strings are resolved through ctx.interner on each call; a string never interned means
 * no node can be affected, so that view is skipped.
 */
#include "core-rules/views/view_store.h"

#include <algorithm>
#include <vector>

#include "common/text_format.h"
#include "core-rules/views/view_value.h"

namespace tervane {
namespace {

Direction opposite(Direction direction) {
    return direction == Direction::Out ? Direction::In : Direction::Out;
}

// Whether any node shows a value for `field`, the snapshot base included. Overlay columns
// are never empty; a base field is scanned, since its values may all be tombstoned.
bool field_has_values(std::string_view field, const ViewContext& ctx) {
    if (ctx.columns.column(field) != nullptr) return true;
    const std::vector<std::string> names = ctx.props.field_names();
    // A field the base never named cannot show a value, so the per-slot scan is skipped.
    if (std::ranges::find(names, field) == names.end()) return false;
    // A deleted node keeps its values in the base until the next snapshot, but shows none:
    // its slot has no label.
    for (std::uint64_t slot = 0; slot < ctx.node_count; ++slot) {
        // Slots beyond the label span are still read: only a label slot holding kNoLabel marks a
        // deletion.
        if (slot < ctx.labels.size() && ctx.labels[slot] == kNoLabel) continue;
        if (ctx.props.get(static_cast<NodeId>(slot), field)) return true;
    }
    return false;
}

}  // namespace

ViewStatus ViewStore::check_create(const ViewDef& def, const ViewContext& ctx) const {
    // Validation runs first, so an empty name or view_prop is reported as that rather than as a
    // lookup result.
    if (auto problem = def.validate()) return std::unexpected(std::move(*problem));
    if (has_view(def.name)) return std::unexpected("view " + quoted(def.name) + " already exists");
    // A view_prop is unique across all views, even ones on other labels, since view_for_prop
    // ignores the label.
    if (auto owner = view_for_prop(def.view_prop)) {
        return std::unexpected("view_prop " + quoted(def.view_prop) + " is already used by view " +
                               quoted(*owner));
    }
    // No existing view owns the field (checked above), so any value is a user property.
    if (field_has_values(def.view_prop, ctx)) {
        return std::unexpected("view_prop " + quoted(def.view_prop) +
                               " conflicts with an existing node property");
    }
    return {};
}

ViewStatus ViewStore::create_view(ViewDef def, const ViewContext& ctx) {
    // The checks run again here, so create_view refuses a bad definition even when the caller
    // skipped check_create.
    if (auto checked = check_create(def, ctx); !checked) return checked;
    backfill_view(def, ctx);
    // The name is copied so the map key does not depend on `def` once it is moved.
    std::string name = def.name;
    defs_.emplace(std::move(name), std::move(def));
    return {};
}

ViewStatus ViewStore::restore_view(ViewDef def) {
    if (auto problem = def.validate()) return std::unexpected(std::move(*problem));
    std::string name = def.name;
    // try_emplace keeps an existing view of this name and still reports success, so a repeated
    // entry keeps the first definition.
    defs_.try_emplace(std::move(name), std::move(def));
    return {};
}

ViewStatus ViewStore::delete_view(std::string_view name, const ViewContext& ctx) {
    auto it = defs_.find(name);
    if (it == defs_.end()) return std::unexpected("view " + quoted(name) + " not found");
    // The view leaves defs_ before its values are cleared; the moved-out copy keeps label and
    // view_prop alive for the loop.
    const ViewDef view = std::move(defs_.extract(it).mapped());
    const auto label = ctx.interner.get(view.label);
    // A label never interned has no nodes, so there is nothing to clear, yet the view is already
    // gone.
    if (!label) return {};
    // Example: node_count 10 with a 7-slot label span visits slots 0 to 6.
    const std::uint64_t limit = std::min<std::uint64_t>(ctx.node_count, ctx.labels.size());
    for (std::uint64_t slot = 0; slot < limit; ++slot) {
        if (ctx.labels[slot] == *label)
            clear_view_prop(static_cast<NodeId>(slot), view.view_prop, ctx);
    }
    return {};
}

void ViewStore::rebuild_all(const ViewContext& ctx) const {
    // A view that aggregates another view's view_prop reads whatever that view last stored, so the
    // name order decides which values it sees.
    for (const auto& [name, view] : defs_) backfill_view(view, ctx);
}

void ViewStore::init_node_views(NodeId node, const ViewContext& ctx) const {
    for (const auto& [name, view] : defs_) {
        // Only views whose label the node carries are computed; the rest leave the node without
        // their property.
        if (view_applies_to(view, node, ctx.interner, ctx.labels)) {
            refresh_view_value(view, node, ctx);
        }
    }
}

void ViewStore::on_edge_changed(SymbolId edge_type, NodeId src, NodeId dst, bool /*added*/,
                                const ViewContext& ctx) const {
    for (const auto& [name, view] : defs_) {
        const auto symbol = ctx.interner.get(view.edge_type());
        if (!symbol || *symbol != edge_type) continue;
        // An edge a→b changes a's Out neighbours and b's In neighbours, so only that end is
        // recomputed.
        const NodeId node = view.direction() == Direction::Out ? src : dst;
        if (view_applies_to(view, node, ctx.interner, ctx.labels)) {
            refresh_view_value(view, node, ctx);
        }
    }
}

void ViewStore::on_prop_changed(NodeId node, std::string_view field, const ViewContext& ctx) const {
    for (const auto& [name, view] : defs_) {
        const auto* src = std::get_if<view_source::NeighborAgg>(&view.source);
        // Only aggregates reading `field` depend on it; Degree views never do.
        if (src == nullptr || src->prop != field) continue;
        const auto symbol = ctx.interner.get(src->edge_type);
        const auto label = ctx.interner.get(view.label);
        if (!symbol || !label) continue;
        // Writing values changes only the column store, so the list stays valid.
        const NeighborList affected =
            ctx.topology.neighbors(*symbol, opposite(src->direction), node);
        for (const NodeId neighbor : affected) {
            // Neighbours outside the label span or without the view's label are skipped, as
            // refresh_view_value requires the label.
            if (neighbor < ctx.labels.size() && ctx.labels[neighbor] == *label) {
                refresh_view_value(view, neighbor, ctx);
            }
        }
    }
}

std::optional<std::string_view> ViewStore::view_for_prop(std::string_view field) const {
    for (const auto& [name, view] : defs_) {
        // defs_ is ordered by name bytes, so the first match is the lowest name.
        if (view.view_prop == field) return name;
    }
    return std::nullopt;
}

}  // namespace tervane
