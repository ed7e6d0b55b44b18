// The rule engine's state in the form a snapshot stores it, and the conversions between
// the engine's provenance and the stored triples.
//
// PersistedRuleState is what to_persist hands the snapshot writer and what from_persist
// takes back: the rule definitions in name order, each rule's derived edges, the trip
// latches and the fire counts. HNSW graphs travel as HnswStateMap (rule name -> source-side
// and destination-side blobs in the HNSW binary form, an empty blob for a side without a
// graph); IVF cells as IvfStateMap (rule name -> both sides' centroids, assignments and
// drift counters), whose binary form is encode_ivf_state / decode_ivf_bytes.
#pragma once

#include <vector>

#include "core-rules/engine/prov_sets.h"
#include "core-rules/rule_def.h"
#include "core-storage/mapped_snapshot/compact_sections.h"
#include "core-storage/mapped_snapshot/rule_sections.h"

namespace tervane {

using HnswStateMap = mapped_snapshot::HnswState;
using IvfStateMap = mapped_snapshot::IvfState;
using PerRuleIvfState = mapped_snapshot::PerRuleIvfState;

struct PersistedRuleState {
    std::vector<RuleDef> rules;  // ascending by name
    mapped_snapshot::ProvenanceMap provenance;
    mapped_snapshot::TripMap trips;
    mapped_snapshot::FireMap fires;

    bool operator==(const PersistedRuleState&) const = default;
};

mapped_snapshot::ProvenanceMap provenance_to_triples(const ProvenanceMap& provenance);
ProvenanceMap provenance_from_triples(const mapped_snapshot::ProvenanceMap& provenance);

// A raw provenance section as a ProvenanceState with its derived indexes; empty or invalid
// bytes give an empty state.
ProvenanceState decode_provenance_state(ByteSpan section);

}  // namespace tervane
