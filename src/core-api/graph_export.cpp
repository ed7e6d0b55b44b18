/*
 * Builds the in-memory Arrow tables of a full export, node tables first and then edge tables.
 * node_tables groups live nodes by label text and, per label, fills a result set column by column
 * before converting it to one batch. edge_tables first reads rule provenance to learn which edges
 * are derived, which rule owns each and which weight fields each type needs, then walks each
 * node's outgoing edges of each type, flushing rows into batches in bounded chunks. export_tables
 * joins both lists and stops at the first error.
 */
#include "core-api/graph_export.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "core-rules/engine/prov_sets.h"

namespace tervane {

namespace {

// Edges per batch: bounds the Values held at once while a large edge type is converted.
constexpr std::size_t kEdgeChunkRows = 1 << 18;

// The node key's column; a property with this same name is moved to a renamed column so the two
// never clash.
constexpr const char kKeyColumn[] = "id";

// The column name of a property named like the key column: "property:id", with more ':'
// until no property has that name.
std::string renamed_key_property(const std::vector<std::string>& fields) {
    // Inserting at offset 8 (just after "property") adds a colon, so if "property:id" is already a
    // field name the result is "property::id", and so on.
    std::string name = "property:id";
    while (std::find(fields.begin(), fields.end(), name) != fields.end()) name.insert(8, ":");
    return name;
}

// A live topology id with no key means the stored maps disagree, so it is reported as corruption
// rather than skipped.
Result<std::string_view> key_of(const IdMap& idmap, NodeId node) {
    std::optional<std::string_view> key = idmap.key_of(node);
    if (!key) {
        return std::unexpected(GraphError::corrupt(fmt::format("topology id {} has no key", node)));
    }
    return *key;
}

Result<std::vector<ExportTable>> node_tables(const GraphDbImpl& db) {
    std::map<std::string, std::vector<NodeId>, std::less<>> by_label;
    // Nodes with no label text are left out of every node table; the std::map keeps the labels in
    // ascending order.
    db.idmap().for_each_live([&](std::string_view, NodeId node) {
        if (auto label = db.label_text(node)) by_label[std::string(*label)].push_back(node);
    });
    const ColumnsView props = db.layered_props();
    const std::vector<std::string> fields = props.field_names();
    std::vector<ExportTable> tables;
    for (const auto& [label, nodes] : by_label) {
        query::ResultSet result;
        std::optional<std::size_t> renamed_column;
        result.columns.push_back(kKeyColumn);
        result.rows.resize(nodes.size());
        for (std::size_t row_idx = 0; row_idx < nodes.size(); ++row_idx) {
            result.rows[row_idx].push_back(Value::Str(*db.idmap().key_of(nodes[row_idx])));
        }
        for (const std::string& field : fields) {
            // Cells are gathered before any column is added, so a field that no node of this label
            // sets adds no column at all; once a column is kept, every row gets a cell (empty
            // where unset), so rows stay aligned.
            std::vector<std::optional<Value>> cells(nodes.size());
            bool any = false;
            for (std::size_t row_idx = 0; row_idx < nodes.size(); ++row_idx) {
                std::optional<ValueRef> value = props.get(nodes[row_idx], field);
                if (!value) continue;
                cells[row_idx] = std::move(*value).into_value();
                any = true;
            }
            if (!any) continue;
            // Remembers the renamed column's position so its schema child can be tagged after
            // conversion.
            if (field == kKeyColumn) {
                renamed_column = result.columns.size();
                result.columns.push_back(renamed_key_property(fields));
            } else {
                result.columns.push_back(field);
            }
            for (std::size_t row_idx = 0; row_idx < nodes.size(); ++row_idx) {
                result.rows[row_idx].push_back(std::move(cells[row_idx]));
            }
        }
        arrow::Batch batch = arrow::batch_from_result(result);
        // The metadata records the property's real name ("id") on the renamed column.
        if (renamed_column) {
            batch.schema.children[*renamed_column].metadata.emplace_back(arrow::kPropertyNameKey,
                                                                         kKeyColumn);
        }
        ExportTable table{ExportKind::Nodes, label, nodes.size(), std::move(batch.schema), {}};
        table.batches.push_back(std::move(batch.array));
        tables.push_back(std::move(table));
    }
    return tables;
}

Result<std::vector<ExportTable>> edge_tables(GraphDbImpl& db) {
    // provenance() answers from a snapshot's retained bytes until they are made live.
    const RuleEngine& engine = db.rules();
    // The first owner by name, for every derived edge.
    absl::flat_hash_map<EdgeKey, const std::string*, EdgeKeyHash> owner;
    // Edge type -> the weight fields of the rules deriving it.
    std::map<std::uint32_t, std::set<std::string>> weights;
    // try_emplace keeps the first rule seen as an edge's owner. An owning rule missing from
    // rules() still marks its edges derived but contributes no weight field.
    for (const auto& [name, edges] : engine.provenance()) {
        const RuleDef* def = nullptr;
        if (auto it = engine.rules().find(name); it != engine.rules().end()) def = &it->second;
        for (const EdgeKey& edge : edges) {
            owner.try_emplace(edge, &name);
            if (def != nullptr && def->weight_prop) weights[edge.etype].insert(*def->weight_prop);
        }
    }
    const TopologyView topo = db.layered_topology();
    const EdgePropsView edge_props = db.layered_edge_props();
    std::vector<ExportTable> tables;
    for (const std::uint32_t etype : topo.etypes()) {
        // The type's name is read from the interner by index, so an index outside it is reported
        // as corruption.
        if (etype >= db.interner().size()) {
            return std::unexpected(
                GraphError::corrupt(fmt::format("topology etype {} not in interner", etype)));
        }
        // operator[] gives types that no rule weights an empty set, leaving just the four fixed
        // columns.
        const std::set<std::string>& weight_fields = weights[etype];
        std::vector<std::string> columns = {"src", "dst", "derived", "rule"};
        // One fallback kind per column, in column order; every weight column falls back to Float.
        std::vector<std::optional<ValueKind>> fallbacks = {ValueKind::Str, ValueKind::Str,
                                                           ValueKind::Bool, ValueKind::Str};
        for (const std::string& field : weight_fields) {
            columns.push_back(field);
            fallbacks.push_back(ValueKind::Float);
        }
        ExportTable table{ExportKind::Edges, std::string(db.interner().names()[etype]), 0, {}, {}};
        query::ResultSet chunk;
        chunk.columns = columns;
        // Each flush rewrites the schema; all chunks of a type share the same columns, so the last
        // one stands for all of them.
        auto flush = [&] {
            arrow::Batch batch = arrow::batch_from_result(chunk, fallbacks);
            table.schema = std::move(batch.schema);
            table.batches.push_back(std::move(batch.array));
            table.rows += chunk.rows.size();
            chunk.rows.clear();
        };
        Status failed;
        db.idmap().for_each_live([&](std::string_view src_key, NodeId src) {
            // for_each_live cannot be broken out of, so once an error is recorded the remaining
            // nodes are skipped here.
            if (!failed) return;
            for (const NodeId dst : topo.neighbors(etype, Direction::Out, src)) {
                auto dst_key = key_of(db.idmap(), dst);
                if (!dst_key) {
                    failed = std::unexpected(dst_key.error());
                    return;
                }
                query::ResultRow row;
                row.reserve(columns.size());
                row.emplace_back(Value::Str(src_key));
                row.emplace_back(Value::Str(*dst_key));
                auto owned = owner.find(EdgeKey{etype, src, dst});
                row.emplace_back(Value::Bool(owned != owner.end()));
                row.emplace_back(owned != owner.end() ? std::optional(Value::Str(*owned->second))
                                                      : std::nullopt);
                for (const std::string& field : weight_fields) {
                    std::optional<Value> weight = edge_props.get(etype, src, dst, field);
                    // A weight that is not a float is written as null, so the column holds only
                    // floats.
                    if (weight && !weight->is_float()) weight.reset();
                    row.push_back(std::move(weight));
                }
                chunk.rows.push_back(std::move(row));
                // Bounds memory: a chunk is converted as soon as it reaches 262144 rows.
                if (chunk.rows.size() == kEdgeChunkRows) flush();
            }
        });
        if (!failed) return std::unexpected(failed.error());
        // Also flushes when a type produced no rows at all, so every edge table gets a schema and
        // one empty batch.
        if (!chunk.rows.empty() || table.batches.empty()) flush();
        tables.push_back(std::move(table));
    }
    return tables;
}

}  // namespace

Result<std::vector<ExportTable>> export_tables(GraphDbImpl& db) {
    auto tables = node_tables(db);
    if (!tables) return tables;
    auto edges = edge_tables(db);
    if (!edges) return std::unexpected(edges.error());
    for (ExportTable& table : *edges) tables->push_back(std::move(table));
    return tables;
}

}  // namespace tervane
