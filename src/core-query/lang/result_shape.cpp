#include "core-query/lang/result_shape.h"

#include "core-query/lang/eval.h"

namespace tervane::lang {

namespace {

Val node_key(const query::GraphView& view, NodeId node) {
    const auto key = view.idmap.key_of(node);
    return Val::Str(key ? std::string(*key) : std::string());
}

Val rel_map(const query::GraphView& view, const RelVal& rel) {
    ValMap out = element_properties(view, Val::Rel(rel));
    for (auto& [key, value] : out) value = result_shape(view, value);
    const auto type = view.symbol_name(rel.etype);
    out.insert_or_assign("type", Val::Str(type ? std::string(*type) : std::string()));
    out.insert_or_assign("src", node_key(view, rel.src));
    out.insert_or_assign("dst", node_key(view, rel.dst));
    return Val::Map(std::move(out));
}

}  // namespace

Val result_shape(const query::GraphView& view, const Val& value) {
    switch (value.kind()) {
        case ValKind::List: {
            ValList out;
            out.reserve(value.as_list().size());
            for (const Val& item : value.as_list()) out.push_back(result_shape(view, item));
            return Val::List(std::move(out));
        }
        case ValKind::Map: {
            ValMap out;
            for (const auto& [key, item] : value.as_map()) {
                out.emplace(key, result_shape(view, item));
            }
            return Val::Map(std::move(out));
        }
        case ValKind::Node:
            return node_key(view, value.as_node());
        case ValKind::Rel:
            return rel_map(view, value.as_rel());
        case ValKind::Path: {
            const PathVal& path = value.as_path();
            ValList nodes;
            for (const NodeId node : path.nodes) nodes.push_back(node_key(view, node));
            ValList rels;
            for (const RelVal& rel : path.rels) rels.push_back(rel_map(view, rel));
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
