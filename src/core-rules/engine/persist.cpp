// The persistence side of RuleEngine: the state a snapshot stores, the restored engine, the
// retained snapshot bytes and the lazy load that turns them into live indexes and provenance.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core-index/hnsw_codec.h"
#include "core-rules/engine/rule_engine.h"

namespace tervane {
namespace {

// Empty bytes mean nothing is retained; mapping them to nullopt lets has_value() test for
// presence.
std::optional<Bytes> present_unless_empty(Bytes bytes) {
    if (bytes.empty()) return std::nullopt;
    return std::optional<Bytes>(std::move(bytes));
}

// A side without an HNSW graph is exported as empty bytes.
Bytes encode_side_graph(const SideIndex& side) {
    return side.hnsw() ? encode_hnsw(*side.hnsw()) : Bytes();
}

}  // namespace

RuleEngine RuleEngine::from_persist(std::vector<RuleDef> rules,
                                    const mapped_snapshot::ProvenanceMap& provenance, TripMap trips,
                                    FireMap fires, EngineOptions options) {
    RuleEngine engine(options);
    // insert_or_assign makes a later rule with a repeated name replace the earlier one.
    for (RuleDef& rule : rules) {
        std::string name = rule.name;
        engine.rules_.insert_or_assign(std::move(name), std::move(rule));
    }
    for (const auto& [name, rule] : engine.rules_) {
        // Each rule gets a freshly made index; try_emplace keeps stored trip and fire values and
        // adds defaults only for rules the maps lack.
        engine.indexes_.try_emplace(name, make_rule_index(rule));
        trips.try_emplace(name, false);
        fires.try_emplace(name, 0);
    }
    engine.trips_ = std::move(trips);
    engine.fires_ = std::move(fires);
    // Provenance from the map is live at once, and the touching index is derived from it before
    // the engine is returned.
    engine.prov_.provenance = provenance_from_triples(provenance);
    engine.prov_.rebuild_by_node();
    return engine;
}

PersistedRuleState RuleEngine::to_persist() const {
    PersistedRuleState state;
    state.rules.reserve(rules_.size());
    for (const auto& [name, rule] : rules_) state.rules.push_back(rule);
    state.provenance = provenance_to_triples(provenance());
    state.trips = trips_;
    state.fires = fires_;
    return state;
}

void RuleEngine::retain_from(RetainedSource::Producer producer) {
    retained_source_.set(std::move(producer));
}

// Whatever the producer has pending is spread over the four retained slots; each accessor calls
// this first so it sees what the producer delivered.
void RuleEngine::pull_retained() const {
    retained_source_.pull([this](RetainedState&& state) {
        retained_provenance_bytes_.replace(present_unless_empty(std::move(state.provenance)));
        retained_hnsw_blobs_.replace(std::move(state.hnsw));
        retained_ivf_bytes_.replace(present_unless_empty(std::move(state.ivf)));
        retained_side_indexes_.replace(std::move(state.side_indexes));
    });
}

void RuleEngine::store_snapshot_state(HnswStateMap hnsw, Bytes ivf_bytes) {
    // Pulling first keeps a pending producer from later overwriting these newer hnsw and ivf
    // values.
    pull_retained();
    retained_hnsw_blobs_.replace(std::move(hnsw));
    retained_ivf_bytes_.replace(present_unless_empty(std::move(ivf_bytes)));
}

void RuleEngine::store_provenance_bytes(Bytes bytes) {
    pull_retained();
    // A cache decoded from earlier bytes would no longer match.
    lazy_provenance_.reset();
    retained_provenance_bytes_.replace(present_unless_empty(std::move(bytes)));
}

bool RuleEngine::provenance_is_retained() const {
    pull_retained();
    return retained_provenance_bytes_.read(
        [](const std::optional<Bytes>& bytes) { return bytes.has_value(); });
}

const ProvenanceState& RuleEngine::readable_provenance() const {
    // With no retained bytes the live state is the answer; otherwise readers get the decoded
    // snapshot while the bytes stay retained.
    if (!provenance_is_retained()) return prov_;
    return lazy_provenance_.get([this] {
        return retained_provenance_bytes_.read([](const std::optional<Bytes>& bytes) {
            return bytes ? decode_provenance_state(*bytes) : ProvenanceState();
        });
    });
}

void RuleEngine::ensure_provenance_loaded_mut() {
    pull_retained();
    // take() empties the slot, so a given set of retained bytes is merged at most once.
    const std::optional<Bytes> bytes = retained_provenance_bytes_.take();
    if (!bytes) return;
    // Readers may have decoded the bytes already.
    std::optional<ProvenanceState> decoded = lazy_provenance_.take();
    // The bytes are decoded here only when no reader filled the cache first.
    if (!decoded) decoded = decode_provenance_state(*bytes);
    // With nothing derived since the restore, the decoded state replaces the live one whole,
    // touching index and rule ids included.
    if (prov_.provenance.empty()) {
        prov_ = std::move(*decoded);
        return;
    }
    // Edges derived since the restore stay; the restored ones join them.
    for (auto& [rule, edges] : decoded->provenance) {
        EdgeSet& live = prov_.provenance[rule];
        for (const EdgeKey& edge : edges) live.insert(edge);
    }
    // The touching index is rebuilt because the merge changed the sets it is derived from.
    prov_.rebuild_by_node();
}

void RuleEngine::lazy_load(const RuleGraph& graph) {
    ensure_provenance_loaded_mut();
    // Indexes load only when there are rules; with none, the retained blobs stay for later.
    if (!indexes_loaded_ && !rules_.empty()) load_retained(graph);
}

// Unlike lazy_load, this loads the indexes even when there are no rules.
void RuleEngine::consume_retained_state_eager(const RuleGraph& graph) {
    ensure_provenance_loaded_mut();
    if (!indexes_loaded_) load_retained(graph);
}

void RuleEngine::load_retained(const RuleGraph& graph) {
    pull_retained();
    HnswStateMap hnsw = retained_hnsw_blobs_.take();
    const std::optional<Bytes> ivf_bytes = retained_ivf_bytes_.take();
    // A rule whose two blobs both decode takes its graphs whole and need not build them
    // first; each blob is decoded once. The others install what decodes over what is built.
    const auto decoded = [](const Bytes& blob) -> std::optional<HnswIndex> {
        // An empty blob and a failed decode both give nullopt.
        if (blob.empty()) return std::nullopt;
        Decoded<HnswIndex> graph = decode_hnsw(blob);
        if (!graph) return std::nullopt;
        return std::move(*graph);
    };
    std::map<std::string, std::pair<HnswIndex, HnswIndex>, std::less<>> whole;
    std::set<std::string, std::less<>> whole_graphs;
    for (auto blobs = hnsw.begin(); blobs != hnsw.end();) {
        const auto& [first, second] = blobs->second;
        // The destination blob is decoded only after the source blob decodes, and neither when the
        // destination blob is empty, so a rule counts as whole only when both decode.
        std::optional<HnswIndex> source = second.empty() ? std::nullopt : decoded(first);
        std::optional<HnswIndex> destination = source ? decoded(second) : std::nullopt;
        if (!destination) {
            ++blobs;
            continue;
        }
        whole_graphs.insert(blobs->first);
        whole.emplace(blobs->first, std::pair(std::move(*source), std::move(*destination)));
        // Whole rules leave hnsw here, so load_hnsw_state below does not install their blobs a
        // second time.
        blobs = hnsw.erase(blobs);
    }
    const std::shared_ptr<const SideIndexFile> stored = retained_side_indexes_.take();
    // Indexes are built before the whole graphs move in; whole_graphs tells the build to skip
    // graph construction for those rules.
    reindex_all_load_ivf(graph,
                         ivf_bytes ? mapped_snapshot::decode_ivf_bytes(*ivf_bytes) : IvfStateMap(),
                         whole_graphs, stored.get());
    for (auto& [name, graphs] : whole) {
        if (RuleIndex* index = approximate_index(name)) {
            index->source.load_hnsw(std::move(graphs.first));
            index->destination.load_hnsw(std::move(graphs.second));
        }
    }
    // The remaining blobs, those not taken whole, are installed over the graphs just built.
    load_hnsw_state(hnsw);
}

void RuleEngine::reindex_all_load_ivf(const RuleGraph& graph, IvfStateMap ivf,
                                      const std::set<std::string, std::less<>>& whole_graphs,
                                      const SideIndexFile* stored) {
    for (const auto& [name, rule] : rules_) {
        // Any earlier index for the rule is dropped, so each starts fresh.
        indexes_.erase(name);
        RuleIndex& index = indexes_.try_emplace(name, make_rule_index(rule)).first->second;
        if (rule.is_via_hop()) continue;
        const bool whole_graph = rule.approximate && whole_graphs.contains(name);
        // Stored indexes hold no graph: an approximate rule uses them only when the
        // retained blobs replace both graphs.
        const bool restored = stored != nullptr && (!rule.approximate || whole_graph) &&
                              stored->restore(rule, index);
        // A rule without a usable stored index is built from every node; graphs are built only
        // when no whole pair replaces them.
        if (!restored) index_all_nodes(rule, index, graph, !whole_graph);
    }
    for (auto& [name, index] : indexes_) {
        // Restored edges may be what a since-deleted user edge once blocked, so the budgeted
        // shortcuts trust them only as changes reach them: a kept cache starts with every
        // source unknown, a ranked rule with every group unchecked. Nothing is checked here.
        if (!index.ranked && !index.kept) continue;
        // best_current is set only for rules where derives_type_alone holds.
        index.best_current = derives_type_alone(rules_.at(name));
        index.ranked_restored = index.ranked.has_value();
    }
    for (const auto& [name, rule] : rules_) {
        if (!rule.approximate) continue;
        RuleIndex& index = indexes_.find(name)->second;
        auto stored = ivf.find(name);
        if (stored == ivf.end()) {
            // An approximate rule without stored IVF state refits its clusters instead.
            fit_clusters(rule, index);
            continue;
        }
        index.source.load_ivf_state(std::move(stored->second.source));
        index.destination.load_ivf_state(std::move(stored->second.destination));
    }
    indexes_loaded_ = true;
}

RuleIndex* RuleEngine::approximate_index(std::string_view name) {
    auto rule_it = rules_.find(name);
    auto index_it = indexes_.find(name);
    // Only approximate rules search a graph; a blob for any other name is stale.
    if (rule_it == rules_.end() || !rule_it->second.approximate || index_it == indexes_.end()) {
        // A null result makes callers skip the blob.
        return nullptr;
    }
    return &index_it->second;
}

void RuleEngine::load_hnsw_state(const HnswStateMap& hnsw) {
    for (const auto& [name, blobs] : hnsw) {
        if (RuleIndex* index = approximate_index(name)) {
            index->source.load_hnsw_blob(blobs.first);
            index->destination.load_hnsw_blob(blobs.second);
        }
    }
}

HnswStateMap RuleEngine::export_hnsw_state() const {
    HnswStateMap out;
    for (const auto& [name, rule] : rules_) {
        // Only approximate rules have graphs to export; each side is encoded, empty when it has
        // none.
        if (!rule.approximate) continue;
        auto index_it = indexes_.find(name);
        if (index_it == indexes_.end()) continue;
        out.emplace(name, std::pair(encode_side_graph(index_it->second.source),
                                    encode_side_graph(index_it->second.destination)));
    }
    return out;
}

HnswStateMap RuleEngine::export_hnsw_state_passthrough() const {
    pull_retained();
    // Before the indexes load, the retained blobs are the current graphs and are passed through
    // unchanged; an empty retained map falls back to exporting the live state.
    if (!indexes_loaded_) {
        HnswStateMap retained = retained_hnsw_blobs_.copy();
        if (!retained.empty()) return retained;
    }
    return export_hnsw_state();
}

IvfStateMap RuleEngine::export_ivf_state() const {
    IvfStateMap out;
    for (const auto& [name, rule] : rules_) {
        if (!rule.approximate) continue;
        auto index_it = indexes_.find(name);
        if (index_it == indexes_.end()) continue;
        // Each approximate rule's source and destination IVF state are exported as a pair.
        out.emplace(name, PerRuleIvfState{index_it->second.source.ivf_state(),
                                          index_it->second.destination.ivf_state()});
    }
    return out;
}

std::optional<Bytes> RuleEngine::retained_ivf_bytes_clone() const {
    pull_retained();
    return retained_ivf_bytes_.copy();
}

Bytes RuleEngine::side_index_file(ByteSpan snapshot_head) const {
    // Loaded indexes are encoded live; otherwise the retained file is re-tied to the new head, and
    // with neither an empty file is encoded.
    if (indexes_loaded_) return SideIndexFile::encode(rules_, indexes_, snapshot_head);
    pull_retained();
    if (const auto stored = retained_side_indexes_.copy()) return stored->retied(snapshot_head);
    return SideIndexFile::encode({}, {}, snapshot_head);
}

}  // namespace tervane
