#include "core-rules/engine/persisted_state.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace tervane {

mapped_snapshot::ProvenanceMap provenance_to_triples(const ProvenanceMap& provenance) {
    mapped_snapshot::ProvenanceMap out;
    for (const auto& [rule, edges] : provenance) {
        auto& triples = out[rule];
        for (const EdgeKey& edge : edges) {
            triples.insert(triples.end(), {edge.etype, edge.src, edge.dst});
        }
    }
    return out;
}

namespace {

// The set of the given triples, taken whole when they come strictly ascending, as every
// snapshot stores them; sorted first otherwise.
template <typename Triples>
EdgeSet edge_set_of(const Triples& triples) {
    std::vector<EdgeKey> edges;
    edges.reserve(triples.size());
    for (const mapped_snapshot::EdgeTriple& triple : triples) {
        edges.push_back(EdgeKey{triple.etype, triple.src, triple.dst});
    }
    if (std::ranges::adjacent_find(edges, std::greater_equal<>()) != edges.end()) {
        std::ranges::sort(edges);
        const auto [first, last] = std::ranges::unique(edges);
        edges.erase(first, last);
    }
    return EdgeSet::from_sorted(std::move(edges));
}

}  // namespace

ProvenanceMap provenance_from_triples(const mapped_snapshot::ProvenanceMap& provenance) {
    ProvenanceMap out;
    for (const auto& [rule, triples] : provenance) out.emplace(rule, edge_set_of(triples));
    return out;
}

ProvenanceState decode_provenance_state(ByteSpan section) {
    ProvenanceState state;
    if (section.empty()) return state;
    // Straight from the section's lists into the engine's sets, as decode_provenance_bytes
    // and provenance_from_triples would give them, without the sets of triples between; a
    // section that does not read gives no provenance, as there. A rule named twice gets the
    // union.
    if (auto data = mapped_snapshot::read_provenance_data(section)) {
        for (const mapped_snapshot::ProvenanceEntry& entry : data->entries) {
            auto [at, fresh] = state.provenance.try_emplace(entry.rule);
            if (fresh) {
                at->second = edge_set_of(entry.edges);
                continue;
            }
            for (const mapped_snapshot::EdgeTriple& triple : entry.edges) {
                at->second.insert(EdgeKey{triple.etype, triple.src, triple.dst});
            }
        }
    }
    state.rebuild_by_node();
    return state;
}

}  // namespace tervane
