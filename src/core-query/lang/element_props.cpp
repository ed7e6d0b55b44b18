// Property reads of nodes and relationships for the general engine (declared in eval.h).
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
        for (auto& [field, value] : view.edge_props.all(rel.etype, rel.src, rel.dst)) {
            out.emplace(field, from_value(std::move(value)));
        }
    }
    return out;
}

}  // namespace tervane::lang
