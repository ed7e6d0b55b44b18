// BatchOp: one operation of a write. Every write of the database, a single call or a batch,
// is a list of these, checked in order against one MutPreview and logged as one record
// (GraphDb::commit_logged_batch for batches). BatchBuilder collects the common ones in call
// order, for chaining. What the handle does with each kind, and how to add one: write_kinds.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core-rules/rule_def.h"
#include "core-rules/views/view_def.h"
#include "core-storage/value.h"
#include "core-storage/wal_record.h"

namespace tervane {

namespace batch {
struct InsertNode {
    std::string label;
    std::string key;
    NamedProps props;
};
struct InsertEdge {
    std::string edge_type;
    std::string src;
    std::string dst;
};
struct SetProp {
    std::string key;
    std::string field;
    Value value;
};
struct RemoveProp {
    std::string key;
    std::string field;
};
struct DeleteEdge {
    std::string edge_type;
    std::string src;
    std::string dst;
};
struct DeleteNode {
    std::string key;
};
struct CreateRule {
    RuleDef def;
};
struct DeleteRule {
    std::string name;
};
struct RenameNode {
    std::string old_key;
    std::string new_key;
};
// Inserts each missing endpoint (source first) as a node of `placeholder_label` without
// properties, then the edge when it is new.
struct InsertEdgeUpsert {
    std::string edge_type;
    std::string src;
    std::string dst;
    std::string placeholder_label;
};
// Schema operations. The preview does not follow them: each is checked against the
// database as it is before the write, so they are written one per call.
struct RebuildRule {
    std::string name;
};
struct CreateView {
    ViewDef def;
};
struct DeleteView {
    std::string name;
};
// Nothing is written when the pair is already enabled (already disabled).
struct EnableFulltext {
    std::string label;
    std::string field;
};
struct DisableFulltext {
    std::string label;
    std::string field;
};

}  // namespace batch

using BatchOp = std::variant<batch::InsertNode, batch::InsertEdge, batch::SetProp,
                             batch::RemoveProp, batch::DeleteEdge, batch::DeleteNode,
                             batch::CreateRule, batch::DeleteRule, batch::RenameNode,
                             batch::InsertEdgeUpsert, batch::RebuildRule, batch::CreateView,
                             batch::DeleteView, batch::EnableFulltext, batch::DisableFulltext>;

// What a committed batch inserted: InsertNodeId and InsertEdgeId records of its dense form.
struct BatchCounts {
    std::uint64_t nodes = 0;
    std::uint64_t edges = 0;
    bool operator==(const BatchCounts&) const = default;
};

class BatchBuilder {
public:
    BatchBuilder& insert_node(std::string label, std::string key, NamedProps props) {
        ops_.emplace_back(batch::InsertNode{std::move(label), std::move(key), std::move(props)});
        return *this;
    }
    BatchBuilder& insert_edge(std::string edge_type, std::string src, std::string dst) {
        ops_.emplace_back(batch::InsertEdge{std::move(edge_type), std::move(src), std::move(dst)});
        return *this;
    }
    BatchBuilder& delete_edge(std::string edge_type, std::string src, std::string dst) {
        ops_.emplace_back(batch::DeleteEdge{std::move(edge_type), std::move(src), std::move(dst)});
        return *this;
    }
    BatchBuilder& set_prop(std::string key, std::string field, Value value) {
        ops_.emplace_back(batch::SetProp{std::move(key), std::move(field), std::move(value)});
        return *this;
    }
    BatchBuilder& insert_edge_upsert(std::string edge_type, std::string src, std::string dst,
                                     std::string placeholder_label) {
        ops_.emplace_back(batch::InsertEdgeUpsert{std::move(edge_type), std::move(src),
                                                  std::move(dst), std::move(placeholder_label)});
        return *this;
    }
    BatchBuilder& push(BatchOp op) {
        ops_.push_back(std::move(op));
        return *this;
    }

    [[nodiscard]] const std::vector<BatchOp>& ops() const { return ops_; }
    [[nodiscard]] std::vector<BatchOp> take() { return std::move(ops_); }
    [[nodiscard]] bool empty() const { return ops_.empty(); }

private:
    std::vector<BatchOp> ops_;
};

}  // namespace tervane
