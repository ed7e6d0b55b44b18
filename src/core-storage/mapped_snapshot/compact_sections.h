// The compact binary sections (little-endian, u64 counts, no alignment):
//   meta         u64 label count, one u32 label symbol per node-id slot (all ones: none),
//                then wal_truncated, one byte 0/1
//   ivf          u64 rule count, then per rule in name order: u64 name length, name, the
//                source side and the destination side; a side is u64 centroid count, per
//                centroid u64 length and that many f64, u64 assignment count, per assignment
//                u32 node id and u64 cell, then the u64 drift counter. An empty map is no bytes.
//   last_change  u64 count, then per node in ascending order u32 node id and u64 commit
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/btree_map.h"
#include "common/bytes.h"
#include "core-storage/change_stamps.h"

namespace tervane::mapped_snapshot {

struct V8Meta {
    std::vector<std::uint32_t> labels;
    bool wal_truncated = false;
    bool operator==(const V8Meta&) const = default;
};

struct SideIvfState {
    std::vector<std::vector<double>> centroids;
    absl::btree_map<std::uint32_t, std::uint64_t> assignments;
    std::uint64_t drift = 0;
    bool operator==(const SideIvfState&) const = default;
};
struct PerRuleIvfState {
    SideIvfState source;
    SideIvfState destination;
    bool operator==(const PerRuleIvfState&) const = default;
};
using IvfState = std::map<std::string, PerRuleIvfState, std::less<>>;

using LastChangeMap = absl::btree_map<std::uint32_t, std::uint64_t>;

Bytes encode_meta(const V8Meta& meta);
// Fails on an early end or a wal_truncated byte other than 0 or 1; later bytes are ignored.
[[nodiscard]] Decoded<V8Meta> decode_meta(ByteSpan bytes);

Bytes encode_ivf_state(const IvfState& state);
// Strict: reads a non-empty ivf body (u64 rule count first) at the reader's position and
// fails on an early end. Older snapshot formats embed the same body in a larger stream.
[[nodiscard]] Decoded<IvfState> decode_ivf_state(ByteReader& reader);
// Lenient: empty or undecodable bytes give an empty map.
IvfState decode_ivf_bytes(ByteSpan bytes);

// The same stamps held by a ChangeStamps (REQUIRES: every commit >= 1).
ChangeStamps change_stamps_from(const LastChangeMap& last_change);
Bytes encode_last_change(const LastChangeMap& last_change);
// Lenient: empty or undecodable bytes give an empty map.
LastChangeMap decode_last_change_bytes(ByteSpan bytes);
// The same entries in file order, without building a map: for loaders that fill their own.
using LastChangeEntries = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
LastChangeEntries decode_last_change_entries(ByteSpan bytes);

}  // namespace tervane::mapped_snapshot
