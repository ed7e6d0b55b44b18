// The `columns` section: node properties column by column.
//
// ColumnsData (owned) is what the writer archives; ArchivedColumnsData / ArchivedColumn read
// an archived section in place. A node is present in a column when its bitmap bit is set and
// its slot lies inside the values list (and, for Str, its id inside the string table).
// Every read is bounds-checked: data that cannot be read counts as absent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/bytes.h"
#include "core-storage/graph_error.h"
#include "core-storage/mapped_snapshot/archive_reader.h"
#include "core-storage/mapped_snapshot/archive_validate.h"
#include "core-storage/mapped_snapshot/snapshot_format.h"
#include "core-storage/value.h"

namespace tervane::mapped_snapshot {

namespace column_data {
struct Int {
    std::vector<std::int64_t> values;
    std::vector<std::uint64_t> bitmap;
    bool operator==(const Int&) const = default;
};
struct Float {
    std::vector<double> values;
    std::vector<std::uint64_t> bitmap;
    bool operator==(const Float&) const = default;
};
struct Bool {
    std::vector<std::uint8_t> values;
    std::vector<std::uint64_t> bitmap;
    bool operator==(const Bool&) const = default;
};
struct Str {
    std::vector<std::uint32_t> ids;
    std::vector<std::uint64_t> bitmap;
    // Shared between the Str columns of one snapshot, which all carry the same table.
    std::shared_ptr<const std::vector<std::string>> strings;
    bool operator==(const Str& other) const {
        return ids == other.ids && bitmap == other.bitmap &&
               (strings == other.strings ||
                (strings && other.strings && *strings == *other.strings));
    }
};
// The compact binary map: u64 count, then per entry u32 node id and the binary value form.
struct Mixed {
    Bytes bytes;
    bool operator==(const Mixed&) const = default;
};
struct Vector {
    std::uint32_t dim = 0;
    std::vector<double> values;  // dim per slot, node-major
    std::vector<std::uint64_t> bitmap;
    bool operator==(const Vector&) const = default;
};
}  // namespace column_data

// Variant index == on-disk tag (layout::ColumnTag).
using ColumnData = std::variant<column_data::Int, column_data::Float, column_data::Bool,
                                column_data::Str, column_data::Mixed, column_data::Vector>;

struct FieldEntry {
    std::string name;
    ColumnData data;
    bool operator==(const FieldEntry&) const = default;
};

struct ColumnsData {
    std::vector<FieldEntry> fields;  // ascending by name (bytes)
    bool operator==(const ColumnsData&) const = default;
};

[[nodiscard]] Result<Bytes> archive_columns(const ColumnsData& data);
[[nodiscard]] Checked<void> validate_columns(ByteSpan section);

// Whether bit `node` is set in a bitmap of u64 words.
inline bool bitmap_has(std::span<const std::uint64_t> words, std::uint32_t node) {
    const std::size_t word = node / 64;
    return word < words.size() && ((words[word] >> (node % 64)) & 1) != 0;
}

// Finds `node` in a compact binary Mixed map; empty when absent or the map does not decode.
std::optional<Value> mixed_map_lookup(ByteSpan map, std::uint32_t node);

// The in-place lists of a scalar column (Int, Float, Bool, Str), for reading many slots at
// once. Slot n lies at `values + n * width` (8, 8, 1 and 4 bytes), not necessarily aligned;
// a node is present when its bitmap bit is set and n < count. Valid while the section lives.
struct ScalarSlots {
    layout::ColumnTag tag = layout::ColumnTag::Int;
    const std::byte* values = nullptr;
    std::uint32_t count = 0;
    std::span<const std::uint64_t> bitmap;
};

// One archived column.
class ArchivedColumn {
  public:
    ArchivedColumn(ArchiveView view, std::size_t data_pos);

    // Empty for a tag outside the known range.
    std::optional<layout::ColumnTag> tag() const { return tag_; }
    std::optional<Value> get(std::uint32_t node) const;
    // Empty for Mixed, Vector and unreadable columns.
    std::optional<ScalarSlots> scalar_slots() const;
    // Entry `id` of a Str column's string table; empty when it is out of range, cannot be read
    // or is not UTF-8 (a slot holding it reads as absent).
    std::optional<std::string_view> str_at(std::uint32_t id) const;
    // Entries in a Str column's string table.
    std::uint32_t str_count() const { return strings_.count; }
    // Calls fn(node, value) for every present slot in ascending node order. Fails with a
    // reason when a Mixed map does not decode or the tag is unknown.
    [[nodiscard]] Checked<void> for_each(
        const std::function<void(std::uint32_t, Value&&)>& fn) const;

  private:
    std::optional<Value> read_slot(std::uint32_t node) const;

    ArchiveView view_;
    std::size_t pos_;
    std::optional<layout::ColumnTag> tag_;
    RawList values_{};
    std::span<const std::uint64_t> bitmap_;
    RawList strings_{};
    std::uint32_t dim_ = 0;
    bool readable_ = false;
};

// The archived root. REQUIRES at construction: the section holds at least 8 bytes.
class ArchivedColumnsData {
  public:
    ArchivedColumnsData() = default;
    explicit ArchivedColumnsData(ByteSpan section);

    std::uint32_t field_count() const { return fields_.count; }
    // Empty when the name cannot be read.
    std::optional<std::string_view> field_name(std::uint32_t idx) const;
    ArchivedColumn column(std::uint32_t idx) const;
    // Linear scan by name.
    std::optional<ArchivedColumn> find(std::string_view field) const;

  private:
    ArchiveView view_;
    RawList fields_{};
};

}  // namespace tervane::mapped_snapshot
