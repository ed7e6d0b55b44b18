#include "core-rules/engine/persisted_state.h"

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

ProvenanceMap provenance_from_triples(const mapped_snapshot::ProvenanceMap& provenance) {
    ProvenanceMap out;
    for (const auto& [rule, triples] : provenance) {
        EdgeSet& edges = out[rule];
        for (const mapped_snapshot::EdgeTriple& triple : triples) {
            edges.insert(edges.end(), EdgeKey{triple.etype, triple.src, triple.dst});
        }
    }
    return out;
}

ProvenanceState decode_provenance_state(ByteSpan section) {
    ProvenanceState state;
    if (section.empty()) return state;
    // Straight from the section's lists into the engine's sets, as decode_provenance_bytes
    // and provenance_from_triples would give them, without the sets of triples between; a
    // section that does not read gives no provenance, as there.
    if (auto data = mapped_snapshot::read_provenance_data(section)) {
        for (const mapped_snapshot::ProvenanceEntry& entry : data->entries) {
            EdgeSet& edges = state.provenance[entry.rule];
            for (const mapped_snapshot::EdgeTriple& triple : entry.edges) {
                edges.insert(edges.end(), EdgeKey{triple.etype, triple.src, triple.dst});
            }
        }
    }
    state.rebuild_by_node();
    return state;
}

}  // namespace tervane
