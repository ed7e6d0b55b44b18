// SideIndex: the candidate index over the nodes of one side (source or destination) of a
// rule. Nodes are filed under the keys of the rule's CandidateSpec; a node of the other side
// then fetches candidates by its probe keys instead of scanning. Candidate sets may hold
// nodes that do not match (the engine re-checks every one) but never miss one that does,
// except through the approximate (HNSW) search.
//
// Besides the postings it keeps, for vector predicates, one VectorColumn per field with each
// node's vector, norm and checkpoint record, so that two vector fields of one rule never read
// each other's entries; IVF cells fitted by k-means; the members of the
// approximate search and its optional HNSW graph; and a drift counter of vector changes
// since the last cell fit. Every container is ordered, so iteration is by ascending key or
// node id and results are reproducible. Single writer; const methods may run concurrently.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/btree_map.h"
#include "absl/container/btree_set.h"
#include "common/bytes.h"
#include "core-index/hnsw.h"
#include "core-index/kmeans.h"
#include "core-index/vector_column.h"
#include "core-index/vector_math.h"
#include "core-rules/candidate_spec.h"
#include "core-rules/eval_node.h"
#include "core-storage/mapped_snapshot/compact_sections.h"

namespace tervane {

using NodeIdSet = absl::btree_set<std::uint32_t>;

// A side's IVF cells as they are persisted (centroids, assignments, drift counter).
using SideIvfState = mapped_snapshot::SideIvfState;

// Cell numbers are filed under "\x01ivf:{cell}": the control character keeps them apart
// from ordinary string values.
ValueKey ivf_cell_key(std::uint64_t cell);

class SideIndex {
public:
    using Postings = absl::btree_map<ValueKey, NodeIdSet>;

    explicit SideIndex(Side side) : side_(side) {}

    Side side() const { return side_; }

    // Give the side an empty HNSW graph; approximate members are then inserted into it.
    void enable_hnsw(std::uint64_t base_seed);
    // While deferred, approximate members are recorded but not inserted into the graph.
    void defer_hnsw(bool deferred) { hnsw_deferred_ = deferred; }
    // Takes a copy of `other`'s graph: the graph this side would have built itself.
    // REQUIRES: both sides were filed with the same nodes, values and seed, in one order.
    void share_hnsw_from(const SideIndex& other) { hnsw_ = other.hnsw_; }

    // Files `id` with the node's current values.
    void insert(const CandidateSpec& spec, std::uint32_t id, const EvalNode& node);
    // Unfiles `id`; `previous` answers with the values (and key) it was filed with.
    void remove(const CandidateSpec& spec, std::uint32_t id, const EvalNode& previous);
    // Node ids of this side that may match `probe`, a node of the other side.
    NodeIdSet candidates(const CandidateSpec& spec, const EvalNode& probe) const;

    // The checkpoint record of (field, id) when it was computed from exactly this vector
    // (same length, norm and first component); otherwise nothing.
    std::optional<CheckpointRecord> fresh_ckpts_for(std::string_view field, std::uint32_t id,
                                                    std::span<const double> vector) const;
    // The stored vector of (field, id); valid until the side changes.
    std::optional<NormedVector> vector_entry(std::string_view field, std::uint32_t id) const;

    // Refits the IVF cells from the stored cell vectors, seeded by the rule name.
    void fit_ivf_clusters(std::string_view rule_name);
    void load_ivf_state(SideIvfState state);
    SideIvfState ivf_state() const;
    // Installs a persisted graph; an empty or undecodable blob changes nothing.
    void load_hnsw_blob(ByteSpan blob);
    // Installs a decoded graph, whose nodes become the approximate members.
    void load_hnsw(HnswIndex graph);
    // Installs stored postings and approximate members (side_index_file.h).
    // REQUIRES: nothing was filed yet.
    void restore(Postings postings, NodeIdSet approx_members);
    // Whether the side keeps vectors or IVF cells, which a stored form does not hold.
    bool holds_vectors() const {
        return !vectors_by_field_.empty() || !cell_vectors_.empty() || !cell_assignment_.empty();
    }

    const Postings& postings() const { return postings_; }
    // Null when no node has a vector under `field`.
    const VectorColumn* vector_column(std::string_view field) const;
    const Centroids& centroids() const { return centroids_; }
    const absl::btree_map<std::uint32_t, std::vector<double>>& cell_vectors() const {
        return cell_vectors_;
    }
    const absl::btree_map<std::uint32_t, std::uint64_t>& cell_assignment() const {
        return cell_assignment_;
    }
    std::uint64_t drift() const { return drift_; }
    const NodeIdSet& approx_members() const { return approx_members_; }
    const std::optional<HnswIndex>& hnsw() const { return hnsw_; }

    bool operator==(const SideIndex&) const = default;

private:
    void file(const ValueKey& key, std::uint32_t id);
    void unfile(const ValueKey& key, std::uint32_t id);
    void bump_drift();
    void add_postings(const ValueKeySet& keys, NodeIdSet& out) const;
    void add_row_postings(std::int64_t row, NodeIdSet& out) const;
    NodeIdSet leaf_candidates(const CandidateSpec& spec, const EvalNode& probe) const;
    NodeIdSet intersect_candidates(const spec::Intersect& spec, const EvalNode& probe) const;
    NodeIdSet cell_candidates(const spec::ByVectorCells& spec, const EvalNode& probe) const;
    NodeIdSet approx_candidates(const spec::ByVectorApprox& spec, const EvalNode& probe) const;
    void assign_cell(std::uint32_t id, std::span<const double> vector);
    void drop_assignment(std::uint32_t id);

    const Side side_;
    Postings postings_;
    absl::btree_map<std::string, VectorColumn, std::less<>> vectors_by_field_;
    Centroids centroids_;
    absl::btree_map<std::uint32_t, std::vector<double>> cell_vectors_;
    absl::btree_map<std::uint32_t, std::uint64_t> cell_assignment_;
    std::uint64_t drift_ = 0;
    NodeIdSet approx_members_;
    std::optional<HnswIndex> hnsw_;
    bool hnsw_deferred_ = false;
};

}  // namespace tervane
