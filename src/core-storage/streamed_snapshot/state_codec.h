// Decoding of the compact binary state of older snapshots: SnapshotState (the whole body of
// versions 5 and 6) and V7Meta (the tail of a version-7 body). Layouts in stream_format.h.
//
// Failures are DecodeErrors whose message the caller puts after "snapshot: ": an early end
// ("unexpected end of file"), invalid UTF-8, a flag byte other than 0 or 1, a bad value
// tag, an id map or interner whose stored lookup disagrees with its slots ("ids: ...",
// "syms: ..."), or adjacency lists that do not form a topology ("topology: ..."). Bytes
// after the last field are ignored.
#pragma once

#include "common/bytes.h"
#include "core-storage/streamed_snapshot/snapshot_state.h"

namespace tervane::streamed_snapshot {

[[nodiscard]] Decoded<LegacySnapshotState> decode_snapshot_state(ByteSpan bytes);

// Fills every V7Meta field of `into` (all but `topo` and `props`, which version 7 packs
// separately). On failure `into` may be partly filled; the caller drops it.
[[nodiscard]] Decoded<void> decode_v7_meta(ByteSpan bytes, LegacySnapshotState& into);

}  // namespace tervane::streamed_snapshot
