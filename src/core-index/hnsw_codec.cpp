/*
 * Writes an HnswIndex in the header's layout and reads such bytes back into HnswParts. It refuses
 * bytes that end early or that describe a graph a search could not walk. decode_hnsw reads the
 * seed and node count, then hands each node to decode_node, which appends it to flat arrays that
 * record running end offsets. It then reads the entry point and max level. Only when the ids did
 * not arrive strictly ascending does it rebuild the parts with distinct_ids. is_linked_graph runs
 * last, so it checks exactly the nodes that from_parts is given.
 */
#include "core-index/hnsw_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "absl/container/flat_hash_set.h"

namespace tervane {
namespace {

// Appends the next node of `in` to `parts`.
Decoded<void> decode_node(ByteReader& in, HnswParts& parts) {
    auto id = in.u32();
    if (!id) return std::unexpected(id.error());
    auto level = in.u64();
    if (!level) return std::unexpected(level.error());
    auto length = in.u64();
    if (!length) return std::unexpected(length.error());
    // The length is compared with remaining()/8 before it is multiplied. A length the leftover
    // bytes cannot hold fails here, so *length * 8 cannot wrap and the resize below cannot exceed
    // the input.
    if (*length > in.remaining() / 8) return std::unexpected(DecodeError::eof());
    auto raw = in.bytes(*length * 8);
    if (!raw) return std::unexpected(raw.error());
    const std::size_t values_at = parts.values.size();
    parts.values.resize(values_at + *length);
    std::memcpy(parts.values.data() + values_at, raw->data(), raw->size());
    parts.ids.push_back(*id);
    parts.levels.push_back(*level);
    parts.vector_ends.push_back(parts.values.size());
    // layer_ends holds a running count of neighbour lists. The new node starts from the previous
    // total and each layer adds one. For layer counts 2 then 3, the entries are 2 and 5.
    parts.layer_ends.push_back(parts.layer_ends.empty() ? 0 : parts.layer_ends.back());
    auto layers = in.u64();
    if (!layers) return std::unexpected(layers.error());
    // Each layer needs at least its u64 length, so this bounds the loop by the bytes present.
    if (*layers > in.remaining() / 8) return std::unexpected(DecodeError::eof());
    for (std::uint64_t layer = 0; layer < *layers; ++layer) {
        auto count = in.u64();
        if (!count) return std::unexpected(count.error());
        if (*count > in.remaining() / 4) return std::unexpected(DecodeError::eof());
        auto ids = in.bytes(*count * 4);
        if (!ids) return std::unexpected(ids.error());
        const std::size_t links_at = parts.links.size();
        parts.links.resize(links_at + *count);
        std::memcpy(parts.links.data() + links_at, ids->data(), ids->size());
        parts.list_ends.push_back(parts.links.size());
        ++parts.layer_ends.back();
    }
    return {};
}

// The parts with each id once, ascending, the last node of an id winning: what a map
// keyed by id makes of them.
HnswParts distinct_ids(const HnswParts& parts) {
    std::vector<std::size_t> order(parts.size());
    for (std::size_t node = 0; node < order.size(); ++node) order[node] = node;
    std::stable_sort(order.begin(), order.end(), [&parts](std::size_t a, std::size_t b) {
        return parts.ids[a] < parts.ids[b];
    });
    HnswParts out;
    out.base_seed = parts.base_seed;
    out.entry_point = parts.entry_point;
    out.max_level = parts.max_level;
    for (std::size_t at = 0; at < order.size(); ++at) {
        const std::size_t node = order[at];
        // A node is skipped when the next node in order has the same id, so only the last of each
        // run is kept. For ids read as 3, 1, 3, the stable sort gives 1, 3 (first), 3 (second),
        // and the second 3 is copied.
        if (at + 1 < order.size() && parts.ids[order[at + 1]] == parts.ids[node]) continue;
        out.add_node(parts.ids[node], parts.levels[node], parts.vector(node));
        const auto [first, lists] = parts.lists_of(node);
        for (std::size_t list = first; list < first + lists; ++list) out.add_list(parts.list(list));
    }
    return out;
}

// Which ids are nodes of the graph. REQUIRES: ids distinct.
class IdSet {
public:
    explicit IdSet(std::span<const std::uint32_t> ids) {
        std::uint64_t end = 0;
        for (const std::uint32_t id : ids) {
            end = std::max<std::uint64_t>(end, std::uint64_t{id} + 1);
        }
        // Node ids are dense slots: a bitmap unless the ids lie far apart.
        if (end <= 32 * std::uint64_t{ids.size()} + 4096) {
            // For example, 100 ids with largest 5000 give end 5001, which is at most 32·100 + 4096
            // = 7296, so a bitmap is used. 100 ids reaching 1,000,000 go to the hash set.
            dense_.resize(end, false);
            for (const std::uint32_t id : ids) dense_[id] = true;
        } else {
            sparse_.insert(ids.begin(), ids.end());
        }
    }
    [[nodiscard]] bool contains(std::uint32_t id) const {
        // sparse_ is non-empty only when the hash set was chosen, because that branch needs end
        // above 4096 and so at least one id. With no ids, both containers are empty and every
        // lookup is false.
        if (!sparse_.empty()) return sparse_.contains(id);
        return id < dense_.size() && dense_[id];
    }

private:
    std::vector<bool> dense_;
    absl::flat_hash_set<std::uint32_t> sparse_;
};

// Checks the level cap. The entry point must exist exactly when there are nodes, and it must be a
// node. Each node needs one list per layer 0..level. Stored numbers must be finite, and each link
// must name a node.
bool is_linked_graph(const HnswParts& parts) {
    // Searches walk down from max_level, one step per layer.
    if (parts.max_level > kHnswLevelCap) return false;
    if ((parts.size() == 0) != !parts.entry_point.has_value()) return false;
    // IdSet requires distinct ids. decode_hnsw ensures this by calling distinct_ids whenever the
    // ids were not strictly ascending.
    const IdSet nodes(parts.ids);
    if (parts.entry_point && !nodes.contains(*parts.entry_point)) return false;
    for (std::size_t node = 0; node < parts.size(); ++node) {
        const std::uint64_t level = parts.levels[node];
        // A node at level 2 needs lists for layers 0, 1 and 2, so exactly 3.
        if (level > kHnswLevelCap || parts.lists_of(node).second != level + 1) return false;
    }
    for (const double x : parts.values) {
        if (!std::isfinite(x)) return false;
    }
    return std::all_of(parts.links.begin(), parts.links.end(),
                       [&nodes](std::uint32_t neighbor) { return nodes.contains(neighbor); });
}

}  // namespace

Bytes encode_hnsw(const HnswIndex& index) {
    const HnswIndex::NodeMap nodes = index.nodes();
    std::vector<std::pair<std::uint32_t, const HnswNode*>> ordered;
    ordered.reserve(nodes.size());
    for (const auto& [id, node] : nodes) ordered.emplace_back(id, &node);
    std::sort(ordered.begin(), ordered.end());

    Bytes bytes;
    ByteWriter out(bytes);
    out.u64(index.base_seed());
    out.u64(ordered.size());
    for (const auto& [id, node_ptr] : ordered) {
        const HnswNode& node = *node_ptr;
        out.u32(id);
        out.u64(node.level);
        out.u64(node.vector.size());
        for (double x : node.vector) out.f64(x);
        out.u64(node.neighbors.size());
        for (const std::vector<std::uint32_t>& list : node.neighbors) {
            out.u64(list.size());
            for (std::uint32_t neighbor : list) out.u32(neighbor);
        }
    }
    out.u8(index.entry_point() ? 1 : 0);
    if (index.entry_point()) out.u32(*index.entry_point());
    out.u64(index.max_level());
    return bytes;
}

Decoded<HnswIndex> decode_hnsw(ByteSpan bytes) {
    ByteReader in(bytes);
    auto seed = in.u64();
    if (!seed) return std::unexpected(seed.error());
    auto count = in.u64();
    if (!count) return std::unexpected(count.error());
    HnswParts parts;
    parts.base_seed = *seed;
    // A node takes at least its id, level, vector length and layer count.
    const std::size_t nodes = std::min<std::uint64_t>(*count, in.remaining() / 28);
    parts.ids.reserve(nodes);
    parts.levels.reserve(nodes);
    parts.vector_ends.reserve(nodes);
    parts.layer_ends.reserve(nodes);
    parts.list_ends.reserve(nodes);
    bool ascending = true;
    for (std::uint64_t idx = 0; idx < *count; ++idx) {
        if (auto node = decode_node(in, parts); !node) return std::unexpected(node.error());
        const std::size_t last = parts.size() - 1;
        // The test uses >=, so a repeated id also clears ascending and sends the parts through
        // distinct_ids.
        if (last > 0 && parts.ids[last - 1] >= parts.ids[last]) ascending = false;
    }
    auto has_entry = in.u8();
    if (!has_entry) return std::unexpected(has_entry.error());
    if (*has_entry > 1) {
        return std::unexpected(DecodeError::invalid("invalid value: integer `" +
                                                    std::to_string(*has_entry) +
                                                    "`, expected option tag 0 or 1"));
    }
    if (*has_entry == 1) {
        auto id = in.u32();
        if (!id) return std::unexpected(id.error());
        parts.entry_point = *id;
    }
    auto max_level = in.u64();
    if (!max_level) return std::unexpected(max_level.error());
    parts.max_level = *max_level;
    // The encoder writes ids ascending; other bytes are read as a map by id would be.
    if (!ascending) parts = distinct_ids(parts);
    if (!is_linked_graph(parts)) {
        return std::unexpected(DecodeError::invalid("hnsw graph links a missing node"));
    }
    // The parts now hold distinct ids in ascending order, either as read or as rebuilt.
    return HnswIndex::from_parts(parts);
}

}  // namespace tervane
