// Change: one committed change as the change feed reports it, and the byte form in which
// the feed keeps the changes of many commits (in memory and in "changes.bin").
//
// A commit's changes are one entry: u64 position, u64 body length, then each change as
// u8 kind followed by the fields its kind carries, in the order of the struct below
// (strings as u64 length + UTF-8, values in the value codec's form, an optional value or
// weight as a u8 presence byte then the value). Entries follow each other in ascending
// position. Little-endian, no padding.
//
// What each kind carries (other fields are empty):
// - NodeInserted, NodeDeleted: key, label, props (a deleted node's last properties);
// - NodeRenamed: old_key, key, label;
// - PropSet: key, label, field, old_value (absent when the field was not set), new_value;
// - PropRemoved: key, label, field, old_value;
// - EdgeInserted, EdgeDeleted: edge_type, src, dst (user edges);
// - DerivedAdded, DerivedRetracted: edge_type, src, dst, rule, weight (absent when the rule
//   has no weight property, or when an edge added was retracted again in the same commit);
// - RuleCreated, RuleDeleted, RuleRebuilt, ViewCreated, ViewDeleted: name;
// - FulltextEnabled, FulltextDisabled: label, field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "core-storage/graph_error.h"
#include "core-storage/value.h"

namespace tervane {

enum class ChangeKind : std::uint8_t {
    NodeInserted = 1,
    NodeDeleted = 2,
    NodeRenamed = 3,
    PropSet = 4,
    PropRemoved = 5,
    EdgeInserted = 6,
    EdgeDeleted = 7,
    DerivedAdded = 8,
    DerivedRetracted = 9,
    RuleCreated = 10,
    RuleDeleted = 11,
    RuleRebuilt = 12,
    ViewCreated = 13,
    ViewDeleted = 14,
    FulltextEnabled = 15,
    FulltextDisabled = 16,
};
inline constexpr std::uint8_t kChangeKindCount = 16;

// "node_inserted", "prop_set", "derived_added", ...: the kind's name in the feed's output.
[[nodiscard]] std::string_view change_kind_name(ChangeKind kind);
[[nodiscard]] std::optional<ChangeKind> change_kind_from_name(std::string_view name);

using ChangeProps = std::vector<std::pair<std::string, Value>>;

struct Change {
    std::uint64_t position = 0;
    ChangeKind kind = ChangeKind::NodeInserted;
    std::string key;
    std::string old_key;
    std::string label;
    std::string field;
    std::optional<Value> old_value;
    std::optional<Value> new_value;
    ChangeProps props;
    std::string edge_type;
    std::string src;
    std::string dst;
    std::string rule;
    std::optional<double> weight;
    std::string name;

    bool operator==(const Change&) const = default;
};

// Writes the changes of commits into `out`, one entry at a time.
class ChangeWriter {
public:
    explicit ChangeWriter(Bytes& out) : out_(&out) {}
    // Writes the next entries into `out` instead. REQUIRES: no entry is open.
    void retarget(Bytes& out) { out_ = &out; }

    // Starts an entry; the changes that follow belong to it until finish() or drop().
    void begin();
    // Closes the open entry at `position`; an entry without changes is dropped instead.
    void finish(std::uint64_t position);
    // Forgets the open entry.
    void drop();
    [[nodiscard]] bool open() const { return start_ != kNone; }
    // Where the open entry starts: the bytes before it are whole entries.
    [[nodiscard]] std::size_t open_at() const { return start_; }

    void node(ChangeKind kind, std::string_view key, std::string_view label,
              const ChangeProps& props);
    // The same in steps, copying no property: the head, then `prop_count` node_prop calls.
    void node_head(ChangeKind kind, std::string_view key, std::string_view label,
                   std::size_t prop_count);
    void node_prop(std::string_view name, const Value& value);
    void renamed(std::string_view old_key, std::string_view key, std::string_view label);
    // PropSet (new_value given) or PropRemoved (none).
    void prop(std::string_view key, std::string_view label, std::string_view field,
              const Value* old_value, const Value* new_value);
    void edge(ChangeKind kind, std::string_view edge_type, std::string_view src,
              std::string_view dst);
    // A derived edge; returns where its weight goes, for set_weight once it is known.
    std::size_t derived(bool added, std::string_view edge_type, std::string_view src,
                        std::string_view dst, std::string_view rule);
    // Fills the weight slot `at` (returned by derived) of the open entry.
    void set_weight(std::size_t at, double weight);
    void named(ChangeKind kind, std::string_view name);
    void fulltext(bool enabled, std::string_view label, std::string_view field);

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    void head(ChangeKind kind) { out_->push_back(static_cast<std::byte>(kind)); }
    void str(std::string_view s) { ByteWriter(*out_).str64(s); }
    void value_of(const Value& v);

    Bytes* out_;
    std::size_t start_ = kNone;
};

// One entry of a change buffer: the commit's position and its changes' bytes.
struct ChangeEntry {
    std::uint64_t position = 0;
    ByteSpan body;
};

// Calls fn(ChangeEntry) for each entry of `bytes`, in order, until fn returns false.
// Corrupt when the bytes do not divide into whole entries.
template <typename Fn>
Status for_each_change_entry(ByteSpan bytes, Fn&& fn);

// Decodes every change of one entry body, appending to `out` those `keep` accepts.
// Corrupt for bytes that are not changes.
template <typename Keep>
Status decode_changes(const ChangeEntry& entry, Keep&& keep, std::vector<Change>& out);

// ---- implementation of the templates ----
namespace change_codec {
[[nodiscard]] Decoded<Change> decode_one(ByteReader& reader);
[[nodiscard]] GraphError corrupt(std::string_view what);
}  // namespace change_codec

template <typename Fn>
Status for_each_change_entry(ByteSpan bytes, Fn&& fn) {
    ByteReader reader(bytes);
    while (!reader.at_end()) {
        auto position = reader.u64();
        auto body = position ? reader.bytes64() : Decoded<ByteSpan>(std::unexpected(position.error()));
        if (!body) return std::unexpected(change_codec::corrupt(body.error().message));
        if (!fn(ChangeEntry{*position, *body})) break;
    }
    return {};
}

template <typename Keep>
Status decode_changes(const ChangeEntry& entry, Keep&& keep, std::vector<Change>& out) {
    ByteReader reader(entry.body);
    while (!reader.at_end()) {
        auto change = change_codec::decode_one(reader);
        if (!change) return std::unexpected(change_codec::corrupt(change.error().message));
        change->position = entry.position;
        if (keep(*change)) out.push_back(std::move(*change));
    }
    return {};
}

}  // namespace tervane
