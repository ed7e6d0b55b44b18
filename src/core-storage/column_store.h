// ColumnStore: node properties held column by column, one Column per field name, indexed by
// NodeId. A field whose values all share one scalar variant is a typed column: a paged
// array (paged_column.h) of slots with a presence bit and a cell per slot; the cell lets
// reads hand out a reference to a stored Value without building one. Memory follows the
// pages of ids written, so a store whose ids all lie high costs no more than one near 0.
// A field with mixed variants (or any List or Map) is a Mixed column, a map from node id to
// Value; a column never converts back from Mixed, and there is no numeric promotion (an Int
// written into a Float column turns it Mixed).
//
// Strings of all Str columns live once in the store's StrIntern; a Str column's cell
// points at the entry, whose address never changes while the store lives (moves keep it,
// copies re-point). String ids are never freed.
//
// Invariants: a typed column's count equals its set presence bits, every set bit lies
// below its slot count, a page it holds has an entry, and a column with no present entry
// is not kept. `prop_tombstones` records removed properties whose value in a mapped
// snapshot base must read as absent; set() and remove() leave it alone.
//
// References and pointers returned by reads are valid until the store is next changed. Not
// synchronized: the database handle serialises access.
//
// Packed image (little-endian, no padding, pieces as in pack.h):
//   u32 string count | each string as str, in id order
//   u32 column count | per column, ascending by field name bytes:
//     field name str | tag u8 (ColumnKind) | body
//     Int, Float: i64 / f64 slots as a 64-bit list | Bool: u8 list | Str: u32 id list
//       then the presence bits as a 64-bit list of words (node n is bit n mod 64 of word
//       n div 64); the lists are dense over the column's slot and word counts, a slot
//       without a value holding 0
//     Mixed: u32 byte length, then u64 entry count and per entry u32 node id and the
//       binary value form (value_codec.h), ascending by node id
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "absl/container/btree_set.h"
#include "absl/container/flat_hash_map.h"
#include "absl/strings/string_view.h"
#include "common/bytes.h"
#include "core-storage/graph_error.h"
#include "core-storage/idmap.h"
#include "core-storage/paged_column.h"
#include "core-storage/value.h"

namespace tervane {

// The tag values are the tag byte of the packed image.
enum class ColumnKind : std::uint8_t { Int = 0, Float = 1, Bool = 2, Str = 3, Mixed = 4 };

namespace col {

// A typed column; the cell of a slot is its Value (Str: a pointer into the store's
// StrIntern).
template <typename Slot, typename Cell>
using Typed = PagedColumn<Slot, Cell>;

using Int = Typed<std::int64_t, Value>;
using Float = Typed<double, Value>;
using Bool = Typed<std::uint8_t, Value>;  // 0 or 1
using Str = Typed<std::uint32_t, const Value*>;  // string ids
struct Mixed {
    absl::flat_hash_map<NodeId, Value> entries;
};

}  // namespace col

using NodeValueMap = absl::flat_hash_map<NodeId, Value>;
// The whole store as plain maps: field name -> node id -> value.
using ColumnsWire = absl::flat_hash_map<std::string, NodeValueMap>;
using PropTombstones = absl::flat_hash_map<NodeId, absl::btree_set<std::string>>;

class Column {
public:
    // The variant order is ColumnKind's.
    using Storage = std::variant<col::Int, col::Float, col::Bool, col::Str, col::Mixed>;

    explicit Column(Storage data) : data_(std::move(data)) {}

    [[nodiscard]] ColumnKind kind() const { return static_cast<ColumnKind>(data_.index()); }

    // The node's value, or null when it has none. Never allocates.
    [[nodiscard]] const Value* get(NodeId node) const;

    // Number of present entries.
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] bool empty() const { return size() == 0; }

    [[nodiscard]] NodeValueMap to_map() const;

    // Calls f(NodeId, const Value&) for every present entry: ascending for typed columns,
    // in no particular order for Mixed.
    template <typename F>
    void for_each(F&& f) const;

    [[nodiscard]] const Storage& storage() const { return data_; }

private:
    friend class ColumnStore;
    Storage data_;
};

// StrIntern: the deduplicating string table of a ColumnStore. Entry `id` is a Value::Str;
// an entry's address is stable for the table's lifetime, across moves of the table.
class StrIntern {
public:
    StrIntern() = default;
    StrIntern(const StrIntern& other);
    StrIntern& operator=(const StrIntern& other);
    StrIntern(StrIntern&&) noexcept = default;
    StrIntern& operator=(StrIntern&&) noexcept = default;

    struct Entry {
        std::uint32_t id;
        const Value* value;
    };
    // The entry for `text`, appending it when new. REQUIRES: fewer than 2^32 entries.
    Entry intern(std::string&& text);

    [[nodiscard]] std::optional<std::uint32_t> find(std::string_view text) const;
    // REQUIRES: id < size().
    [[nodiscard]] const Value& at(std::uint32_t id) const { return values_[id]; }
    [[nodiscard]] std::size_t size() const { return values_.size(); }
    [[nodiscard]] const std::deque<Value>& values() const { return values_; }

private:
    friend class ColumnStore;
    // Appends even when the text is known (lookup keeps the first id): a stored table is
    // taken as it is so that its ids stay valid.
    Entry append(std::string text);

    std::deque<Value> values_;
    // Views into the strings of `values_`.
    absl::flat_hash_map<absl::string_view, std::uint32_t> lookup_;
};

struct UnpackedColumnStore;

class ColumnStore {
public:
    ColumnStore() = default;
    ColumnStore(const ColumnStore& other);
    ColumnStore& operator=(const ColumnStore& other);
    ColumnStore(ColumnStore&&) noexcept = default;
    ColumnStore& operator=(ColumnStore&&) noexcept = default;

    // Stores `value` for `node` under `field`, creating the column or turning it Mixed as
    // the value's variant requires. Never fails.
    void set(NodeId node, std::string_view field, Value value);

    // Null when the field has no column or the node no value in it. Never allocates.
    [[nodiscard]] const Value* get(NodeId node, std::string_view field) const;

    // Removes and returns the node's value; a column left without entries is dropped.
    // Empty, changing nothing, when there was no value.
    std::optional<Value> remove(NodeId node, std::string_view field);

    // Removes the node's value from every column, dropping columns left empty.
    void remove_all(NodeId node);

    void record_prop_tombstone(NodeId node, std::string_view field);
    [[nodiscard]] bool has_prop_tombstone(NodeId node, std::string_view field) const;

    // The field names that have a column, in no particular order.
    [[nodiscard]] auto fields() const { return std::views::keys(columns_); }
    [[nodiscard]] const Column* column(std::string_view field) const;

    [[nodiscard]] const absl::flat_hash_map<std::string, Column>& columns() const {
        return columns_;
    }
    [[nodiscard]] const StrIntern& strings() const { return strings_; }
    [[nodiscard]] const PropTombstones& prop_tombstones() const { return prop_tombstones_; }

    [[nodiscard]] ColumnsWire to_wire() const;
    // A store built by set() of every entry.
    [[nodiscard]] static ColumnStore from_wire(ColumnsWire wire);

    // Appends the packed image to `out`. Fails with Corrupt, leaving `out` as it was, when a
    // count or length does not fit in 32 bits.
    [[nodiscard]] Status pack(Bytes& out) const;
    // Reads a packed image from the start of `bytes`; prop_tombstones come back empty. A
    // presence bit without a slot is ignored, a Bool byte other than 0 reads as true, a
    // repeated field keeps its later column and a column without entries is not kept.
    // Failures are Corrupt: the reader errors of pack.h, "snapshot: unknown column tag N",
    // "snapshot: mixed column: " and the decoding error, or a present Str slot whose id lies
    // beyond the string table.
    [[nodiscard]] static Result<UnpackedColumnStore> unpack(ByteSpan bytes);

private:
    // Points every Str cell at this store's own table.
    void repoint_str_cells();

    StrIntern strings_;
    absl::flat_hash_map<std::string, Column> columns_;
    PropTombstones prop_tombstones_;
};

struct UnpackedColumnStore {
    ColumnStore store;
    std::size_t consumed = 0;
};

namespace col {

inline const Value& cell_value(const Value& cell) { return cell; }
inline const Value& cell_value(const Value* cell) { return *cell; }

}  // namespace col

template <typename F>
void Column::for_each(F&& f) const {
    std::visit(
        [&f](const auto& column) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(column)>, col::Mixed>) {
                for (const auto& [node, value] : column.entries) f(node, value);
            } else {
                column.for_each([&f](NodeId node, const auto&, const auto& cell) {
                    f(node, col::cell_value(cell));
                });
            }
        },
        data_);
}

}  // namespace tervane
