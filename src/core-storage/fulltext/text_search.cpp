#include "core-storage/fulltext/text_search.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <span>

namespace tervane::fulltext {
namespace {

// Calls fn(token, nodes) for every token of the field's postings that the atom reads
// positively: the term itself, every token under a prefix, or a phrase's terms.
template <typename Fn>
void for_each_positive_token(const FulltextIndex::FieldPostings& postings, const QueryAtom& atom,
                             bool first_phrase_term_only, Fn&& fn) {
    if (const auto* term = std::get_if<Term>(&atom)) {
        if (term->negated) return;
        if (!term->prefix) {
            const auto it = postings.find(term->text);
            if (it != postings.end()) fn(it->first, it->second);
            return;
        }
        for (auto it = postings.lower_bound(term->text);
             it != postings.end() && it->first.starts_with(term->text); ++it) {
            fn(it->first, it->second);
        }
        return;
    }
    const auto& terms = std::get<Phrase>(atom).terms;
    for (const std::string& text : terms) {
        if (auto it = postings.find(text); it != postings.end()) fn(it->first, it->second);
        if (first_phrase_term_only) return;
    }
}

bool is_positive(const QueryAtom& atom) {
    const auto* term = std::get_if<Term>(&atom);
    return term == nullptr || !term->negated;
}

}  // namespace

namespace {

const FulltextIndex::FieldPostings* field_postings(const FulltextIndex& index,
                                                   std::string_view field) {
    const auto it = index.postings().find(field);
    return it == index.postings().end() ? nullptr : &it->second;
}

const FulltextIndex::Positions* positions_of(const FulltextIndex::FieldPostings& postings,
                                             const std::string& token, NodeId node) {
    const auto by_token = postings.find(token);
    if (by_token == postings.end()) return nullptr;
    const auto by_node = by_token->second.find(node);
    return by_node == by_token->second.end() ? nullptr : &by_node->second;
}

// Whether some position p of the first list has p + i in list i for every i: the phrase's
// words at consecutive positions. Each list is ascending.
bool consecutive(std::span<const FulltextIndex::Positions* const> lists) {
    for (const std::uint32_t start : *lists.front()) {
        bool all = true;
        for (std::size_t idx = 1; idx < lists.size() && all; ++idx) {
            all = std::binary_search(lists[idx]->begin(), lists[idx]->end(),
                                     start + static_cast<std::uint32_t>(idx));
        }
        if (all) return true;
    }
    return false;
}

bool atom_holds(const FulltextIndex::FieldPostings& postings, const QueryAtom& atom,
                NodeId node) {
    if (const auto* term = std::get_if<Term>(&atom)) {
        bool found = false;
        if (term->prefix) {
            for (auto it = postings.lower_bound(term->text);
                 !found && it != postings.end() && it->first.starts_with(term->text); ++it) {
                found = it->second.contains(node);
            }
        } else {
            found = positions_of(postings, term->text, node) != nullptr;
        }
        return found != term->negated;
    }
    const auto& terms = std::get<Phrase>(atom).terms;
    std::vector<const FulltextIndex::Positions*> lists;
    for (const std::string& text : terms) {
        const auto* positions = positions_of(postings, text, node);
        if (positions == nullptr) return false;
        lists.push_back(positions);
    }
    return consecutive(lists);
}

// Moves `it` to the first node >= `node`: a few steps in place, then a search from the root,
// so that a long list walked against a short one costs a look-up per node, not its length.
void seek(const FulltextIndex::NodePositions& nodes,
          FulltextIndex::NodePositions::const_iterator& it, NodeId node) {
    for (int step = 0; step < 8; ++step) {
        if (it == nodes.end() || it->first >= node) return;
        ++it;
    }
    if (it != nodes.end() && it->first < node) it = nodes.lower_bound(node);
}

// The nodes, ascending, where the phrase holds in the postings, plus those of `gapped` that
// hold every term: there the phrase may span two elements of a List, which the evaluation
// joins but the positions keep apart. One walk over the rarest term's nodes, the other
// terms' lists advanced alongside it.
void append_phrase_nodes(const FulltextIndex::FieldPostings& postings, const Phrase& phrase,
                         const absl::btree_set<NodeId>* gapped, std::vector<NodeId>& out) {
    std::vector<const FulltextIndex::NodePositions*> lists;
    for (const std::string& text : phrase.terms) {
        const auto it = postings.find(text);
        if (it == postings.end()) return;
        lists.push_back(&it->second);
    }
    std::size_t rarest = 0;
    for (std::size_t idx = 1; idx < lists.size(); ++idx) {
        if (lists[idx]->size() < lists[rarest]->size()) rarest = idx;
    }
    std::vector<FulltextIndex::NodePositions::const_iterator> cursors;
    for (const auto* list : lists) cursors.push_back(list->begin());
    std::vector<const FulltextIndex::Positions*> positions(lists.size());
    for (const auto& [node, rarest_positions] : *lists[rarest]) {
        bool all = true;
        for (std::size_t idx = 0; idx < lists.size() && all; ++idx) {
            if (idx == rarest) {
                positions[idx] = &rarest_positions;
                continue;
            }
            seek(*lists[idx], cursors[idx], node);
            all = cursors[idx] != lists[idx]->end() && cursors[idx]->first == node;
            if (all) positions[idx] = &cursors[idx]->second;
        }
        if (all && (consecutive(positions) || (gapped != nullptr && gapped->contains(node)))) {
            out.push_back(node);
        }
    }
}

}  // namespace

std::optional<std::vector<NodeId>> candidates(const FulltextIndex& index, std::string_view field,
                                              const std::vector<QueryGroup>& groups) {
    std::vector<NodeId> out;
    const auto* postings = field_postings(index, field);
    for (const QueryGroup& group : groups) {
        const auto atom = std::find_if(group.begin(), group.end(), is_positive);
        if (atom == group.end()) return std::nullopt;
        if (postings == nullptr) continue;
        // A phrase of several words narrows best: its nodes come out of the postings exact,
        // where a single term's would still have to be checked one by one.
        const auto phrase = std::find_if(group.begin(), group.end(), [](const QueryAtom& a) {
            const auto* p = std::get_if<Phrase>(&a);
            return p != nullptr && p->terms.size() > 1;
        });
        if (phrase != group.end()) {
            append_phrase_nodes(*postings, std::get<Phrase>(*phrase), index.gapped_nodes(field),
                                out);
            continue;
        }
        // The first positive atom gives the group's possible nodes; the caller decides each.
        for_each_positive_token(*postings, *atom, true,
                                [&](const std::string&, const FulltextIndex::NodePositions& nodes) {
                                    for (const auto& [node, positions] : nodes) out.push_back(node);
                                });
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool holds_in_index(const FulltextIndex& index, std::string_view field,
                    const std::vector<QueryGroup>& groups, NodeId node) {
    static const FulltextIndex::FieldPostings kNone;
    const auto* found = field_postings(index, field);
    const FulltextIndex::FieldPostings& postings = found == nullptr ? kNone : *found;
    return std::any_of(groups.begin(), groups.end(), [&](const QueryGroup& group) {
        return std::all_of(group.begin(), group.end(),
                           [&](const QueryAtom& atom) { return atom_holds(postings, atom, node); });
    });
}

Bm25::Bm25(const FulltextIndex& index, std::string_view field,
           const std::vector<QueryGroup>& groups) {
    const auto postings = index.postings().find(field);
    const auto counts = index.token_counts().find(field);
    if (postings == index.postings().end() || counts == index.token_counts().end() ||
        counts->second.empty()) {
        return;
    }
    lengths_ = &counts->second;
    // Exact: a sum of whole numbers below 2^53 is the same in integers as in doubles.
    const auto total = static_cast<double>(index.total_tokens(field));
    const double documents = static_cast<double>(lengths_->size());
    // Every indexed value may be empty of words; then lengths do not tell documents apart.
    average_length_ = total > 0.0 ? total / documents : 1.0;
    std::set<std::string_view> seen;
    for (const QueryGroup& group : groups) {
        for (const QueryAtom& atom : group) {
            for_each_positive_token(
                postings->second, atom, false,
                [&](const std::string& token, const FulltextIndex::NodePositions& nodes) {
                    if (!seen.insert(token).second) return;
                    const double with = static_cast<double>(nodes.size());
                    const double idf = std::log(1.0 + (documents - with + 0.5) / (with + 0.5));
                    tokens_.push_back({&nodes, idf});
                });
        }
    }
}

double Bm25::score(NodeId node) const {
    if (lengths_ == nullptr) return 0.0;
    const auto length = lengths_->find(node);
    const double dl = length == lengths_->end() ? 0.0 : static_cast<double>(length->second);
    const double norm = kK1 * (1.0 - kB + kB * dl / average_length_);
    double score = 0.0;
    for (const TokenStats& token : tokens_) {
        const auto it = token.nodes->find(node);
        if (it == token.nodes->end()) continue;
        const double tf = static_cast<double>(it->second.size());
        score += token.idf * tf * (kK1 + 1.0) / (tf + norm);
    }
    return score;
}

}  // namespace tervane::fulltext
