/*
 * Encodes and decodes change-feed entries. ChangeWriter appends one entry at a time to a
 * caller-owned buffer: begin reserves a 16-byte head, each change method appends a kind byte and
 * that kind's fields, and finish back-patches the position and body length, or removes the entry
 * when nothing was written. Reading goes through change_codec::decode_one, which reads the kind
 * tag and then that kind's fields through Fields, a chaining helper that stops at the first decode
 * error. Kind names map to ChangeKind through kKindNames, indexed by kind minus one.
 */
#include "core-storage/change_record.h"

#include <array>
#include <cstring>

#include "core-storage/value_codec.h"

namespace tervane {

namespace {

// The order must follow the ChangeKind numbering: entry i is the name of kind i + 1.
constexpr std::array<std::string_view, kChangeKindCount> kKindNames = {
    "node_inserted",   "node_deleted",     "node_renamed",  "prop_set",
    "prop_removed",    "edge_inserted",    "edge_deleted",  "derived_added",
    "derived_retracted", "rule_created",   "rule_deleted",  "rule_rebuilt",
    "view_created",    "view_deleted",     "fulltext_enabled", "fulltext_disabled",
};

constexpr std::size_t kEntryHead = 16;  // u64 position, u64 body length

// Overwrites 8 bytes in place at `at`, filling head fields reserved before the body's size was
// known.
void patch_u64(Bytes& out, std::size_t at, std::uint64_t v) {
    std::memcpy(out.data() + at, &v, sizeof v);
}

template <typename T>
Decoded<T> fail(const DecodeError& e) {
    return std::unexpected(e);
}

}  // namespace

std::string_view change_kind_name(ChangeKind kind) {
    // Kinds are numbered from 1, so NodeInserted (1) reads index 0; `kind` must be one of the
    // enumerated values.
    return kKindNames[static_cast<std::size_t>(kind) - 1];
}

std::optional<ChangeKind> change_kind_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kKindNames.size(); ++i) {
        // i + 1 undoes the offset from 1-based kinds; an unknown name gives nullopt.
        if (kKindNames[i] == name) return static_cast<ChangeKind>(i + 1);
    }
    return std::nullopt;
}

// ---- writing ----

void ChangeWriter::begin() {
    // Calling begin with an entry open discards that entry first, so one entry never nests inside
    // another.
    if (open()) drop();
    start_ = out_->size();
    // The 16 head bytes stay zero placeholders until finish patches them.
    out_->resize(start_ + kEntryHead);
}

void ChangeWriter::finish(std::uint64_t position) {
    if (!open()) return;
    // The body length leaves out the head: an entry started at 100 with the buffer now at 140
    // bytes has a 24-byte body.
    const std::size_t body = out_->size() - start_ - kEntryHead;
    if (body == 0) {
        // An entry with no change bytes is removed, so the buffer never holds empty entries.
        drop();
        return;
    }
    patch_u64(*out_, start_, position);
    patch_u64(*out_, start_ + 8, body);
    // Closing the entry here means that writes made before the next begin belong to no entry.
    start_ = kNone;
}

void ChangeWriter::drop() {
    if (!open()) return;
    // Truncating to start_ removes the head and the entry's changes and leaves the earlier whole
    // entries untouched.
    out_->resize(start_);
    start_ = kNone;
}

void ChangeWriter::value_of(const Value& v) {
    ByteWriter w(*out_);
    encode_value(w, v);
}

void ChangeWriter::node(ChangeKind kind, std::string_view key, std::string_view label,
                        const ChangeProps& props) {
    node_head(kind, key, label, props.size());
    for (const auto& [name, value] : props) node_prop(name, value);
}

void ChangeWriter::node_head(ChangeKind kind, std::string_view key, std::string_view label,
                             std::size_t prop_count) {
    head(kind);
    str(key);
    str(label);
    // The count precedes the properties, so the caller must then make exactly prop_count node_prop
    // calls or decoding misreads the body.
    ByteWriter(*out_).u64(prop_count);
}

void ChangeWriter::node_prop(std::string_view name, const Value& value) {
    str(name);
    value_of(value);
}

void ChangeWriter::renamed(std::string_view old_key, std::string_view key,
                           std::string_view label) {
    head(ChangeKind::NodeRenamed);
    str(old_key);
    str(key);
    str(label);
}

void ChangeWriter::prop(std::string_view key, std::string_view label, std::string_view field,
                        const Value* old_value, const Value* new_value) {
    head(new_value != nullptr ? ChangeKind::PropSet : ChangeKind::PropRemoved);
    str(key);
    str(label);
    str(field);
    // Only the old value carries a presence byte; the new value's presence follows from the kind,
    // since PropSet always has one and PropRemoved none.
    out_->push_back(std::byte{old_value != nullptr});
    if (old_value != nullptr) value_of(*old_value);
    if (new_value != nullptr) value_of(*new_value);
}

void ChangeWriter::edge(ChangeKind kind, std::string_view edge_type, std::string_view src,
                        std::string_view dst) {
    head(kind);
    str(edge_type);
    str(src);
    str(dst);
}

std::size_t ChangeWriter::derived(bool added, std::string_view edge_type, std::string_view src,
                                  std::string_view dst, std::string_view rule) {
    edge(added ? ChangeKind::DerivedAdded : ChangeKind::DerivedRetracted, edge_type, src, dst);
    str(rule);
    const std::size_t at = out_->size();
    // The 9 zero bytes read as "no weight" until set_weight fills them; the returned offset
    // indexes the current buffer.
    out_->resize(at + 9);  // presence byte + f64, absent until set_weight
    return at;
}

void ChangeWriter::set_weight(std::size_t at, double weight) {
    (*out_)[at] = std::byte{1};
    std::memcpy(out_->data() + at + 1, &weight, sizeof weight);
}

void ChangeWriter::named(ChangeKind kind, std::string_view name) {
    head(kind);
    str(name);
}

void ChangeWriter::fulltext(bool enabled, std::string_view label, std::string_view field) {
    head(enabled ? ChangeKind::FulltextEnabled : ChangeKind::FulltextDisabled);
    str(label);
    str(field);
}

// ---- reading ----

namespace change_codec {

GraphError corrupt(std::string_view what) {
    return GraphError::corrupt("change feed: " + std::string(what));
}

namespace {

Decoded<std::string> text(ByteReader& r) {
    auto s = r.str64();
    if (!s) return fail<std::string>(s.error());
    return std::string(*s);
}

// A zero presence byte means absent; any other value means an encoded value follows.
Decoded<std::optional<Value>> maybe_value(ByteReader& r) {
    auto present = r.u8();
    if (!present) return fail<std::optional<Value>>(present.error());
    if (*present == 0) return std::optional<Value>();
    auto v = decode_value(r);
    if (!v) return fail<std::optional<Value>>(v.error());
    return std::optional<Value>(std::move(*v));
}

// Reads the fields named, in order, into `c`; the first failure wins.
struct Fields {
    ByteReader& r;
    Change& c;
    // Holds the first failure; once it is set each method returns at once, so the calls chained
    // after a failure read nothing.
    std::optional<DecodeError> error;

    Fields& s(std::string Change::*field) {
        if (error) return *this;
        if (auto v = text(r)) {
            c.*field = std::move(*v);
        } else {
            error = v.error();
        }
        return *this;
    }
    Fields& opt(std::optional<Value> Change::*field) {
        if (error) return *this;
        if (auto v = maybe_value(r)) {
            c.*field = std::move(*v);
        } else {
            error = v.error();
        }
        return *this;
    }
    // Reads a value with no presence byte before it, as PropSet's new_value is stored.
    Fields& value(std::optional<Value> Change::*field) {
        if (error) return *this;
        if (auto v = decode_value(r)) {
            c.*field = std::move(*v);
        } else {
            error = v.error();
        }
        return *this;
    }
    Fields& props() {
        if (error) return *this;
        auto n = r.u64();
        if (!n) {
            error = n.error();
            return *this;
        }
        // Each property takes at least one byte, so a count above the bytes left cannot decode and
        // is refused before any looping.
        if (*n > r.remaining()) {
            error = DecodeError::eof();
            return *this;
        }
        for (std::uint64_t i = 0; i < *n && !error; ++i) {
            auto name = text(r);
            if (!name) {
                error = name.error();
                break;
            }
            auto v = decode_value(r);
            if (!v) {
                error = v.error();
                break;
            }
            c.props.emplace_back(std::move(*name), std::move(*v));
        }
        return *this;
    }
    Fields& weight() {
        if (error) return *this;
        auto present = r.u8();
        // Both parts are read whatever the presence byte says, because the writer always reserves
        // all 9 bytes.
        auto w = r.f64();
        if (!present || !w) {
            error = DecodeError::eof();
        } else if (*present != 0) {
            c.weight = *w;
        }
        return *this;
    }
};

}  // namespace

Decoded<Change> decode_one(ByteReader& reader) {
    auto tag = reader.u8();
    if (!tag) return fail<Change>(tag.error());
    // Tag 0 and tags above 16 name no kind; the check also keeps the cast below inside the enum's
    // values.
    if (*tag == 0 || *tag > kChangeKindCount) {
        return fail<Change>(DecodeError::invalid("unknown change kind " + std::to_string(*tag)));
    }
    Change c;
    c.kind = static_cast<ChangeKind>(*tag);
    Fields f{reader, c, std::nullopt};
    // Each case must read the fields in the order the matching ChangeWriter method writes them.
    switch (c.kind) {
        case ChangeKind::NodeInserted:
        case ChangeKind::NodeDeleted: f.s(&Change::key).s(&Change::label).props(); break;
        case ChangeKind::NodeRenamed:
            f.s(&Change::old_key).s(&Change::key).s(&Change::label);
            break;
        case ChangeKind::PropSet:
            f.s(&Change::key).s(&Change::label).s(&Change::field).opt(&Change::old_value);
            f.value(&Change::new_value);
            break;
        case ChangeKind::PropRemoved:
            f.s(&Change::key).s(&Change::label).s(&Change::field).opt(&Change::old_value);
            break;
        case ChangeKind::EdgeInserted:
        case ChangeKind::EdgeDeleted: f.s(&Change::edge_type).s(&Change::src).s(&Change::dst); break;
        case ChangeKind::DerivedAdded:
        case ChangeKind::DerivedRetracted:
            f.s(&Change::edge_type).s(&Change::src).s(&Change::dst).s(&Change::rule).weight();
            break;
        case ChangeKind::RuleCreated:
        case ChangeKind::RuleDeleted:
        case ChangeKind::RuleRebuilt:
        case ChangeKind::ViewCreated:
        case ChangeKind::ViewDeleted: f.s(&Change::name); break;
        case ChangeKind::FulltextEnabled:
        case ChangeKind::FulltextDisabled: f.s(&Change::label).s(&Change::field); break;
    }
    // On any field error the partly filled change is discarded.
    if (f.error) return fail<Change>(*f.error);
    return c;
}

}  // namespace change_codec

}  // namespace tervane
