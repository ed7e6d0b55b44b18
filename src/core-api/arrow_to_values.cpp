/*
 * Turns columns in the Arrow C Data Interface into database Values. make() matches the schema's
 * format string against kFormats (or the "+w:" fixed-size list prefix), checks that the array and
 * schema declare the expected buffer and child counts, and builds one reader per child
 * recursively. read() then dispatches on the chosen layout, adding the array's offset to the row
 * index before touching buffers. read_key() takes a shortcut for utf8 and large_utf8 columns and
 * otherwise goes through read(). metadata_value() parses the binary metadata so make() can tell a
 * mixed-kinds struct from a plain one.
 */
#include "core-api/arrow_to_values.h"

#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core-api/arrow_from_values.h"

namespace tervane::arrow {

namespace {

using Layout = ColumnReader::Layout;

// One accepted format: the layout it maps to, the buffer count the array must declare (validity
// included), and the child count, where -1 means "as many as the schema has" (structs).
struct FormatLayout {
    std::string_view format;
    Layout layout;
    std::int64_t buffers;  // without the variadic buffers of utf8_view
    std::int64_t children;
};

// Scanned in full by make(); the formats are distinct, so at most one entry matches. Utf8View's
// count of 2 is not compared exactly: make() accepts any n_buffers of at least 3 for it.
constexpr FormatLayout kFormats[] = {
    {"n", Layout::Null, 0, 0},       {"b", Layout::Bool, 2, 0},
    {"c", Layout::Int8, 2, 0},       {"s", Layout::Int16, 2, 0},
    {"i", Layout::Int32, 2, 0},      {"l", Layout::Int64, 2, 0},
    {"C", Layout::UInt8, 2, 0},      {"S", Layout::UInt16, 2, 0},
    {"I", Layout::UInt32, 2, 0},     {"L", Layout::UInt64, 2, 0},
    {"f", Layout::Float32, 2, 0},    {"g", Layout::Float64, 2, 0},
    {"u", Layout::Utf8, 3, 0},       {"U", Layout::LargeUtf8, 3, 0},
    {"vu", Layout::Utf8View, 2, 0},  {"+l", Layout::List, 2, 1},
    {"+L", Layout::LargeList, 2, 1}, {"+s", Layout::Struct, 1, -1},
};

// Copies element `idx` out with memcpy, so the buffer need not be aligned for T; e.g.
// load<int32_t>(p, 2) reads bytes 8..11.
template <typename T>
T load(const void* base, std::int64_t idx) {
    T value;
    const auto* bytes = static_cast<const std::byte*>(base);
    std::memcpy(&value, bytes + idx * static_cast<std::int64_t>(sizeof(T)), sizeof(T));
    return value;
}

// Bits are least-significant first: idx 10 reads bit 2 of byte 1.
bool bit_at(const void* bits, std::int64_t idx) {
    return ((static_cast<const std::uint8_t*>(bits)[idx / 8] >> (idx % 8)) & 1U) != 0;
}

// A schema without a name yields an empty string, so error messages still format.
std::string field_name(const ArrowSchema& schema) {
    return schema.name == nullptr ? std::string() : std::string(schema.name);
}

}  // namespace

// Walks the entries in order and returns the first whose key matches. For key "a" with value "bc"
// the bytes are: count 1, then length 1 and "a", then length 2 and "bc". Lengths go through load()
// because the blob has no alignment.
std::optional<std::string> metadata_value(const char* metadata, std::string_view key) {
    if (metadata == nullptr) return std::nullopt;
    // int32 count, then per entry int32 length and bytes of the key, then of the value.
    const auto count = load<std::int32_t>(metadata, 0);
    const char* at = metadata + sizeof(std::int32_t);
    for (std::int32_t entry_idx = 0; entry_idx < count; ++entry_idx) {
        const auto key_len = load<std::int32_t>(at, 0);
        const std::string_view entry_key(at + sizeof(std::int32_t),
                                         static_cast<std::size_t>(key_len));
        // Skips the key's length field and bytes to reach the value's length.
        at += sizeof(std::int32_t) + key_len;
        const auto value_len = load<std::int32_t>(at, 0);
        if (entry_key == key) {
            return std::string(at + sizeof(std::int32_t), static_cast<std::size_t>(value_len));
        }
        at += sizeof(std::int32_t) + value_len;
    }
    return std::nullopt;
}

std::expected<ColumnReader, std::string> ColumnReader::make(const ArrowSchema& schema,
                                                            const ArrowArray& array) {
    // A null format becomes empty, which matches no entry and is refused below.
    const std::string_view format = schema.format == nullptr ? "" : schema.format;
    auto refuse = [&](std::string_view why) {
        return std::unexpected(
            fmt::format("column '{}' has type '{}', {}", field_name(schema), format, why));
    };
    // Checked first, so a dictionary column whose index type is a plain integer is not read as
    // integers.
    if (schema.dictionary != nullptr) return refuse("dictionary-encoded columns are not supported");
    std::optional<Layout> layout;
    std::int64_t buffers = 0;
    std::int64_t children = 0;
    std::int32_t fixed_size = 0;
    for (const FormatLayout& entry : kFormats) {
        if (entry.format == format) {
            layout = entry.layout;
            buffers = entry.buffers;
            children = entry.children;
        }
    }
    // The size follows the prefix: "+w:3" gives fixed_size 3, one buffer (validity) and one child.
    // atoi yields 0 for text that is not a number.
    if (!layout && format.starts_with("+w:")) {
        layout = Layout::FixedList;
        buffers = 1;
        children = 1;
        fixed_size = std::atoi(std::string(format.substr(3)).c_str());
        if (fixed_size < 0) return refuse("a negative list size");
    }
    if (!layout) {
        return refuse("which cannot be loaded (use numbers, strings, booleans, lists or structs)");
    }
    // Only the key's presence matters; its value is not inspected.
    if (*layout == Layout::Struct && metadata_value(schema.metadata, kMixedKindsKey)) {
        layout = Layout::MixedStruct;
    }
    // For structs the schema's own child count is used, so the check reduces to the array agreeing
    // with the schema.
    const std::int64_t want_children = children < 0 ? schema.n_children : children;
    if (array.n_children != want_children || schema.n_children != want_children ||
        (*layout == Layout::Utf8View ? array.n_buffers < 3 : array.n_buffers != buffers)) {
        return refuse("and its array does not match that type");
    }
    ColumnReader reader(schema, array, *layout);
    reader.fixed_size_ = fixed_size;
    for (std::int64_t child_idx = 0; child_idx < want_children; ++child_idx) {
        // Recursive; each level prefixes the child's error with its own name, so a nested failure
        // reads "in column 'a': in column 'b': column 'c' ...".
        auto child = make(*schema.children[child_idx], *array.children[child_idx]);
        if (!child) {
            return std::unexpected(
                fmt::format("in column '{}': {}", field_name(schema), child.error()));
        }
        reader.children_.push_back(std::move(*child));
    }
    return reader;
}

// A zero null_count or an absent validity buffer means every row is valid and the bitmap is not
// read.
bool ColumnReader::is_null(std::int64_t row_idx) const {
    if (layout_ == Layout::Null) return true;
    if (array_->null_count == 0 || buffer(0) == nullptr) return false;
    return !bit_at(buffer(0), row_idx + array_->offset);
}

// The layouts read_key() can render as text: every integer width and the three string layouts.
bool ColumnReader::is_key_type() const {
    switch (layout_) {
        case Layout::Int8: case Layout::Int16: case Layout::Int32: case Layout::Int64:
        case Layout::UInt8: case Layout::UInt16: case Layout::UInt32: case Layout::UInt64:
        case Layout::Utf8: case Layout::LargeUtf8: case Layout::Utf8View:
            return true;
        default:
            return false;
    }
}

// The offsets in buffer 1 hold one entry per slot plus one; slot `at` spans [offsets[at],
// offsets[at+1]) of buffer 2. With offsets {0, 3, 5}, slot 1 is bytes 3..4. LargeUtf8 uses 64-bit
// offsets, Utf8 32-bit ones.
std::string_view ColumnReader::text_at(std::int64_t at) const {
    const bool large = layout_ == Layout::LargeUtf8;
    const std::int64_t begin =
        large ? load<std::int64_t>(buffer(1), at) : load<std::int32_t>(buffer(1), at);
    const std::int64_t end =
        large ? load<std::int64_t>(buffer(1), at + 1) : load<std::int32_t>(buffer(1), at + 1);
    return {static_cast<const char*>(buffer(2)) + begin, static_cast<std::size_t>(end - begin)};
}

std::expected<std::optional<std::string>, std::string> ColumnReader::read_key(
    std::int64_t row_idx) const {
    // Non-text columns go through read(): an Int 42 becomes "42", and a Utf8View value arrives as
    // a Str and is moved out.
    if (is_null(row_idx)) return std::optional<std::string>();
    const std::int64_t at = row_idx + array_->offset;
    // Text straight from the buffers: keys are read once per row of every load.
    if (layout_ == Layout::Utf8 || layout_ == Layout::LargeUtf8) {
        return std::optional(std::string(text_at(at)));
    }
    auto value = read(row_idx);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::optional<std::string>();
    if (const std::int64_t* n = (*value)->if_int()) return std::optional(fmt::format("{}", *n));
    if (std::string* text = std::get_if<std::string>(&(*value)->storage())) {
        return std::optional(std::move(*text));
    }
    // Reached for layouts outside is_key_type(), such as floats or lists.
    return std::unexpected(fmt::format("column '{}' holds neither strings nor integers",
                                       field_name(*schema_)));
}

std::expected<std::optional<Value>, std::string> ColumnReader::read(std::int64_t row_idx) const {
    if (is_null(row_idx)) return std::optional<Value>();
    const std::int64_t at = row_idx + array_->offset;
    // Every integer width is widened to int64.
    auto int_value = [](std::int64_t n) { return std::optional(Value::Int(n)); };
    switch (layout_) {
        case Layout::Null:
            return std::optional<Value>();
        case Layout::Bool:
            return std::optional(Value::Bool(bit_at(buffer(1), at)));
        case Layout::Int8: return int_value(load<std::int8_t>(buffer(1), at));
        case Layout::Int16: return int_value(load<std::int16_t>(buffer(1), at));
        case Layout::Int32: return int_value(load<std::int32_t>(buffer(1), at));
        case Layout::Int64: return int_value(load<std::int64_t>(buffer(1), at));
        case Layout::UInt8: return int_value(load<std::uint8_t>(buffer(1), at));
        case Layout::UInt16: return int_value(load<std::uint16_t>(buffer(1), at));
        case Layout::UInt32: return int_value(load<std::uint32_t>(buffer(1), at));
        // Only uint64 can exceed the int64 range; a value above 2^63-1 is refused rather than
        // wrapped.
        case Layout::UInt64: {
            const auto n = load<std::uint64_t>(buffer(1), at);
            if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return std::unexpected(
                    fmt::format("column '{}': {} does not fit a signed 64-bit integer",
                                field_name(*schema_), n));
            }
            return int_value(static_cast<std::int64_t>(n));
        }
        case Layout::Float32:
            return std::optional(Value::Float(load<float>(buffer(1), at)));
        case Layout::Float64:
            return std::optional(Value::Float(load<double>(buffer(1), at)));
        case Layout::Utf8:
        case Layout::LargeUtf8:
            return std::optional(Value::Str(std::string(text_at(at))));
        case Layout::Utf8View: {
            // 16-byte views: length i32, then the bytes inline (up to 12), or a 4-byte
            // prefix, the data buffer's index and the offset in it.
            const auto* view = static_cast<const std::byte*>(buffer(1)) + at * 16;
            const auto length = load<std::int32_t>(view, 0);
            if (length <= 12) {
                return std::optional(Value::Str(std::string(
                    reinterpret_cast<const char*>(view) + 4, static_cast<std::size_t>(length))));
            }
            // Past 12 bytes the view holds an index and offset. A length of 5 is copied from
            // view+4, while a length of 20 reads the data buffer index at view+8 and the offset at
            // view+12.
            const auto buffer_idx = load<std::int32_t>(view + 8, 0);
            const auto offset = load<std::int32_t>(view + 12, 0);
            const auto* data =
                static_cast<const char*>(buffer(2 + static_cast<std::size_t>(buffer_idx)));
            return std::optional(
                Value::Str(std::string(data + offset, static_cast<std::size_t>(length))));
        }
        case Layout::List:
        case Layout::LargeList:
        case Layout::FixedList: {
            // Bounds are rows of the child array. For a fixed size of 3, row `at` covers child
            // rows 3*at to 3*at+3.
            std::int64_t begin = 0;
            std::int64_t end = 0;
            if (layout_ == Layout::FixedList) {
                begin = at * fixed_size_;
                end = begin + fixed_size_;
            } else if (layout_ == Layout::LargeList) {
                begin = load<std::int64_t>(buffer(1), at);
                end = load<std::int64_t>(buffer(1), at + 1);
            } else {
                begin = load<std::int32_t>(buffer(1), at);
                end = load<std::int32_t>(buffer(1), at + 1);
            }
            ValueList items;
            items.reserve(static_cast<std::size_t>(end - begin));
            for (std::int64_t item_idx = begin; item_idx < end; ++item_idx) {
                // The child's read() adds the child array's own offset to item_idx.
                auto item = children_[0].read(item_idx);
                if (!item) return std::unexpected(item.error());
                // A null item is refused, because a List holds only values.
                if (!*item) {
                    return std::unexpected(fmt::format("column '{}': a list holds a null item",
                                                       field_name(*schema_)));
                }
                items.push_back(std::move(**item));
            }
            return std::optional(Value::List(std::move(items)));
        }
        case Layout::Struct: {
            ValueMap fields;
            for (const ColumnReader& child : children_) {
                // Children are read at `at`, which already includes this array's offset; each
                // child then adds its own offset as well.
                auto field = child.read(at);
                if (!field) return std::unexpected(field.error());
                // Null fields are left out of the map; insert_or_assign keeps the later child when
                // two fields share a name.
                if (*field) fields.insert_or_assign(field_name(*child.schema_), std::move(**field));
            }
            return std::optional(Value::Map(std::move(fields)));
        }
        case Layout::MixedStruct: {
            // Yields the first non-null child's value, or null when every child is null.
            for (const ColumnReader& child : children_) {
                auto field = child.read(at);
                if (!field) return std::unexpected(field.error());
                if (*field) return field;
            }
            return std::optional<Value>();
        }
    }
    // Reached only with a Layout value outside the enumerators, since each enumerator returns
    // inside the switch.
    return std::optional<Value>();
}

}  // namespace tervane::arrow
