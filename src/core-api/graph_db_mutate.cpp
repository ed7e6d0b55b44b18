// GraphDb mutations: each is checked against a MutPreview before anything is logged, then
// committed through the dense rewrite (nodes, edges, properties) or in its own form.
// commit_logged_batch checks a whole batch the same way and commits it as one record.
#include <utility>

#include "core-api/graph_db.h"
#include "core-api/mut_preview.h"
#include "core-api/rule_graph_view.h"
#include "core-rules/rule_codec.h"
#include "core-rules/views/view_codec.h"
#include "core-storage/text_format.h"

namespace tervane {

namespace {

template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

WalRecord record(auto r) { return WalRecord{std::move(r)}; }

// Checks a rule for creation against the preview; returns the record to log.
Result<WalRecord> create_rule_record(const MutPreview& preview, const RuleDef& def) {
    if (auto message = validate(def)) return std::unexpected(GraphError::rule_invalid(*message));
    if (preview.has_rule(def.name)) {
        return std::unexpected(
            GraphError::rule_invalid("rule " + tervane::quoted(def.name) + " already exists"));
    }
    return record(wal::CreateRule{encode_rule_def(def)});
}

}  // namespace

Status GraphDb::insert_node(std::string_view label, std::string_view key, NamedProps props) {
    const MutPreview preview(*this);
    if (auto st = preview.check_insert_node(key); !st) return st;
    std::vector<WalRecord> records;
    records.push_back(record(wal::InsertNode{std::string(label), std::string(key), std::move(props)}));
    return log_dense(std::move(records));
}

Result<bool> GraphDb::insert_edge(std::string_view edge_type, std::string_view src,
                                  std::string_view dst) {
    const MutPreview preview(*this);
    auto is_new = preview.prepare_insert_edge(edge_type, src, dst);
    if (!is_new || !*is_new) return is_new;
    std::vector<WalRecord> records;
    records.push_back(record(
        wal::InsertEdge{std::string(edge_type), std::string(src), std::string(dst)}));
    if (auto st = log_dense(std::move(records)); !st) return std::unexpected(std::move(st.error()));
    return true;
}

Result<bool> GraphDb::delete_edge(std::string_view edge_type, std::string_view src,
                                  std::string_view dst) {
    const MutPreview preview(*this);
    auto exists = preview.prepare_delete_edge(edge_type, src, dst);
    if (!exists || !*exists) return exists;
    const WalRecord r =
        record(wal::DeleteEdge{std::string(edge_type), std::string(src), std::string(dst)});
    if (auto st = log_then_apply_with(r); !st) return std::unexpected(std::move(st.error()));
    return true;
}

Status GraphDb::check_writable_prop(std::string_view field) const {
    if (auto view = views_.view_for_prop(field)) {
        return std::unexpected(GraphError::view_prop_read_only(std::string(*view)));
    }
    return {};
}

Status GraphDb::set_prop(std::string_view key, std::string_view field, Value value) {
    if (auto st = check_writable_prop(field); !st) return st;
    const MutPreview preview(*this);
    if (auto st = preview.check_live_key(key); !st) return st;
    std::vector<WalRecord> records;
    records.push_back(record(wal::SetProp{std::string(key), std::string(field), std::move(value)}));
    return log_dense(std::move(records));
}

Result<bool> GraphDb::remove_prop(std::string_view key, std::string_view field) {
    if (auto st = check_writable_prop(field); !st) return std::unexpected(std::move(st.error()));
    const MutPreview preview(*this);
    if (auto st = preview.check_live_key(key); !st) return std::unexpected(std::move(st.error()));
    if (!preview.prop_value(key, field)) return false;
    if (auto st = log_then_apply_with(record(wal::RemoveProp{std::string(key), std::string(field)}));
        !st) {
        return std::unexpected(std::move(st.error()));
    }
    return true;
}

Status GraphDb::delete_node(std::string_view key) {
    const MutPreview preview(*this);
    if (auto st = preview.check_live_key(key); !st) return st;
    return log_then_apply_with(record(wal::DeleteNode{std::string(key)}));
}

Status GraphDb::rename_node(std::string_view old_key, std::string_view new_key) {
    const MutPreview preview(*this);
    if (auto st = preview.check_rename_node(old_key, new_key); !st) return st;
    return log_then_apply_with(record(wal::RenameNode{std::string(old_key), std::string(new_key)}));
}

Status GraphDb::create_rule(const RuleDef& def) {
    const MutPreview preview(*this);
    auto r = create_rule_record(preview, def);
    if (!r) return std::unexpected(std::move(r.error()));
    return log_then_apply_with(*r);
}

Status GraphDb::delete_rule(std::string_view name) {
    if (!rules_.rules().contains(name)) {
        return std::unexpected(GraphError::rule_not_found(std::string(name)));
    }
    return log_then_apply_with(record(wal::DeleteRule{std::string(name)}));
}

Status GraphDb::rebuild_rule(std::string_view name) {
    if (!rules_.rules().contains(name)) {
        return std::unexpected(GraphError::rule_not_found(std::string(name)));
    }
    return log_then_apply_with(record(wal::RebuildRule{std::string(name)}));
}

Status GraphDb::create_view(const ViewDef& def) {
    // Every check of the view store runs here first, so that a view that cannot be created
    // never reaches the log.
    auto checked = with_view_context(
        [&](const ViewContext& ctx) { return views_.check_create(def, ctx); });
    if (!checked) return std::unexpected(GraphError::rule_invalid(std::move(checked.error())));
    return log_then_apply_with(record(wal::CreateView{encode_view_def(def)}));
}

Status GraphDb::delete_view(std::string_view name) {
    if (!views_.has_view(name)) {
        return std::unexpected(GraphError::rule_not_found(std::string(name)));
    }
    return log_then_apply_with(record(wal::DeleteView{std::string(name)}));
}

Result<bool> GraphDb::enable_fulltext(std::string_view label, std::string_view field) {
    if (fulltext_.is_enabled(label, field)) return false;
    if (auto st = log_then_apply_with(
            record(wal::EnableFulltext{std::string(label), std::string(field)}));
        !st) {
        return std::unexpected(std::move(st.error()));
    }
    return true;
}

Result<bool> GraphDb::disable_fulltext(std::string_view label, std::string_view field) {
    if (!fulltext_.is_enabled(label, field)) return false;
    if (auto st = log_then_apply_with(
            record(wal::DisableFulltext{std::string(label), std::string(field)}));
        !st) {
        return std::unexpected(std::move(st.error()));
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Batches

Result<BatchCounts> GraphDb::commit_logged_batch(std::span<const BatchOp> ops) {
    MutPreview preview(*this);
    std::vector<WalRecord> records;
    records.reserve(ops.size());

    const auto insert_edge_op = [&](const std::string& type, const std::string& src,
                                    const std::string& dst) -> Status {
        auto is_new = preview.prepare_insert_edge(type, src, dst);
        if (!is_new) return std::unexpected(std::move(is_new.error()));
        if (*is_new) {
            preview.note_insert_edge(type, src, dst);
            records.push_back(record(wal::InsertEdge{type, src, dst}));
        }
        return {};
    };
    const auto insert_node_op = [&](const std::string& label, const std::string& key,
                                    const NamedProps& props) -> Status {
        if (auto st = preview.check_insert_node(key); !st) return st;
        preview.note_insert_node(key, props);
        records.push_back(record(wal::InsertNode{label, key, props}));
        return {};
    };

    for (const BatchOp& op : ops) {
        const Status st = std::visit(
            Overloaded{
                [&](const batch::InsertNode& o) { return insert_node_op(o.label, o.key, o.props); },
                [&](const batch::InsertEdge& o) { return insert_edge_op(o.edge_type, o.src, o.dst); },
                [&](const batch::SetProp& o) -> Status {
                    if (auto st = check_writable_prop(o.field); !st) return st;
                    if (auto st = preview.check_live_key(o.key); !st) return st;
                    preview.note_set_prop(o.key, o.field, o.value);
                    records.push_back(record(wal::SetProp{o.key, o.field, o.value}));
                    return {};
                },
                [&](const batch::RemoveProp& o) -> Status {
                    if (auto st = check_writable_prop(o.field); !st) return st;
                    if (auto st = preview.check_live_key(o.key); !st) return st;
                    if (!preview.prop_value(o.key, o.field)) return {};
                    preview.note_remove_prop(o.key, o.field);
                    records.push_back(record(wal::RemoveProp{o.key, o.field}));
                    return {};
                },
                [&](const batch::DeleteEdge& o) -> Status {
                    auto exists = preview.prepare_delete_edge(o.edge_type, o.src, o.dst);
                    if (!exists) return std::unexpected(std::move(exists.error()));
                    if (*exists) {
                        preview.note_delete_edge(o.edge_type, o.src, o.dst);
                        records.push_back(record(wal::DeleteEdge{o.edge_type, o.src, o.dst}));
                    }
                    return {};
                },
                [&](const batch::DeleteNode& o) -> Status {
                    if (auto st = preview.check_live_key(o.key); !st) return st;
                    preview.note_delete_node(o.key);
                    records.push_back(record(wal::DeleteNode{o.key}));
                    return {};
                },
                [&](const batch::CreateRule& o) -> Status {
                    auto r = create_rule_record(preview, o.def);
                    if (!r) return std::unexpected(std::move(r.error()));
                    preview.note_create_rule(o.def.name);
                    records.push_back(std::move(*r));
                    return {};
                },
                [&](const batch::DeleteRule& o) -> Status {
                    if (!preview.has_rule(o.name)) {
                        return std::unexpected(GraphError::rule_not_found(o.name));
                    }
                    preview.note_delete_rule(o.name);
                    records.push_back(record(wal::DeleteRule{o.name}));
                    return {};
                },
                [&](const batch::RenameNode& o) -> Status {
                    if (auto st = preview.check_rename_node(o.old_key, o.new_key); !st) return st;
                    preview.note_rename_node(o.old_key, o.new_key);
                    records.push_back(record(wal::RenameNode{o.old_key, o.new_key}));
                    return {};
                },
                [&](const batch::InsertEdgeUpsert& o) -> Status {
                    for (const std::string* key : {&o.src, &o.dst}) {
                        if (preview.is_live(*key)) continue;
                        if (auto st = insert_node_op(o.placeholder_label, *key, {}); !st) return st;
                    }
                    return insert_edge_op(o.edge_type, o.src, o.dst);
                },
            },
            op);
        if (!st) return std::unexpected(std::move(st.error()));
    }
    if (records.empty()) return BatchCounts{};

    const std::size_t interner_len = interner_.size();
    auto dense = rewrite_wal_dense(std::move(records));
    if (!dense) return std::unexpected(std::move(dense.error()));
    BatchCounts counts;
    for (const WalRecord& r : *dense) {
        if (r.kind() == WalRecordKind::InsertNodeId) ++counts.nodes;
        if (r.kind() == WalRecordKind::InsertEdgeId) ++counts.edges;
    }
    if (auto st = log_then_apply_with(WalRecord{wal::Batch{std::move(*dense)}}); !st) {
        // Nothing was logged (see log_dense): forget the symbols interned for the frame.
        if (st.error().kind() == GraphErrorKind::Io) interner_.truncate(interner_len);
        return std::unexpected(std::move(st.error()));
    }
    return counts;
}

}  // namespace tervane
