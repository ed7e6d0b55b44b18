// Values through Arrow and back: what arrow_from_values writes, arrow_to_values reads as the
// same values (kinds, nesting, nulls and mixed columns included), through the C structs a
// consumer receives; and the reader's refusals of data it cannot load.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core-api/arrow_from_values.h"
#include "core-api/arrow_to_values.h"

namespace tervane::arrow {
namespace {

// A column exported to the C structs, released at the end of the test.
struct Exported {
    // Zero-initialised, so each release callback is null until export fills it in.
    ArrowSchema schema{};
    ArrowArray array{};
    // The column is taken by value and its array moved into the C struct, which then holds the
    // buffers until released.
    explicit Exported(Column column) {
        export_schema(column.type, &schema);
        std::move(column.array).into_c(&array);
    }
    Exported(const Exported&) = delete;
    Exported& operator=(const Exported&) = delete;
    // The array is released before the schema, and a callback that is still null (never exported,
    // or already released) is skipped.
    ~Exported() {
        if (array.release != nullptr) array.release(&array);
        if (schema.release != nullptr) schema.release(&schema);
    }
};

using Cells = std::vector<std::optional<Value>>;

// An empty cell becomes a null pointer for `column_from_values`. The pointers point into `cells`,
// which outlives the call. Every column is named "c", and the refusal test's message check depends
// on that name.
Column column_of(const Cells& cells) {
    std::vector<const Value*> ptrs;
    for (const auto& cell : cells) ptrs.push_back(cell ? &*cell : nullptr);
    return column_from_values("c", ptrs);
}

// Reads rows 0 to length-1 through a `ColumnReader` and returns each cell as an optional, so a
// null compares equal to `std::nullopt` in the expected cells.
Cells read_all(const Exported& exported) {
    auto reader = ColumnReader::make(exported.schema, exported.array);
    EXPECT_TRUE(reader.has_value()) << reader.error();
    Cells out;
    for (std::int64_t row = 0; row < exported.array.length; ++row) {
        auto value = reader->read(row);
        EXPECT_TRUE(value.has_value()) << value.error();
        out.push_back(*value);
    }
    return out;
}

// An empty list gives an empty map value, which stays distinct from a null cell.
Value map_of(std::initializer_list<std::pair<const std::string, Value>> entries) {
    return Value::Map(ValueMap(entries));
}

TEST(ArrowValuesTest, EveryKindRoundTrips) {
    // Each case pairs a single-kind column with its Arrow format string: l int64, g float64, u
    // utf8, b boolean, +l list, +s struct (how maps are written), n null. Extremes such as
    // INT64_MIN, -0.0, the empty string, a 40-byte string, empty lists and maps, and nesting must
    // all come back equal.
    const std::vector<std::pair<std::string, Cells>> cases = {
        {"l", {Value::Int(1), std::nullopt, Value::Int(INT64_MIN), Value::Int(INT64_MAX)}},
        {"g", {Value::Float(-0.0), Value::Float(1e300), std::nullopt}},
        {"u",
         {Value::Str(""), Value::Str("héllo"), std::nullopt, Value::Str(std::string(40, 'x'))}},
        {"b", {Value::Bool(true), std::nullopt, Value::Bool(false), Value::Bool(true)}},
        {"+l", {Value::List({Value::Float(0.5), Value::Float(1.5)}), Value::List({}), std::nullopt,
                Value::List({Value::List({Value::Int(1)}), Value::List({})})}},
        {"+s", {map_of({{"a", Value::Int(1)}, {"b", Value::Str("x")}}), map_of({}), std::nullopt,
                map_of({{"c", map_of({{"d", Value::Bool(true)}})}})}},
        {"n", {std::nullopt, std::nullopt}},
    };
    for (const auto& [format, cells] : cases) {
        Exported exported(column_of(cells));
        EXPECT_STREQ(exported.schema.format, format.c_str());
        EXPECT_EQ(read_all(exported), cells) << format;
    }
}

TEST(ArrowValuesTest, MixedKindsBecomeATaggedStructAndReadBackAsTheyWere) {
    // A column mixing all six kinds plus a null is written as a struct with one child per kind,
    // from "int" at index 0 to "map" at index 5, and carries schema metadata.
    const Cells cells = {Value::Int(7),     Value::Float(2.5), std::nullopt,
                         Value::Str("7"),   Value::Bool(true),
                         Value::List({Value::Int(1), Value::Str("a")}),
                         map_of({{"k", Value::Float(1.0)}})};
    Exported exported(column_of(cells));
    EXPECT_STREQ(exported.schema.format, "+s");
    ASSERT_EQ(exported.schema.n_children, 6);
    EXPECT_STREQ(exported.schema.children[0]->name, "int");
    EXPECT_STREQ(exported.schema.children[5]->name, "map");
    ASSERT_NE(exported.schema.metadata, nullptr);
    EXPECT_EQ(read_all(exported), cells);
}

TEST(ArrowValuesTest, ReaderHonoursArrayOffsets) {
    const Cells cells = {Value::Str("a"), std::nullopt, Value::Str("bc"), Value::Str("d")};
    Exported exported(column_of(cells));
    // The view a consumer gets of rows 1..3 of the same buffers.
    exported.array.offset = 1;
    exported.array.length = 3;
    EXPECT_EQ(read_all(exported), Cells(cells.begin() + 1, cells.end()));
}

TEST(ArrowValuesTest, KeysAreStringsOrDecimalIntegers) {
    // An int column is a key type: `read_key` gives -42 as the decimal text "-42" and a null as
    // nullopt. A float column is not a key type.
    Exported ints(column_of({Value::Int(-42), std::nullopt}));
    auto reader = ColumnReader::make(ints.schema, ints.array);
    ASSERT_TRUE(reader.has_value());
    ASSERT_TRUE(reader->is_key_type());
    EXPECT_EQ(reader->read_key(0).value(), std::optional<std::string>("-42"));
    EXPECT_EQ(reader->read_key(1).value(), std::nullopt);
    Exported floats(column_of({Value::Float(1.0)}));
    EXPECT_FALSE(ColumnReader::make(floats.schema, floats.array)->is_key_type());
}

TEST(ArrowValuesTest, ReaderRefusesWhatItCannotLoad) {
    // A timestamp column: refused when the reader is made, naming column and format.
    Exported ints(column_of({Value::Int(1)}));
    const char* saved = ints.schema.format;
    // The format pointer is swapped only while the reader is made and is restored before any
    // assertion, so the release callbacks later see the schema as it was exported.
    ints.schema.format = "tss:";
    auto reader = ColumnReader::make(ints.schema, ints.array);
    ints.schema.format = saved;
    ASSERT_FALSE(reader.has_value());
    EXPECT_NE(reader.error().find("column 'c' has type 'tss:'"), std::string::npos);

    // An unsigned value past the signed range: refused when read.
    Exported big(column_of({Value::Int(-1)}));
    big.schema.format = "L";
    auto unsigned_reader = ColumnReader::make(big.schema, big.array);
    big.schema.format = "l";
    ASSERT_TRUE(unsigned_reader.has_value());
    auto value = unsigned_reader->read(0);
    ASSERT_FALSE(value.has_value());
    EXPECT_NE(value.error().find("does not fit"), std::string::npos);
}

TEST(ArrowValuesTest, AStreamYieldsItsBatchesThenEnds) {
    query::ResultSet result;
    result.columns = {"k", "v"};
    result.push_row({Value::Str("a"), Value::Int(1)});
    result.push_row({Value::Str("b"), std::nullopt});
    // `batch_from_result` gives a struct array with one child per result column, here k and v,
    // with 2 rows.
    Batch batch = batch_from_result(result);
    std::vector<OwnedArray> batches;
    batches.push_back(std::move(batch.array));
    ArrowArrayStream stream{};
    export_stream(batch.schema, std::move(batches), &stream);
    ArrowSchema schema{};
    ASSERT_EQ(stream.get_schema(&stream, &schema), 0);
    EXPECT_STREQ(schema.format, "+s");
    ASSERT_EQ(schema.n_children, 2);
    EXPECT_STREQ(schema.children[1]->name, "v");
    ArrowArray array{};
    // The stream first hands over the one array, whose child 1 holds v with row 1 null.
    ASSERT_EQ(stream.get_next(&stream, &array), 0);
    ASSERT_NE(array.release, nullptr);
    EXPECT_EQ(array.length, 2);
    auto reader = ColumnReader::make(*schema.children[1], *array.children[1]);
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(reader->read(1).value(), std::nullopt);
    // Released before `get_next` is called again, since that call writes into the same struct.
    array.release(&array);
    // Under the Arrow C stream interface, a return of 0 with a null release marks the end of the
    // stream.
    ASSERT_EQ(stream.get_next(&stream, &array), 0);
    EXPECT_EQ(array.release, nullptr);
    // Nothing owns these structs, so the schema and the stream are released here by hand.
    schema.release(&schema);
    stream.release(&stream);
}

}  // namespace
}  // namespace tervane::arrow
