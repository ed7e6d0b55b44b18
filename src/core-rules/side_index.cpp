/*
 * Implements SideIndex's filing and lookup over one side of a rule. insert and remove walk the
 * CandidateSpec tree: Union and Intersect recurse into every element, ByVectorCells keeps raw
 * vectors and IVF cell postings, ByVectorApprox keeps the approximate members and HNSW graph, and
 * every other leaf files its index_keys into postings_ (ByVector also stores its vector in a
 * per-field column). candidates walks the same tree, uniting Union results, intersecting Intersect
 * results strongest first, and probing postings with the other side's probe keys. IVF cell numbers
 * share postings_ under ivf_cell_key, so any refit or load must unfile the old assignments before
 * replacing them.
 */
#include "core-rules/side_index.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "common/overloaded.h"
#include "core-index/hnsw_codec.h"
#include "core-rules/candidate_keys.h"

namespace tervane {
namespace {

// Gives a vector only when the field is present and holds a non-empty list of finite numbers; a
// missing field or any other value gives nothing, and callers then treat the node as having no
// vector.
std::optional<std::vector<double>> vector_of(const EvalNode& node, const std::string& field) {
    const PropValue value = node.get(field);
    if (!value) return std::nullopt;
    return as_numeric_list(*value);
}

// Empty for a zero vector.
std::optional<std::vector<double>> unit(std::span<const double> v) {
    // A zero norm has no direction, so there is nothing to return; for example {3, 4} has norm 5
    // and becomes {0.6, 0.8}.
    const double norm = euclidean_norm(v);
    if (norm == 0.0) return std::nullopt;
    std::vector<double> out(v.begin(), v.end());
    for (double& x : out) x /= norm;
    return out;
}

// Keeps in `running` only the ids also in `next`; erase returns the following iterator, so the
// loop advances without skipping an element.
void intersect_into(NodeIdSet& running, const NodeIdSet& next) {
    for (auto it = running.begin(); it != running.end();) {
        it = next.contains(*it) ? std::next(it) : running.erase(it);
    }
}

// Vector specs give supersets so loose that an Intersect prefers any other element.
enum class Selectivity : std::uint8_t { Weak, Strong };

// An Intersect is Weak only when it is non-empty and each of its elements is Weak, checked
// recursively; a Union, an empty Intersect and every other leaf count as Strong.
Selectivity selectivity(const CandidateSpec& spec) {
    if (std::holds_alternative<spec::ByVector>(spec.node)) return Selectivity::Weak;
    if (const auto* group = std::get_if<spec::Intersect>(&spec.node)) {
        const bool all_weak =
            !group->elements.empty() &&
            std::all_of(group->elements.begin(), group->elements.end(),
                        [](const CandidateSpec& e) { return selectivity(e) == Selectivity::Weak; });
        if (all_weak) return Selectivity::Weak;
    }
    return Selectivity::Strong;
}

}  // namespace

ValueKey ivf_cell_key(std::uint64_t cell) {
    return ValueKey::Str("\x01ivf:" + std::to_string(cell));
}

void SideIndex::enable_hnsw(std::uint64_t base_seed) { hnsw_.emplace(base_seed); }

// operator[] creates the posting set the first time a key is used.
void SideIndex::file(const ValueKey& key, std::uint32_t id) { postings_[key].insert(id); }

// Unfiling an unknown key does nothing, and a set left empty is erased, so no key stays behind
// once its last node is gone.
void SideIndex::unfile(const ValueKey& key, std::uint32_t id) {
    auto it = postings_.find(key);
    if (it == postings_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) postings_.erase(it);
}

// Saturates instead of wrapping, because a wrap would land on 0, the value a fresh fit sets.
void SideIndex::bump_drift() {
    if (drift_ != std::numeric_limits<std::uint64_t>::max()) ++drift_;
}

// The cell posting key is built from the assignment, so the id is unfiled from its cell before the
// assignment is forgotten; an id without a cell is left alone.
void SideIndex::drop_assignment(std::uint32_t id) {
    auto it = cell_assignment_.find(id);
    if (it == cell_assignment_.end()) return;
    unfile(ivf_cell_key(it->second), id);
    cell_assignment_.erase(it);
}

// A zero vector gets no cell and so never shows up in cell postings, although it stays in
// cell_vectors_ and in fit counts.
void SideIndex::assign_cell(std::uint32_t id, std::span<const double> vector) {
    const std::optional<std::vector<double>> normalised = unit(vector);
    if (!normalised) return;
    const std::uint64_t cell = nearest_centroid(*normalised, centroids_);
    cell_assignment_[id] = cell;
    file(ivf_cell_key(cell), id);
}

void SideIndex::insert(const CandidateSpec& spec, std::uint32_t id, const EvalNode& node) {
    std::visit(
        Overloaded{
            [&](const spec::Union& s) {
                // Every element is filed whether the spec unites or intersects them, since filing
                // does not depend on how a probe combines the results.
                for (const CandidateSpec& element : s.elements) insert(element, id, node);
            },
            [&](const spec::Intersect& s) {
                for (const CandidateSpec& element : s.elements) insert(element, id, node);
            },
            [&](const spec::ByVectorCells& s) {
                std::optional<std::vector<double>> vector = vector_of(node, s.field);
                if (!vector) return;
                // Before the first fit the vector is only stored; after it, the old cell is
                // dropped first so a changed vector never leaves the id in two cells, and drift
                // counts the change.
                if (!centroids_.empty()) {
                    drop_assignment(id);
                    assign_cell(id, *vector);
                    bump_drift();
                }
                // insert_or_assign replaces any earlier vector for the same id.
                cell_vectors_.insert_or_assign(id, std::move(*vector));
            },
            [&](const spec::ByVectorApprox& s) {
                const std::optional<std::vector<double>> vector = vector_of(node, s.field);
                if (!vector) return;
                // The id joins the members even without a graph or while deferred, so
                // approx_candidates can still return it as part of the exhaustive set.
                approx_members_.insert(id);
                if (hnsw_ && !hnsw_deferred_) hnsw_->insert(id, *vector);
            },
            [&](const auto&) {
                // Leaf keys come from this side's view of the node; a ByVector leaf also keeps the
                // vector under its own field, which leaf_candidates later uses to filter by
                // length.
                for (const ValueKey& key : index_keys(spec, side_, node)) file(key, id);
                const auto* by_vector = std::get_if<spec::ByVector>(&spec.node);
                if (by_vector == nullptr) return;
                std::optional<std::vector<double>> vector = vector_of(node, by_vector->field);
                if (!vector) return;
                vectors_by_field_[by_vector->field].put(id, *vector);
            },
        },
        spec.node);
}

void SideIndex::remove(const CandidateSpec& spec, std::uint32_t id, const EvalNode& previous) {
    std::visit(
        Overloaded{
            [&](const spec::Union& s) {
                for (const CandidateSpec& element : s.elements) remove(element, id, previous);
            },
            [&](const spec::Intersect& s) {
                for (const CandidateSpec& element : s.elements) remove(element, id, previous);
            },
            [&](const spec::ByVectorCells&) {
                // Drift counts only when the id really had a stored vector; drop_assignment does
                // nothing for an id without a cell.
                if (cell_vectors_.erase(id) > 0) bump_drift();
                drop_assignment(id);
            },
            [&](const spec::ByVectorApprox& s) {
                // Without a usable previous vector, insert recorded nothing for this id, so there
                // is nothing to undo and drift stays unchanged.
                if (!vector_of(previous, s.field)) return;
                approx_members_.erase(id);
                if (hnsw_) hnsw_->remove(id);
                bump_drift();
            },
            [&](const auto&) {
                // The keys are rebuilt from the previous values so they match the ones insert
                // filed; an empty column is erased so vector_column returns null once no node has
                // a vector under the field.
                for (const ValueKey& key : index_keys(spec, side_, previous)) unfile(key, id);
                const auto* by_vector = std::get_if<spec::ByVector>(&spec.node);
                if (by_vector == nullptr) return;
                auto field_it = vectors_by_field_.find(by_vector->field);
                if (field_it == vectors_by_field_.end()) return;
                field_it->second.erase(id);
                if (field_it->second.empty()) vectors_by_field_.erase(field_it);
            },
        },
        spec.node);
}

void SideIndex::add_postings(const ValueKeySet& keys, NodeIdSet& out) const {
    for (const ValueKey& key : keys) {
        auto it = postings_.find(key);
        if (it != postings_.end()) out.insert(it->second.begin(), it->second.end());
    }
}

// Relies on every key with the row prefix sitting together from lower_bound on, and stops at the
// first key that is not a string or lacks the prefix.
void SideIndex::add_row_postings(std::int64_t row, NodeIdSet& out) const {
    const std::string prefix = geo_row_prefix(row);
    for (auto it = postings_.lower_bound(ValueKey::Str(prefix)); it != postings_.end(); ++it) {
        const std::string* key = std::get_if<std::string>(&it->first.data);
        if (key == nullptr || !key->starts_with(prefix)) break;
        out.insert(it->second.begin(), it->second.end());
    }
}

NodeIdSet SideIndex::leaf_candidates(const CandidateSpec& spec, const EvalNode& probe) const {
    NodeIdSet out;
    // The probe belongs to the other side, so its keys are computed for that side; they hold exact
    // keys plus whole geo rows that are read by prefix.
    const ProbeKeys probe_set = probe_keys(spec, other_side(side_), probe);
    add_postings(probe_set.keys, out);
    for (std::int64_t row : probe_set.whole_rows) add_row_postings(row, out);

    const auto* by_vector = std::get_if<spec::ByVector>(&spec.node);
    // No vector filtering is needed for other leaves, or when no candidate was found.
    if (by_vector == nullptr || out.empty()) return out;
    // Vector entries are kept per field, so a node without one for this field has no
    // vector there and cannot match.
    const std::optional<std::vector<double>> vector = vector_of(probe, by_vector->field);
    const VectorColumn* column = vector_column(by_vector->field);
    if (!vector || column == nullptr) return {};
    // Keeps only candidates whose stored vector has the probe's length; a probe of length 3 drops
    // a candidate stored with length 4.
    for (auto it = out.begin(); it != out.end();) {
        const std::optional<NormedVector> entry = column->find(*it);
        const bool keep = entry && entry->values.size() == vector->size();
        it = keep ? std::next(it) : out.erase(it);
    }
    return out;
}

NodeIdSet SideIndex::intersect_candidates(const spec::Intersect& spec,
                                          const EvalNode& probe) const {
    // The Strong pass runs first; if any Strong element exists its intersection is returned and
    // the Weak elements are never evaluated, which leaves a superset. Only an Intersect with no
    // Strong element reaches the Weak pass, and an empty one returns nothing.
    for (const Selectivity wanted : {Selectivity::Strong, Selectivity::Weak}) {
        std::optional<NodeIdSet> running;
        for (const CandidateSpec& element : spec.elements) {
            if (selectivity(element) != wanted) continue;
            NodeIdSet found = candidates(element, probe);
            if (!running) {
                running = std::move(found);
            } else {
                intersect_into(*running, found);
            }
            // Once the running set is empty no later element can add to it.
            if (running->empty()) return {};
        }
        if (running) return std::move(*running);
    }
    return {};
}

NodeIdSet SideIndex::cell_candidates(const spec::ByVectorCells& spec,
                                     const EvalNode& probe) const {
    const std::optional<std::vector<double>> vector = vector_of(probe, spec.field);
    if (!vector) return {};
    NodeIdSet out;
    // With no fit yet, or at least as many cells as stored vectors, probing cells saves nothing,
    // so every stored id is returned, zero vectors included.
    if (centroids_.empty() || centroids_.size() >= cell_vectors_.size()) {
        for (const auto& [id, stored] : cell_vectors_) out.insert(id);
        return out;
    }
    const std::optional<std::vector<double>> normalised = unit(*vector);
    if (!normalised) return {};
    std::vector<std::pair<double, std::uint64_t>> ranked;
    ranked.reserve(centroids_.size());
    for (std::uint64_t cell = 0; cell < centroids_.size(); ++cell) {
        ranked.emplace_back(squared_distance(*normalised, centroids_[cell]), cell);
    }
    // stable_sort keeps the lower cell number first when two centroids are equally far away.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Probes the nearest sixteenth of the cells, rounded up: 40 cells give (40 + 15) / 16 = 3.
    const std::size_t probed = (centroids_.size() + 15) / 16;
    for (std::size_t idx = 0; idx < probed; ++idx) {
        auto it = postings_.find(ivf_cell_key(ranked[idx].second));
        if (it != postings_.end()) out.insert(it->second.begin(), it->second.end());
    }
    return out;
}

NodeIdSet SideIndex::approx_candidates(const spec::ByVectorApprox& spec,
                                       const EvalNode& probe) const {
    const std::optional<std::vector<double>> vector = vector_of(probe, spec.field);
    if (!vector) return {};
    // Without a graph, or with an empty one, every approximate member is returned as an exhaustive
    // candidate set.
    if (!hnsw_ || hnsw_->size() == 0) return approx_members_;
    NodeIdSet out;
    // Only the spec's k nearest ids from the graph are kept, so matches outside them can be
    // missed.
    for (const HnswHit& hit : hnsw_->search(*vector, spec.k)) out.insert(hit.first);
    return out;
}

NodeIdSet SideIndex::candidates(const CandidateSpec& spec, const EvalNode& probe) const {
    return std::visit(Overloaded{
                          [&](const spec::Union& s) {
                              NodeIdSet out;
                              for (const CandidateSpec& element : s.elements) {
                                  NodeIdSet found = candidates(element, probe);
                                  out.insert(found.begin(), found.end());
                              }
                              return out;
                          },
                          [&](const spec::Intersect& s) { return intersect_candidates(s, probe); },
                          [&](const spec::ByVectorCells& s) { return cell_candidates(s, probe); },
                          [&](const spec::ByVectorApprox& s) {
                              return approx_candidates(s, probe);
                          },
                          [&](const auto&) { return leaf_candidates(spec, probe); },
                      },
                      spec.node);
}

// The transparent std::less<> comparator lets a string_view search without building a std::string.
const VectorColumn* SideIndex::vector_column(std::string_view field) const {
    auto it = vectors_by_field_.find(field);
    return it == vectors_by_field_.end() ? nullptr : &it->second;
}

std::optional<NormedVector> SideIndex::vector_entry(std::string_view field,
                                                    std::uint32_t id) const {
    const VectorColumn* column = vector_column(field);
    if (column == nullptr) return std::nullopt;
    return column->find(id);
}

std::optional<CheckpointRecord> SideIndex::fresh_ckpts_for(std::string_view field,
                                                           std::uint32_t id,
                                                           std::span<const double> vector) const {
    const std::optional<NormedVector> entry = vector_entry(field, id);
    // A cheap staleness test: length, exact norm and first element must match the stored entry; an
    // empty probe vector never matches.
    if (!entry || vector.empty() || entry->values.size() != vector.size() ||
        entry->norm != euclidean_norm(vector) || entry->values.front() != vector.front()) {
        return std::nullopt;
    }
    return *entry->checkpoints;
}

void SideIndex::fit_ivf_clusters(std::string_view rule_name) {
    // Old cell postings sit in postings_ among other keys, so they are unfiled one by one before
    // the assignments are cleared and drift is reset.
    for (const auto& [id, cell] : cell_assignment_) unfile(ivf_cell_key(cell), id);
    cell_assignment_.clear();
    drift_ = 0;
    if (cell_vectors_.empty()) {
        centroids_.clear();
        return;
    }
    std::vector<std::vector<double>> unit_vectors;
    unit_vectors.reserve(cell_vectors_.size());
    for (const auto& [id, vector] : cell_vectors_) {
        // Zero vectors are left out of training; the cell count is still taken from every stored
        // vector.
        if (auto normalised = unit(vector)) unit_vectors.push_back(std::move(*normalised));
    }
    centroids_ =
        kmeans_fit(unit_vectors, ivf_cell_count(cell_vectors_.size()), fnv1a64(rule_name));
    // When no centroids come back, nodes stay unassigned and cell_candidates returns every stored
    // id.
    if (centroids_.empty()) return;
    for (const auto& [id, vector] : cell_vectors_) assign_cell(id, vector);
}

void SideIndex::load_ivf_state(SideIvfState state) {
    // The current cell postings are unfiled before the persisted assignments replace them and are
    // filed; cell_vectors_ is not touched.
    for (const auto& [id, cell] : cell_assignment_) unfile(ivf_cell_key(cell), id);
    centroids_ = std::move(state.centroids);
    cell_assignment_ = std::move(state.assignments);
    drift_ = state.drift;
    for (const auto& [id, cell] : cell_assignment_) file(ivf_cell_key(cell), id);
}

void SideIndex::restore(Postings postings, NodeIdSet approx_members) {
    assert(postings_.empty() && approx_members_.empty());
    postings_ = std::move(postings);
    approx_members_ = std::move(approx_members);
}

SideIvfState SideIndex::ivf_state() const { return {centroids_, cell_assignment_, drift_}; }

void SideIndex::load_hnsw_blob(ByteSpan blob) {
    if (blob.empty()) return;
    Decoded<HnswIndex> decoded = decode_hnsw(blob);
    if (decoded) load_hnsw(std::move(*decoded));
}

// The graph's ids replace the approximate members; the end() hint is cheapest when ids arrive in
// ascending order.
void SideIndex::load_hnsw(HnswIndex graph) {
    approx_members_.clear();
    for (const std::uint32_t id : graph.ids()) approx_members_.insert(approx_members_.end(), id);
    hnsw_ = std::move(graph);
}

}  // namespace tervane
