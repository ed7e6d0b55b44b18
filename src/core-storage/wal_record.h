// WalRecord: one mutation as it is written to the log. A std::variant of 21 small structs
// whose index is the record's on-disk tag; the order is fixed forever (WalRecordKind spells
// the numbers out and the static_asserts below pin each struct to its tag).
//
// Two families describe the same changes: the key form (InsertNode, InsertEdge, SetProp)
// names labels, fields, edge types and nodes by their strings; the dense form
// (InsertNodeId, SetPropId, InsertEdgeId, announced by Intern) uses symbol and node ids.
// A record owns everything it holds; copies are deep; equality is structural (a Float value
// compares as an IEEE double, so a record holding NaN is not equal to itself).
// A Batch never holds a Batch: the decoder rejects such a frame and writers never build one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/bytes.h"
#include "core-storage/value.h"

namespace tervane {

// Kept in file order and with duplicates: a prop list is not a map.
using NamedProps = std::vector<std::pair<std::string, Value>>;
using SymbolProps = std::vector<std::pair<std::uint32_t, Value>>;

struct WalRecord;

namespace wal {

struct InsertNode {
    std::string label;
    std::string key;
    NamedProps props;
    bool operator==(const InsertNode&) const = default;
};
struct InsertEdge {
    std::string edge_type;
    std::string src_key;
    std::string dst_key;
    bool operator==(const InsertEdge&) const = default;
};
struct SetProp {
    std::string key;
    std::string field;
    Value value;
    bool operator==(const SetProp&) const = default;
};
struct CreateRule {
    Bytes def_bytes;  // the rule definition's binary form
    bool operator==(const CreateRule&) const = default;
};
struct DeleteRule {
    std::string name;
    bool operator==(const DeleteRule&) const = default;
};
struct RemoveProp {
    std::string key;
    std::string field;
    bool operator==(const RemoveProp&) const = default;
};
struct DeleteEdge {
    std::string edge_type;
    std::string src_key;
    std::string dst_key;
    bool operator==(const DeleteEdge&) const = default;
};
struct DeleteNode {
    std::string key;
    bool operator==(const DeleteNode&) const = default;
};
struct Batch {
    std::vector<WalRecord> records;
    bool operator==(const Batch&) const;
};
struct RebuildRule {
    std::string name;
    bool operator==(const RebuildRule&) const = default;
};
struct CreateView {
    Bytes def_bytes;  // the view definition's binary form
    bool operator==(const CreateView&) const = default;
};
struct DeleteView {
    std::string name;
    bool operator==(const DeleteView&) const = default;
};
struct EnableFulltext {
    std::string label;
    std::string field;
    bool operator==(const EnableFulltext&) const = default;
};
struct DisableFulltext {
    std::string label;
    std::string field;
    bool operator==(const DisableFulltext&) const = default;
};
struct InsertNodeId {
    std::uint32_t label = 0;  // symbol id
    std::string key;
    SymbolProps props;
    bool operator==(const InsertNodeId&) const = default;
};
struct SetPropId {
    std::uint32_t node = 0;
    std::uint32_t field = 0;  // symbol id
    Value value;
    bool operator==(const SetPropId&) const = default;
};
struct InsertEdgeId {
    std::uint32_t edge_type = 0;  // symbol id
    std::uint32_t src = 0;        // node id
    std::uint32_t dst = 0;        // node id
    bool operator==(const InsertEdgeId&) const = default;
};
// Binds symbol `id` to `name` before a dense record uses it.
struct Intern {
    std::uint32_t id = 0;
    std::string name;
    bool operator==(const Intern&) const = default;
};
struct DerivedEdgeAdded {
    std::string rule;
    std::string edge_type;
    std::string src_key;
    std::string dst_key;
    bool operator==(const DerivedEdgeAdded&) const = default;
};
struct DerivedEdgeRetracted {
    std::string rule;
    std::string edge_type;
    std::string src_key;
    std::string dst_key;
    bool operator==(const DerivedEdgeRetracted&) const = default;
};
struct RenameNode {
    std::string old_key;
    std::string new_key;
    bool operator==(const RenameNode&) const = default;
};

}  // namespace wal

// The on-disk tag of each record. Values are stored in files: never renumber or reuse.
enum class WalRecordKind : std::uint32_t {
    InsertNode = 0,
    InsertEdge = 1,
    SetProp = 2,
    CreateRule = 3,
    DeleteRule = 4,
    RemoveProp = 5,
    DeleteEdge = 6,
    DeleteNode = 7,
    Batch = 8,
    RebuildRule = 9,
    CreateView = 10,
    DeleteView = 11,
    EnableFulltext = 12,
    DisableFulltext = 13,
    InsertNodeId = 14,
    SetPropId = 15,
    InsertEdgeId = 16,
    Intern = 17,
    DerivedEdgeAdded = 18,
    DerivedEdgeRetracted = 19,
    RenameNode = 20,
};

struct WalRecord {
    using Storage =
        std::variant<wal::InsertNode, wal::InsertEdge, wal::SetProp, wal::CreateRule,
                     wal::DeleteRule, wal::RemoveProp, wal::DeleteEdge, wal::DeleteNode,
                     wal::Batch, wal::RebuildRule, wal::CreateView, wal::DeleteView,
                     wal::EnableFulltext, wal::DisableFulltext, wal::InsertNodeId,
                     wal::SetPropId, wal::InsertEdgeId, wal::Intern, wal::DerivedEdgeAdded,
                     wal::DerivedEdgeRetracted, wal::RenameNode>;
    Storage data;

    WalRecordKind kind() const { return static_cast<WalRecordKind>(data.index()); }

    bool operator==(const WalRecord&) const = default;
};

inline bool wal::Batch::operator==(const Batch& other) const { return records == other.records; }

// Name of a kind as written in code, e.g. "SetPropId"; for messages and test output.
std::string_view wal_record_kind_name(WalRecordKind kind);

namespace wal_detail {
template <WalRecordKind K, typename T>
constexpr bool kind_is =
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(K), WalRecord::Storage>,
                   T>;
}  // namespace wal_detail

static_assert(std::variant_size_v<WalRecord::Storage> == 21);
static_assert(wal_detail::kind_is<WalRecordKind::InsertNode, wal::InsertNode>);
static_assert(wal_detail::kind_is<WalRecordKind::InsertEdge, wal::InsertEdge>);
static_assert(wal_detail::kind_is<WalRecordKind::SetProp, wal::SetProp>);
static_assert(wal_detail::kind_is<WalRecordKind::CreateRule, wal::CreateRule>);
static_assert(wal_detail::kind_is<WalRecordKind::DeleteRule, wal::DeleteRule>);
static_assert(wal_detail::kind_is<WalRecordKind::RemoveProp, wal::RemoveProp>);
static_assert(wal_detail::kind_is<WalRecordKind::DeleteEdge, wal::DeleteEdge>);
static_assert(wal_detail::kind_is<WalRecordKind::DeleteNode, wal::DeleteNode>);
static_assert(wal_detail::kind_is<WalRecordKind::Batch, wal::Batch>);
static_assert(wal_detail::kind_is<WalRecordKind::RebuildRule, wal::RebuildRule>);
static_assert(wal_detail::kind_is<WalRecordKind::CreateView, wal::CreateView>);
static_assert(wal_detail::kind_is<WalRecordKind::DeleteView, wal::DeleteView>);
static_assert(wal_detail::kind_is<WalRecordKind::EnableFulltext, wal::EnableFulltext>);
static_assert(wal_detail::kind_is<WalRecordKind::DisableFulltext, wal::DisableFulltext>);
static_assert(wal_detail::kind_is<WalRecordKind::InsertNodeId, wal::InsertNodeId>);
static_assert(wal_detail::kind_is<WalRecordKind::SetPropId, wal::SetPropId>);
static_assert(wal_detail::kind_is<WalRecordKind::InsertEdgeId, wal::InsertEdgeId>);
static_assert(wal_detail::kind_is<WalRecordKind::Intern, wal::Intern>);
static_assert(wal_detail::kind_is<WalRecordKind::DerivedEdgeAdded, wal::DerivedEdgeAdded>);
static_assert(wal_detail::kind_is<WalRecordKind::DerivedEdgeRetracted,
                                  wal::DerivedEdgeRetracted>);
static_assert(wal_detail::kind_is<WalRecordKind::RenameNode, wal::RenameNode>);

}  // namespace tervane
