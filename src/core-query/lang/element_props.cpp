// Property reads of nodes and relationships for the general engine (declared in eval.h).
//
// The edge-property view answers single-field reads only, so listing a relationship's
// properties probes every name the graph knows (interned symbols and node field names).
// Fields are interned when written, so the probe finds them all.
#include <string>
#include <string_view>

#include "core-query/lang/eval.h"

namespace tervane::lang {

Val element_property(const query::GraphView& view, const Val& element, std::string_view key) {
    if (element.is_node()) {
        auto value = view.node_prop(element.as_node(), key);
        return value ? from_value(std::move(*value)) : Val();
    }
    if (element.is_rel()) {
        const RelVal& rel = element.as_rel();
        auto value = view.edge_prop(rel.etype, rel.src, rel.dst, key);
        return value ? from_value(std::move(*value)) : Val();
    }
    return Val();
}

ValMap element_properties(const query::GraphView& view, const Val& element) {
    ValMap out;
    if (element.is_node()) {
        for (const std::string& field : view.columns.field_names()) {
            auto value = view.node_prop(element.as_node(), field);
            if (value) out.emplace(field, from_value(std::move(*value)));
        }
    } else if (element.is_rel()) {
        const RelVal& rel = element.as_rel();
        const auto probe = [&](const std::string& field) {
            if (out.contains(field)) return;
            auto value = view.edge_prop(rel.etype, rel.src, rel.dst, field);
            if (value) out.emplace(field, from_value(std::move(*value)));
        };
        for (const std::string& name : view.interner.names()) probe(name);
        for (const std::string& field : view.columns.field_names()) probe(field);
    }
    return out;
}

}  // namespace tervane::lang
