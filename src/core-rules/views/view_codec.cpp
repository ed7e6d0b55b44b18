/*
 * Turns a ViewDef into its binary form and back. Encoding writes the three strings, then the
 * source's variant index, edge type and direction, and for a NeighborAgg also its agg and prop.
 * Decoding reads the same fields in the same order through the helpers below, each of which stops
 * at the first failed read and passes that error up. decode_view_def turns the error into its
 * message and refuses trailing bytes, so encode_view_def and read_view_def must change together.
 */
#include "core-rules/views/view_codec.h"

#include "core-storage/value_codec.h"

namespace tervane {
namespace {

// Copies the text that str64 read into an owned std::string.
Decoded<std::string> read_string(ByteReader& in) {
    auto text = in.str64();
    if (!text) return std::unexpected(text.error());
    return std::string(*text);
}

// A u32 tag below `count`, as the type it stands for.
template <typename Tag>
Decoded<Tag> read_tag(ByteReader& in, std::uint32_t count) {
    auto tag = in.u32();
    if (!tag) return std::unexpected(tag.error());
    // Example: with count 2 for a direction, a stored 2 fails with the invalid-variant message
    // instead of being cast into an out-of-range enum.
    if (*tag >= count) {
        return std::unexpected(DecodeError::invalid(invalid_variant_message(*tag, count)));
    }
    return static_cast<Tag>(*tag);
}

Decoded<ViewSource> read_source(ByteReader& in) {
    // Read as a plain number because it only chooses which alternative is built below.
    auto tag = read_tag<std::uint32_t>(in, kViewSourceCount);
    if (!tag) return std::unexpected(tag.error());
    auto edge_type = read_string(in);
    if (!edge_type) return std::unexpected(edge_type.error());
    auto direction = read_tag<Direction>(in, 2);
    if (!direction) return std::unexpected(direction.error());
    // Tag 0 is Degree, whose form ends after the direction; the only other tag accepted, 1, goes
    // on to read agg and prop.
    if (*tag == 0) return view_source::Degree{std::move(*edge_type), *direction};
    auto agg = read_tag<AggFn>(in, kAggFnCount);
    if (!agg) return std::unexpected(agg.error());
    auto prop = read_string(in);
    if (!prop) return std::unexpected(prop.error());
    return view_source::NeighborAgg{std::move(*edge_type), *direction, *agg, std::move(*prop)};
}

Decoded<ViewDef> read_view_def(ByteReader& in) {
    ViewDef view;
    // The strings are read in declared field order, the same order encode_view_def writes them.
    for (std::string* text : {&view.name, &view.label, &view.view_prop}) {
        auto read = read_string(in);
        if (!read) return std::unexpected(read.error());
        *text = std::move(*read);
    }
    auto source = read_source(in);
    if (!source) return std::unexpected(source.error());
    view.source = std::move(*source);
    return view;
}

}  // namespace

void encode_view_def(ByteWriter& out, const ViewDef& view) {
    out.str64(view.name);
    out.str64(view.label);
    out.str64(view.view_prop);
    // The variant index is the tag: 0 Degree, 1 NeighborAgg.
    out.u32(static_cast<std::uint32_t>(view.source.index()));
    out.str64(view.edge_type());
    out.u32(static_cast<std::uint32_t>(view.direction()));
    // Only NeighborAgg adds fields; a Degree form ends after its direction.
    if (const auto* agg = std::get_if<view_source::NeighborAgg>(&view.source)) {
        out.u32(static_cast<std::uint32_t>(agg->agg));
        out.str64(agg->prop);
    }
}

Bytes encode_view_def(const ViewDef& view) {
    Bytes bytes;
    ByteWriter out(bytes);
    encode_view_def(out, view);
    return bytes;
}

std::expected<ViewDef, std::string> decode_view_def(ByteSpan bytes) {
    ByteReader in(bytes);
    auto view = read_view_def(in);
    if (!view) return std::unexpected(std::move(view.error().message));
    // read_view_def stops after one definition, so two definitions back to back fail as a whole.
    if (!in.at_end()) return std::unexpected("Slice had bytes remaining after deserialization");
    return std::move(*view);
}

}  // namespace tervane
