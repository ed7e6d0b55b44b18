// GraphDbImpl writes. Every write, a single call or a batch, is a list of BatchOps that takes
// one path (write): each op is checked in order against one MutPreview, which also follows
// the ops before it, and turned into its key-form record; the records are rewritten once in
// dense form (interning names, predicting node ids), appended and fsynced as one frame, and
// applied. A refused op leaves the log and the stores as they were. What each kind does at
// each step is in write_kinds_*.cpp (write_kinds.h).
#include <array>
#include <utility>

#include "core-api/graph_db_impl.h"
#include "core-api/mut_preview.h"
#include "core-api/write_kinds.h"

namespace tervane {

namespace {

// One op as a one-op write.
std::array<BatchOp, 1> one(BatchOp op) { return {std::move(op)}; }

}  // namespace

void GraphDbImpl::CheckedRecords::push(WalRecord record, KnownIds ids) {
    records.push_back(std::move(record));
    known.push_back(ids);
}

void GraphDbImpl::CheckedRecords::push(WalRecord record) { push(std::move(record), KnownIds{}); }

Status GraphDbImpl::check_writable_prop(std::string_view field) const {
    if (auto view = views_.view_for_prop(field)) {
        return std::unexpected(GraphError::view_prop_read_only(std::string(*view)));
    }
    return {};
}

Result<GraphDbImpl::WriteOutcome> GraphDbImpl::write(std::span<const BatchOp> ops, Framing framing) {
    // The ownership checks read the engine's live provenance (see graph_db_impl.h).
    rules_.ensure_provenance_loaded_mut();
    CheckedRecords checked;
    {
        MutPreview preview(*this);
        checked.records.reserve(ops.size());
        checked.known.reserve(ops.size());
        OpCheck check{*this, preview, checked};
        for (const BatchOp& op : ops) {
            if (auto st = std::visit(check, op); !st) return std::unexpected(std::move(st.error()));
        }
    }
    if (checked.records.empty()) return WriteOutcome{};

    const std::size_t interner_len = interner_.size();
    auto dense = rewrite_wal_dense(std::move(checked.records), checked.known);
    if (!dense) return std::unexpected(std::move(dense.error()));
    const WriteOutcome outcome{.counts = dense->inserted, .logged = true};
    std::vector<WalRecord>& records = dense->records;
    const bool unwrap = framing == Framing::UnwrapSingle && records.size() == 1;
    const Status st = unwrap ? log_then_apply_with(records.front())
                             : log_then_apply_with(WalRecord{wal::Batch{std::move(records)}});
    if (!st) {
        // A failed append or sync (Io: apply itself never fails with it) logged nothing: the
        // symbols interned for the frame are forgotten, or a later frame would use them
        // without the Intern records that define them.
        if (st.error().kind() == GraphErrorKind::Io) interner_.truncate(interner_len);
        return std::unexpected(std::move(st.error()));
    }
    return outcome;
}

Result<GraphDbImpl::DenseRecords> GraphDbImpl::rewrite_wal_dense(std::vector<WalRecord> records,
                                                         std::span<const KnownIds> known) {
    const std::size_t interner_len = interner_.size();
    if (idmap_.slot_count() >= write_kinds::kIdSpaceEnd) {
        return std::unexpected(write_kinds::id_space_exhausted());
    }
    DenseRewrite rewrite{.db = *this, .next_id = idmap_.slot_count()};
    rewrite.out.reserve(records.size());
    for (std::size_t index = 0; index < records.size(); ++index) {
        rewrite.known = index < known.size() ? known[index] : KnownIds{};
        if (auto st = std::visit(rewrite, records[index].data); !st) {
            interner_.truncate(interner_len);
            return std::unexpected(std::move(st.error()));
        }
    }
    if (rewrite.interns.empty()) return DenseRecords{std::move(rewrite.out), rewrite.inserted};
    rewrite.interns.insert(rewrite.interns.end(), std::make_move_iterator(rewrite.out.begin()),
                           std::make_move_iterator(rewrite.out.end()));
    return DenseRecords{std::move(rewrite.interns), rewrite.inserted};
}

Status GraphDbImpl::write_one(BatchOp op) {
    auto written = write(one(std::move(op)), Framing::UnwrapSingle);
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

Result<bool> GraphDbImpl::write_one_logged(BatchOp op) {
    auto written = write(one(std::move(op)), Framing::UnwrapSingle);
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
    auto written = write(ops, Framing::AlwaysBatch);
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
    auto written = write(ops, Framing::AlwaysBatch);
    if (!written) return std::unexpected(std::move(written.error()));
    return written->counts;
}

}  // namespace tervane
