// Decompression of the zstd-compressed bodies of snapshot versions 6 and 7.
#pragma once

#include "common/bytes.h"
#include "core-storage/graph_error.h"

namespace tervane::streamed_snapshot {

// Everything `bytes` decompresses to; frames written back to back are decoded in turn and
// empty input gives empty output. Failures are Corrupt "snapshot: zstd decompress failed: "
// followed by the decompressor's error text, or by "incomplete frame" when the input ends
// inside a frame.
[[nodiscard]] Result<Bytes> zstd_decompress(ByteSpan bytes);

}  // namespace tervane::streamed_snapshot
