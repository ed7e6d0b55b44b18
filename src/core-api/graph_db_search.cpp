// GraphDbImpl::search_text and GraphDbImpl::nearest: ranked answers over one label's nodes, by
// full-text relevance or by vector similarity.
#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core-api/graph_db_impl.h"
#include "core-index/hnsw.h"
#include "core-storage/fulltext/text_query.h"
#include "core-storage/fulltext/text_search.h"

namespace tervane {
namespace {

// Best score first, then key ascending: the order of every ranked answer.
bool ranks_before(double score_a, std::string_view key_a, double score_b,
                  std::string_view key_b) {
    if (score_a != score_b) return score_a > score_b;
    return key_a < key_b;
}

bool hit_ranks_before(const GraphDbImpl::SearchHit& a, const GraphDbImpl::SearchHit& b) {
    return ranks_before(a.score, a.key, b.score, b.key);
}

// Keeps the `limit` best hits seen so far. A key is copied only when its hit is kept.
class TopHits {
public:
    explicit TopHits(std::size_t limit) : limit_(limit) {}

    void offer(double score, std::string_view key) {
        if (limit_ == 0) return;
        if (hits_.size() == limit_ &&
            !ranks_before(score, key, hits_.front().score, hits_.front().key)) {
            return;
        }
        hits_.push_back({std::string(key), score});
        std::push_heap(hits_.begin(), hits_.end(), hit_ranks_before);
        if (hits_.size() > limit_) {
            std::pop_heap(hits_.begin(), hits_.end(), hit_ranks_before);
            hits_.pop_back();
        }
    }

    std::vector<GraphDbImpl::SearchHit> take() && {
        std::sort_heap(hits_.begin(), hits_.end(), hit_ranks_before);
        return std::move(hits_);
    }

private:
    const std::size_t limit_;
    // A heap whose front is the worst hit kept.
    std::vector<GraphDbImpl::SearchHit> hits_;
};

// The dot product with `query` and the squared norm of the value, when it is a list of
// numbers as long as the query; read in place, nothing allocated.
std::optional<std::pair<double, double>> dot_and_norm(const Value& value,
                                                      std::span<const double> query) {
    const ValueList* list = value.if_list();
    if (list == nullptr || list->size() != query.size()) return std::nullopt;
    double dot = 0.0;
    double norm = 0.0;
    for (std::size_t idx = 0; idx < query.size(); ++idx) {
        const Value& element = (*list)[idx];
        double x = 0.0;
        if (const auto* i = element.if_int()) {
            x = static_cast<double>(*i);
        } else if (const auto* f = element.if_float()) {
            x = *f;
        } else {
            return std::nullopt;
        }
        dot += query[idx] * x;
        norm += x * x;
    }
    return std::pair{dot, norm};
}

// The approximate nearest search: beam width and the number of upper-layer nodes it starts
// from, chosen by recall@10 and query time on clustered vectors (bench/search_bench.py).
constexpr std::size_t kNearestBeamWidth = 128;
constexpr std::size_t kNearestSeeds = 64;
constexpr double kNearestRescoreMargin = 1e-9;

}  // namespace

Result<std::vector<GraphDbImpl::SearchHit>> GraphDbImpl::search_text(std::string_view label,
                                                             std::string_view field,
                                                             std::string_view query,
                                                             std::size_t limit) const {
    if (!fulltext_.is_enabled(label, field)) {
        return std::unexpected(GraphError::query(fmt::format(
            "full-text field {}.{} is not registered; register it with "
            "enable_fulltext(\"{}\", \"{}\")",
            label, field, label, field)));
    }
    const auto groups = fulltext::parse_query_v2(query);
    const auto symbol = interner_.get(label);
    if (groups.empty() || !symbol) return std::vector<SearchHit>{};

    const ColumnsView props = layered_props();
    const fulltext::Bm25 bm25(fulltext_, field, groups);
    TopHits top(limit);
    const auto consider = [&](NodeId node) {
        if (node >= labels_.size() || labels_[node] != *symbol || !holds_node(node)) return;
        const auto value = props.get(node, field);
        if (!value) return;
        const Value& text = value->get();
        bool matches = false;
        if (text.if_str() != nullptr) {
            // The index holds this text's tokens exactly as the evaluation would make them.
            matches = fulltext::holds_in_index(fulltext_, field, groups, node);
        } else if (const auto* list = text.if_list()) {
            matches = fulltext::eval_query_str_list(*list, query);
        }
        if (matches) top.offer(bm25.score(node), *idmap_.key_of(node));
    };
    if (auto nodes = fulltext::candidates(fulltext_, field, groups)) {
        for (const NodeId node : *nodes) consider(node);
    } else {
        for (std::uint64_t node = 0; node < idmap_.slot_count(); ++node) {
            consider(static_cast<NodeId>(node));
        }
    }
    return std::move(top).take();
}

Result<std::vector<GraphDbImpl::SearchHit>> GraphDbImpl::nearest(std::string_view label,
                                                         std::string_view field,
                                                         std::span<const double> vector,
                                                         std::size_t k, NearestMode mode) {
    double query_norm = 0.0;
    for (const double x : vector) query_norm += x * x;
    query_norm = std::sqrt(query_norm);
    if (vector.empty() || !(query_norm > 0.0) || !std::isfinite(query_norm)) {
        return std::unexpected(GraphError::query(
            "nearest: the query vector must be non-empty, finite and not all zeros"));
    }
    const auto symbol = interner_.get(label);
    if (!symbol) return std::vector<SearchHit>{};
    const ColumnsView props = layered_props();
    TopHits top(k);
    // The cosine of one node's vector, as both paths score it, so that a node found by
    // either has the same score.
    const auto offer = [&](NodeId node) {
        if (node >= labels_.size() || labels_[node] != *symbol || !holds_node(node)) return false;
        const auto value = props.get(node, field);
        if (!value) return false;
        const auto product = dot_and_norm(value->get(), vector);
        if (!product) return false;
        const auto [dot, norm] = *product;
        if (!(norm > 0.0) || !std::isfinite(norm) || !std::isfinite(dot)) return false;
        top.offer(dot / (query_norm * std::sqrt(norm)), *idmap_.key_of(node));
        return true;
    };

    if (mode == NearestMode::Approximate) {
        if (!rules_.indexes_loaded() && !rules_.rules().empty()) {
            with_rule_graph(
                [&](const RuleGraph& graph) { rules_.consume_retained_state_eager(graph); });
        }
        if (const HnswIndex* graph = rules_.vector_graph(label, field)) {
            const std::vector<HnswHit> found = graph->search_seeded(
                vector, std::max(k, kNearestBeamWidth), kNearestSeeds);
            // The graph ranks by the same cosine computed on normalised vectors, which can
            // differ from the score in the last bits only: past the k-th scored node, a node
            // farther by more than that cannot enter the top k.
            std::size_t scored = 0;
            double kth_distance = 0.0;
            for (const auto& [id, distance] : found) {
                if (scored >= k && distance > kth_distance + kNearestRescoreMargin) break;
                if (!offer(id)) continue;
                if (++scored == k) kth_distance = distance;
            }
            return std::move(top).take();
        }
    }

    const std::uint64_t end = std::min<std::uint64_t>(idmap_.slot_count(), labels_.size());
    for (std::uint64_t slot = 0; slot < end; ++slot) offer(static_cast<NodeId>(slot));
    return std::move(top).take();
}

}  // namespace tervane
