// The frame family: Batch (the records of one write, applied in order as one commit) and
// Intern (binds a symbol id to its name before a dense record uses it). No op checks into
// either: GraphDbImpl::write frames the records and the dense rewrite emits the Interns. One
// block per kind: its dense form, apply and stamp (write_kinds.h says how the passes run).
#include <utility>

#include "common/text_format.h"
#include "core-api/graph_db_impl.h"
#include "core-api/write_kinds.h"

namespace tervane {

// ---------------------------------------------------------------------------------------
// Batch

// Kept whole: its members are already in the log's form.
Status GraphDbImpl::DenseRewrite::operator()(wal::Batch& r) { return keep(std::move(r)); }

Status GraphDbImpl::RecordApply::operator()(const wal::Batch& r) const {
    for (const WalRecord& member : r.records) {
        if (auto st = db.apply(member); !st) return st;
    }
    return {};
}

void GraphDbImpl::RecordStamp::operator()(const wal::Batch& r) {
    for (const WalRecord& member : r.records) std::visit(*this, member.data);
}

// ---------------------------------------------------------------------------------------
// Intern

Status GraphDbImpl::DenseRewrite::operator()(wal::Intern& r) { return keep(std::move(r)); }

Status GraphDbImpl::RecordApply::operator()(const wal::Intern& r) const {
    return db.apply_intern(r.id, r.name);
}

Status GraphDbImpl::apply_intern(SymbolId id, std::string_view text) {
    if (const auto existing = interner_.get(text)) {
        if (*existing == id) return {};
        return std::unexpected(GraphError::corrupt(
            "wal intern mismatch for " + tervane::quoted(text) + ": have " + std::to_string(*existing) +
            ", record " + std::to_string(id)));
    }
    const SymbolId assigned = interner_.intern(text);
    if (assigned != id) {
        return std::unexpected(GraphError::corrupt("wal intern assigned " +
                                                   std::to_string(assigned) + " for " +
                                                   tervane::quoted(text) + ", record wanted " +
                                                   std::to_string(id)));
    }
    return {};
}

void GraphDbImpl::RecordStamp::operator()(const wal::Intern&) {}

}  // namespace tervane
