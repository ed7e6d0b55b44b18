// Values read out of Arrow arrays: the conversion behind bulk loads. A ColumnReader is made
// for one column (its ArrowSchema and ArrowArray) and reads the value of any row:
//   signed and unsigned integers -> Int (an unsigned value above 2^63-1 is an error),
//   float32/float64 -> Float, bool -> Bool, utf8/large_utf8/utf8_view -> Str,
//   list/large_list/fixed_size_list -> List (null items are an error: a List holds values),
//   struct -> Map of its non-null fields, null type -> always null;
//   a struct tagged as mixed kinds (arrow_from_values) -> the value of its one set field.
// Every other type (dictionary-encoded, temporal, binary, decimal, union …) is refused when
// the reader is made, with the column's name and format in the message.
//
// A reader borrows the schema and array it was made from: valid while both live.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core-api/arrow_abi.h"
#include "core-storage/value.h"

namespace tervane::arrow {

// The value of `key` in field metadata in the interface's binary form; empty when absent.
// `metadata` may be null (no metadata).
[[nodiscard]] std::optional<std::string> metadata_value(const char* metadata, std::string_view key);

class ColumnReader {
public:
    enum class Layout : std::uint8_t {
        Null, Bool, Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64, Float32, Float64,
        Utf8, LargeUtf8, Utf8View, List, LargeList, FixedList, Struct, MixedStruct,
    };

    // Errors name the column path and its format.
    [[nodiscard]] static std::expected<ColumnReader, std::string> make(const ArrowSchema& schema,
                                                                       const ArrowArray& array);

    // The value of row `row_idx` of the array (its offset applied); empty for null.
    // REQUIRES: row_idx < the array's length.
    [[nodiscard]] std::expected<std::optional<Value>, std::string> read(std::int64_t row_idx) const;

    // The text of a key or endpoint: a string as it is, an integer in decimal; empty for null.
    // REQUIRES: is_key_type().
    [[nodiscard]] std::expected<std::optional<std::string>, std::string> read_key(
        std::int64_t row_idx) const;
    [[nodiscard]] bool is_key_type() const;

private:
    ColumnReader(const ArrowSchema& schema, const ArrowArray& array, Layout layout)
        : schema_(&schema), array_(&array), layout_(layout) {}

    [[nodiscard]] bool is_null(std::int64_t row_idx) const;
    [[nodiscard]] const void* buffer(std::size_t idx) const { return array_->buffers[idx]; }
    // The bytes of a utf8 or large_utf8 slot; `at` already includes the array's offset.
    [[nodiscard]] std::string_view text_at(std::int64_t at) const;

    const ArrowSchema* schema_;
    const ArrowArray* array_;
    Layout layout_;
    std::int32_t fixed_size_ = 0;
    std::vector<ColumnReader> children_;
};

}  // namespace tervane::arrow
