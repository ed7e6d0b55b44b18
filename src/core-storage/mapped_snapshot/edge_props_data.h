// The `edge_props` section: one entry per edge with properties, ascending by (edge type,
// source, destination), each holding the edge's property map in compact binary: u64 entry
// count, then per entry in key order a u64 key length, the key bytes and the binary value
// form. ArchivedEdgePropsData reads it in place with bounds-checked access.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "core-storage/graph_error.h"
#include "core-storage/mapped_snapshot/archive_reader.h"
#include "core-storage/mapped_snapshot/archive_validate.h"
#include "core-storage/value.h"
#include "core-storage/value_codec.h"

namespace tervane::mapped_snapshot {

struct EdgePropEntry {
    std::uint32_t etype = 0;
    std::uint32_t src = 0;
    std::uint32_t dst = 0;
    Bytes props;
    bool operator==(const EdgePropEntry&) const = default;
};

struct EdgePropsData {
    std::vector<EdgePropEntry> entries;  // ascending by (etype, src, dst)
    bool operator==(const EdgePropsData&) const = default;
};

[[nodiscard]] Result<Bytes> archive_edge_props(const EdgePropsData& data);
[[nodiscard]] Checked<void> validate_edge_props(ByteSpan section);

// Encodes a property map given as (name, Value) pairs in ascending name order.
template <typename Map>
Bytes encode_prop_map(const Map& map) {
    SizeCounter counter;
    counter.u64(0);
    for (const auto& [name, value] : map) {
        counter.str64(name);
        encode_value(counter, value);
    }
    Bytes out;
    out.reserve(counter.size());
    ByteWriter w(out);
    w.u64(std::size(map));
    for (const auto& [name, value] : map) {
        w.str64(name);
        encode_value(w, value);
    }
    return out;
}
[[nodiscard]] Decoded<ValueMap> decode_prop_map(ByteSpan bytes);

struct ArchivedEdgePropEntry {
    std::uint32_t etype = 0;
    std::uint32_t src = 0;
    std::uint32_t dst = 0;
    std::optional<ByteSpan> props;  // empty when the blob leaves the section
};

// The archived root. REQUIRES at construction: the section holds at least 8 bytes.
class ArchivedEdgePropsData {
  public:
    ArchivedEdgePropsData() = default;
    explicit ArchivedEdgePropsData(ByteSpan section);

    std::uint32_t size() const { return entries_.count; }
    ArchivedEdgePropEntry entry(std::uint32_t idx) const;
    // Binary search by (etype, src, dst).
    std::optional<ArchivedEdgePropEntry> find(std::uint32_t etype, std::uint32_t src,
                                              std::uint32_t dst) const;

  private:
    ArchiveView view_;
    RawList entries_{};
};

}  // namespace tervane::mapped_snapshot
