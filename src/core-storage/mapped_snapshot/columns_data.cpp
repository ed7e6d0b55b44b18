/*
 * Writes, validates and reads in place the archived `columns` section. archive_columns first
 * writes each field's out-of-line data through ArchiveWriter: the name, the value and bitmap
 * lists, a Str string table and Mixed bytes. It keeps their refs in FieldRefs, then writes the
 * fixed-size entry array and a list root that points at it. validate_columns walks that layout
 * with ArchiveValidator, checking each list by tag. ArchivedColumnsData finds the entry list
 * through the root at the section's end. ArchivedColumn resolves one entry's lists when
 * constructed, then answers get, for_each and scalar_slots by bounds-checked loads, treating
 * anything unreadable as absent.
 */
#include "core-storage/mapped_snapshot/columns_data.h"

#include <fmt/format.h>

#include "common/utf8.h"
#include "core-storage/mapped_snapshot/archive_writer.h"
#include "core-storage/value_codec.h"

namespace tervane::mapped_snapshot {

namespace L = layout;

namespace {

// Out-of-line refs of one field entry, kept until the entry array is written.
struct FieldRefs {
    // `first` and `second` hold values and bitmap; Str also uses `third` for its table, Mixed uses
    // only `first`, and `dim` is set only for Vector.
    StrRef name;
    std::uint8_t tag = 0;
    std::uint32_t dim = 0;
    ListRef first, second, third;
};

template <typename T>
Result<ListRef> put(ArchiveWriter& w, const std::vector<T>& v) {
    return w.scalars(std::span<const T>(v));
}

Result<FieldRefs> archive_column_data(ArchiveWriter& w, const ColumnData& data) {
    FieldRefs refs;
    // The variant index is the on-disk tag, so variant order must match layout::ColumnTag.
    refs.tag = static_cast<std::uint8_t>(data.index());
    // Writes values then bitmap, and assigns refs only after both writes succeed.
    auto two = [&](const auto& values, const std::vector<std::uint64_t>& bitmap) -> Status {
        auto a = put(w, values);
        if (!a) return std::unexpected(a.error());
        auto b = put(w, bitmap);
        if (!b) return std::unexpected(b.error());
        refs.first = *a;
        refs.second = *b;
        return {};
    };
    Status st = std::visit(
        [&](const auto& col) -> Status {
            using T = std::decay_t<decltype(col)>;
            if constexpr (std::is_same_v<T, column_data::Str>) {
                if (auto s = two(col.ids, col.bitmap); !s) return s;
                // A Str column with no table pointer is archived with an empty table.
                static const std::vector<std::string> kNone;
                auto strs = w.strings(col.strings ? *col.strings : kNone);
                if (!strs) return std::unexpected(strs.error());
                refs.third = *strs;
                return {};
            } else if constexpr (std::is_same_v<T, column_data::Mixed>) {
                auto b = w.byte_list(col.bytes);
                if (!b) return std::unexpected(b.error());
                refs.first = *b;
                return {};
            } else if constexpr (std::is_same_v<T, column_data::Vector>) {
                refs.dim = col.dim;
                return two(col.values, col.bitmap);
            } else {
                return two(col.values, col.bitmap);
            }
        },
        data);
    if (!st) return std::unexpected(st.error());
    return refs;
}

// Writes at offset `base` inside the entry slot. Str writes its table ref, then falls through to
// the values and bitmap writes it shares with Int, Float and Bool.
Status fill_column_data(StructSlot& slot, std::size_t base, const FieldRefs& refs) {
    slot.put_u8(base + L::ColumnData::kTag, refs.tag);
    switch (static_cast<L::ColumnTag>(refs.tag)) {
        case L::ColumnTag::Mixed:
            return slot.put_list(base + L::ColumnData::kMixedBytes, refs.first);
        case L::ColumnTag::Vector:
            slot.put_u32(base + L::ColumnData::kVecDim, refs.dim);
            if (auto st = slot.put_list(base + L::ColumnData::kVecValues, refs.first); !st)
                return st;
            return slot.put_list(base + L::ColumnData::kVecBitmap, refs.second);
        case L::ColumnTag::Str:
            if (auto st = slot.put_list(base + L::ColumnData::kStrings, refs.third); !st) return st;
            [[fallthrough]];
        case L::ColumnTag::Int:
        case L::ColumnTag::Float:
        case L::ColumnTag::Bool:
            if (auto st = slot.put_list(base + L::ColumnData::kValues, refs.first); !st) return st;
            return slot.put_list(base + L::ColumnData::kBitmap, refs.second);
    }
    // Reached only for a tag outside ColumnTag; refs.tag comes from a variant index, which keeps
    // it in range.
    std::unreachable();
}

// Each list is checked against `limit`, which the caller passes as the start of the field entry
// array.
Checked<void> validate_column_data(ArchiveValidator& v, std::size_t at, std::size_t limit) {
    if (!v.view().fits(at, L::ColumnData::kSize)) {
        return std::unexpected(fmt::format("column data at {} leaves the section", at));
    }
    const auto tag = v.view().load<std::uint8_t>(at + L::ColumnData::kTag);
    auto values_bitmap = [&](std::size_t values_field, std::size_t elem,
                             std::size_t bitmap_field) -> Checked<void> {
        if (auto l = v.scalar_list(at + values_field, elem, limit); !l) {
            return std::unexpected(l.error());
        }
        if (auto l = v.scalar_list(at + bitmap_field, 8, limit); !l) {
            return std::unexpected(l.error());
        }
        return {};
    };
    // Element widths per tag: 8 for Int and Float, 1 for Bool, 4 for Str ids, 8 for bitmap words
    // and Vector doubles. The Vector dimension is not checked against the list length here; get
    // and for_each bound each slot by the list count.
    switch (tag) {
        case 0:
        case 1:
            return values_bitmap(L::ColumnData::kValues, 8, L::ColumnData::kBitmap);
        case 2:
            return values_bitmap(L::ColumnData::kValues, 1, L::ColumnData::kBitmap);
        case 3: {
            if (auto st = values_bitmap(L::ColumnData::kValues, 4, L::ColumnData::kBitmap); !st) {
                return st;
            }
            auto strs = v.string_list(at + L::ColumnData::kStrings, limit);
            if (!strs) return std::unexpected(strs.error());
            return {};
        }
        case 4: {
            auto b = v.scalar_list(at + L::ColumnData::kMixedBytes, 1, limit);
            if (!b) return std::unexpected(b.error());
            return {};
        }
        case 5:
            return values_bitmap(L::ColumnData::kVecValues, 8, L::ColumnData::kVecBitmap);
        default:
            return std::unexpected(fmt::format("column at {} has unknown tag {}", at, tag));
    }
}

}  // namespace

Result<Bytes> archive_columns(const ColumnsData& data) {
    ArchiveWriter w;
    std::vector<FieldRefs> refs;
    refs.reserve(data.fields.size());
    for (const FieldEntry& field : data.fields) {
        auto name = w.string(field.name);
        if (!name) return std::unexpected(name.error());
        auto r = archive_column_data(w, field.data);
        if (!r) return std::unexpected(r.error());
        r->name = *name;
        refs.push_back(*r);
    }
    // The entry array is written after all out-of-line data, so every ref it stores already
    // exists.
    auto entries =
        w.structs(L::FieldEntry::kSize, L::FieldEntry::kAlign, refs.size(),
                  [&](std::size_t idx, StructSlot& slot) -> Status {
                      if (auto st = slot.put_string(L::FieldEntry::kName, refs[idx].name); !st) {
                          return st;
                      }
                      return fill_column_data(slot, L::FieldEntry::kData, refs[idx]);
                  });
    if (!entries) return std::unexpected(entries.error());
    return finish_list_root(w, *entries);
}

Checked<void> validate_columns(ByteSpan section) {
    ArchiveValidator v(section);
    auto root = v.root(L::ListRoot::kSize, L::ListRoot::kAlign);
    if (!root) return std::unexpected(root.error());
    auto fields = v.list(*root + L::ListRoot::kList, L::FieldEntry::kSize, L::FieldEntry::kAlign);
    if (!fields) return std::unexpected(fields.error());
    for (std::uint32_t idx = 0; idx < fields->count; ++idx) {
        const std::size_t at = fields->at(idx, L::FieldEntry::kSize);
        if (auto name = v.string(at + L::FieldEntry::kName, fields->pos); !name) {
            return std::unexpected(name.error());
        }
        if (auto st = validate_column_data(v, at + L::FieldEntry::kData, fields->pos); !st) {
            return st;
        }
    }
    return v.claim(*fields, L::FieldEntry::kSize, *root);
}

// Linear scan that returns the first matching entry; any decode failure before the match gives
// empty, and entries after the match are never decoded.
std::optional<Value> mixed_map_lookup(ByteSpan map, std::uint32_t node) {
    ByteReader r(map);
    auto count = r.u64();
    if (!count) return std::nullopt;
    for (std::uint64_t idx = 0; idx < *count; ++idx) {
        auto id = r.u32();
        if (!id) return std::nullopt;
        auto value = decode_value(r);
        if (!value) return std::nullopt;
        if (*id == node) return std::move(*value);
    }
    return std::nullopt;
}

ArchivedColumn::ArchivedColumn(ArchiveView view, std::size_t data_pos)
    : view_(view), pos_(data_pos) {
    // On any failure the constructor stops early with readable_ false, and then get, scalar_slots
    // and for_each return empty or fail. tag_ is set before the lists are checked, so tag() can
    // name a tag on an unreadable column.
    if (!view_.fits(pos_, L::ColumnData::kSize)) return;
    const auto raw_tag = view_.load<std::uint8_t>(pos_ + L::ColumnData::kTag);
    if (raw_tag >= L::kColumnTagCount) return;
    tag_ = static_cast<L::ColumnTag>(raw_tag);
    std::size_t values_field = L::ColumnData::kValues, bitmap_field = L::ColumnData::kBitmap;
    std::size_t elem = 8;
    switch (*tag_) {
        case L::ColumnTag::Bool:
            elem = 1;
            break;
        case L::ColumnTag::Str: {
            elem = 4;
            auto strs = view_.list(pos_ + L::ColumnData::kStrings, L::Str::kSize);
            if (!strs) return;
            strings_ = *strs;
            break;
        }
        // A Mixed column keeps its byte list in values_ and has no bitmap, so it returns before
        // the shared list reads.
        case L::ColumnTag::Mixed: {
            auto bytes = view_.list(pos_ + L::ColumnData::kMixedBytes, 1);
            if (!bytes) return;
            values_ = *bytes;
            readable_ = true;
            return;
        }
        case L::ColumnTag::Vector:
            // The dimension is loaded without a check; slot bounds are enforced later against the
            // values count.
            dim_ = view_.load<std::uint32_t>(pos_ + L::ColumnData::kVecDim);
            values_field = L::ColumnData::kVecValues;
            bitmap_field = L::ColumnData::kVecBitmap;
            break;
        default:
            break;
    }
    auto values = view_.list(pos_ + values_field, elem);
    auto bitmap = view_.typed_list<std::uint64_t>(pos_ + bitmap_field);
    if (!values || !bitmap) return;
    values_ = *values;
    bitmap_ = *bitmap;
    readable_ = true;
}

// Callers check the bitmap and the slot range first. For Vector, node 3 with dim 4 reads doubles
// 12 to 15, starting at values_.pos + 96.
std::optional<Value> ArchivedColumn::read_slot(std::uint32_t node) const {
    switch (*tag_) {
        case L::ColumnTag::Int:
            return Value::Int(view_.load<std::int64_t>(values_.at(node, 8)));
        case L::ColumnTag::Float:
            return Value::Float(view_.load<double>(values_.at(node, 8)));
        case L::ColumnTag::Bool:
            return Value::Bool(view_.load<std::uint8_t>(values_.at(node, 1)) != 0);
        case L::ColumnTag::Str: {
            auto text = str_at(view_.load<std::uint32_t>(values_.at(node, 4)));
            if (!text) return std::nullopt;
            return Value::Str(*text);
        }
        case L::ColumnTag::Vector: {
            ValueList list;
            list.reserve(dim_);
            const std::size_t first = std::size_t{node} * dim_;
            for (std::size_t idx = 0; idx < dim_; ++idx) {
                list.push_back(Value::Float(view_.load<double>(values_.pos + (first + idx) * 8)));
            }
            return Value::List(std::move(list));
        }
        case L::ColumnTag::Mixed:
            break;
    }
    return std::nullopt;
}

std::optional<std::string_view> ArchivedColumn::str_at(std::uint32_t id) const {
    if (id >= strings_.count) return std::nullopt;
    auto text = view_.string(strings_.at(id, L::Str::kSize));
    // A truthy result from validate_utf8 marks the text as invalid, so a non-UTF-8 entry reads as
    // absent.
    if (!text || validate_utf8(*text)) return std::nullopt;
    return text;
}

std::optional<ScalarSlots> ArchivedColumn::scalar_slots() const {
    if (!readable_ || *tag_ == L::ColumnTag::Mixed || *tag_ == L::ColumnTag::Vector) {
        return std::nullopt;
    }
    // The pointer aims into the section bytes; the tag tells the slot width.
    return ScalarSlots{*tag_, view_.bytes().data() + values_.pos, values_.count, bitmap_};
}

std::optional<Value> ArchivedColumn::get(std::uint32_t node) const {
    if (!readable_) return std::nullopt;
    if (*tag_ == L::ColumnTag::Mixed) {
        // Mixed ignores the bitmap; presence means the map holds an entry for the node.
        return mixed_map_lookup(view_.bytes().subspan(values_.pos, values_.count), node);
    }
    if (!bitmap_has(bitmap_, node)) return std::nullopt;
    if (*tag_ == L::ColumnTag::Vector) {
        // Computed in 64 bits so that node times dim cannot wrap. With dim 3 and 9 values, node 2
        // needs 9 and is present, while node 3 needs 12 and is absent.
        if ((std::uint64_t{node} + 1) * dim_ > values_.count) return std::nullopt;
    } else if (node >= values_.count) {
        return std::nullopt;
    }
    return read_slot(node);
}

Checked<void> ArchivedColumn::for_each(
    const std::function<void(std::uint32_t, Value&&)>& fn) const {
    if (!tag_) return std::unexpected(fmt::format("column at {} has an unknown tag", pos_));
    if (!readable_) return std::unexpected(fmt::format("column at {} cannot be read", pos_));
    if (*tag_ == L::ColumnTag::Mixed) {
        ByteReader r(view_.bytes().subspan(values_.pos, values_.count));
        auto count = r.u64();
        if (!count) return std::unexpected("mixed map: " + count.error().message);
        for (std::uint64_t idx = 0; idx < *count; ++idx) {
            auto id = r.u32();
            if (!id) return std::unexpected("mixed map: " + id.error().message);
            auto value = decode_value(r);
            if (!value) return std::unexpected("mixed map: " + value.error().message);
            fn(*id, std::move(*value));
        }
        return {};
    }
    // Only whole Vector slots count: 10 values with dim 3 give 3 slots, and dim 0 gives none.
    const std::uint64_t slots =
        *tag_ == L::ColumnTag::Vector ? (dim_ == 0 ? 0 : values_.count / dim_) : values_.count;
    for (std::size_t word = 0; word < bitmap_.size(); ++word) {
        std::uint64_t bits = bitmap_[word];
        while (bits != 0) {
            // countr_zero picks the lowest set bit and `bits &= bits - 1` clears it, so nodes come
            // out in ascending order.
            const auto node = static_cast<std::uint32_t>(word * 64 + std::countr_zero(bits));
            bits &= bits - 1;
            // Nodes ascend, so once one is past the last slot every later bit is too, and the walk
            // ends.
            if (node >= slots) return {};
            // A slot that reads as absent, such as a Str id outside the table, is skipped without
            // failing.
            if (auto value = read_slot(node)) fn(node, std::move(*value));
        }
    }
    return {};
}

ArchivedColumnsData::ArchivedColumnsData(ByteSpan section) : view_(section) {
    // The root occupies the section's last ListRoot::kSize bytes; if the entry list cannot be
    // resolved, an empty RawList leaves field_count at 0.
    const std::size_t root = section.size() - L::ListRoot::kSize;
    fields_ = view_.list(root + L::ListRoot::kList, L::FieldEntry::kSize).value_or(RawList{});
}

std::optional<std::string_view> ArchivedColumnsData::field_name(std::uint32_t idx) const {
    return view_.string(fields_.at(idx, L::FieldEntry::kSize) + L::FieldEntry::kName);
}

ArchivedColumn ArchivedColumnsData::column(std::uint32_t idx) const {
    return ArchivedColumn(view_, fields_.at(idx, L::FieldEntry::kSize) + L::FieldEntry::kData);
}

std::optional<ArchivedColumn> ArchivedColumnsData::find(std::string_view field) const {
    // Names are compared as their stored 8-byte form first: a short name is its in-place
    // bytes with 0xFF fill, a long one starts with its length word. Reads run once per
    // property access, so this scan is kept to one load per field.
    std::uint64_t want = ~std::uint64_t{0};
    // A short name is compared as its 8 bytes over an all-ones fill; a long one as its encoded
    // length word.
    const bool short_name = field.size() <= L::Str::kInlineMax;
    if (short_name) {
        std::memcpy(&want, field.data(), field.size());
    } else {
        want = L::encode_string_length(field.size());
    }
    for (std::uint32_t idx = 0; idx < fields_.count; ++idx) {
        const std::size_t at = fields_.at(idx, L::FieldEntry::kSize) + L::FieldEntry::kName;
        const auto stored = view_.load<std::uint64_t>(at);
        const bool out_of_line =
            (static_cast<std::uint8_t>(stored) & L::Str::kOutOfLineMask) == L::Str::kOutOfLineTag;
        if (short_name && !out_of_line) {
            if (stored == want) return column(idx);
        } else if (out_of_line && (short_name || static_cast<std::uint32_t>(stored) == want)) {
            if (view_.string(at) == field) return column(idx);
        }
    }
    return std::nullopt;
}

}  // namespace tervane::mapped_snapshot
