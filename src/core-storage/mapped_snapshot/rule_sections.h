// The rule and view state sections: `hnsw`, `provenance`, `rules_meta` and `views`. Their
// blobs (rule and view definitions, HNSW graphs) are opaque here; the rules package gives
// them meaning. The plain maps below are the form in which that state enters the writer
// and leaves a full decode.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/btree_set.h"
#include "common/bytes.h"
#include "core-storage/graph_error.h"
#include "core-storage/mapped_snapshot/archive_reader.h"
#include "core-storage/mapped_snapshot/archive_validate.h"

namespace tervane::mapped_snapshot {

// A derived edge owned by a rule: (edge type, source, destination).
struct EdgeTriple {
    std::uint32_t etype = 0;
    std::uint32_t src = 0;
    std::uint32_t dst = 0;
    auto operator<=>(const EdgeTriple&) const = default;
};

// Rule name -> (source-side blob, destination-side blob).
using HnswState = std::map<std::string, std::pair<Bytes, Bytes>, std::less<>>;
// Rule name -> the derived edges it owns.
using ProvenanceMap = std::map<std::string, absl::btree_set<EdgeTriple>, std::less<>>;
using TripMap = std::map<std::string, bool, std::less<>>;
using FireMap = std::map<std::string, std::uint64_t, std::less<>>;

struct HnswRuleEntry {
    std::string rule;
    Bytes first;
    Bytes second;
    bool operator==(const HnswRuleEntry&) const = default;
};
struct HnswSectionData {
    std::vector<HnswRuleEntry> entries;  // ascending by rule name
    bool operator==(const HnswSectionData&) const = default;
};

struct ProvenanceEntry {
    std::string rule;
    std::vector<EdgeTriple> edges;  // ascending
    bool operator==(const ProvenanceEntry&) const = default;
};
struct ProvenanceSectionData {
    std::vector<ProvenanceEntry> entries;  // ascending by rule name
    bool operator==(const ProvenanceSectionData&) const = default;
};

struct RuleTripEntry {
    std::string rule;
    bool tripped = false;
    bool operator==(const RuleTripEntry&) const = default;
};
struct RuleFireEntry {
    std::string rule;
    std::uint64_t fires = 0;
    bool operator==(const RuleFireEntry&) const = default;
};
struct RulesMetaData {
    std::vector<Bytes> defs;           // in the order given to the writer
    std::vector<RuleTripEntry> trips;  // ascending by rule name
    std::vector<RuleFireEntry> fires;  // ascending by rule name
    bool operator==(const RulesMetaData&) const = default;
};

struct ViewsSectionData {
    std::vector<Bytes> defs;
    bool operator==(const ViewsSectionData&) const = default;
};

// State -> section data.
HnswSectionData hnsw_to_data(const HnswState& state);
ProvenanceSectionData provenance_to_data(const ProvenanceMap& provenance);
RulesMetaData rules_meta_to_data(const std::vector<Bytes>& defs, const TripMap& trips,
                                 const FireMap& fires);

[[nodiscard]] Result<Bytes> archive_hnsw(const HnswSectionData& data);
[[nodiscard]] Result<Bytes> archive_provenance(const ProvenanceSectionData& data);
[[nodiscard]] Result<Bytes> archive_rules_meta(const RulesMetaData& data);
[[nodiscard]] Result<Bytes> archive_views(const ViewsSectionData& data);

// Validating readers: check the whole section, then copy it out.
[[nodiscard]] Checked<HnswSectionData> read_hnsw_data(ByteSpan section);
[[nodiscard]] Checked<ProvenanceSectionData> read_provenance_data(ByteSpan section);
[[nodiscard]] Checked<RulesMetaData> read_rules_meta_data(ByteSpan section);
[[nodiscard]] Checked<ViewsSectionData> read_views_data(ByteSpan section);

// Section data -> state.
HnswState archived_hnsw_to_owned(const HnswSectionData& data);
ProvenanceMap archived_provenance_to_owned(const ProvenanceSectionData& data);
// Definitions stay in their order; trips and fires become maps.
struct RulesMetaState {
    std::vector<Bytes> defs;
    TripMap trips;
    FireMap fires;
    bool operator==(const RulesMetaState&) const = default;
};
RulesMetaState archived_rules_meta_to_owned(const RulesMetaData& data);
std::vector<Bytes> archived_views_to_owned(const ViewsSectionData& data);

// The raw provenance section as a map; empty or invalid bytes give an empty map.
ProvenanceMap decode_provenance_bytes(ByteSpan section);

// The unvalidated `hnsw` root, read with bounds checks only. REQUIRES at construction: the
// section holds at least 8 bytes.
class ArchivedHnswSectionData {
  public:
    ArchivedHnswSectionData() = default;
    explicit ArchivedHnswSectionData(ByteSpan section);
    std::uint32_t size() const { return entries_.count; }
    // Entries whose name or blobs cannot be read are skipped.
    HnswState to_state() const;

  private:
    ArchiveView view_;
    RawList entries_{};
};

}  // namespace tervane::mapped_snapshot
