// GraphDbImpl writes. Every write, a single call or a batch, is a list of BatchOps that takes
// one path (write): each op is checked in order against one MutPreview, which also follows
// the ops before it, and turned into its key-form record; the records are rewritten once in
// dense form (interning names, predicting node ids), appended and fsynced as one frame, and
// applied. A refused op leaves the log and the stores as they were.
#include <array>
#include <utility>

#include "core-api/graph_db_impl.h"
#include "core-api/mut_preview.h"
#include "core-storage/overloaded.h"
#include "core-rules/rule_codec.h"
#include "core-rules/views/view_codec.h"
#include "core-storage/text_format.h"

namespace tervane {

namespace {

WalRecord record(auto r) { return WalRecord{std::move(r)}; }

// One op as a one-op write.
std::array<BatchOp, 1> one(BatchOp op) { return {std::move(op)}; }

}  // namespace

void GraphDbImpl::CheckedRecords::push(WalRecord record, KnownKeys keys) {
    records.push_back(std::move(record));
    known.push_back(keys);
}

void GraphDbImpl::CheckedRecords::push(WalRecord record) { push(std::move(record), KnownKeys{}); }

Status GraphDbImpl::check_writable_prop(std::string_view field) const {
    if (auto view = views_.view_for_prop(field)) {
        return std::unexpected(GraphError::view_prop_read_only(std::string(*view)));
    }
    return {};
}

Status GraphDbImpl::check_op(MutPreview& preview, const BatchOp& op, CheckedRecords& out) {
    const auto insert_node = [&](const std::string& label, const std::string& key,
                                 const NamedProps& props) -> Status {
        if (auto st = preview.check_insert_node(key); !st) return st;
        preview.note_insert_node(key, props);
        out.push(record(wal::InsertNode{label, key, props}), KnownKeys{.fresh = true});
        return {};
    };
    const auto insert_edge = [&](const std::string& type, const std::string& src,
                                 const std::string& dst) -> Status {
        MutPreview::StoredEnds ends;
        auto is_new = preview.prepare_insert_edge(type, src, dst, &ends);
        if (!is_new) return std::unexpected(std::move(is_new.error()));
        if (*is_new) {
            preview.note_insert_edge(type, src, dst);
            out.push(record(wal::InsertEdge{type, src, dst}), KnownKeys{ends.src, ends.dst});
        }
        return {};
    };
    return std::visit(
        Overloaded{
            [&](const batch::InsertNode& o) { return insert_node(o.label, o.key, o.props); },
            [&](const batch::InsertEdge& o) { return insert_edge(o.edge_type, o.src, o.dst); },
            [&](const batch::InsertEdgeUpsert& o) -> Status {
                for (const std::string* key : {&o.src, &o.dst}) {
                    if (preview.is_live(*key)) continue;
                    if (auto st = insert_node(o.placeholder_label, *key, {}); !st) return st;
                }
                return insert_edge(o.edge_type, o.src, o.dst);
            },
            [&](const batch::SetProp& o) -> Status {
                if (auto st = check_writable_prop(o.field); !st) return st;
                if (auto st = preview.check_live_key(o.key); !st) return st;
                preview.note_set_prop(o.key, o.field, o.value);
                out.push(record(wal::SetProp{o.key, o.field, o.value}));
                return {};
            },
            [&](const batch::RemoveProp& o) -> Status {
                if (auto st = check_writable_prop(o.field); !st) return st;
                if (auto st = preview.check_live_key(o.key); !st) return st;
                if (!preview.prop_value(o.key, o.field)) return {};
                preview.note_remove_prop(o.key, o.field);
                out.push(record(wal::RemoveProp{o.key, o.field}));
                return {};
            },
            [&](const batch::DeleteEdge& o) -> Status {
                auto exists = preview.prepare_delete_edge(o.edge_type, o.src, o.dst);
                if (!exists) return std::unexpected(std::move(exists.error()));
                if (*exists) {
                    preview.note_delete_edge(o.edge_type, o.src, o.dst);
                    out.push(record(wal::DeleteEdge{o.edge_type, o.src, o.dst}));
                }
                return {};
            },
            [&](const batch::DeleteNode& o) -> Status {
                if (auto st = preview.check_live_key(o.key); !st) return st;
                preview.note_delete_node(o.key);
                out.push(record(wal::DeleteNode{o.key}));
                return {};
            },
            [&](const batch::RenameNode& o) -> Status {
                if (auto st = preview.check_rename_node(o.old_key, o.new_key); !st) return st;
                preview.note_rename_node(o.old_key, o.new_key);
                out.push(record(wal::RenameNode{o.old_key, o.new_key}));
                return {};
            },
            [&](const batch::CreateRule& o) -> Status {
                if (auto message = validate(o.def)) {
                    return std::unexpected(GraphError::rule_invalid(*message));
                }
                if (preview.has_rule(o.def.name)) {
                    return std::unexpected(GraphError::rule_invalid(
                        "rule " + tervane::quoted(o.def.name) + " already exists"));
                }
                preview.note_create_rule(o.def.name);
                out.push(record(wal::CreateRule{encode_rule_def(o.def)}));
                return {};
            },
            [&](const batch::DeleteRule& o) -> Status {
                if (!preview.has_rule(o.name)) {
                    return std::unexpected(GraphError::rule_not_found(o.name));
                }
                preview.note_delete_rule(o.name);
                out.push(record(wal::DeleteRule{o.name}));
                return {};
            },
            [&](const batch::RebuildRule& o) -> Status {
                if (!preview.has_rule(o.name)) {
                    return std::unexpected(GraphError::rule_not_found(o.name));
                }
                out.push(record(wal::RebuildRule{o.name}));
                return {};
            },
            [&](const batch::CreateView& o) -> Status {
                // Every check of the view store runs here, so that a view that cannot be
                // created never reaches the log.
                auto checked = with_view_context(
                    [&](const ViewContext& ctx) { return views_.check_create(o.def, ctx); });
                if (!checked) {
                    return std::unexpected(GraphError::rule_invalid(std::move(checked.error())));
                }
                out.push(record(wal::CreateView{encode_view_def(o.def)}));
                return {};
            },
            [&](const batch::DeleteView& o) -> Status {
                if (!views_.has_view(o.name)) {
                    return std::unexpected(GraphError::rule_not_found(o.name));
                }
                out.push(record(wal::DeleteView{o.name}));
                return {};
            },
            [&](const batch::EnableFulltext& o) -> Status {
                if (!fulltext_.is_enabled(o.label, o.field)) {
                    out.push(record(wal::EnableFulltext{o.label, o.field}));
                }
                return {};
            },
            [&](const batch::DisableFulltext& o) -> Status {
                if (fulltext_.is_enabled(o.label, o.field)) {
                    out.push(record(wal::DisableFulltext{o.label, o.field}));
                }
                return {};
            },
        },
        op);
}

Result<GraphDbImpl::WriteOutcome> GraphDbImpl::write(std::span<const BatchOp> ops, Framing framing) {
    // Ownership checks read the engine's live owned set: a snapshot's provenance joins it
    // here, before the first check of the first write after a reopen.
    rules_.ensure_provenance_loaded_mut();
    CheckedRecords checked;
    {
        MutPreview preview(*this);
        checked.records.reserve(ops.size());
        checked.known.reserve(ops.size());
        for (const BatchOp& op : ops) {
            if (auto st = check_op(preview, op, checked); !st) {
                return std::unexpected(std::move(st.error()));
            }
        }
    }
    if (checked.records.empty()) return WriteOutcome{};

    const std::size_t interner_len = interner_.size();
    auto dense = rewrite_wal_dense(std::move(checked.records), checked.known);
    if (!dense) return std::unexpected(std::move(dense.error()));
    WriteOutcome outcome{.logged = true};
    for (const WalRecord& r : *dense) {
        if (r.kind() == WalRecordKind::InsertNodeId) ++outcome.counts.nodes;
        if (r.kind() == WalRecordKind::InsertEdgeId) ++outcome.counts.edges;
    }
    const bool alone = framing == Framing::LoneRecord && dense->size() == 1;
    const Status st = alone ? log_then_apply_with(dense->front())
                            : log_then_apply_with(WalRecord{wal::Batch{std::move(*dense)}});
    if (!st) {
        // A failed append or sync (Io: apply itself never fails with it) logged nothing: the
        // symbols interned for the frame are forgotten, or a later frame would use them
        // without the Intern records that define them.
        if (st.error().kind() == GraphErrorKind::Io) interner_.truncate(interner_len);
        return std::unexpected(std::move(st.error()));
    }
    return outcome;
}

Status GraphDbImpl::write_one(BatchOp op) {
    auto written = write(one(std::move(op)), Framing::LoneRecord);
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

Result<bool> GraphDbImpl::write_one_logged(BatchOp op) {
    auto written = write(one(std::move(op)), Framing::LoneRecord);
    if (!written) return std::unexpected(std::move(written.error()));
    return written->logged;
}

Status GraphDbImpl::insert_node(std::string_view label, std::string_view key, NamedProps props) {
    return write_one(batch::InsertNode{std::string(label), std::string(key), std::move(props)});
}

Result<bool> GraphDbImpl::insert_edge(std::string_view edge_type, std::string_view src,
                                  std::string_view dst) {
    return write_one_logged(
        batch::InsertEdge{std::string(edge_type), std::string(src), std::string(dst)});
}

Result<bool> GraphDbImpl::delete_edge(std::string_view edge_type, std::string_view src,
                                  std::string_view dst) {
    return write_one_logged(
        batch::DeleteEdge{std::string(edge_type), std::string(src), std::string(dst)});
}

Status GraphDbImpl::set_prop(std::string_view key, std::string_view field, Value value) {
    return write_one(batch::SetProp{std::string(key), std::string(field), std::move(value)});
}

Result<bool> GraphDbImpl::remove_prop(std::string_view key, std::string_view field) {
    return write_one_logged(batch::RemoveProp{std::string(key), std::string(field)});
}

Status GraphDbImpl::delete_node(std::string_view key) {
    return write_one(batch::DeleteNode{std::string(key)});
}

Status GraphDbImpl::rename_node(std::string_view old_key, std::string_view new_key) {
    return write_one(batch::RenameNode{std::string(old_key), std::string(new_key)});
}

Status GraphDbImpl::create_rule(const RuleDef& def) { return write_one(batch::CreateRule{def}); }

Status GraphDbImpl::delete_rule(std::string_view name) {
    return write_one(batch::DeleteRule{std::string(name)});
}

Status GraphDbImpl::rebuild_rule(std::string_view name) {
    return write_one(batch::RebuildRule{std::string(name)});
}

Status GraphDbImpl::replace_rule(const RuleDef& def) {
    const std::array<BatchOp, 2> ops{batch::DeleteRule{def.name}, batch::CreateRule{def}};
    auto written = write(ops, Framing::Batch);
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

Status GraphDbImpl::create_view(const ViewDef& def) { return write_one(batch::CreateView{def}); }

Status GraphDbImpl::delete_view(std::string_view name) {
    return write_one(batch::DeleteView{std::string(name)});
}

Result<bool> GraphDbImpl::enable_fulltext(std::string_view label, std::string_view field) {
    return write_one_logged(batch::EnableFulltext{std::string(label), std::string(field)});
}

Result<bool> GraphDbImpl::disable_fulltext(std::string_view label, std::string_view field) {
    return write_one_logged(batch::DisableFulltext{std::string(label), std::string(field)});
}

Result<BatchCounts> GraphDbImpl::commit_logged_batch(std::span<const BatchOp> ops) {
    auto written = write(ops, Framing::Batch);
    if (!written) return std::unexpected(std::move(written.error()));
    return written->counts;
}

}  // namespace tervane
