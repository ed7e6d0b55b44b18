// What the inspection calls of GraphDb report: one node (NodeInfo), its incident edges
// (EdgeInfo), store and rule figures (Stats), and why derived edges exist (Explanation,
// with a PredicateSummary of the owning rule's predicate). Plain values, ordered as listed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core-storage/value.h"

namespace tervane {

struct NodeInfo {
    std::string key;
    std::string label;
    std::map<std::string, Value, std::less<>> props;  // ascending by field
    bool operator==(const NodeInfo&) const = default;
};

struct EdgeInfo {
    std::string edge_type;
    std::string src_key;
    std::string dst_key;
    bool derived = false;  // some rule's provenance holds this edge
    bool operator==(const EdgeInfo&) const = default;
};

struct RuleStats {
    std::string name;
    std::uint64_t edges = 0;
    bool tripped = false;
    std::uint64_t fires = 0;
    bool approximate = false;
    bool operator==(const RuleStats&) const = default;
};

struct Stats {
    std::vector<RuleStats> rules;  // ascending by name
    std::uint64_t nodes_live = 0;
    std::uint64_t nodes_tombstoned = 0;
    std::uint64_t edges = 0;
    bool operator==(const Stats&) const = default;
};

// A rule predicate reduced to what a reader needs: its kind ("key_match", "field_equal",
// "overlap", "numeric_within", "geo_radius", "vector_similar", "all", "any"), the fields it
// reads and its one threshold; All and Any list their parts.
struct PredicateSummary {
    std::string kind;
    std::vector<std::string> fields;
    std::optional<double> min;
    std::optional<double> tolerance;
    std::optional<double> km;
    std::optional<std::vector<PredicateSummary>> parts;
    bool operator==(const PredicateSummary&) const = default;
};

struct Explanation {
    std::string rule;
    std::string edge_type;
    std::string src_key;
    std::string dst_key;
    std::optional<double> weight;
    PredicateSummary predicate;
    bool operator==(const Explanation&) const = default;
};

// One node found by a search: its key and score (search_text: BM25; nearest: cosine).
struct SearchHit {
    std::string key;
    double score = 0.0;
    bool operator==(const SearchHit&) const = default;
};

// How nearest() finds its nodes: a scan of the label, or an approximate rule's vector graph.
enum class NearestMode : std::uint8_t { Exact, Approximate };

}  // namespace tervane
