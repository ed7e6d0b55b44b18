/*
 * Turns an evaluated value into the shape a query returns, rebuilding lists and maps item by item.
 * A node becomes its key string, a relationship becomes a map built by rel_map, and a path becomes
 * a map of node keys and relationship maps. Element data is read through the optional TxState, so
 * a write statement's pending changes show in its own results. Every other kind is returned as it
 * is.
 */
#include "core-query/lang/result_shape.h"

#include "core-query/lang/eval.h"

namespace tervane::lang {

namespace {

Val key_val(const query::GraphView& view, NodeId node, const TxState* tx) {
    return Val::Str(node_key(view, node, tx));
}

// Property values are shaped as well. The type, src and dst entries are written afterwards with
// insert_or_assign, so they replace any property of the same name. A type with no name gives an
// empty type string.
Val rel_map(const query::GraphView& view, const RelVal& rel, const TxState* tx) {
    const Val element = Val::Rel(rel);
    ValMap out = element_properties(view, element, tx);
    for (auto& [key, value] : out) value = result_shape(view, value, tx);
    const auto type = element_label(view, element, tx);
    out.insert_or_assign("type", Val::Str(type ? std::string(*type) : std::string()));
    out.insert_or_assign("src", key_val(view, rel.src, tx));
    out.insert_or_assign("dst", key_val(view, rel.dst, tx));
    return Val::Map(std::move(out));
}

}  // namespace

Val result_shape(const query::GraphView& view, const Val& value, const TxState* tx) {
    switch (value.kind()) {
        case ValKind::List: {
            ValList out;
            out.reserve(value.as_list().size());
            for (const Val& item : value.as_list()) out.push_back(result_shape(view, item, tx));
            return Val::List(std::move(out));
        }
        case ValKind::Map: {
            ValMap out;
            for (const auto& [key, item] : value.as_map()) {
                out.emplace(key, result_shape(view, item, tx));
            }
            return Val::Map(std::move(out));
        }
        case ValKind::Node:
            return key_val(view, value.as_node(), tx);
        case ValKind::Rel:
            return rel_map(view, value.as_rel(), tx);
        // Nodes and relationships go into two separate lists, each in path order rather than
        // interleaved. For example, a path over a, b and c gives three keys and two relationship
        // maps.
        case ValKind::Path: {
            const PathVal& path = value.as_path();
            ValList nodes;
            for (const NodeId node : path.nodes) nodes.push_back(key_val(view, node, tx));
            ValList rels;
            for (const RelVal& rel : path.rels) rels.push_back(rel_map(view, rel, tx));
            ValMap out;
            out.emplace("nodes", Val::List(std::move(nodes)));
            out.emplace("relationships", Val::List(std::move(rels)));
            return Val::Map(std::move(out));
        }
        default:
            return value;
    }
}

}  // namespace tervane::lang
