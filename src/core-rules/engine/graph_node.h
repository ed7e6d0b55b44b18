// EvalNodes over the live graph: a node read in place (GraphNode), and two adapters that
// show a node as it was filed in a side index before a change — with one property's previous
// value, or with its previous key — so that index entries can be removed exactly.
// Each borrows what it is built from and must not outlive it.
#pragma once

#include <string_view>

#include "core-rules/engine/rule_graph.h"
#include "core-rules/eval_node.h"

namespace tervane {

class GraphNode final : public EvalNode {
public:
    GraphNode(const RuleGraph& graph, NodeId id) : graph_(graph), id_(id) {}

    std::string_view key() const override { return graph_.key_of(id_); }
    PropValue get(std::string_view field) const override { return graph_.props.get(id_, field); }

private:
    const RuleGraph& graph_;
    NodeId id_;
};

// `current`, except that `field` reads as `previous` (absent when null).
class PreviousValueNode final : public EvalNode {
public:
    PreviousValueNode(const EvalNode& current, std::string_view field, const Value* previous)
        : current_(current), field_(field), previous_(previous) {}

    std::string_view key() const override { return current_.key(); }
    PropValue get(std::string_view field) const override {
        if (field != field_) return current_.get(field);
        return previous_ == nullptr ? PropValue() : PropValue::borrowed(*previous_);
    }

private:
    const EvalNode& current_;
    std::string_view field_;
    const Value* previous_;
};

// `current` under another key.
class RekeyedNode final : public EvalNode {
public:
    RekeyedNode(const EvalNode& current, std::string_view key) : current_(current), key_(key) {}

    std::string_view key() const override { return key_; }
    PropValue get(std::string_view field) const override { return current_.get(field); }

private:
    const EvalNode& current_;
    std::string_view key_;
};

}  // namespace tervane
