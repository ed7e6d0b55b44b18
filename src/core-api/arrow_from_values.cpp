/*
 * Converts cells, given as pointers where null means no value, into an owned Arrow column tree.
 * column_from_values ORs one bit per present value's kind into a mask and picks a null column, a
 * single-kind column or a mixed struct with one child per kind. List and map columns call it again
 * for their elements and fields, so nesting recurses to any depth. Each column puts its validity
 * bitmap first, left empty when no cell is null, and gives a null cell a zero or zero-length slot
 * elsewhere. batch_from_result wraps one column per result column into a struct array.
 */
#include "core-api/arrow_from_values.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>
#include <utility>

namespace tervane::arrow {

namespace {

// One bit per kind ordinal; the masks are uint8_t, so ordinals must stay below 8.
constexpr std::uint8_t kind_bit(ValueKind kind) {
    return static_cast<std::uint8_t>(1U << static_cast<unsigned>(kind));
}

// mixed_column indexes this by kind ordinal, so the names must stay in ValueKind's order.
constexpr std::array<const char*, 6> kKindNames = {"int", "float", "str", "bool", "list", "map"};

// Appends the value's bytes in native byte order.
template <typename T>
void append_raw(Buffer& buffer, T value) {
    const std::size_t at = buffer.size();
    buffer.resize(at + sizeof(T));
    std::memcpy(buffer.data() + at, &value, sizeof(T));
}

// One bit per row, rounded up to whole bytes and all clear: 10 rows take 2 bytes.
Buffer bit_buffer(std::size_t bits) { return Buffer((bits + 7) / 8, std::byte{0}); }

void set_bit(Buffer& bits, std::size_t idx) {
    // Bitmaps are least-significant-bit first: row 10 sets bit 2 of byte 1.
    bits[idx / 8] |= static_cast<std::byte>(1U << (idx % 8));
}

// The validity bitmap of `cells` (empty when none is null) and the null count.
std::pair<Buffer, std::int64_t> validity(std::span<const Value* const> cells) {
    std::int64_t nulls = 0;
    for (const Value* cell : cells) nulls += cell == nullptr ? 1 : 0;
    // Counting first avoids a bitmap when every cell is present; an empty buffer 0 is exported as
    // a null pointer.
    if (nulls == 0) return {Buffer{}, 0};
    // Cells 5, null, 7 give byte 0b101 and one null.
    Buffer bits = bit_buffer(cells.size());
    for (std::size_t row_idx = 0; row_idx < cells.size(); ++row_idx) {
        if (cells[row_idx] != nullptr) set_bit(bits, row_idx);
    }
    return {std::move(bits), nulls};
}

// Offsets of `Offset` width for variable-size values whose sizes `size_of` gives.
template <typename Offset, typename SizeOf>
Buffer offsets_of(std::span<const Value* const> cells, SizeOf&& size_of) {
    Buffer offsets;
    // There are n + 1 offsets, and a null cell repeats the previous one: "ab", null, "c" gives 0,
    // 2, 2, 3.
    offsets.reserve((cells.size() + 1) * sizeof(Offset));
    Offset at = 0;
    append_raw(offsets, at);
    for (const Value* cell : cells) {
        if (cell != nullptr) at += static_cast<Offset>(size_of(*cell));
        append_raw(offsets, at);
    }
    return offsets;
}

Column single_kind_column(std::string name, ValueKind kind, std::span<const Value* const> cells);

Column str_column(std::string name, std::span<const Value* const> cells) {
    std::uint64_t total = 0;
    for (const Value* cell : cells) total += cell == nullptr ? 0 : cell->as_str().size();
    // Text that is longer in total than int32 offsets can address switches to large_utf8 ("U")
    // with int64 offsets.
    const bool large = total > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    auto size_of = [](const Value& value) { return value.as_str().size(); };
    Buffer offsets = large ? offsets_of<std::int64_t>(cells, size_of)
                           : offsets_of<std::int32_t>(cells, size_of);
    Buffer data(total);
    std::size_t at = 0;
    for (const Value* cell : cells) {
        // Null cells take no bytes here, so at keeps pace with the offsets built above.
        if (cell == nullptr) continue;
        const std::string& text = cell->as_str();
        if (!text.empty()) std::memcpy(data.data() + at, text.data(), text.size());
        at += text.size();
    }
    auto [bits, nulls] = validity(cells);
    Column column{ArrowType{large ? "U" : "u", std::move(name), {}, {}}, OwnedArray{}};
    column.array.length = static_cast<std::int64_t>(cells.size());
    column.array.null_count = nulls;
    column.array.buffers.push_back(std::move(bits));
    column.array.buffers.push_back(std::move(offsets));
    column.array.buffers.push_back(std::move(data));
    return column;
}

Column list_column(std::string name, std::span<const Value* const> cells) {
    std::vector<const Value*> items;
    for (const Value* cell : cells) {
        if (cell == nullptr) continue;
        // Elements of all present lists are flattened in row order into one child column. Its type
        // is derived from every element together, so lists holding mixed kinds get a mixed struct
        // child.
        for (const Value& item : cell->as_list()) items.push_back(&item);
    }
    // The element count, not the byte count, decides between "+l" with int32 offsets and "+L" with
    // int64 offsets.
    const bool large =
        items.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    auto size_of = [](const Value& value) { return value.as_list().size(); };
    Buffer offsets = large ? offsets_of<std::int64_t>(cells, size_of)
                           : offsets_of<std::int32_t>(cells, size_of);
    Column child = column_from_values("item", items);
    auto [bits, nulls] = validity(cells);
    Column column{ArrowType{large ? "+L" : "+l", std::move(name), {}, {std::move(child.type)}},
                  OwnedArray{}};
    column.array.length = static_cast<std::int64_t>(cells.size());
    column.array.null_count = nulls;
    // A list array has a validity buffer and an offsets buffer but no data buffer; the elements
    // live in the single child.
    column.array.buffers.push_back(std::move(bits));
    column.array.buffers.push_back(std::move(offsets));
    column.array.children.push_back(std::move(child.array));
    return column;
}

Column map_column(std::string name, std::span<const Value* const> cells) {
    // Keys in byte order, as maps keep them.
    std::map<std::string_view, bool> keys;
    for (const Value* cell : cells) {
        if (cell == nullptr) continue;
        // The map dedupes keys across rows; the views point into the cells' own maps, which stay
        // alive for this call.
        for (const auto& [key, value] : cell->as_map()) keys.emplace(key, true);
    }
    auto [bits, nulls] = validity(cells);
    Column column{ArrowType{"+s", std::move(name), {}, {}}, OwnedArray{}};
    column.array.length = static_cast<std::int64_t>(cells.size());
    column.array.null_count = nulls;
    column.array.buffers.push_back(std::move(bits));
    // Reused for every key, with each row overwritten on each pass.
    std::vector<const Value*> field_cells(cells.size());
    for (const auto& [key, unused] : keys) {
        for (std::size_t row_idx = 0; row_idx < cells.size(); ++row_idx) {
            const Value* cell = cells[row_idx];
            const Value* found = nullptr;
            if (cell != nullptr) {
                auto it = cell->as_map().find(key);
                if (it != cell->as_map().end()) found = &it->second;
            }
            // Null when the row itself is null or its map lacks the key, so a missing key reads as
            // a null field.
            field_cells[row_idx] = found;
        }
        // Each key becomes one struct field named by it and built recursively; if every map is
        // empty, the struct has no fields.
        Column child = column_from_values(std::string(key), field_cells);
        column.type.children.push_back(std::move(child.type));
        column.array.children.push_back(std::move(child.array));
    }
    return column;
}

// REQUIRES: every present cell holds `kind`.
Column single_kind_column(std::string name, ValueKind kind, std::span<const Value* const> cells) {
    const std::size_t rows = cells.size();
    Column column{ArrowType{"", std::move(name), {}, {}}, OwnedArray{}};
    Buffer data;
    switch (kind) {
        case ValueKind::Int:
            // A null cell still takes an 8-byte slot, filled with 0 and masked by the validity
            // bitmap.
            column.type.format = "l";
            data.reserve(rows * sizeof(std::int64_t));
            for (const Value* cell : cells) append_raw(data, cell ? cell->as_int() : 0);
            break;
        case ValueKind::Float:
            column.type.format = "g";
            data.reserve(rows * sizeof(double));
            for (const Value* cell : cells) append_raw(data, cell ? cell->as_float() : 0.0);
            break;
        case ValueKind::Bool:
            column.type.format = "b";
            // Bool data is a bitmap too; a null cell leaves its bit clear.
            data = bit_buffer(rows);
            for (std::size_t row_idx = 0; row_idx < rows; ++row_idx) {
                if (cells[row_idx] != nullptr && cells[row_idx]->as_bool()) set_bit(data, row_idx);
            }
            break;
        case ValueKind::Str:
            // The name is moved out of the placeholder column; the string, list and map builders
            // produce all their own buffers, validity included.
            return str_column(std::move(column.type.name), cells);
        case ValueKind::List:
            return list_column(std::move(column.type.name), cells);
        case ValueKind::Map:
            return map_column(std::move(column.type.name), cells);
    }
    auto [bits, nulls] = validity(cells);
    column.array.length = static_cast<std::int64_t>(rows);
    column.array.null_count = nulls;
    column.array.buffers.push_back(std::move(bits));
    column.array.buffers.push_back(std::move(data));
    return column;
}

Column null_column(std::string name, std::size_t rows) {
    // The null type has no buffers at all, and every row counts as null.
    Column column{ArrowType{"n", std::move(name), {}, {}}, OwnedArray{}};
    column.array.length = static_cast<std::int64_t>(rows);
    column.array.null_count = static_cast<std::int64_t>(rows);
    return column;
}

Column mixed_column(std::string name, std::uint8_t kinds, std::span<const Value* const> cells) {
    auto [bits, nulls] = validity(cells);
    // kMixedKindsKey = "1" in the metadata marks the struct as a union of kinds for readers.
    Column column{ArrowType{"+s", std::move(name), {{kMixedKindsKey, "1"}}, {}}, OwnedArray{}};
    column.array.length = static_cast<std::int64_t>(cells.size());
    column.array.null_count = nulls;
    column.array.buffers.push_back(std::move(bits));
    std::vector<const Value*> kind_cells(cells.size());
    for (std::size_t kind_idx = 0; kind_idx < kKindNames.size(); ++kind_idx) {
        const auto kind = static_cast<ValueKind>(kind_idx);
        // Only the kinds present get a field, in ordinal order. Cells 1, "a", null give field
        // "int" holding 1, null, null and field "str" holding null, "a", null.
        if ((kinds & kind_bit(kind)) == 0) continue;
        for (std::size_t row_idx = 0; row_idx < cells.size(); ++row_idx) {
            const Value* cell = cells[row_idx];
            kind_cells[row_idx] = cell != nullptr && cell->kind() == kind ? cell : nullptr;
        }
        // The struct's own validity marks the null rows; in each child only the rows of its kind
        // are present.
        Column child = single_kind_column(kKindNames[kind_idx], kind, kind_cells);
        column.type.children.push_back(std::move(child.type));
        column.array.children.push_back(std::move(child.array));
    }
    return column;
}

}  // namespace

Column column_from_values(std::string name, std::span<const Value* const> cells,
                          std::optional<ValueKind> fallback) {
    std::uint8_t kinds = 0;
    for (const Value* cell : cells) {
        if (cell != nullptr) kinds |= kind_bit(cell->kind());
    }
    // With no present value (all null, or no rows), the fallback kind gives a typed column of
    // nulls; otherwise the column gets the null type.
    if (kinds == 0) {
        if (fallback) return single_kind_column(std::move(name), *fallback, cells);
        return null_column(std::move(name), cells.size());
    }
    if (std::popcount(kinds) == 1) {
        // With exactly one bit set, its position is the kind ordinal: mask 0b100 is kind 2.
        const auto kind = static_cast<ValueKind>(std::countr_zero(kinds));
        return single_kind_column(std::move(name), kind, cells);
    }
    return mixed_column(std::move(name), kinds, cells);
}

Batch batch_from_result(const query::ResultSet& result,
                        std::span<const std::optional<ValueKind>> fallbacks) {
    assert(fallbacks.empty() || fallbacks.size() == result.columns.size());
    Batch batch{ArrowType{"+s", "", {}, {}}, OwnedArray{}};
    batch.array.length = static_cast<std::int64_t>(result.rows.size());
    // An empty validity buffer, since the batch has no null rows; export turns it into a null
    // pointer.
    batch.array.buffers.emplace_back();
    // Reused across columns; each pass rewrites every row's pointer for that column.
    std::vector<const Value*> cells(result.rows.size());
    for (std::size_t column_idx = 0; column_idx < result.columns.size(); ++column_idx) {
        for (std::size_t row_idx = 0; row_idx < result.rows.size(); ++row_idx) {
            const std::optional<Value>& cell = result.rows[row_idx][column_idx];
            cells[row_idx] = cell ? &*cell : nullptr;
        }
        const std::optional<ValueKind> fallback =
            fallbacks.empty() ? std::nullopt : fallbacks[column_idx];
        Column column = column_from_values(result.columns[column_idx], cells, fallback);
        batch.schema.children.push_back(std::move(column.type));
        batch.array.children.push_back(std::move(column.array));
    }
    return batch;
}

}  // namespace tervane::arrow
