/*
 * Keeps node properties as one column per field name, each a variant of paged typed columns (Int,
 * Float, Bool, Str) or a Mixed node-to-Value map. set() creates a column of the first value's kind
 * and turns it Mixed once a value of another kind arrives. Str text lives once in the StrIntern,
 * and Str cells hold an id plus a pointer into it, so every copy of the store must repoint those
 * cells at its own table. pack() writes the string table and then the columns sorted by name,
 * checking every length before writing. unpack() reads that image back in the same order.
 */
#include "core-storage/column_store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <fmt/format.h>

#include "core-storage/pack.h"
#include "core-storage/value_codec.h"

namespace tervane {
namespace {

// The hash maps are keyed by std::string; their transparent lookup takes absl::string_view.
absl::string_view key_view(std::string_view text) { return {text.data(), text.size()}; }

// True for col::Mixed under any const or reference qualification, so visitors taking auto& or
// const auto& can branch at compile time.
template <typename T>
constexpr bool is_mixed = std::is_same_v<std::remove_cvref_t<T>, col::Mixed>;

// A field's first value picks its column; List and Map have no typed column and start Mixed.
Column::Storage empty_storage_for(ValueKind kind) {
    switch (kind) {
        case ValueKind::Int: return col::Int{};
        case ValueKind::Float: return col::Float{};
        case ValueKind::Bool: return col::Bool{};
        case ValueKind::Str: return col::Str{};
        case ValueKind::List:
        case ValueKind::Map: return col::Mixed{};
    }
    std::unreachable();
}

// Writes `value` into a typed column of its own variant; false (nothing changed) when the
// column is of another variant or Mixed.
bool write_typed(Column::Storage& data, NodeId node, Value& value, StrIntern& strings) {
    // On false the value is left untouched, so the caller can still store it in a Mixed map. Each
    // scalar slot is read before the Value is moved into its cell.
    switch (value.kind()) {
        case ValueKind::Int:
            if (auto* column = std::get_if<col::Int>(&data)) {
                const std::int64_t slot = value.as_int();
                column->put(node, slot, std::move(value));
                return true;
            }
            return false;
        case ValueKind::Float:
            if (auto* column = std::get_if<col::Float>(&data)) {
                const double slot = value.as_float();
                column->put(node, slot, std::move(value));
                return true;
            }
            return false;
        case ValueKind::Bool:
            if (auto* column = std::get_if<col::Bool>(&data)) {
                const std::uint8_t slot = value.as_bool() ? 1 : 0;
                column->put(node, slot, std::move(value));
                return true;
            }
            return false;
        case ValueKind::Str:
            if (auto* column = std::get_if<col::Str>(&data)) {
                // The text is moved into the intern table, and the column keeps only the id and a
                // pointer to the interned Value; repeated text shares one id.
                const StrIntern::Entry entry =
                    strings.intern(std::move(std::get<std::string>(value.storage())));
                column->put(node, entry.id, entry.value);
                return true;
            }
            return false;
        case ValueKind::List:
        case ValueKind::Map: return false;
    }
    std::unreachable();
}

// Typed cells own their Value, so it is moved out; Str cells only point into the StrIntern, so the
// text is copied and the table entry stays.
Value take_cell(Value& cell) { return std::move(cell); }
Value take_cell(const Value* cell) { return *cell; }

// Every entry of the typed column moves into a node-keyed map before the variant is replaced.
// set() calls this only on non-Mixed storage.
void convert_to_mixed(Column::Storage& data) {
    col::Mixed mixed;
    std::visit(
        [&](auto& typed) {
            if constexpr (!is_mixed<decltype(typed)>) {
                mixed.entries.reserve(typed.count());
                typed.for_each_mut([&](NodeId node, auto&, auto& cell) {
                    mixed.entries.emplace(node, take_cell(cell));
                });
            }
        },
        data);
    data = std::move(mixed);
}

// Returns the removed value, or empty when the node had none. A Str value comes back as a copy,
// and its text stays interned.
std::optional<Value> erase_entry(Column::Storage& data, NodeId node) {
    return std::visit(
        [node](auto& column) -> std::optional<Value> {
            if constexpr (is_mixed<decltype(column)>) {
                auto handle = column.entries.extract(node);
                if (!handle) return std::nullopt;
                return std::move(handle.mapped());
            } else {
                auto cell = column.erase(node);
                if (!cell) return std::nullopt;
                return take_cell(*cell);
            }
        },
        data);
}

// Guards the u32 casts in pack(): a count or length above kMaxPackedLength is reported as corrupt
// instead of being truncated.
Status check_packable(std::uint64_t length, std::string_view what) {
    if (length <= kMaxPackedLength) return {};
    return std::unexpected(GraphError::corrupt(
        fmt::format("snapshot: cannot pack {} of {} (more than {})", what, length,
                    kMaxPackedLength)));
}

// Appends the column's slots and presence words as the two dense lists of the packed
// image; ranges without a page read as zeros. REQUIRES: both counts fit in 32 bits.
template <typename Slot, typename Cell>
void pack_dense(Bytes& out, const col::Typed<Slot, Cell>& typed) {
    using Typed = col::Typed<Slot, Cell>;
    using Page = typename Typed::Page;
    // The presence words are dense, so a node's bit lives in word node / 64.
    const std::uint64_t slot_count = typed.slot_count();
    const std::uint64_t word_count = typed.word_count();

    // Each list is a u32 count followed by its fixed-width items. resize() zero-fills first, so
    // any range without a page stays zero.
    push_u32(out, static_cast<std::uint32_t>(slot_count));
    const std::size_t slots_at = out.size();
    out.resize(slots_at + slot_count * sizeof(Slot));
    typed.for_each_page([&](std::size_t first_node, const Page& page) {
        // The last page may run past slot_count; only the slots inside the count are copied.
        const std::size_t n = std::min<std::uint64_t>(Typed::kPageSlots, slot_count - first_node);
        std::memcpy(out.data() + slots_at + first_node * sizeof(Slot), page.slots.data(),
                    n * sizeof(Slot));
    });

    push_u32(out, static_cast<std::uint32_t>(word_count));
    const std::size_t words_at = out.size();
    out.resize(words_at + word_count * 8);
    typed.for_each_page([&](std::size_t first_node, const Page& page) {
        const std::size_t first_word = first_node / 64;
        // The same clamp applies to the presence words, counted from the page's first word.
        const std::size_t n = std::min<std::uint64_t>(Typed::kPageWords, word_count - first_word);
        std::memcpy(out.data() + words_at + first_word * 8, page.present.data(), n * 8);
    });
}

using ColumnEntry = std::pair<const std::string, Column>;

// Size of a column's packed body, after checking that its counts fit.
Result<std::uint64_t> packed_body_size(const Column& column) {
    // Must agree byte for byte with pack_body(). Mixed is a u32 length, then a u64 count, then per
    // entry a 4-byte node and its encoded value. For example, two entries of 9 encoded bytes each
    // give a body of 8 + 2 * 13 = 34, and 38 in all.
    return std::visit(
        [](const auto& typed) -> Result<std::uint64_t> {
            if constexpr (is_mixed<decltype(typed)>) {
                std::uint64_t body = 8;
                for (const auto& [node, value] : typed.entries) {
                    body += 4 + encoded_value_size(value);
                }
                if (auto ok = check_packable(body, "mixed column body"); !ok) {
                    return std::unexpected(ok.error());
                }
                return 4 + body;
            } else {
                using Slot = typename std::remove_cvref_t<decltype(typed)>::SlotType;
                // Only slot_count is checked here; both counts are later written as u32.
                if (auto ok = check_packable(typed.slot_count(), "column slots"); !ok) {
                    return std::unexpected(ok.error());
                }
                return 4 + typed.slot_count() * sizeof(Slot) + 4 + typed.word_count() * 8;
            }
        },
        column.storage());
}

void pack_body(Bytes& out, const Column& column) {
    std::visit(
        [&out](const auto& typed) {
            if constexpr (is_mixed<decltype(typed)>) {
                // Ascending node order keeps snapshots of equal stores byte-identical.
                std::vector<const std::pair<const NodeId, Value>*> entries;
                entries.reserve(typed.entries.size());
                for (const auto& entry : typed.entries) entries.push_back(&entry);
                std::ranges::sort(entries, {}, [](const auto* entry) { return entry->first; });
                // The length is unknown until the entries are encoded, so a zero u32 is written
                // first and patched once the body is done.
                const std::size_t length_at = out.size();
                push_u32(out, 0);
                ByteWriter writer(out);
                writer.u64(entries.size());
                for (const auto* entry : entries) {
                    writer.u32(entry->first);
                    encode_value(writer, entry->second);
                }
                // Counts only the body after the 4-byte length, matching read_mixed_column(),
                // which reads that many bytes.
                const auto length = static_cast<std::uint32_t>(out.size() - length_at - 4);
                std::memcpy(out.data() + length_at, &length, sizeof length);
            } else {
                pack_dense(out, typed);
            }
        },
        column.storage());
}

// Decodes one dense slot list at the cursor and advances the cursor past it.
template <typename Typed>
using SlotReader = Result<std::vector<typename Typed::SlotType>> (*)(ByteSpan, std::size_t&);

// Reads the two dense lists; the cells are left for the caller. A bit without a slot would
// name a value that is not there, so it is dropped, and slots without a bit read as 0.
template <typename Typed>
Result<Typed> read_typed(ByteSpan bytes, std::size_t& cursor, SlotReader<Typed> read_slots) {
    auto slots = read_slots(bytes, cursor);
    if (!slots) return std::unexpected(slots.error());
    auto words = read_u64s(bytes, cursor);
    if (!words) return std::unexpected(words.error());
    // from_dense() reconciles the two lists as the comment above says; the cursor has already
    // moved past both.
    return Typed::from_dense(*slots, *words);
}

template <typename Typed, typename MakeCell>
Result<Column> read_scalar_column(ByteSpan bytes, std::size_t& cursor,
                                  SlotReader<Typed> read_slots, MakeCell make_cell) {
    auto column = read_typed<Typed>(bytes, cursor, read_slots);
    if (!column) return std::unexpected(column.error());
    // A cell is built only for a slot with its presence bit, so absent slots get no Value.
    column->for_each_mut([&](NodeId, auto& slot, Value& cell) { cell = make_cell(slot); });
    return Column(std::move(*column));
}

// Str cells point into the table that unpack() has just filled, so the table must be complete
// before any column is read.
Result<Column> read_str_column(ByteSpan bytes, std::size_t& cursor, const StrIntern& strings) {
    auto column = read_typed<col::Str>(bytes, cursor, read_u32s);
    if (!column) return std::unexpected(column.error());
    std::optional<std::uint32_t> bad_id;
    column->for_each_mut([&](NodeId, std::uint32_t id, const Value*& cell) {
        // An id outside the table cannot be pointed at. The first such id is kept for the error,
        // and the whole column is rejected.
        if (id < strings.size()) {
            cell = &strings.at(id);
        } else if (!bad_id) {
            bad_id = id;
        }
    });
    if (bad_id) {
        return std::unexpected(GraphError::corrupt(fmt::format(
            "snapshot: packed string id {} out of range ({} strings)", *bad_id, strings.size())));
    }
    return Column(std::move(*column));
}

// The u32 length bounds the body, so a malformed entry cannot read past its column into the next
// one.
Result<Column> read_mixed_column(ByteSpan bytes, std::size_t& cursor) {
    auto length = read_u32(bytes, cursor);
    if (!length) return std::unexpected(length.error());
    auto body = read_bytes(bytes, cursor, *length);
    if (!body) return std::unexpected(body.error());
    const auto fail = [](const DecodeError& e) {
        return std::unexpected(GraphError::corrupt("snapshot: mixed column: " + e.message));
    };
    ByteReader reader(*body);
    auto count = reader.u64();
    if (!count) return fail(count.error());
    col::Mixed mixed;
    // The smallest entry is a node id and a Bool: 4 + 5 bytes.
    mixed.entries.reserve(std::min<std::uint64_t>(*count, body->size() / 9));
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto node = reader.u32();
        if (!node) return fail(node.error());
        auto value = decode_value(reader);
        if (!value) return fail(value.error());
        // A node repeated in the body keeps its later value.
        mixed.entries.insert_or_assign(*node, std::move(*value));
    }
    return Column(std::move(mixed));
}

// The tag byte is the ColumnKind that pack() writes before each body.
Result<Column> read_column(ByteSpan bytes, std::size_t& cursor, std::uint8_t tag,
                           const StrIntern& strings) {
    switch (tag) {
        case static_cast<std::uint8_t>(ColumnKind::Int):
            return read_scalar_column<col::Int>(bytes, cursor, read_i64s,
                                                [](std::int64_t v) { return Value::Int(v); });
        case static_cast<std::uint8_t>(ColumnKind::Float):
            return read_scalar_column<col::Float>(bytes, cursor, read_f64s,
                                                  [](double v) { return Value::Float(v); });
        case static_cast<std::uint8_t>(ColumnKind::Bool):
            return read_scalar_column<col::Bool>(bytes, cursor, read_u8s, [](std::uint8_t& v) {
                // Any nonzero byte becomes 1, so the slot and its Value agree, and a later pack()
                // writes only 0 or 1.
                v = v != 0 ? 1 : 0;
                return Value::Bool(v != 0);
            });
        case static_cast<std::uint8_t>(ColumnKind::Str):
            return read_str_column(bytes, cursor, strings);
        case static_cast<std::uint8_t>(ColumnKind::Mixed): return read_mixed_column(bytes, cursor);
        default:
            return std::unexpected(
                GraphError::corrupt(fmt::format("snapshot: unknown column tag {}", tag)));
    }
}

}  // namespace

const Value* Column::get(NodeId node) const {
    return std::visit(
        [node](const auto& column) -> const Value* {
            if constexpr (is_mixed<decltype(column)>) {
                auto it = column.entries.find(node);
                return it == column.entries.end() ? nullptr : &it->second;
            } else {
                const auto* cell = column.find(node);
                // cell_value() yields the Value for both cell forms: an owned Value, or a Str
                // pointer into the intern table.
                return cell == nullptr ? nullptr : &col::cell_value(*cell);
            }
        },
        data_);
}

std::size_t Column::size() const {
    return std::visit(
        [](const auto& column) -> std::size_t {
            if constexpr (is_mixed<decltype(column)>) {
                return column.entries.size();
            } else {
                return column.count();
            }
        },
        data_);
}

NodeValueMap Column::to_map() const {
    NodeValueMap map;
    map.reserve(size());
    // Copies every value, including the interned Str text.
    for_each([&map](NodeId node, const Value& value) { map.emplace(node, value); });
    return map;
}

// The lookup is rebuilt from the copied values rather than copied. try_emplace keeps the first id
// when a text repeats.
StrIntern::StrIntern(const StrIntern& other) : values_(other.values_) {
    lookup_.reserve(values_.size());
    for (std::size_t id = 0; id < values_.size(); ++id) {
        lookup_.try_emplace(values_[id].as_str(), static_cast<std::uint32_t>(id));
    }
}

StrIntern& StrIntern::operator=(const StrIntern& other) {
    // Builds a full copy first, so the lookup and the values are rebuilt together before this
    // object is replaced.
    if (this != &other) *this = StrIntern(other);
    return *this;
}

// Returns the existing id when the text is already interned; only new text grows the table.
StrIntern::Entry StrIntern::intern(std::string&& text) {
    if (auto it = lookup_.find(key_view(text)); it != lookup_.end()) {
        return {it->second, &values_[it->second]};
    }
    return append(std::move(text));
}

// Appends without looking for duplicates, so unpack() keeps each packed string at its packed index
// even if a text repeats; the lookup then maps that text to its first id.
StrIntern::Entry StrIntern::append(std::string text) {
    // Ids are u32; handing one out twice would alias two strings.
    if (values_.size() > kMaxPackedLength) std::abort();
    const auto id = static_cast<std::uint32_t>(values_.size());
    const Value& value = values_.emplace_back(Value::Str(std::move(text)));
    lookup_.try_emplace(value.as_str(), id);
    return {id, &value};
}

std::optional<std::uint32_t> StrIntern::find(std::string_view text) const {
    if (auto it = lookup_.find(key_view(text)); it != lookup_.end()) return it->second;
    return std::nullopt;
}

// The copied Str cells still point into other's table until repoint_str_cells() redirects them to
// this copy's strings_.
ColumnStore::ColumnStore(const ColumnStore& other)
    : strings_(other.strings_),
      columns_(other.columns_),
      prop_tombstones_(other.prop_tombstones_) {
    repoint_str_cells();
}

ColumnStore& ColumnStore::operator=(const ColumnStore& other) {
    if (this != &other) *this = ColumnStore(other);
    return *this;
}

void ColumnStore::repoint_str_cells() {
    for (auto& [field, column] : columns_) {
        if (auto* str = std::get_if<col::Str>(&column.data_)) {
            // The ids are the same in both tables, so each cell only needs the address of its id's
            // Value in this store.
            str->for_each_mut([this](NodeId, std::uint32_t id, const Value*& cell) {
                cell = &strings_.at(id);
            });
        }
    }
}

void ColumnStore::set(NodeId node, std::string_view field, Value value) {
    auto it = columns_.find(key_view(field));
    if (it == columns_.end()) {
        // A new field gets a column of the value's own kind, for example Int for 5. If the same
        // field later receives "a" on another node, write_typed() fails and the column becomes
        // Mixed, holding both values.
        it = columns_.emplace(std::string(field), Column(empty_storage_for(value.kind()))).first;
    }
    Column::Storage& data = it->second.data_;
    if (write_typed(data, node, value, strings_)) return;
    // Once Mixed, a column stays Mixed. Str values written into it are not interned.
    if (!std::holds_alternative<col::Mixed>(data)) convert_to_mixed(data);
    std::get<col::Mixed>(data).entries.insert_or_assign(node, std::move(value));
}

const Value* ColumnStore::get(NodeId node, std::string_view field) const {
    auto it = columns_.find(key_view(field));
    return it == columns_.end() ? nullptr : it->second.get(node);
}

const Column* ColumnStore::column(std::string_view field) const {
    auto it = columns_.find(key_view(field));
    return it == columns_.end() ? nullptr : &it->second;
}

std::optional<Value> ColumnStore::remove(NodeId node, std::string_view field) {
    auto it = columns_.find(key_view(field));
    if (it == columns_.end()) return std::nullopt;
    std::optional<Value> old = erase_entry(it->second.data_, node);
    // An emptied column is dropped, so column() returns null for a field with no values left.
    if (old && it->second.empty()) columns_.erase(it);
    return old;
}

void ColumnStore::remove_all(NodeId node) {
    // Removes the node from every column and drops each column left empty. Property tombstones are
    // kept.
    absl::erase_if(columns_, [node](auto& entry) {
        erase_entry(entry.second.data_, node);
        return entry.second.empty();
    });
}

void ColumnStore::record_prop_tombstone(NodeId node, std::string_view field) {
    // Field names per node form a set, so recording the same tombstone twice leaves one entry.
    prop_tombstones_[node].emplace(field);
}

bool ColumnStore::has_prop_tombstone(NodeId node, std::string_view field) const {
    auto it = prop_tombstones_.find(node);
    return it != prop_tombstones_.end() && it->second.contains(key_view(field));
}

ColumnsWire ColumnStore::to_wire() const {
    ColumnsWire wire;
    wire.reserve(columns_.size());
    for (const auto& [field, column] : columns_) wire.emplace(field, column.to_map());
    return wire;
}

ColumnStore ColumnStore::from_wire(ColumnsWire wire) {
    ColumnStore store;
    for (auto& [field, entries] : wire) {
        // Goes through set(), so each column's kind is derived again from its values; any mix of
        // kinds ends Mixed, whatever the order.
        for (auto& [node, value] : entries) store.set(node, field, std::move(value));
    }
    return store;
}

Status ColumnStore::pack(Bytes& out) const {
    // Columns are written sorted by name, so equal stores pack to equal bytes whatever the hash
    // map's order. Tombstones are not part of the image.
    std::vector<const ColumnEntry*> sorted;
    sorted.reserve(columns_.size());
    for (const auto& entry : columns_) sorted.push_back(&entry);
    // std::string compares bytes as unsigned, which is the stored order.
    std::ranges::sort(sorted, {}, [](const ColumnEntry* entry) { return entry->first; });

    // Sizing first: every length is checked before a byte is written, and the buffer
    // grows once.
    std::uint64_t size = 4 + 4;
    // The 4 + 4 above are the two u32 counts; each string adds a u32 length and its bytes, and
    // each column adds its name, a 1-byte tag and its body.
    if (auto ok = check_packable(strings_.size(), "string table"); !ok) return ok;
    for (const Value& text : strings_.values()) {
        if (auto ok = check_packable(text.as_str().size(), "string"); !ok) return ok;
        size += 4 + text.as_str().size();
    }
    if (auto ok = check_packable(sorted.size(), "column list"); !ok) return ok;
    for (const ColumnEntry* entry : sorted) {
        if (auto ok = check_packable(entry->first.size(), "field name"); !ok) return ok;
        auto body = packed_body_size(entry->second);
        if (!body) return std::unexpected(body.error());
        size += 4 + entry->first.size() + 1 + *body;
    }
    // out may already hold earlier sections; the image is appended after them.
    out.reserve(out.size() + size);

    push_u32(out, static_cast<std::uint32_t>(strings_.size()));
    for (const Value& text : strings_.values()) push_str(out, text.as_str());
    push_u32(out, static_cast<std::uint32_t>(sorted.size()));
    for (const ColumnEntry* entry : sorted) {
        push_str(out, entry->first);
        out.push_back(static_cast<std::byte>(entry->second.kind()));
        pack_body(out, entry->second);
    }
    return {};
}

// Expects the layout pack() writes. Strings are appended in order, so each id equals its position,
// and the returned cursor tells the caller where the next section begins.
Result<UnpackedColumnStore> ColumnStore::unpack(ByteSpan bytes) {
    std::size_t cursor = 0;
    ColumnStore store;
    auto string_count = read_u32(bytes, cursor);
    if (!string_count) return std::unexpected(string_count.error());
    for (std::uint32_t id = 0; id < *string_count; ++id) {
        auto text = read_str(bytes, cursor);
        if (!text) return std::unexpected(text.error());
        store.strings_.append(std::string(*text));
    }
    auto column_count = read_u32(bytes, cursor);
    if (!column_count) return std::unexpected(column_count.error());
    for (std::uint32_t index = 0; index < *column_count; ++index) {
        auto field = read_str(bytes, cursor);
        if (!field) return std::unexpected(field.error());
        auto tag = read_u8(bytes, cursor);
        if (!tag) return std::unexpected(tag.error());
        auto column = read_column(bytes, cursor, *tag, store.strings_);
        if (!column) return std::unexpected(column.error());
        // A repeated name keeps the later column; an empty one is not kept at all.
        if (column->empty()) {
            store.columns_.erase(key_view(*field));
        } else {
            store.columns_.insert_or_assign(std::string(*field), std::move(*column));
        }
    }
    return UnpackedColumnStore{std::move(store), cursor};
}

}  // namespace tervane
