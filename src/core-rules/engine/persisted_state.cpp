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
    state.provenance = provenance_from_triples(mapped_snapshot::decode_provenance_bytes(section));
    state.rebuild_by_node();
    return state;
}

}  // namespace tervane
