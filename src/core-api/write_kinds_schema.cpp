// The schema family: rules (CreateRule, DeleteRule, RebuildRule), views (CreateView,
// DeleteView) and full-text registrations (EnableFulltext, DisableFulltext). The preview does
// not follow views or registrations: each is checked against the database as it is before
// the write. One block per kind: its check, dense form, apply and stamp (write_kinds.h says
// how the passes run). None changes a node's data, so none stamps.
#include <algorithm>
#include <utility>

#include "common/text_format.h"
#include "core-api/graph_db_impl.h"
#include "core-api/write_kinds.h"
#include "core-rules/rule_codec.h"
#include "core-rules/views/view_codec.h"

namespace tervane {

namespace {

// The message a decoder's error carries, without the error kind's display prefix.
std::string error_message(const GraphError& error) {
    // A Corrupt error yields its bare detail. Any other kind yields its full display string.
    if (const auto* c = std::get_if<err::Corrupt>(&error.data)) return c->detail;
    return error.to_string();
}

}  // namespace

// Nothing for a rule that is gone; else the change is captured and `engine_call(graph)`
// runs, the views following what it derived.
template <typename Fn>
Status GraphDbImpl::RecordApply::change_rule(const std::string& name, ChangeKind kind,
                                         Fn&& engine_call) const {
    // A rule that is already gone gives success and no feed entry.
    if (!db.rules_.rules().contains(name)) return {};
    if (ChangeWriter* w = db.capture()) w->named(kind, name);
    const std::size_t mark = db.rules_.pending_len();
    const Status st = db.with_rule_graph(std::forward<Fn>(engine_call));
    db.views_follow_engine(mark);
    // Any failure from the engine call is reported as rule_not_found, whatever the engine's own
    // error was. The views have already followed by this point.
    if (!st) return std::unexpected(GraphError::rule_not_found(name));
    return {};
}

// ---------------------------------------------------------------------------------------
// CreateRule

Status GraphDbImpl::OpCheck::operator()(const batch::CreateRule& op) {
    // validate returns a message only when the definition is invalid.
    if (auto message = validate(op.def)) {
        return std::unexpected(GraphError::rule_invalid(*message));
    }
    // The preview knows rules created or deleted earlier in the write, so creating the same name
    // twice in one write fails on the second create.
    if (preview.has_rule(op.def.name)) {
        return std::unexpected(GraphError::rule_invalid(
            "rule " + tervane::quoted(op.def.name) + " already exists"));
    }
    preview.note_create_rule(op.def.name);
    out.push(WalRecord{wal::CreateRule{encode_rule_def(op.def)}});
    return {};
}

Status GraphDbImpl::DenseRewrite::operator()(wal::CreateRule& r) { return keep(std::move(r)); }

Status GraphDbImpl::RecordApply::operator()(const wal::CreateRule& r) const {
    return db.apply_create_rule(r.def_bytes);
}

Status GraphDbImpl::apply_create_rule(ByteSpan def_bytes) {
    // A definition that does not decode makes the log corrupt. If a rule of that name already
    // exists, the record is skipped, so applying it twice leaves one rule.
    auto def = decode_rule_def(def_bytes);
    if (!def) {
        return std::unexpected(GraphError::corrupt("CreateRule def_bytes deserialize failed: " +
                                                   error_message(def.error())));
    }
    if (rules_.rules().contains(def->name)) return {};
    if (ChangeWriter* w = capture()) w->named(ChangeKind::RuleCreated, def->name);
    const std::size_t mark = rules_.pending_len();
    // create_rule's status is returned as is, but the views follow the engine even when it fails.
    const Status st = with_rule_graph(
        [&](const RuleGraph& graph) { return rules_.create_rule(std::move(*def), graph); });
    views_follow_engine(mark);
    return st;
}

void GraphDbImpl::RecordStamp::operator()(const wal::CreateRule&) {}

// ---------------------------------------------------------------------------------------
// DeleteRule

Status GraphDbImpl::OpCheck::operator()(const batch::DeleteRule& op) {
    if (!preview.has_rule(op.name)) return std::unexpected(GraphError::rule_not_found(op.name));
    preview.note_delete_rule(op.name);
    out.push(WalRecord{wal::DeleteRule{op.name}});
    return {};
}

Status GraphDbImpl::DenseRewrite::operator()(wal::DeleteRule& r) { return keep(std::move(r)); }

Status GraphDbImpl::RecordApply::operator()(const wal::DeleteRule& r) const {
    return change_rule(r.name, ChangeKind::RuleDeleted, [&](const RuleGraph& graph) {
        return db.rules_.delete_rule(r.name, graph);
    });
}

void GraphDbImpl::RecordStamp::operator()(const wal::DeleteRule&) {}

// ---------------------------------------------------------------------------------------
// RebuildRule

Status GraphDbImpl::OpCheck::operator()(const batch::RebuildRule& op) {
    // A rebuild is not noted in the preview, since it changes no rule name.
    if (!preview.has_rule(op.name)) return std::unexpected(GraphError::rule_not_found(op.name));
    out.push(WalRecord{wal::RebuildRule{op.name}});
    return {};
}

Status GraphDbImpl::DenseRewrite::operator()(wal::RebuildRule& r) { return keep(std::move(r)); }

Status GraphDbImpl::RecordApply::operator()(const wal::RebuildRule& r) const {
    return change_rule(r.name, ChangeKind::RuleRebuilt, [&](const RuleGraph& graph) {
        return db.rules_.rebuild(r.name, graph);
    });
}

void GraphDbImpl::RecordStamp::operator()(const wal::RebuildRule&) {}

// ---------------------------------------------------------------------------------------
// CreateView

Status GraphDbImpl::OpCheck::operator()(const batch::CreateView& op) {
    // Every check of the view store runs here, so that a view that cannot be created never
    // reaches the log.
    auto checked = db.with_view_context(
        [&](const ViewContext& ctx) { return db.views_.check_create(op.def, ctx); });
    // Any failure from check_create comes back as rule_invalid carrying the store's message.
    if (!checked) return std::unexpected(GraphError::rule_invalid(std::move(checked.error())));
    out.push(WalRecord{wal::CreateView{encode_view_def(op.def)}});
    return {};
}

Status GraphDbImpl::DenseRewrite::operator()(wal::CreateView& r) { return keep(std::move(r)); }

Status GraphDbImpl::RecordApply::operator()(const wal::CreateView& r) const {
    return db.apply_create_view(r.def_bytes);
}

Status GraphDbImpl::apply_create_view(ByteSpan def_bytes) {
    auto def = decode_view_def(def_bytes);
    if (!def) {
        return std::unexpected(
            GraphError::corrupt("CreateView def_bytes deserialize failed: " + def.error()));
    }
    // A view that already exists is skipped. A failure from create_view is wrapped as
    // rule_invalid.
    if (views_.has_view(def->name)) return {};
    if (ChangeWriter* w = capture()) w->named(ChangeKind::ViewCreated, def->name);
    auto st = with_view_context(
        [&](const ViewContext& ctx) { return views_.create_view(std::move(*def), ctx); });
    if (!st) return std::unexpected(GraphError::rule_invalid(st.error()));
    return {};
}

void GraphDbImpl::RecordStamp::operator()(const wal::CreateView&) {}

// ---------------------------------------------------------------------------------------
// DeleteView

Status GraphDbImpl::OpCheck::operator()(const batch::DeleteView& op) {
    // This checks the database and not the preview, so a view created earlier in the same write
    // cannot be deleted in it.
    if (!db.views_.has_view(op.name)) return std::unexpected(GraphError::rule_not_found(op.name));
    out.push(WalRecord{wal::DeleteView{op.name}});
    return {};
}

Status GraphDbImpl::DenseRewrite::operator()(wal::DeleteView& r) { return keep(std::move(r)); }

Status GraphDbImpl::RecordApply::operator()(const wal::DeleteView& r) const {
    // A view already gone is a no-op, and a delete the store refuses is reported as
    // rule_not_found.
    if (!db.views_.has_view(r.name)) return {};
    if (ChangeWriter* w = db.capture()) w->named(ChangeKind::ViewDeleted, r.name);
    auto st = db.with_view_context(
        [&](const ViewContext& ctx) { return db.views_.delete_view(r.name, ctx); });
    if (!st) return std::unexpected(GraphError::rule_not_found(r.name));
    return {};
}

void GraphDbImpl::RecordStamp::operator()(const wal::DeleteView&) {}

// ---------------------------------------------------------------------------------------
// EnableFulltext

// Nothing is written for a pair already enabled.
Status GraphDbImpl::OpCheck::operator()(const batch::EnableFulltext& op) {
    // This checks the database as it was before the write. Enabling the same pair twice in one
    // write logs two records, and the second one's apply returns at its first check.
    if (!db.fulltext_.is_enabled(op.label, op.field)) {
        out.push(WalRecord{wal::EnableFulltext{op.label, op.field}});
    }
    return {};
}

Status GraphDbImpl::DenseRewrite::operator()(wal::EnableFulltext& r) { return keep(std::move(r)); }

Status GraphDbImpl::RecordApply::operator()(const wal::EnableFulltext& r) const {
    return db.apply_enable_fulltext(r.label, r.field);
}

// After the pair is enabled, existing nodes are back-filled. A label with no symbol id can have no
// nodes, so the method returns early.
Status GraphDbImpl::apply_enable_fulltext(std::string_view label, std::string_view field) {
    if (fulltext_.is_enabled(label, field)) return {};
    if (ChangeWriter* w = capture()) w->fulltext(true, label, field);
    fulltext_.enable(label, field);
    const auto symbol = interner_.get(label);
    if (!symbol) return {};
    const ColumnsView props = layered_props();
    // The scan stops at the smaller of the id map's slot count and labels_.size(), so labels_[id]
    // stays in range.
    const std::size_t end = std::min(idmap_.slot_count(), labels_.size());
    for (std::size_t id = 0; id < end; ++id) {
        // Only nodes carrying this label are tokenized, and only for fields that hold a value.
        if (labels_[id] != *symbol) continue;
        if (auto value = props.get(static_cast<NodeId>(id), field)) {
            fulltext_.add_tokens(static_cast<NodeId>(id), field, value->get());
        }
    }
    return {};
}

void GraphDbImpl::RecordStamp::operator()(const wal::EnableFulltext&) {}

// ---------------------------------------------------------------------------------------
// DisableFulltext

// Nothing is written for a pair already disabled.
Status GraphDbImpl::OpCheck::operator()(const batch::DisableFulltext& op) {
    if (db.fulltext_.is_enabled(op.label, op.field)) {
        out.push(WalRecord{wal::DisableFulltext{op.label, op.field}});
    }
    return {};
}

Status GraphDbImpl::DenseRewrite::operator()(wal::DisableFulltext& r) { return keep(std::move(r)); }

Status GraphDbImpl::RecordApply::operator()(const wal::DisableFulltext& r) const {
    return db.apply_disable_fulltext(r.label, r.field);
}

Status GraphDbImpl::apply_disable_fulltext(std::string_view label, std::string_view field) {
    if (!fulltext_.is_enabled(label, field)) return {};
    if (ChangeWriter* w = capture()) w->fulltext(false, label, field);
    // Tokens are removed node by node only when another label also indexes the field. Then only
    // this label's nodes lose their tokens, and the other label's tokens stay.
    if (fulltext_.field_indexed_by_other(label, field)) {
        if (const auto symbol = interner_.get(label)) {
            for (std::size_t id = 0; id < labels_.size(); ++id) {
                if (labels_[id] == *symbol) {
                    fulltext_.remove_node_field(static_cast<NodeId>(id), field);
                }
            }
        }
    }
    // The pair is disabled only after its nodes' tokens are removed.
    fulltext_.disable(label, field);
    return {};
}

void GraphDbImpl::RecordStamp::operator()(const wal::DisableFulltext&) {}

}  // namespace tervane
