/*
 * Implements the full-text registry and its postings. enable and disable keep the set of (label,
 * field) pairs and a count of pairs per field; when a field's count drops to zero, all of its
 * stored data is cleared. add_tokens and the two removal methods update the postings, per-node
 * token lists, token counts, running totals and gapped sets together for one node and field, and
 * erase any map that becomes empty. rebuild_all clears every enabled field first and then re-reads
 * each node's values. The entry helper creates a missing map entry, so callers that write need no
 * presence check.
 */
#include "core-storage/fulltext/fulltext_index.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "core-storage/fulltext/tokenize.h"

namespace tervane {
namespace {

// Marks a node slot with no label; rebuild_all skips such slots.
constexpr SymbolId kUnsetLabel = std::numeric_limits<SymbolId>::max();

// The entry of `key` in a string-keyed map, created empty when missing.
template <typename Map>
typename Map::mapped_type& entry(Map& map, std::string_view key) {
    // The lookup runs first so that an existing key costs no std::string allocation; a key is
    // copied only when it is missing.
    auto it = map.find(key);
    if (it == map.end()) it = map.emplace(std::string(key), typename Map::mapped_type{}).first;
    return it->second;
}

}  // namespace

bool FulltextIndex::enable(std::string_view label, std::string_view field) {
    // A repeated enable returns early without touching field_pairs_, so the count equals the
    // number of distinct pairs that name the field.
    if (is_enabled(label, field)) return false;
    enabled_.emplace(std::string(label), std::string(field));
    ++entry(field_pairs_, field);
    return true;
}

bool FulltextIndex::disable(std::string_view label, std::string_view field) {
    const auto it = enabled_.find(std::pair(label, field));
    if (it == enabled_.end()) return false;
    enabled_.erase(it);
    // The entry exists because enable incremented it for this pair.
    const auto count = field_pairs_.find(field);
    if (--count->second == 0) {
        field_pairs_.erase(count);
        // Postings are keyed by field alone, so clearing them while another label still names the
        // field would drop that label's nodes.
        clear_field(field);
    }
    return true;
}

bool FulltextIndex::is_enabled(std::string_view label, std::string_view field) const {
    return enabled_.contains(std::pair(label, field));
}

bool FulltextIndex::field_indexed(std::string_view field) const {
    return field_pairs_.contains(field);
}

bool FulltextIndex::field_indexed_by_other(std::string_view label, std::string_view field) const {
    const auto it = field_pairs_.find(field);
    if (it == field_pairs_.end()) return false;
    // Example: if labels A and B both enable "body", the count is 2, and for A 2 > 1 gives true.
    // If only A enables it, 1 > 1 gives false. For a label C that is not enabled, 1 > 0 gives
    // true.
    return it->second > (is_enabled(label, field) ? 1u : 0u);
}

bool FulltextIndex::has_label(std::string_view label) const {
    // An empty field view sorts before any field, so the lower bound is the label's first pair if
    // the label has one.
    const auto it = enabled_.lower_bound(std::pair(label, std::string_view()));
    return it != enabled_.end() && it->first == label;
}

void FulltextIndex::add_tokens(NodeId node, std::string_view field, const Value& value) {
    std::vector<fulltext::PositionedToken> tokens =
        fulltext::value_tokens_stemmed_with_positions(value);
    // A new node's count is created at 0. The total swaps the old count for the new one, so with a
    // total of 10, an old count of 3 and 5 new tokens, the total becomes 12.
    std::uint64_t& count = entry(token_counts_, field)[node];
    const std::uint64_t total = total_tokens(field) - count + tokens.size();
    count = tokens.size();
    set_total_tokens(field, total);
    // The count is already stored, so a value without words still leaves the node a count of 0 in
    // token_counts_.
    if (tokens.empty()) return;
    // Positions start at 0, so n tokens without gaps end at n - 1. For example, 3 tokens whose
    // last position is 4 mark the node as gapped.
    if (tokens.back().position + 1 != tokens.size()) entry(gapped_, field).insert(node);
    FieldPostings& field_postings = entry(postings_, field);
    std::vector<std::string>& node_tokens = entry(node_tokens_, field)[node];
    for (fulltext::PositionedToken& token : tokens) {
        const auto token_it = field_postings.try_emplace(std::move(token.token)).first;
        // node_tokens_ gets each distinct token only once, when the node is first posted under it;
        // remove_node_field walks this list.
        const auto [node_it, new_node] = token_it->second.try_emplace(node);
        if (new_node) node_tokens.push_back(token_it->first);
        // Positions are appended in the tokenizer's order, and the phrase checks binary-search
        // these lists as ascending.
        node_it->second.push_back(token.position);
    }
}

void FulltextIndex::remove_node(NodeId node) {
    // Walking token_counts_ is enough because a node has postings in a field only if it has a
    // count there.
    for (auto it = token_counts_.begin(); it != token_counts_.end();) {
        // remove_node_field may erase this entry; the next one stays valid.
        const auto next = std::next(it);
        if (it->second.contains(node)) remove_node_field(node, it->first);
        it = next;
    }
}

void FulltextIndex::remove_node_field(NodeId node, std::string_view field) {
    const auto counts = token_counts_.find(field);
    if (counts == token_counts_.end() || !counts->second.contains(node)) return;

    // `field` may view the key of `counts`, so that entry is erased last.
    if (const auto tokens_of_field = node_tokens_.find(field);
        tokens_of_field != node_tokens_.end()) {
        if (const auto tokens = tokens_of_field->second.find(node);
            tokens != tokens_of_field->second.end()) {
            // A node token list exists only alongside postings in the same field, so this lookup
            // is expected to succeed.
            const auto field_postings = postings_.find(field);
            for (const std::string& token : tokens->second) {
                const auto token_it = field_postings->second.find(token);
                token_it->second.erase(node);
                // Tokens and fields that become empty are erased, so operator== compares contents
                // however the index was built.
                if (token_it->second.empty()) field_postings->second.erase(token_it);
            }
            if (field_postings->second.empty()) postings_.erase(field_postings);
            tokens_of_field->second.erase(tokens);
            if (tokens_of_field->second.empty()) node_tokens_.erase(tokens_of_field);
        }
    }
    if (const auto gapped = gapped_.find(field); gapped != gapped_.end()) {
        gapped->second.erase(node);
        if (gapped->second.empty()) gapped_.erase(gapped);
    }
    // set_total_tokens erases the total when it reaches zero instead of storing 0.
    set_total_tokens(field, total_tokens(field) - counts->second.find(node)->second);
    counts->second.erase(node);
    if (counts->second.empty()) token_counts_.erase(counts);
}

void FulltextIndex::clear_field(std::string_view field) {
    // Clears every per-field map except field_pairs_; enabled_ is also left alone.
    if (const auto it = postings_.find(field); it != postings_.end()) postings_.erase(it);
    if (const auto it = node_tokens_.find(field); it != node_tokens_.end()) node_tokens_.erase(it);
    if (const auto it = gapped_.find(field); it != gapped_.end()) gapped_.erase(it);
    if (const auto it = total_tokens_.find(field); it != total_tokens_.end()) {
        total_tokens_.erase(it);
    }
    if (const auto it = token_counts_.find(field); it != token_counts_.end()) {
        token_counts_.erase(it);
    }
}

void FulltextIndex::rebuild_all(std::uint64_t slot_count, std::span<const SymbolId> labels,
                                const Interner& interner, const ColumnsView& columns) {
    // The enabled fields of each label that has a symbol; a label without one has no nodes.
    absl::flat_hash_map<SymbolId, std::vector<std::string_view>> fields_of_label;
    // All clears finish before any tokens are added, so a field named by two labels is not wiped
    // after the first label has indexed into it.
    for (const auto& [label, field] : enabled_) {
        clear_field(field);
        if (const auto symbol = interner.get(label)) {
            // The stored views point into enabled_'s strings, which stay valid because rebuild_all
            // does not change enabled_.
            fields_of_label[*symbol].push_back(field);
        }
    }
    if (fields_of_label.empty()) return;

    // The min bounds the loop so that labels is never read past its end when slot_count is larger.
    const std::uint64_t node_end = std::min<std::uint64_t>(slot_count, labels.size());
    for (std::uint64_t node_idx = 0; node_idx < node_end; ++node_idx) {
        const SymbolId label = labels[node_idx];
        if (label == kUnsetLabel) continue;
        const auto fields = fields_of_label.find(label);
        if (fields == fields_of_label.end()) continue;
        const auto node = static_cast<NodeId>(node_idx);
        for (const std::string_view field : fields->second) {
            // A node with no value in the field gets no token count and no postings there.
            if (const auto value = columns.get(node, field)) add_tokens(node, field, **value);
        }
    }
}

std::uint64_t FulltextIndex::total_tokens(std::string_view field) const {
    const auto it = total_tokens_.find(field);
    return it == total_tokens_.end() ? 0 : it->second;
}

void FulltextIndex::set_total_tokens(std::string_view field, std::uint64_t total) {
    // A zero total is erased rather than stored, so a field with no tokens has no total entry.
    if (total != 0) {
        entry(total_tokens_, field) = total;
    } else if (const auto it = total_tokens_.find(field); it != total_tokens_.end()) {
        total_tokens_.erase(it);
    }
}

const absl::btree_set<NodeId>* FulltextIndex::gapped_nodes(std::string_view field) const {
    const auto it = gapped_.find(field);
    return it == gapped_.end() ? nullptr : &it->second;
}

bool FulltextIndex::operator==(const FulltextIndex& other) const {
    // Only these three maps are compared; field_pairs_, node_tokens_, total_tokens_ and gapped_
    // are derived from them.
    return enabled_ == other.enabled_ && postings_ == other.postings_ &&
           token_counts_ == other.token_counts_;
}

}  // namespace tervane
