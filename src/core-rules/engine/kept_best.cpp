/*
 * Records each source's kept pairs while keeping the dense floors and known flags in step, so
 * shuts_out and knows answer from vectors without a map lookup; erase resets a source to unknown
 * and open.
 */
#include "core-rules/engine/kept_best.h"

#include <compare>

namespace tervane {

void KeptBest::set(NodeId source, const DesiredMap& best) {
    if (source >= known_.size()) known_.resize(static_cast<std::size_t>(source) + 1, false);
    known_[source] = true;
    if (best.empty()) {
        pairs_.erase(source);
        if (source < floors_.size()) floors_[source] = kOpen;
        return;
    }
    KeptPairs& kept = pairs_[source];
    kept.clear();
    double floor = std::numeric_limits<double>::infinity();
    for (const auto& [pair, score] : best) {
        kept.emplace_back(pair.second, score);
        // strong_order is a total order over doubles, so even a NaN score has a fixed place and
        // the floor stays defined.
        if (std::strong_order(score, floor) < 0) floor = score;
    }
    if (source >= floors_.size()) floors_.resize(static_cast<std::size_t>(source) + 1, kOpen);
    // The floor applies only once k pairs are kept: with k 3 and scores 0.9, 0.4, 0.7 it is 0.4;
    // with two pairs it stays open.
    floors_[source] = kept.size() >= k_ ? floor : kOpen;
}

void KeptBest::erase(NodeId source) {
    pairs_.erase(source);
    if (source < floors_.size()) floors_[source] = kOpen;
    if (source < known_.size()) known_[source] = false;
}

const KeptPairs& KeptBest::of(NodeId source) const {
    static const KeptPairs kNone;
    auto found = pairs_.find(source);
    return found == pairs_.end() ? kNone : found->second;
}

}  // namespace tervane
