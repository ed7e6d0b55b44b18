// Snapshot files of versions before 8: the shared prefix and the layouts this build still
// reads. Nothing else reads these bytes; version 8 has its own format
// (mapped_snapshot/snapshot_format.h).
//
// Every version:      "GDB1" (4) | version u16 LE (2) | body
//   3, 4              refused with an explanation
//   5                 CRC wrapper around SnapshotState
//   6                 one zstd stream of the version-5 body
//   7                 one zstd stream of a CRC wrapper around:
//                       u32 T | T bytes packed topology (topology_unpack.h)
//                       u32 K | K bytes packed column store (column_store.h)
//                       V7Meta, to the end
// CRC wrapper:        crc32 of the payload u32 LE (4) | payload
//
// Compact binary (little-endian, u64 counts and lengths, str = u64 length + UTF-8, no
// alignment; Value in the binary value form of value_codec.h). Maps from hash maps come in
// any order.
//   ids               u64 n, n x (str key, u32 id) | u64 n, n x str key by id
//                     | u64 n, n x u32 tombstone
//   syms              u64 n, n x (str name, u32 id) | u64 n, n x str name by id
//   topo              u64 n, n x (u32 etype, adj out, adj in) | u64 edge count
//                       adj = u64 n, n x (u32 node, u64 m, m x u32 id)
//   props             u64 n, n x (str field, u64 m, m x (u32 node, Value))
//   labels            u64 n, n x u32 symbol (all ones: no label)
//   edge_props        u64 n, n x (u32 etype, u32 src, u32 dst, u64 m, m x (str, Value))
//   rule_defs         u64 n, n x (u64 length, bytes)
//   provenance        u64 n, n x (str rule, u64 m, m x (u32 etype, u32 src, u32 dst))
//   rule_tripped      u64 n, n x (str rule, u8 0/1)
//   rule_fires        u64 n, n x (str rule, u64 fires)
//   ivf_state         u64 n, n x (str rule, two ivf sides as in mapped_snapshot/compact_sections.h)
//   view_defs         u64 n, n x (u64 length, bytes)
//   wal_truncated     u8 0/1
//   hnsw              u64 n, n x (str rule, u64 length + bytes, u64 length + bytes)
// SnapshotState:      ids syms topo props labels edge_props rule_defs provenance
//                     rule_tripped rule_fires ivf_state view_defs
// V7Meta:             ids syms labels edge_props rule_defs provenance rule_tripped
//                     rule_fires ivf_state view_defs wal_truncated hnsw
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core-storage/snapshot_magic.h"

namespace tervane::streamed_snapshot {

inline constexpr std::size_t kPrefixSize = 6;
inline constexpr std::size_t kVersionOffset = 4;
inline constexpr std::size_t kCrcSize = 4;

// Version numbers are on disk.
inline constexpr std::uint16_t kVersion3 = 3;
inline constexpr std::uint16_t kVersion4 = 4;
inline constexpr std::uint16_t kVersion5 = 5;
inline constexpr std::uint16_t kVersion6 = 6;
inline constexpr std::uint16_t kVersion7 = 7;
inline constexpr std::uint16_t kVersion8 = 8;

}  // namespace tervane::streamed_snapshot
