// How GraphDbImpl writes each kind of mutation. A write passes its ops through four visitors,
// each with exactly one handler per alternative of the variant it visits and no catch-all,
// so that a kind without a handler does not compile:
//
//   OpCheck       BatchOp    may the op be written, given the batch so far (MutPreview)?
//                            Notes it in the preview and emits its key-form records.
//   DenseRewrite  WalRecord  the record as the log holds it: names interned (Intern records
//                            go first), keys resolved to node ids, new ids predicted.
//   RecordApply   WalRecord  changes the stores (live commit and replay alike).
//   RecordStamp   WalRecord  sets the last-change stamp of the nodes it changed.
//
// The handlers of one kind sit together, one block per kind, in the file of its family:
//   write_kinds_node.cpp    InsertNode(Id), SetProp(Id), RemoveProp, DeleteNode, RenameNode
//   write_kinds_edge.cpp    InsertEdge(Id), InsertEdgeUpsert, DeleteEdge, DerivedEdge*
//   write_kinds_schema.cpp  rules, views, full-text registrations
//   write_kinds_frame.cpp   Batch, Intern
//
// To add a kind: define its op in batch_op.h and/or its record in wal_record.h (a record
// also needs its tag in WalRecordKind, its name in wal_record.cpp and its fields() in
// wal.cpp), add it to the variant, then build: each visitor below, and the
// SnapshotHeld/FulltextRegistration split, fails to compile until the kind has its
// handler. Declare the handlers here under the family, and write them as one block in the
// family's file. An op that checks into records of other kinds (InsertEdgeUpsert) has only
// its OpCheck handler; a record no op writes (Intern, DerivedEdge*) has none there. A check
// that later ops of the same batch must see notes its effect in MutPreview (note_*).
//
// The structs are GraphDbImpl's own (declared in its private part), so the handlers reach its
// stores directly. They live for one visit and own nothing but that visit's state.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "core-api/batch_op.h"
#include "core-api/graph_db_impl.h"
#include "core-api/mut_preview.h"
#include "core-storage/wal_record.h"

namespace tervane {

namespace write_kinds {
// Node ids are u32: a write never predicts one past this.
inline constexpr std::uint64_t kIdSpaceEnd = 0x1'0000'0000ull;
inline GraphError id_space_exhausted() { return GraphError::corrupt("id space exhausted"); }
// A key-form record names a key the replay does not know.
inline GraphError unknown_key(std::string_view key) {
    return GraphError::corrupt("wal replay references unknown key " + std::string(key));
}
}  // namespace write_kinds

template <typename R, typename... Kinds>
concept OneOf = (std::same_as<R, Kinds> || ...);

// The records whose effect a snapshot does not hold: the full-text registry lives in the
// log, which a snapshot rewrites to hold these alone, so a replay applies them even inside
// the covered prefix. Every other kind is in SnapshotHeld: a new kind goes in one of them.
template <typename R>
concept FulltextRegistration = OneOf<R, wal::EnableFulltext, wal::DisableFulltext>;
template <typename R>
concept SnapshotHeld =
    OneOf<R, wal::InsertNode, wal::InsertEdge, wal::SetProp, wal::CreateRule, wal::DeleteRule,
          wal::RemoveProp, wal::DeleteEdge, wal::DeleteNode, wal::Batch, wal::RebuildRule,
          wal::CreateView, wal::DeleteView, wal::InsertNodeId, wal::SetPropId,
          wal::InsertEdgeId, wal::Intern, wal::DerivedEdgeAdded, wal::DerivedEdgeRetracted,
          wal::RenameNode>;

// Checks one op against the preview, notes it there and appends its key-form records to
// `out`; an op that changes nothing appends nothing. The records copy the op's texts: the
// op stays the caller's.
struct GraphDbImpl::OpCheck {
    GraphDbImpl& db;
    MutPreview& preview;
    CheckedRecords& out;

    // node family
    [[nodiscard]] Status operator()(const batch::InsertNode& op);
    [[nodiscard]] Status operator()(const batch::SetProp& op);
    [[nodiscard]] Status operator()(const batch::RemoveProp& op);
    [[nodiscard]] Status operator()(const batch::DeleteNode& op);
    [[nodiscard]] Status operator()(const batch::RenameNode& op);
    // edge family
    [[nodiscard]] Status operator()(const batch::InsertEdge& op);
    [[nodiscard]] Status operator()(const batch::InsertEdgeUpsert& op);
    [[nodiscard]] Status operator()(const batch::DeleteEdge& op);
    // schema family
    [[nodiscard]] Status operator()(const batch::CreateRule& op);
    [[nodiscard]] Status operator()(const batch::DeleteRule& op);
    [[nodiscard]] Status operator()(const batch::RebuildRule& op);
    [[nodiscard]] Status operator()(const batch::CreateView& op);
    [[nodiscard]] Status operator()(const batch::DeleteView& op);
    [[nodiscard]] Status operator()(const batch::EnableFulltext& op);
    [[nodiscard]] Status operator()(const batch::DisableFulltext& op);

    // Shared by InsertNode and InsertEdgeUpsert (its missing ends), and by InsertEdge and
    // InsertEdgeUpsert.
    [[nodiscard]] Status insert_node(const std::string& label, const std::string& key,
                                     const NamedProps& props);
    [[nodiscard]] Status insert_edge(const std::string& type, const std::string& src,
                                     const std::string& dst);
};

// One write's dense rewrite: each record is visited once, in order, and moved into `out`
// (or, in dense form, a new record built from it). An error leaves interned symbols behind;
// GraphDbImpl::rewrite_wal_dense forgets them.
struct GraphDbImpl::DenseRewrite {
    // Batches name the same few labels and fields over and over: the last texts announced
    // are remembered.
    static constexpr std::size_t kRecentSymbols = 8;

    GraphDbImpl& db;
    // What the preview knew of the record being visited.
    KnownIds known{};
    // Every Intern record goes first, ahead of every record that uses a symbol: the rewrite
    // interns the names now, before the frame is applied, so a replay must have them all
    // before anything it applies can intern a name of its own (a rule deriving its first
    // edge interns the rule's edge type), or the ids would come out in another order.
    std::vector<WalRecord> interns{};
    std::vector<WalRecord> out{};
    BatchCounts inserted{};
    absl::flat_hash_set<SymbolId> announced{};
    // Keys that this call inserts or renames to -> their ids, and stored keys that an earlier
    // record of this call deletes or renames away (from there on they no longer name their
    // stored node, and inserting one again gives a new id). Both view the keys inside `out`,
    // which never reallocates: it holds at most one record per input record.
    absl::flat_hash_map<std::string_view, NodeId> pending{};
    absl::flat_hash_set<std::string_view> gone{};
    std::uint64_t next_id = 0;
    // The views point into the input records' labels, fields and edge types, which stay in
    // place until the rewrite ends.
    std::array<std::pair<std::string_view, SymbolId>, kRecentSymbols> recent{};
    std::size_t recent_next = 0;

    // node family
    [[nodiscard]] Status operator()(wal::InsertNode& r);
    [[nodiscard]] Status operator()(wal::InsertNodeId& r);
    [[nodiscard]] Status operator()(wal::SetProp& r);
    [[nodiscard]] Status operator()(wal::SetPropId& r);
    [[nodiscard]] Status operator()(wal::RemoveProp& r);
    [[nodiscard]] Status operator()(wal::DeleteNode& r);
    [[nodiscard]] Status operator()(wal::RenameNode& r);
    // edge family
    [[nodiscard]] Status operator()(wal::InsertEdge& r);
    [[nodiscard]] Status operator()(wal::InsertEdgeId& r);
    [[nodiscard]] Status operator()(wal::DeleteEdge& r);
    [[nodiscard]] Status operator()(wal::DerivedEdgeAdded& r);
    [[nodiscard]] Status operator()(wal::DerivedEdgeRetracted& r);
    // schema family
    [[nodiscard]] Status operator()(wal::CreateRule& r);
    [[nodiscard]] Status operator()(wal::DeleteRule& r);
    [[nodiscard]] Status operator()(wal::RebuildRule& r);
    [[nodiscard]] Status operator()(wal::CreateView& r);
    [[nodiscard]] Status operator()(wal::DeleteView& r);
    [[nodiscard]] Status operator()(wal::EnableFulltext& r);
    [[nodiscard]] Status operator()(wal::DisableFulltext& r);
    // frame family
    [[nodiscard]] Status operator()(wal::Batch& r);
    [[nodiscard]] Status operator()(wal::Intern& r);

    // The symbol of `text`, interned now; its Intern record is emitted once per rewrite.
    // Inline: an ingest calls it for every label and field of every node.
    [[nodiscard]] SymbolId announce(std::string_view text) {
        for (const auto& [name, id] : recent) {
            if (name.data() != nullptr && name == text) return id;
        }
        const SymbolId id = db.interner_.intern(text);
        if (announced.insert(id).second) {
            interns.push_back(WalRecord{wal::Intern{id, std::string(text)}});
        }
        recent[recent_next++ % kRecentSymbols] = {text, id};
        return id;
    }
    // The node `key` names at this point of the write, if any.
    [[nodiscard]] std::optional<NodeId> resolve(std::string_view key) const {
        if (!pending.empty()) {
            if (auto it = pending.find(key); it != pending.end()) return it->second;
        }
        if (!gone.empty() && gone.contains(key)) return std::nullopt;
        return db.idmap_.get(key);
    }
    // A record whose form is already the log's: no name to intern, no key to resolve.
    template <typename R>
    Status keep(R&& record) {
        out.emplace_back(std::forward<R>(record));
        return {};
    }
};

// Changes the stores as one record says; never logs.
struct GraphDbImpl::RecordApply {
    GraphDbImpl& db;

    // node family
    [[nodiscard]] Status operator()(const wal::InsertNode& r) const;
    [[nodiscard]] Status operator()(const wal::InsertNodeId& r) const;
    [[nodiscard]] Status operator()(const wal::SetProp& r) const;
    [[nodiscard]] Status operator()(const wal::SetPropId& r) const;
    [[nodiscard]] Status operator()(const wal::RemoveProp& r) const;
    [[nodiscard]] Status operator()(const wal::DeleteNode& r) const;
    [[nodiscard]] Status operator()(const wal::RenameNode& r) const;
    // edge family
    [[nodiscard]] Status operator()(const wal::InsertEdge& r) const;
    [[nodiscard]] Status operator()(const wal::InsertEdgeId& r) const;
    [[nodiscard]] Status operator()(const wal::DeleteEdge& r) const;
    [[nodiscard]] Status operator()(const wal::DerivedEdgeAdded& r) const;
    [[nodiscard]] Status operator()(const wal::DerivedEdgeRetracted& r) const;
    // schema family
    [[nodiscard]] Status operator()(const wal::CreateRule& r) const;
    [[nodiscard]] Status operator()(const wal::DeleteRule& r) const;
    [[nodiscard]] Status operator()(const wal::RebuildRule& r) const;
    [[nodiscard]] Status operator()(const wal::CreateView& r) const;
    [[nodiscard]] Status operator()(const wal::DeleteView& r) const;
    [[nodiscard]] Status operator()(const wal::EnableFulltext& r) const;
    [[nodiscard]] Status operator()(const wal::DisableFulltext& r) const;
    // frame family
    [[nodiscard]] Status operator()(const wal::Batch& r) const;
    [[nodiscard]] Status operator()(const wal::Intern& r) const;

    // DeleteRule and RebuildRule: `engine_call(graph)` on a rule that still exists.
    template <typename Fn>
    [[nodiscard]] Status change_rule(const std::string& name, ChangeKind kind,
                                     Fn&& engine_call) const;
};

// Stamps commit `n` on every surviving node whose data the record just applied changed.
// REQUIRES: db.inserted_ids_ holds the ids the apply gave the record's node inserts, in order.
struct GraphDbImpl::RecordStamp {
    GraphDbImpl& db;
    const std::uint64_t n;
    // The next of db.inserted_ids_ to match with a node insert.
    std::size_t next_inserted = 0;

    // node family
    void operator()(const wal::InsertNode& r);
    void operator()(const wal::InsertNodeId& r);
    void operator()(const wal::SetProp& r);
    void operator()(const wal::SetPropId& r);
    void operator()(const wal::RemoveProp& r);
    void operator()(const wal::DeleteNode& r);
    void operator()(const wal::RenameNode& r);
    // edge family
    void operator()(const wal::InsertEdge& r);
    void operator()(const wal::InsertEdgeId& r);
    void operator()(const wal::DeleteEdge& r);
    void operator()(const wal::DerivedEdgeAdded& r);
    void operator()(const wal::DerivedEdgeRetracted& r);
    // schema family
    void operator()(const wal::CreateRule& r);
    void operator()(const wal::DeleteRule& r);
    void operator()(const wal::RebuildRule& r);
    void operator()(const wal::CreateView& r);
    void operator()(const wal::DeleteView& r);
    void operator()(const wal::EnableFulltext& r);
    void operator()(const wal::DisableFulltext& r);
    // frame family
    void operator()(const wal::Batch& r);
    void operator()(const wal::Intern& r);

    // The node `key` names now, when there is one.
    void key(std::string_view key);
    // A node insert: the id the apply noted, unless a later record renamed or deleted it.
    void inserted(std::string_view key);
};

}  // namespace tervane
