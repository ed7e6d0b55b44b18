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
#include "core-storage/v8/compact_sections.h"
#include "core-storage/v8/rule_sections.h"

namespace tervane {

using HnswStateMap = v8::HnswState;
using IvfStateMap = v8::IvfState;
using PerRuleIvfState = v8::PerRuleIvfState;

struct PersistedRuleState {
    std::vector<RuleDef> rules;  // ascending by name
    v8::ProvenanceMap provenance;
    v8::TripMap trips;
    v8::FireMap fires;

    bool operator==(const PersistedRuleState&) const = default;
};

v8::ProvenanceMap provenance_to_triples(const ProvenanceMap& provenance);
ProvenanceMap provenance_from_triples(const v8::ProvenanceMap& provenance);

// A raw provenance section as a ProvenanceState with its derived indexes; empty or invalid
// bytes give an empty state.
ProvenanceState decode_provenance_state(ByteSpan section);

}  // namespace tervane
