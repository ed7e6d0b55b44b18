// ViewStore: the materialized view definitions, by name, and the hooks that keep their
// values current. The database calls a hook for every node insertion, property change and
// edge change (user or rule-derived); each hook recomputes only the nodes the event can
// affect and writes their values to ctx.columns. Writing a view value notifies nobody, and
// view values are never logged: replay reaches the same values through the same hooks.
//
// Every walk over the views goes in byte order of their names. Failures are plain messages
// that the database wraps; a failed operation changes nothing. The hooks never fail: labels,
// edge types and node ids that are not present are skipped.
//
// Owned by the database handle and used only on the thread that holds it.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core-rules/views/view_context.h"
#include "core-rules/views/view_def.h"

namespace tervane {

using ViewStatus = std::expected<void, std::string>;

class ViewStore {
  public:
    using Defs = std::map<std::string, ViewDef, std::less<>>;

    // Validates `def`, refuses a taken name or view_prop and a view_prop that some node
    // already shows, then computes every value and installs the view. Messages: the
    // validation message; "view NAME already exists"; "view_prop PROP is already used by view
    // NAME"; "view_prop PROP conflicts with an existing node property" (names quoted).
    ViewStatus create_view(ViewDef def, const ViewContext& ctx);
    // The checks of create_view alone, so that a definition can be refused before it is
    // logged.
    ViewStatus check_create(const ViewDef& def, const ViewContext& ctx) const;

    // Installs a definition whose values are already stored (snapshot restore). A name that
    // exists is left as it is; only the validation message fails.
    ViewStatus restore_view(ViewDef def);

    // Removes the view and its property from every node of its label. Fails with
    // "view NAME not found" (quoted).
    ViewStatus delete_view(std::string_view name, const ViewContext& ctx);

    // Recomputes every value of every view.
    void rebuild_all(const ViewContext& ctx) const;

    // A node was inserted (or a live key inserted again): compute its values.
    void init_node_views(NodeId node, const ViewContext& ctx) const;

    // An edge of type `edge_type` was added or removed; ctx.topology already shows it, so
    // `added` is not needed. Recomputes the source for Out views and the destination for In
    // views over that type.
    void on_edge_changed(SymbolId edge_type, NodeId src, NodeId dst, bool added,
                         const ViewContext& ctx) const;

    // A property of `node` was set or removed: recomputes the aggregates that include it,
    // those of its neighbours against each view's direction.
    void on_prop_changed(NodeId node, std::string_view field, const ViewContext& ctx) const;

    // The first view (by name) whose view_prop is `field`, whatever its label. Valid until
    // the store next changes.
    [[nodiscard]] std::optional<std::string_view> view_for_prop(std::string_view field) const;
    [[nodiscard]] bool has_view(std::string_view name) const { return defs_.contains(name); }
    [[nodiscard]] const Defs& defs() const { return defs_; }

  private:
    Defs defs_;
};

}  // namespace tervane
