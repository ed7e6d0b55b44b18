// The rule binary form that the log and snapshots store: the RuleDef fields in order, no
// header, no padding, little-endian.
//   string: u64 length + UTF-8 | optional: byte 0/1 then the value | bool: byte 0/1 |
//   max_edges: u64 | f64: IEEE bits | Direction: u32 (0 Out, 1 In) |
//   Predicate: u32 tag, then KeyMatch/FieldEqual: field; Overlap/NumericWithin/GeoRadius/
//   VectorSimilar: field, f64; All/Any: u64 count, then each element.
// Rules written before via-hop rules existed end after `approximate`; decoding accepts both
// shapes, and neither shape decodes as the other (one runs out of input, the other has
// bytes left).
#pragma once

#include "common/bytes.h"
#include "core-rules/rule_def.h"
#include "core-storage/graph_error.h"

namespace tervane {

void encode_rule_def(ByteWriter& out, const RuleDef& rule);
[[nodiscard]] Bytes encode_rule_def(const RuleDef& rule);

// Fails with Corrupt whose detail is "corrupt rule_def — current-shape: {error};
// legacy-shape (pre-0.1.2 no-via): {error}".
[[nodiscard]] Result<RuleDef> decode_rule_def(ByteSpan bytes);

}  // namespace tervane
