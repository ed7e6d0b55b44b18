// The HNSW binary form that snapshots store, little-endian, no padding:
//   base_seed u64 | node count u64 | per node in ascending id order: id u32, level u64,
//   vector (u64 length, f64 each), neighbour layers (u64 count, per layer u64 length and
//   u32 ids) | entry point (byte 0, or byte 1 then u32) | max_level u64
#pragma once

#include "common/bytes.h"
#include "core-index/hnsw.h"

namespace tervane {

[[nodiscard]] Bytes encode_hnsw(const HnswIndex& index);

// Reads from the start of `bytes`; anything after the layout is not examined. Besides an
// early end or a bad option byte, a graph whose links or entry point name missing nodes,
// whose layer count disagrees with its level, whose levels exceed the cap, or whose vectors
// hold non-finite numbers, is refused: searches would follow them.
[[nodiscard]] Decoded<HnswIndex> decode_hnsw(ByteSpan bytes);

}  // namespace tervane
