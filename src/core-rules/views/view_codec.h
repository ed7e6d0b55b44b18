// The view binary form that the log (CreateView) and snapshots store: the ViewDef fields in
// order, little-endian, no header, no padding.
//   name, label, view_prop: u64 length + UTF-8 | source: u32 tag (0 Degree, 1 NeighborAgg)
//   Degree: edge_type string, direction u32 (0 Out, 1 In)
//   NeighborAgg: edge_type string, direction u32, agg u32 (AggFn), prop string
// A Degree view with a 3-byte name and 1-byte label, view_prop and edge_type is 46 bytes.
#pragma once

#include <expected>
#include <string>

#include "common/bytes.h"
#include "core-rules/views/view_def.h"

namespace tervane {

void encode_view_def(ByteWriter& out, const ViewDef& view);
[[nodiscard]] Bytes encode_view_def(const ViewDef& view);

// The whole of `bytes` must be one definition. Failures are plain messages: "unexpected end
// of file", an invalid UTF-8 description, "invalid value: integer `N`, expected variant
// index 0 <= i < COUNT" for a source, direction or agg tag out of range, and "Slice had
// bytes remaining after deserialization". The definition is not validated.
[[nodiscard]] std::expected<ViewDef, std::string> decode_view_def(ByteSpan bytes);

}  // namespace tervane
