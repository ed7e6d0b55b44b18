/*
 * Converts column properties between a ColumnStore, its packed byte image, the owned ColumnsData
 * that the section writer archives, and an archived section read back into a store.
 * columnstore_to_data packs the store and parses the image with packed_image_to_data: first the
 * intern-string table, then each name and tagged body through read_column_body, all sharing one
 * cursor. It then runs mixed_to_vector on each field. archived_to_columnstore replays every
 * present slot into a fresh store. columns_merge_to_data builds on it, removing overlay tombstones
 * before applying overlay values, then converting back through columnstore_to_data.
 */
#include "core-storage/mapped_snapshot/columns_convert.h"

#include <fmt/format.h>

#include <algorithm>

#include <absl/container/flat_hash_set.h>

#include "core-storage/pack.h"
#include "core-storage/value_codec.h"

namespace tervane::mapped_snapshot {

namespace {

// Prefix for failures outside any single column body; body failures use the per-field form built
// in read_column_body.
GraphError pack_error(std::string what) { return GraphError::corrupt("v8: columns pack: " + what); }

// Reads one column body; `fail(what)` names the truncated piece.
Result<ColumnData> read_column_body(
    ByteSpan image, std::size_t& cursor, std::string_view field,
    const std::shared_ptr<const std::vector<std::string>>& strings) {
    // Returns the unexpected itself, so each branch can `return fail(...)` as the Result; `field`
    // names the column whose body was truncated.
    auto fail = [&](std::string_view what) {
        return std::unexpected(
            GraphError::corrupt(fmt::format("v8: column '{}' pack decode: {}", field, what)));
    };
    auto tag = read_u8(image, cursor);
    if (!tag) return fail("truncated tag byte");
    // Tags 0 to 4 follow the ColumnData variant order Int, Float, Bool, Str, Mixed; tag 5 falls to
    // default and is refused, so a Vector column only comes from mixed_to_vector.
    switch (*tag) {
        case 0: {
            auto values = read_i64s(image, cursor);
            if (!values) return fail("truncated Int data");
            auto bitmap = read_u64s(image, cursor);
            if (!bitmap) return fail("truncated Int bitmap");
            return column_data::Int{std::move(*values), std::move(*bitmap)};
        }
        case 1: {
            auto values = read_f64s(image, cursor);
            if (!values) return fail("truncated Float data");
            auto bitmap = read_u64s(image, cursor);
            if (!bitmap) return fail("truncated Float bitmap");
            return column_data::Float{std::move(*values), std::move(*bitmap)};
        }
        case 2: {
            // Bool values are a u32 length and raw bytes, not a typed list, so they are copied out
            // into an owned vector below.
            auto len = read_u32(image, cursor);
            if (!len) return fail("truncated Bool length");
            auto data = read_bytes(image, cursor, *len);
            if (!data) return fail("truncated Bool data");
            auto bitmap = read_u64s(image, cursor);
            if (!bitmap) return fail("truncated Bool bitmap");
            std::vector<std::uint8_t> values(data->size());
            std::memcpy(values.data(), data->data(), data->size());
            return column_data::Bool{std::move(values), std::move(*bitmap)};
        }
        case 3: {
            auto ids = read_u32s(image, cursor);
            if (!ids) return fail("truncated Str ids");
            auto bitmap = read_u64s(image, cursor);
            if (!bitmap) return fail("truncated Str bitmap");
            // Every Str column gets the same table pointer, so ids index the one table read at the
            // image's start.
            return column_data::Str{std::move(*ids), std::move(*bitmap), strings};
        }
        case 4: {
            auto len = read_u32(image, cursor);
            if (!len) return fail("truncated Mixed length");
            auto data = read_bytes(image, cursor, *len);
            if (!data) return fail("truncated Mixed data");
            // The Mixed map is kept as raw bytes; it is decoded only by mixed_to_vector or the
            // archived reader.
            return column_data::Mixed{Bytes(data->begin(), data->end())};
        }
        default:
            return fail(fmt::format("unknown tag byte {}", *tag));
    }
}

}  // namespace

Result<ColumnsData> packed_image_to_data(ByteSpan image) {
    std::size_t cursor = 0;
    auto string_count = read_u32(image, cursor);
    if (!string_count) return std::unexpected(pack_error("truncated intern-string count"));
    auto table = std::make_shared<std::vector<std::string>>();
    // Caps the reservation by the image size, so a corrupt count cannot request a huge allocation
    // up front; for example, a count of 4 000 000 000 with a 100-byte image reserves 25, and the
    // loop fails at the first truncated string.
    table->reserve(std::min<std::size_t>(*string_count, image.size() / 4));
    for (std::uint32_t idx = 0; idx < *string_count; ++idx) {
        auto text = read_str(image, cursor);
        if (!text)
            return std::unexpected(pack_error(fmt::format("truncated intern-string[{}]", idx)));
        table->emplace_back(*text);
    }
    // Made pointer-to-const before any Str column receives it, so no column can change the shared
    // table.
    const std::shared_ptr<const std::vector<std::string>> strings = std::move(table);
    auto field_count = read_u32(image, cursor);
    if (!field_count) return std::unexpected(pack_error("truncated field count"));
    ColumnsData data;
    for (std::uint32_t idx = 0; idx < *field_count; ++idx) {
        auto name = read_str(image, cursor);
        if (!name) {
            return std::unexpected(
                pack_error(fmt::format("truncated field name at index {}", idx)));
        }
        // Each body advances the shared cursor, so fields must be read in image order; one failed
        // body fails the whole parse.
        auto body = read_column_body(image, cursor, *name, strings);
        if (!body) return std::unexpected(body.error());
        data.fields.push_back({std::string(*name), std::move(*body)});
    }
    // The image is already in name order; sorting keeps the section's order guaranteed.
    std::stable_sort(data.fields.begin(), data.fields.end(),
                     [](const FieldEntry& a, const FieldEntry& b) { return a.name < b.name; });
    return data;
}

// Conversion is all or nothing: any entry that fails to decode or breaks the shape returns the
// original column untouched, and so does a map with zero entries.
ColumnData mixed_to_vector(ColumnData column) {
    auto* mixed = std::get_if<column_data::Mixed>(&column);
    if (mixed == nullptr) return column;
    ByteReader r(mixed->bytes);
    auto count = r.u64();
    if (!count || *count == 0) return column;
    std::vector<std::pair<std::uint32_t, Value>> entries;
    std::size_t dim = 0;
    for (std::uint64_t idx = 0; idx < *count; ++idx) {
        auto node = r.u32();
        if (!node) return column;
        auto value = decode_value(r);
        if (!value) return column;
        const ValueList* list = value->if_list();
        if (list == nullptr || list->empty()) return column;
        // The first entry fixes the dimension; with entries [1.0, 2.0] then [3.0], the second has
        // size 1, not 2, and the column stays Mixed.
        if (dim == 0) dim = list->size();
        if (list->size() != dim) return column;
        for (const Value& element : *list) {
            if (!element.is_float()) return column;
        }
        entries.emplace_back(*node, std::move(*value));
    }
    // The dimension must fit the u32 field `vec.dim`.
    if (dim > std::numeric_limits<std::uint32_t>::max()) return column;
    std::uint32_t max_node = 0;
    for (const auto& entry : entries) max_node = std::max(max_node, entry.first);
    column_data::Vector vec;
    vec.dim = static_cast<std::uint32_t>(dim);
    // Slots are dense and node-major: node n fills values[n*dim .. n*dim+dim). For nodes 3 and 70
    // with dim 2 this makes 142 doubles and 2 bitmap words, and node 70 sets bit 6 of word 1.
    // Unnamed nodes keep 0.0 with their bit clear; a node named twice keeps the later entry's
    // values.
    vec.values.assign((std::size_t{max_node} + 1) * dim, 0.0);
    vec.bitmap.assign(std::size_t{max_node} / 64 + 1, 0);
    for (const auto& [node, value] : entries) {
        const ValueList& list = value.as_list();
        for (std::size_t d = 0; d < dim; ++d) {
            vec.values[std::size_t{node} * dim + d] = list[d].as_float();
        }
        vec.bitmap[node / 64] |= std::uint64_t{1} << (node % 64);
    }
    return vec;
}

Result<ColumnsData> columnstore_to_data(const ColumnStore& store) {
    Bytes image;
    if (auto st = store.pack(image); !st) return std::unexpected(st.error());
    auto data = packed_image_to_data(image);
    if (!data) return data;
    // Vector conversion runs after the whole image parsed, so a parse failure returns before any
    // column changes.
    for (FieldEntry& field : data->fields) field.data = mixed_to_vector(std::move(field.data));
    return data;
}

Result<ColumnStore> archived_to_columnstore(const ArchivedColumnsData& columns) {
    ColumnStore store;
    // A read in place takes the first entry of a field, and of a node in a mixed map, so a
    // second one would be hidden there and appear here: the writer never makes one, and a
    // section that holds one is refused rather than read two ways.
    std::string previous;
    absl::flat_hash_set<std::uint32_t> mixed_nodes;
    for (std::uint32_t idx = 0; idx < columns.field_count(); ++idx) {
        auto name = columns.field_name(idx);
        if (!name) {
            return std::unexpected(GraphError::corrupt(
                fmt::format("v8: columns conversion: field name {} cannot be read", idx)));
        }
        // Names must strictly ascend; an equal name counts as a duplicate and is refused.
        if (idx > 0 && *name <= previous) {
            return std::unexpected(GraphError::corrupt(fmt::format(
                "v8: columns conversion: field '{}' does not follow '{}'", *name, previous)));
        }
        // From here `previous` is the current field's name, used as the store key and in errors.
        previous.assign(*name);
        const ArchivedColumn column = columns.column(idx);
        const bool mixed = column.tag() == layout::ColumnTag::Mixed;
        // Cleared per field, since a repeated node only matters within one Mixed map.
        mixed_nodes.clear();
        bool repeated = false;
        auto st = column.for_each([&](std::uint32_t node, Value&& value) {
            if (mixed && !mixed_nodes.insert(node).second) repeated = true;
            store.set(node, previous, std::move(value));
        });
        // A decode failure from for_each takes precedence; the repeat is reported only when the
        // whole map decoded.
        if (st && repeated) st = std::unexpected(std::string("mixed map names a node twice"));
        if (!st) {
            return std::unexpected(GraphError::corrupt(
                fmt::format("v8: columns conversion of '{}': {}", previous, st.error())));
        }
    }
    return store;
}

Result<ColumnsData> columns_merge_to_data(const ArchivedColumnsData& base,
                                          const ColumnStore& overlay) {
    auto merged = archived_to_columnstore(base);
    if (!merged) return std::unexpected(merged.error());
    // Tombstones are removed before overlay values are set, so when the overlay both tombstones
    // and sets one node's field, the set value remains.
    for (const auto& [node, fields] : overlay.prop_tombstones()) {
        for (const std::string& field : fields) merged->remove(node, field);
    }
    for (const auto& [field, column] : overlay.columns()) {
        column.for_each([&](NodeId node, const Value& value) { merged->set(node, field, value); });
    }
    // Repacking the merged store gives the same output form as columnstore_to_data, including
    // Vector conversion.
    return columnstore_to_data(*merged);
}

}  // namespace tervane::mapped_snapshot
