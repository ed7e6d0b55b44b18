#include "core-rules/engine/desired.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <functional>
#include <limits>
#include <queue>
#include <vector>

#include "core-index/cosine_tiles.h"
#include "core-index/geo.h"
#include "core-index/vector_math.h"
#include "core-index/vector_sketch.h"
#include "core-rules/engine/graph_node.h"
#include "core-rules/predicate_eval.h"

namespace tervane {
namespace {

std::optional<SymbolId> side_label(const RuleSymbols& symbols, Side side) {
    return side == Side::Source ? symbols.src_label : symbols.dst_label;
}

NodeIdSet keymatch_target(const RuleDef& rule, NodeId source, const RuleGraph& graph) {
    NodeIdSet out;
    const PropValue value = graph.props.get(source, keymatch_field(rule.predicate));
    if (!value || !value->is_str()) return out;
    if (const auto id = graph.ids.get(value->as_str())) out.insert(*id);
    return out;
}

// The probing node's own vector, read from its property: usable when its side's entry was
// computed from exactly this vector.
std::optional<NormedVector> own_fresh_vector(const SideIndex& side, const std::string& field,
                                            NodeId id, const RuleGraph& graph) {
    const PropValue value = graph.props.get(id, field);
    if (!value) return std::nullopt;
    const std::optional<std::vector<double>> values = as_numeric_list(*value);
    if (!values || !side.fresh_ckpts_for(field, id, *values)) return std::nullopt;
    // The stored copy equals the property's value element for element, so it is scored
    // in its place.
    return side.vector_entry(field, id);
}

// Scores `own` against every vector of its length in `column`, eight at a time, and hands
// each accepted (other node, score) to `accept`; `skip` leaves a node out.
template <typename Skip, typename Accept>
void scan_column(const VectorColumn& column, const NormedVector& own, double min, Skip&& skip,
                 Accept&& accept) {
    const VectorColumn::Group* group = column.group(own.values.size());
    if (group == nullptr) return;
    std::array<NodeId, kCosineBatch> batch_ids{};
    std::array<NormedVector, kCosineBatch> batch{};
    std::array<std::optional<double>, kCosineBatch> scores{};
    std::size_t batch_size = 0;
    const auto flush = [&] {
        cosine_scores_early_exit(own, std::span(batch.data(), batch_size), min, scores);
        for (std::size_t lane = 0; lane < batch_size; ++lane) {
            if (scores[lane]) accept(batch_ids[lane], *scores[lane]);
        }
        batch_size = 0;
    };
    const std::span<const std::uint32_t> ids = group->ids();
    for (std::size_t slot = 0; slot < ids.size(); ++slot) {
        const NodeId m = ids[slot];
        if (m == VectorColumn::kFreeSlot || skip(m)) continue;
        batch_ids[batch_size] = m;
        batch[batch_size] = group->at(slot);
        if (++batch_size == kCosineBatch) flush();
    }
    if (batch_size > 0) flush();
}

// A non-approximate rule whose whole predicate is one VectorSimilar.
const pred::VectorSimilar* vector_fast_path(const RuleDef& rule) {
    if (rule.approximate) return nullptr;
    return std::get_if<pred::VectorSimilar>(&rule.predicate.node);
}

// A non-approximate rule whose whole predicate is one GeoRadius with a usable radius.
const pred::GeoRadius* geo_fast_path(const RuleDef& rule) {
    if (rule.approximate) return nullptr;
    const auto* geo = std::get_if<pred::GeoRadius>(&rule.predicate.node);
    if (geo == nullptr || !std::isfinite(geo->km) || !(geo->km > 0.0)) return nullptr;
    return geo;
}

// The GeoRadius score of the pair, as the predicate's evaluation gives it, with the probing
// node's point and latitude cosine read once for all its candidates.
class GeoScorer {
public:
    GeoScorer(const pred::GeoRadius& predicate, const RuleGraph& graph, LatLon own, Side own_side)
        : predicate_(predicate), graph_(graph), own_(own),
          own_cos_(latitude_cosine(own.lat)), own_side_(own_side) {}

    std::optional<double> score(NodeId other) const {
        const PropValue value = graph_.props.get(other, predicate_.field);
        if (!value) return std::nullopt;
        const std::optional<LatLon> point = as_latlon(*value);
        if (!point) return std::nullopt;
        const double cos_lat = latitude_cosine(point->lat);
        const double dist =
            own_side_ == Side::Source
                ? haversine_km_with_cosines(own_.lat, own_.lon, own_cos_, point->lat, point->lon,
                                            cos_lat)
                : haversine_km_with_cosines(point->lat, point->lon, cos_lat, own_.lat, own_.lon,
                                            own_cos_);
        if (dist > predicate_.km || !std::isfinite(dist)) return std::nullopt;
        return 1.0 - dist / predicate_.km;
    }

private:
    const pred::GeoRadius& predicate_;
    const RuleGraph& graph_;
    const LatLon own_;
    const double own_cos_;
    const Side own_side_;
};

// scan_column for a probe `n` that wants, as a source, its `source_k` best pairs and, as a
// destination when `floors` is given, the pairs not shut out by their source's floor. The
// sketches bound every pair's score first; a pair is scored exactly only when its bound
// reaches the k-th best lower bound or its source's floor. When fewer than source_k exact
// scores reach that k-th bound (a skipped or rejected pair held it up), the rest are scored
// too, so the pairs left unscored never matter to either role.
template <typename Skip, typename Accept>
void scan_column_pruned(const VectorColumn& column, const NormedVector& own, double min, NodeId n,
                        std::optional<NodeId> excluded, std::uint64_t source_k,
                        const KeptBest* floors, Skip&& skip, Accept&& accept) {
    const VectorColumn::Group* group = column.group(own.values.size());
    if (group == nullptr) return;
    const std::optional<std::vector<float>> q = probe_direction(own.values, own.norm);
    if (!q) {
        scan_column(
            column, own, min, [&](NodeId m) { return m == n || m == excluded || skip(m); },
            accept);
        return;
    }
    constexpr double kDone = -std::numeric_limits<double>::infinity();
    const std::span<const std::uint32_t> ids = group->ids();
    // Per slot the bound above its score; kDone for slots scored or out of the scan.
    std::vector<double> upper(ids.size(), kDone);
    // The source_k highest lower bounds, lowest on top.
    std::priority_queue<double, std::vector<double>, std::greater<>> lows;
    for (std::size_t slot = 0; slot < ids.size(); ++slot) {
        const NodeId m = ids[slot];
        if (m == VectorColumn::kFreeSlot || m == n || m == excluded) continue;
        const SketchBound bound = group->sketch(slot);
        double low = kDone;
        if (bound.radius < std::numeric_limits<float>::infinity()) {
            const double approx = sketch_cosine(*q, group->codes(slot), bound.scale);
            upper[slot] = approx + bound.radius;
            low = std::min(approx - bound.radius, 1.0);
        } else {
            upper[slot] = std::numeric_limits<double>::infinity();
        }
        if (source_k == 0) continue;
        if (lows.size() < source_k) {
            lows.push(low);
        } else if (low > lows.top()) {
            lows.pop();
            lows.push(low);
        }
    }
    const double threshold = source_k == 0 ? std::numeric_limits<double>::infinity()
                             : lows.size() < source_k ? kDone
                                                      : lows.top();

    std::array<NodeId, kCosineBatch> batch_ids{};
    std::array<NormedVector, kCosineBatch> batch{};
    std::array<std::optional<double>, kCosineBatch> scores{};
    std::size_t batch_size = 0;
    std::uint64_t reaching = 0;
    const auto flush = [&] {
        cosine_scores_early_exit(own, std::span(batch.data(), batch_size), min, scores);
        for (std::size_t lane = 0; lane < batch_size; ++lane) {
            if (!scores[lane]) continue;
            if (*scores[lane] >= threshold) ++reaching;
            accept(batch_ids[lane], *scores[lane]);
        }
        batch_size = 0;
    };
    const auto score_slots = [&](auto&& wanted) {
        for (std::size_t slot = 0; slot < ids.size(); ++slot) {
            if (upper[slot] == kDone || !wanted(slot)) continue;
            upper[slot] = kDone;
            const NodeId m = ids[slot];
            if (skip(m)) continue;
            batch_ids[batch_size] = m;
            batch[batch_size] = group->at(slot);
            if (++batch_size == kCosineBatch) flush();
        }
        if (batch_size > 0) flush();
    };
    score_slots([&](std::size_t slot) {
        return upper[slot] >= threshold ||
               (floors != nullptr && !(upper[slot] < floors->floor_of(ids[slot])));
    });
    if (source_k > 0 && threshold != kDone && reaching < source_k) {
        score_slots([](std::size_t) { return true; });
    }
}

}  // namespace

void collect_desired_into(const RuleDef& rule, const RuleIndex& index, NodeId n, Side n_side,
                          const RuleGraph& graph, std::optional<NodeId> excluded, PairSink sink) {
    const RuleSymbols symbols = resolve_symbols(rule, graph.interner);
    const std::optional<SymbolId> own_label = side_label(symbols, n_side);
    const Side other = other_side(n_side);
    const std::optional<SymbolId> other_label = side_label(symbols, other);
    if (!own_label || !other_label || graph.label_of(n) != own_label) return;
    if (excluded == n) return;

    const pred::VectorSimilar* fast = vector_fast_path(rule);
    std::optional<NormedVector> own_vector;
    if (fast != nullptr) own_vector = own_fresh_vector(index.side(n_side), fast->field, n, graph);
    if (own_vector) {
        // The candidates are exactly the other side's stored vectors of the same length. The
        // side re-files a node on every change of the field, so a stored vector is the
        // property's current value.
        const VectorColumn* column = index.side(other).vector_column(fast->field);
        if (column == nullptr) return;
        scan_column(
            *column, *own_vector, fast->min,
            [&](NodeId m) { return m == n || m == excluded || graph.label_of(m) != other_label; },
            [&](NodeId m, double score) {
                sink(n_side == Side::Source ? NodePair{n, m} : NodePair{m, n}, score);
            });
        return;
    }

    const GraphNode node(graph, n);
    const NodeIdSet candidates =
        n_side == Side::Source && is_keymatch_rooted(rule.predicate)
            ? keymatch_target(rule, n, graph)
            : index.side(other).candidates(index.spec, node);
    if (candidates.empty()) return;

    std::optional<GeoScorer> geo;
    if (const pred::GeoRadius* predicate = geo_fast_path(rule)) {
        const PropValue value = node.get(predicate->field);
        const std::optional<LatLon> point = value ? as_latlon(*value) : std::nullopt;
        // Without a point of its own the node matches nothing.
        if (!point) return;
        geo.emplace(*predicate, graph, *point, n_side);
    }
    for (const NodeId m : candidates) {
        if (m == n || m == excluded || graph.label_of(m) != other_label) continue;
        const NodePair pair = n_side == Side::Source ? NodePair{n, m} : NodePair{m, n};
        if (geo) {
            if (const std::optional<double> score = geo->score(m)) sink(pair, *score);
            continue;
        }
        const GraphNode candidate(graph, m);
        const std::optional<double> score = n_side == Side::Source
                                                ? evaluate(rule.predicate, node, candidate)
                                                : evaluate(rule.predicate, candidate, node);
        if (score) sink(pair, *score);
    }
}

bool collect_desired_both_roles(const RuleDef& rule, const RuleIndex& index, NodeId n,
                                const RuleGraph& graph, std::uint64_t source_k,
                                const KeptBest& floors, PairSink as_source,
                                PairSink as_destination) {
    const pred::VectorSimilar* fast = vector_fast_path(rule);
    if (fast == nullptr || rule.src_label != rule.dst_label) return false;
    const RuleSymbols symbols = resolve_symbols(rule, graph.interner);
    if (!symbols.src_label || graph.label_of(n) != symbols.src_label) return false;
    const std::optional<NormedVector> own =
        own_fresh_vector(index.source, fast->field, n, graph);
    if (!own || !own_fresh_vector(index.destination, fast->field, n, graph)) return false;
    // Both sides file every node of the one label with the same vector, so the destination
    // side's column is also the source side's. Each pair is scored once for both roles:
    // products, sums and the norm product are the same in either order.
    const VectorColumn* column = index.destination.vector_column(fast->field);
    if (column == nullptr) return true;
    scan_column_pruned(
        *column, *own, fast->min, n, std::nullopt, source_k, &floors,
        [&](NodeId m) { return graph.label_of(m) != symbols.src_label; },
        [&](NodeId m, double score) {
            as_source(NodePair{n, m}, score);
            as_destination(NodePair{m, n}, score);
        });
    return true;
}

bool collect_vector_pairs_pruned(const RuleDef& rule, const RuleIndex& index, NodeId n,
                                 Side n_side, const RuleGraph& graph,
                                 std::optional<NodeId> excluded, std::uint64_t source_k,
                                 const KeptBest* floors, PairSink sink) {
    const pred::VectorSimilar* fast = vector_fast_path(rule);
    if (fast == nullptr || rule.is_via_hop()) return false;
    if (n_side == Side::Destination && floors == nullptr) return false;
    const RuleSymbols symbols = resolve_symbols(rule, graph.interner);
    const std::optional<SymbolId> own_label = side_label(symbols, n_side);
    const Side other = other_side(n_side);
    const std::optional<SymbolId> other_label = side_label(symbols, other);
    // As collect_desired_into: such a node has no pairs at all.
    if (!own_label || !other_label || graph.label_of(n) != own_label || excluded == n) {
        return true;
    }
    const std::optional<NormedVector> own =
        own_fresh_vector(index.side(n_side), fast->field, n, graph);
    if (!own) return false;
    const VectorColumn* column = index.side(other).vector_column(fast->field);
    if (column == nullptr) return true;
    const bool as_source = n_side == Side::Source;
    scan_column_pruned(
        *column, *own, fast->min, n, excluded, as_source ? source_k : 0,
        as_source ? nullptr : floors, [&](NodeId m) { return graph.label_of(m) != other_label; },
        [&](NodeId m, double score) { sink(as_source ? NodePair{n, m} : NodePair{m, n}, score); });
    return true;
}

namespace {

// A source of exact_vector_best_of_sources, with its vector and where its answer goes.
struct VectorProbe {
    std::size_t slot;
    NormedVector own;
};

// The sources with more best pairs than this, and their candidates, take the plain scan.
constexpr std::uint64_t kTiledMaxK = 4096;

// A source's state during the tiled scan: the k highest tile cosines so far and every
// stored slot whose tile cosine reached `cut`, the bar below which a pair can be neither
// accepted nor among the k best.
struct TiledProbe {
    VectorProbe probe;
    std::priority_queue<float, std::vector<float>, std::greater<>> top;
    std::vector<std::pair<float, std::uint32_t>> candidates;
    float cut = -std::numeric_limits<float>::infinity();
    // Too many candidates were kept (many near-equal scores): score every pair instead.
    bool overflow = false;
};

// The largest float not above x (NaN as -infinity: a bar that keeps everything).
float float_at_or_below(double x) {
    if (std::isnan(x)) return -std::numeric_limits<float>::infinity();
    float f = static_cast<float>(x);
    if (static_cast<double>(f) > x) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

// Each probe's k best pairs against the stored vectors of `group` (its length), into
// `best`. The tiles give every pair a cosine within `slack` of its exact score; with T the
// k-th highest of them, a pair whose tile cosine is below T - 2 slack scores below the k
// pairs at T or above, and one below min - slack is not accepted at all. The pairs above
// both bars are scored exactly and ranked as the plain scan ranks them, so the result is
// the plain scan's whenever k of the pairs scored exactly reach T - slack; otherwise (some
// of the pairs at T were not accepted), and for probes with too many near-equal pairs, the
// probe's stored pairs are all scored exactly.
template <typename Keep>
void tiled_best(const VectorColumn::Group& group, std::span<const VectorProbe> probes,
                std::span<const NodeId> sources, double min, std::uint64_t k, Keep&& keep,
                std::vector<SourceBest>& best) {
    const std::size_t length = group.length();
    const double slack = cosine_tile_slack(length);
    const double floor = min - slack;
    const std::size_t cap = static_cast<std::size_t>(16 * k) + 4096;
    std::vector<TiledProbe> tiled;
    tiled.reserve(probes.size());
    DirectionPanels own_panels(length, kTileSourceLanes, probes.size());
    for (const VectorProbe& probe : probes) {
        own_panels.push(probe.own.values, probe.own.norm);
        tiled.push_back(TiledProbe{probe, {}, {}, float_at_or_below(floor), false});
    }

    constexpr std::size_t kTile = 256;
    DirectionPanels stored(length, kTileStoredLanes, kTile);
    std::vector<std::uint32_t> stored_slots;
    stored_slots.reserve(kTile);
    // Stored vectors whose norms keep them out of the tiles: scored exactly for every probe.
    std::vector<std::uint32_t> untiled;
    std::vector<float> cosines(own_panels.panel_count() * kTileSourceLanes * kTile);
    const std::span<const std::uint32_t> ids = group.ids();

    const auto run_tile = [&] {
        tile_cosines(own_panels, stored, cosines, kTile);
        for (std::size_t row = 0; row < tiled.size(); ++row) {
            TiledProbe& t = tiled[row];
            const NodeId n = sources[t.probe.slot];
            const float* values = cosines.data() + row * kTile;
            for (std::size_t col = 0; col < stored_slots.size(); ++col) {
                if (!(values[col] >= t.cut)) continue;
                const std::uint32_t slot = stored_slots[col];
                if (ids[slot] == n) continue;
                const float approx = std::min(values[col], 1.0f);
                if (t.candidates.size() == cap) {
                    t.overflow = true;
                    t.cut = std::numeric_limits<float>::infinity();
                    break;
                }
                t.candidates.emplace_back(approx, slot);
                if (t.top.size() < k) {
                    t.top.push(approx);
                } else if (approx > t.top.top()) {
                    t.top.pop();
                    t.top.push(approx);
                }
                if (t.top.size() == k) {
                    t.cut = float_at_or_below(std::max(floor, t.top.top() - 2.0 * slack));
                }
            }
        }
        stored.clear();
        stored_slots.clear();
    };
    for (std::size_t slot = 0; slot < ids.size(); ++slot) {
        const NodeId m = ids[slot];
        if (m == VectorColumn::kFreeSlot || !keep(m)) continue;
        const NormedVector vector = group.at(slot);
        // A zero or non-finite norm is never accepted against anything.
        if (!(vector.norm > 0.0) || !std::isfinite(vector.norm)) continue;
        if (!tile_norm_in_range(vector.norm)) {
            untiled.push_back(static_cast<std::uint32_t>(slot));
            continue;
        }
        stored.push(vector.values, vector.norm);
        stored_slots.push_back(static_cast<std::uint32_t>(slot));
        if (stored.full()) run_tile();
    }
    if (stored.size() > 0) run_tile();

    for (TiledProbe& t : tiled) {
        const NodeId n = sources[t.probe.slot];
        const NormedVector& own = t.probe.own;
        SourceBest& into = best[t.probe.slot];
        const auto score = [&](std::uint32_t slot) {
            const NormedVector other = group.at(slot);
            return cosine_score_early_exit(own.values, other.values, own.norm, other.norm, min,
                                           *own.checkpoints, *other.checkpoints);
        };
        bool complete = !t.overflow;
        if (complete) {
            const bool ranked = t.top.size() == k && t.top.top() - 2.0 * slack > floor;
            const double bar = ranked ? t.top.top() - 2.0 * slack : floor;
            const double reach = ranked ? t.top.top() - slack : 0.0;
            std::uint64_t reaching = 0;
            for (const auto& [approx, slot] : t.candidates) {
                if (static_cast<double>(approx) < bar) continue;
                if (const std::optional<double> s = score(slot)) {
                    into.offer({n, ids[slot]}, *s);
                    reaching += ranked && *s >= reach ? 1 : 0;
                }
            }
            complete = !ranked || reaching >= k;
        }
        if (!complete) {
            (void)into.take();  // starts over
            for (std::size_t slot = 0; slot < ids.size(); ++slot) {
                const NodeId m = ids[slot];
                if (m == VectorColumn::kFreeSlot || m == n || !keep(m)) continue;
                if (const std::optional<double> s = score(static_cast<std::uint32_t>(slot))) {
                    into.offer({n, m}, *s);
                }
            }
            continue;
        }
        for (const std::uint32_t slot : untiled) {
            if (ids[slot] == n) continue;
            if (const std::optional<double> s = score(slot)) into.offer({n, ids[slot]}, *s);
        }
    }
}

}  // namespace

std::vector<std::optional<DesiredMap>> exact_vector_best_of_sources(
    const RuleDef& rule, const RuleIndex& index, std::span<const NodeId> sources,
    std::uint64_t k, const RuleGraph& graph, std::optional<NodeId> excluded) {
    std::vector<std::optional<DesiredMap>> out(sources.size());
    const pred::VectorSimilar* fast = vector_fast_path(rule);
    if (fast == nullptr || rule.is_via_hop()) return out;
    const RuleSymbols symbols = resolve_symbols(rule, graph.interner);
    const VectorColumn* column = index.side(Side::Destination).vector_column(fast->field);

    // The sources that take the fast path, with their vectors; the others keep `nullopt`.
    // Those with a norm the tiles can hold go through them; the rest take the plain scan.
    std::vector<VectorProbe> probes;
    std::vector<VectorProbe> plain;
    std::vector<SourceBest> best;
    best.reserve(sources.size());
    for (std::size_t slot = 0; slot < sources.size(); ++slot) {
        best.emplace_back(k, graph);
        const NodeId n = sources[slot];
        if (!symbols.src_label || !symbols.dst_label || graph.label_of(n) != symbols.src_label ||
            n == excluded) {
            out[slot] = DesiredMap{};
            continue;
        }
        std::optional<NormedVector> own =
            own_fresh_vector(index.side(Side::Source), fast->field, n, graph);
        if (!own) continue;
        if (column == nullptr || k == 0) {
            out[slot] = DesiredMap{};
            continue;
        }
        const bool tiled = k <= kTiledMaxK && tile_norm_in_range(own->norm) &&
                           std::isfinite(cosine_tile_slack(own->values.size()));
        (tiled ? probes : plain).push_back({slot, *own});
    }
    const auto keep = [&](NodeId m) {
        return m != excluded && graph.label_of(m) == symbols.dst_label;
    };

    std::vector<VectorProbe> of_length;
    for (const VectorColumn::Group& group : probes.empty() ? std::span<const VectorColumn::Group>{}
                                                           : column->groups()) {
        of_length.clear();
        for (const VectorProbe& probe : probes) {
            if (probe.own.values.size() == group.length()) of_length.push_back(probe);
        }
        if (!of_length.empty()) {
            tiled_best(group, of_length, sources, fast->min, k, keep, best);
        }
    }

    // Destinations a chunk at a time, each chunk scored against every plain source of its
    // length before the next: the chunk stays in cache instead of every source streaming all
    // vectors.
    constexpr std::size_t kChunk = 256;
    std::vector<std::pair<NodeId, NormedVector>> chunk;
    chunk.reserve(kChunk);
    std::array<NodeId, kCosineBatch> batch_ids{};
    std::array<NormedVector, kCosineBatch> batch{};
    std::array<std::optional<double>, kCosineBatch> scores{};
    const auto score_chunk = [&] {
        for (const VectorProbe& probe : plain) {
            const NodeId n = sources[probe.slot];
            std::size_t batch_size = 0;
            const auto flush = [&] {
                cosine_scores_early_exit(probe.own, std::span(batch.data(), batch_size),
                                         fast->min, scores);
                for (std::size_t lane = 0; lane < batch_size; ++lane) {
                    if (scores[lane]) best[probe.slot].offer({n, batch_ids[lane]}, *scores[lane]);
                }
                batch_size = 0;
            };
            for (const auto& [m, vector] : chunk) {
                if (m == n || vector.values.size() != probe.own.values.size()) continue;
                batch_ids[batch_size] = m;
                batch[batch_size] = vector;
                if (++batch_size == kCosineBatch) flush();
            }
            if (batch_size > 0) flush();
        }
        chunk.clear();
    };
    if (!plain.empty()) {
        for (const VectorColumn::Group& group : column->groups()) {
            const bool wanted = std::ranges::any_of(plain, [&](const VectorProbe& probe) {
                return probe.own.values.size() == group.length();
            });
            if (!wanted) continue;
            const std::span<const std::uint32_t> ids = group.ids();
            for (std::size_t slot = 0; slot < ids.size(); ++slot) {
                const NodeId m = ids[slot];
                if (m == VectorColumn::kFreeSlot || !keep(m)) continue;
                chunk.emplace_back(m, group.at(slot));
                if (chunk.size() == kChunk) score_chunk();
            }
            if (!chunk.empty()) score_chunk();
        }
    }
    for (const VectorProbe& probe : probes) out[probe.slot] = best[probe.slot].take();
    for (const VectorProbe& probe : plain) out[probe.slot] = best[probe.slot].take();
    return out;
}

void collect_desired(const RuleDef& rule, const RuleIndex& index, NodeId n, Side n_side,
                     const RuleGraph& graph, std::optional<NodeId> excluded, DesiredMap& out) {
    collect_desired_into(rule, index, n, n_side, graph, excluded,
                         [&](const NodePair& pair, double score) {
                             out.insert_or_assign(pair, score);
                         });
}

bool ranks_before(const NodePair& a, double score_a, const NodePair& b, double score_b,
                  const RuleGraph& graph) {
    const std::strong_ordering by_score = std::strong_order(score_a, score_b);
    if (by_score != 0) return by_score > 0;
    const std::string_view key_a = graph.key_of(a.second);
    const std::string_view key_b = graph.key_of(b.second);
    if (key_a != key_b) return key_a < key_b;
    return a < b;
}

bool SourceBest::better(const Entry& a, const Entry& b) const {
    return ranks_before(a.pair, a.score, b.pair, b.score, graph_);
}

void SourceBest::offer(const NodePair& pair, double score) {
    if (k_ == 0) return;
    const auto worse_on_top = [this](const Entry& a, const Entry& b) { return better(a, b); };
    const Entry entry{pair, score};
    if (heap_.size() < k_) {
        heap_.push_back(entry);
        std::push_heap(heap_.begin(), heap_.end(), worse_on_top);
        return;
    }
    if (!better(entry, heap_.front())) return;
    std::pop_heap(heap_.begin(), heap_.end(), worse_on_top);
    heap_.back() = entry;
    std::push_heap(heap_.begin(), heap_.end(), worse_on_top);
}

DesiredMap SourceBest::take() {
    DesiredMap out;
    for (const Entry& entry : heap_) out.emplace(entry.pair, entry.score);
    heap_.clear();
    return out;
}

DesiredMap compute_desired(const RuleDef& rule, const RuleIndex& index, NodeId n, Side n_side,
                           const RuleGraph& graph, std::optional<NodeId> excluded) {
    DesiredMap out;
    collect_desired(rule, index, n, n_side, graph, excluded, out);
    return out;
}

DesiredMap compute_desired_via(const RuleDef& rule, NodeId n, bool n_is_destination,
                               const RuleGraph& graph, std::optional<NodeId> excluded) {
    DesiredMap out;
    const RuleSymbols symbols = resolve_symbols(rule, graph.interner);
    if (!symbols.src_label || !symbols.dst_label || !symbols.via_label || !symbols.via_edge) {
        return out;
    }
    if (excluded == n) return out;
    const SymbolId wanted = n_is_destination ? *symbols.dst_label : *symbols.src_label;
    if (graph.label_of(n) != wanted) return out;

    std::vector<NodeId> sources;
    std::vector<NodeId> destinations;
    auto collect_live = [&](SymbolId label, std::vector<NodeId>& into) {
        for_each_live_with_label(graph, label, [&](NodeId id) {
            if (id != excluded) into.push_back(id);
        });
    };
    if (n_is_destination) {
        collect_live(*symbols.src_label, sources);
        destinations.push_back(n);
    } else {
        sources.push_back(n);
        collect_live(*symbols.dst_label, destinations);
    }

    const Direction dir = via_direction(rule);
    std::vector<NodeId> vias;
    for (const NodeId s : sources) {
        vias.clear();
        for (const NodeId via : graph.neighbors.neighbors(*symbols.via_edge, dir, s)) {
            if (via != excluded && graph.label_of(via) == symbols.via_label) vias.push_back(via);
        }
        if (vias.empty()) continue;
        for (const NodeId d : destinations) {
            if (d == s) continue;
            const GraphNode dst(graph, d);
            std::optional<double> best;
            for (const NodeId via : vias) {
                const std::optional<double> score =
                    evaluate(rule.predicate, GraphNode(graph, via), dst);
                if (score && (!best || *score > *best)) best = score;
            }
            if (best) out.emplace(NodePair{s, d}, *best);
        }
    }
    return out;
}

DesiredMap desired_of_source(const RuleDef& rule, const RuleIndex* index, NodeId s,
                             const RuleGraph& graph, std::optional<NodeId> excluded) {
    if (rule.is_via_hop()) return compute_desired_via(rule, s, false, graph, excluded);
    if (index == nullptr) return {};
    return compute_desired(rule, *index, s, Side::Source, graph, excluded);
}

DesiredMap ranked_best_of_source(const RuleDef& rule, const RuleIndex& index, NodeId s,
                                 const RuleGraph& graph, std::optional<NodeId> excluded) {
    DesiredMap out;
    const RuleSymbols symbols = resolve_symbols(rule, graph.interner);
    if (!index.ranked || !rule.max_edges || !symbols.src_label || !symbols.dst_label) return out;
    if (excluded == s || graph.label_of(s) != symbols.src_label) return out;
    const PropValue value = graph.props.get(s, index.ranked->field());
    if (!value) return out;
    const RankedGroups::Group* group = index.ranked->group_of_value(*value);
    if (group == nullptr) return out;
    const std::uint64_t k = *rule.max_edges;
    for (auto it = group->begin(); it != group->end() && out.size() < k; ++it) {
        if (it->id == s || it->id == excluded || graph.label_of(it->id) != symbols.dst_label) {
            continue;
        }
        out.emplace(NodePair{s, it->id}, 1.0);
    }
    return out;
}

DesiredMap filter_src_top_k(const DesiredMap& desired, std::uint64_t k, const RuleGraph& graph) {
    if (desired.size() <= k) return desired;
    std::vector<std::pair<NodePair, double>> ranked(desired.begin(), desired.end());
    std::stable_sort(ranked.begin(), ranked.end(), [&](const auto& a, const auto& b) {
        const std::strong_ordering by_score = std::strong_order(b.second, a.second);
        if (by_score != 0) return by_score < 0;
        return graph.key_of(a.first.second) < graph.key_of(b.first.second);
    });
    ranked.resize(k);
    return DesiredMap(ranked.begin(), ranked.end());
}

}  // namespace tervane
