// Reads of nodes and relationships for the general engine (declared in eval.h): the view,
// or through a write statement's pending writes when there are any.
#include <string>
#include <string_view>

#include "core-query/lang/eval.h"
#include "core-query/lang/tx_state.h"

namespace tervane::lang {

namespace {

// A relationship the store holds properties for: no end or type of it is pending.
bool stored_element(const query::GraphView& view, const RelVal& rel, const TxState* tx) {
    // Without a pending-writes state every relationship is read from the store.
    if (tx == nullptr) return true;
    // A relationship touching a pending node, or whose type id is at or past the view's interner
    // size, has no stored properties, so the callers below give null or an empty map instead of
    // asking the store about ids it does not hold.
    return !tx->is_pending(rel.src) && !tx->is_pending(rel.dst) &&
           rel.etype < view.interner.size();
}

}  // namespace

Val element_property(const query::GraphView& view, const Val& element, std::string_view key,
                     const TxState* tx) {
    if (element.is_node()) {
        // With a pending-writes state, node reads go through it alone and the view is not
        // consulted here.
        if (tx != nullptr) return tx->node_prop(element.as_node(), key);
        auto value = view.node_prop(element.as_node(), key);
        // An absent property reads as null.
        return value ? from_value(std::move(*value)) : Val();
    }
    if (element.is_rel()) {
        const RelVal& rel = element.as_rel();
        if (!stored_element(view, rel, tx)) return Val();
        auto value = view.edge_prop(rel.etype, rel.src, rel.dst, key);
        return value ? from_value(std::move(*value)) : Val();
    }
    // Any value that is neither a node nor a relationship, null included, has no properties and
    // reads as null.
    return Val();
}

ValMap element_properties(const query::GraphView& view, const Val& element, const TxState* tx) {
    ValMap out;
    if (element.is_node()) {
        if (tx != nullptr) return tx->node_props(element.as_node());
        // Node properties are gathered by trying every field name the view's columns know and
        // keeping those this node has.
        for (const std::string& field : view.columns.field_names()) {
            auto value = view.node_prop(element.as_node(), field);
            if (value) out.emplace(field, from_value(std::move(*value)));
        }
    } else if (element.is_rel()) {
        const RelVal& rel = element.as_rel();
        if (!stored_element(view, rel, tx)) return out;
        for (auto& [field, value] : view.edge_props.all(rel.etype, rel.src, rel.dst)) {
            out.emplace(field, from_value(std::move(value)));
        }
    }
    return out;
}

std::optional<std::string_view> element_label(const query::GraphView& view, const Val& element,
                                              const TxState* tx) {
    if (element.is_node()) {
        if (tx != nullptr) return tx->label_of(element.as_node());
        // A node's label is looked up by id and turned into its name through the view's symbols.
        return view.symbol_name(view.label_of(element.as_node()));
    }
    if (element.is_rel()) {
        if (tx != nullptr) return tx->type_name(element.as_rel().etype);
        return view.symbol_name(element.as_rel().etype);
    }
    // Values other than nodes and relationships have no label or type.
    return std::nullopt;
}

std::string node_key(const query::GraphView& view, NodeId node, const TxState* tx) {
    if (tx != nullptr) return tx->key_of(node);
    const auto key = view.idmap.key_of(node);
    // A node with no key in the id map yields an empty string.
    return key ? std::string(*key) : std::string();
}

}  // namespace tervane::lang
