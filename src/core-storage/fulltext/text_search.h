// Ranked full-text search over one field's postings. candidates() narrows a parsed query to
// the nodes the postings say could match it (a superset: the caller still decides each
// candidate against its text, so the answer is exactly that of the unindexed evaluation);
// Bm25 scores a node by the query's positive terms with the Okapi BM25 formula.
//
// Both borrow the index, which must not change while they live. Pure reads otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core-storage/fulltext/fulltext_index.h"
#include "core-storage/fulltext/text_query.h"

namespace tervane::fulltext {

// The nodes, ascending, that may satisfy some group in `field`: for a group with a phrase of
// several words, the nodes where that phrase holds (found by walking its terms' postings
// together); otherwise the nodes holding the group's first positive atom (an exact term or
// a token under a prefix). Absent when some group has no positive atom: only a scan of every
// node can answer a purely negated group.
[[nodiscard]] std::optional<std::vector<NodeId>> candidates(const FulltextIndex& index,
                                                            std::string_view field,
                                                            const std::vector<QueryGroup>& groups);

// Whether the query holds for the node's indexed value of `field`, decided from the postings
// alone. The same answer as evaluating the query on the text when that value is a Str (the
// index tokenizes it exactly as the evaluation does); not for a List, whose elements the
// index keeps apart while the evaluation joins them.
[[nodiscard]] bool holds_in_index(const FulltextIndex& index, std::string_view field,
                                  const std::vector<QueryGroup>& groups, NodeId node);

class Bm25 {
public:
    // The usual constants: term-frequency saturation and length normalisation.
    static constexpr double kK1 = 1.2;
    static constexpr double kB = 0.75;

    // Scores by the query's positive tokens: exact terms, phrase terms, and the tokens of
    // the field under each positive prefix; each distinct token counts once.
    Bm25(const FulltextIndex& index, std::string_view field,
         const std::vector<QueryGroup>& groups);

    // 0 for a node that holds none of the tokens.
    [[nodiscard]] double score(NodeId node) const;

private:
    struct TokenStats {
        const FulltextIndex::NodePositions* nodes;
        double idf;
    };

    const FulltextIndex::NodeCounts* lengths_ = nullptr;
    double average_length_ = 0.0;
    std::vector<TokenStats> tokens_;
};

}  // namespace tervane::fulltext
