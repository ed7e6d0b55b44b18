#include "core-index/hnsw_codec.h"

#include <algorithm>
#include <cmath>

namespace tervane {
namespace {

Decoded<HnswNode> decode_node(ByteReader& in) {
    HnswNode node;
    auto level = in.u64();
    if (!level) return std::unexpected(level.error());
    node.level = *level;
    auto length = in.u64();
    if (!length) return std::unexpected(length.error());
    if (*length > in.remaining() / 8) return std::unexpected(DecodeError::eof());
    node.vector.resize(*length);
    for (double& x : node.vector) x = *in.f64();
    auto layers = in.u64();
    if (!layers) return std::unexpected(layers.error());
    if (*layers > in.remaining() / 8) return std::unexpected(DecodeError::eof());
    node.neighbors.resize(*layers);
    for (std::vector<std::uint32_t>& list : node.neighbors) {
        auto count = in.u64();
        if (!count) return std::unexpected(count.error());
        if (*count > in.remaining() / 4) return std::unexpected(DecodeError::eof());
        list.resize(*count);
        for (std::uint32_t& id : list) id = *in.u32();
    }
    return node;
}

bool is_linked_graph(const HnswIndex::NodeMap& nodes, std::optional<std::uint32_t> entry,
                     std::uint64_t max_level) {
    // Searches walk down from max_level, one step per layer.
    if (max_level > kHnswLevelCap) return false;
    if (nodes.empty() != !entry.has_value()) return false;
    if (entry && !nodes.contains(*entry)) return false;
    for (const auto& [id, node] : nodes) {
        if (node.level > kHnswLevelCap || node.neighbors.size() != node.level + 1) return false;
        for (double x : node.vector) {
            if (!std::isfinite(x)) return false;
        }
        for (const std::vector<std::uint32_t>& list : node.neighbors) {
            for (std::uint32_t neighbor : list) {
                if (!nodes.contains(neighbor)) return false;
            }
        }
    }
    return true;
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
    HnswIndex::NodeMap nodes;
    for (std::uint64_t idx = 0; idx < *count; ++idx) {
        auto id = in.u32();
        if (!id) return std::unexpected(id.error());
        auto node = decode_node(in);
        if (!node) return std::unexpected(node.error());
        nodes.insert_or_assign(*id, std::move(*node));
    }
    auto has_entry = in.u8();
    if (!has_entry) return std::unexpected(has_entry.error());
    if (*has_entry > 1) {
        return std::unexpected(DecodeError::invalid("invalid value: integer `" +
                                                    std::to_string(*has_entry) +
                                                    "`, expected option tag 0 or 1"));
    }
    std::optional<std::uint32_t> entry;
    if (*has_entry == 1) {
        auto id = in.u32();
        if (!id) return std::unexpected(id.error());
        entry = *id;
    }
    auto max_level = in.u64();
    if (!max_level) return std::unexpected(max_level.error());
    if (!is_linked_graph(nodes, entry, *max_level)) {
        return std::unexpected(DecodeError::invalid("hnsw graph links a missing node"));
    }
    return HnswIndex::from_parts(*seed, nodes, entry, *max_level);
}

}  // namespace tervane
