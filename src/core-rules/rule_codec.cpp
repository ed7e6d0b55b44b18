/*
 * Converts a RuleDef to and from its stored binary form. encode_rule_def writes the fields in
 * declaration order. Predicates are written recursively as a u32 variant tag followed by their
 * payload. Decoding runs through a ByteReader: decode_common reads the fields both stored shapes
 * share, then decode_current goes on to the three via fields while decode_legacy_no_via stops, and
 * each requires the input to be fully consumed. decode_rule_def tries the current shape first,
 * falls back to the legacy one, and reports both errors if neither fits.
 */
#include "core-rules/rule_codec.h"

#include "common/overloaded.h"
#include "core-storage/value_codec.h"

namespace tervane {
namespace {

// Stored rules are validated to depth 4; the cap only keeps corrupt input off the stack.
constexpr int kMaxDecodeDepth = 64;

void encode_predicate(ByteWriter& out, const Predicate& predicate) {
    // The tag is the variant's index, and decode_predicate casts it straight to PredicateKind, so
    // the variant order and the enum values must stay in step.
    out.u32(static_cast<std::uint32_t>(predicate.node.index()));
    std::visit(Overloaded{
                   [&](const pred::KeyMatch& p) { out.str64(p.field); },
                   [&](const pred::FieldEqual& p) { out.str64(p.field); },
                   [&](const pred::Overlap& p) {
                       out.str64(p.field);
                       out.f64(p.min);
                   },
                   [&](const pred::NumericWithin& p) {
                       out.str64(p.field);
                       out.f64(p.tolerance);
                   },
                   [&](const pred::GeoRadius& p) {
                       out.str64(p.field);
                       out.f64(p.km);
                   },
                   [&](const pred::VectorSimilar& p) {
                       out.str64(p.field);
                       out.f64(p.min);
                   },
                   [&](const pred::All& p) {
                       // The element count goes first so the reader knows how many nested
                       // predicates follow; each nested predicate carries its own tag.
                       out.u64(p.elements.size());
                       for (const Predicate& element : p.elements) encode_predicate(out, element);
                   },
                   [&](const pred::Any& p) {
                       out.u64(p.elements.size());
                       for (const Predicate& element : p.elements) encode_predicate(out, element);
                   },
               },
               predicate.node);
}

void encode_optional_string(ByteWriter& out, const std::optional<std::string>& value) {
    // Writes presence byte 1 followed by the string, or a lone 0 byte for an absent value, which
    // is the layout read_optional expects.
    out.u8(value ? 1 : 0);
    if (value) out.str64(*value);
}

Decoded<std::string> read_string(ByteReader& in) {
    auto text = in.str64();
    if (!text) return std::unexpected(text.error());
    return std::string(*text);
}

Decoded<bool> read_flag(ByteReader& in, const char* what) {
    auto byte = in.u8();
    if (!byte) return std::unexpected(byte.error());
    // Only 0 and 1 are accepted, so a stray byte in a flag position fails decoding instead of
    // being read as true; what names the expected value in the message.
    if (*byte > 1) {
        return std::unexpected(DecodeError::invalid("invalid value: integer `" +
                                                    std::to_string(*byte) + "`, expected " +
                                                    what));
    }
    return *byte == 1;
}

template <typename T, typename ReadFn>
Decoded<std::optional<T>> read_optional(ByteReader& in, ReadFn read) {
    auto present = read_flag(in, "option tag 0 or 1");
    if (!present) return std::unexpected(present.error());
    // An absent value consumes only the flag byte.
    if (!*present) return std::optional<T>();
    auto value = read(in);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
}

Decoded<Predicate> decode_predicate(ByteReader& in, int depth);

Decoded<std::vector<Predicate>> decode_elements(ByteReader& in, int depth) {
    auto count = in.u64();
    if (!count) return std::unexpected(count.error());
    std::vector<Predicate> elements;
    // No reserve: the count is untrusted until the elements are actually there.
    for (std::uint64_t idx = 0; idx < *count; ++idx) {
        // Each level down adds one to depth, so an All nested inside an All is decoded at depth 1.
        auto element = decode_predicate(in, depth + 1);
        if (!element) return std::unexpected(element.error());
        elements.push_back(std::move(*element));
    }
    return elements;
}

template <typename Leaf>
Decoded<Predicate> decode_scored_leaf(ByteReader& in) {
    auto field = read_string(in);
    if (!field) return std::unexpected(field.error());
    auto number = in.f64();
    if (!number) return std::unexpected(number.error());
    Leaf leaf;
    leaf.field = std::move(*field);
    // Each scored leaf type has exactly one of these members, so the single f64 lands in min,
    // tolerance or km.
    if constexpr (requires { leaf.min; }) leaf.min = *number;
    if constexpr (requires { leaf.tolerance; }) leaf.tolerance = *number;
    if constexpr (requires { leaf.km; }) leaf.km = *number;
    return Predicate{std::move(leaf)};
}

Decoded<Predicate> decode_predicate(ByteReader& in, int depth) {
    // The top level starts at 0, so depths 0 through 64 are accepted and a predicate at depth 65
    // fails.
    if (depth > kMaxDecodeDepth) {
        return std::unexpected(DecodeError::invalid("predicate nesting too deep"));
    }
    auto tag = in.u32();
    if (!tag) return std::unexpected(tag.error());
    // Checked before the cast below so the switch only ever sees valid enum values, which is what
    // lets the end of the function be unreachable.
    if (*tag >= kPredicateVariantCount) {
        return std::unexpected(
            DecodeError::invalid(invalid_variant_message(*tag, kPredicateVariantCount)));
    }
    switch (static_cast<PredicateKind>(*tag)) {
        case PredicateKind::KeyMatch:
        case PredicateKind::FieldEqual: {
            auto field = read_string(in);
            if (!field) return std::unexpected(field.error());
            // KeyMatch and FieldEqual share a payload of just the field string, so the tag alone
            // decides which one to build.
            if (*tag == static_cast<std::uint32_t>(PredicateKind::KeyMatch)) {
                return Predicate{pred::KeyMatch{std::move(*field)}};
            }
            return Predicate{pred::FieldEqual{std::move(*field)}};
        }
        case PredicateKind::Overlap: return decode_scored_leaf<pred::Overlap>(in);
        case PredicateKind::NumericWithin: return decode_scored_leaf<pred::NumericWithin>(in);
        case PredicateKind::GeoRadius: return decode_scored_leaf<pred::GeoRadius>(in);
        case PredicateKind::VectorSimilar: return decode_scored_leaf<pred::VectorSimilar>(in);
        case PredicateKind::All:
        case PredicateKind::Any: {
            auto elements = decode_elements(in, depth);
            if (!elements) return std::unexpected(elements.error());
            if (*tag == static_cast<std::uint32_t>(PredicateKind::All)) {
                return Predicate{pred::All{std::move(*elements)}};
            }
            return Predicate{pred::Any{std::move(*elements)}};
        }
    }
    std::unreachable();
}

Decoded<Direction> read_direction(ByteReader& in) {
    auto tag = in.u32();
    if (!tag) return std::unexpected(tag.error());
    // Uses the same numbering, 0 for Out and 1 for In, that encode_rule_def writes by casting
    // Direction to u32.
    if (*tag > 1) return std::unexpected(DecodeError::invalid(invalid_variant_message(*tag, 2)));
    return *tag == 0 ? Direction::Out : Direction::In;
}

// The fields every shape has: name through approximate.
Decoded<RuleDef> decode_common(ByteReader& in) {
    RuleDef rule;
    // Pointers to the three leading string fields, filled in the stored order: name, source label,
    // destination label.
    std::string* const labels[] = {&rule.name, &rule.src_label, &rule.dst_label};
    for (std::string* label : labels) {
        auto text = read_string(in);
        if (!text) return std::unexpected(text.error());
        *label = std::move(*text);
    }
    auto predicate = decode_predicate(in, 0);
    if (!predicate) return std::unexpected(predicate.error());
    rule.predicate = std::move(*predicate);
    auto edge_type = read_string(in);
    if (!edge_type) return std::unexpected(edge_type.error());
    rule.edge_type = std::move(*edge_type);
    auto weight_prop = read_optional<std::string>(in, read_string);
    if (!weight_prop) return std::unexpected(weight_prop.error());
    rule.weight_prop = std::move(*weight_prop);
    // max_edges is stored as a flag byte followed by a raw u64.
    auto max_edges = read_optional<std::uint64_t>(in, [](ByteReader& r) { return r.u64(); });
    if (!max_edges) return std::unexpected(max_edges.error());
    rule.max_edges = *max_edges;
    auto approximate = read_flag(in, "a boolean");
    if (!approximate) return std::unexpected(approximate.error());
    rule.approximate = *approximate;
    return rule;
}

Decoded<RuleDef> decode_current(ByteSpan bytes) {
    ByteReader in(bytes);
    auto rule = decode_common(in);
    if (!rule) return rule;
    auto via_label = read_optional<std::string>(in, read_string);
    if (!via_label) return std::unexpected(via_label.error());
    rule->via_label = std::move(*via_label);
    auto via_edge = read_optional<std::string>(in, read_string);
    if (!via_edge) return std::unexpected(via_edge.error());
    rule->via_edge = std::move(*via_edge);
    auto via_dir = read_optional<Direction>(in, read_direction);
    if (!via_dir) return std::unexpected(via_dir.error());
    rule->via_dir = *via_dir;
    // Rejects extra data after via_dir rather than ignoring it.
    if (!in.at_end()) {
        return std::unexpected(
            DecodeError::invalid("Slice had bytes remaining after deserialization"));
    }
    return rule;
}

Decoded<RuleDef> decode_legacy_no_via(ByteSpan bytes) {
    ByteReader in(bytes);
    auto rule = decode_common(in);
    if (!rule) return rule;
    // Bytes in the current shape leave their via fields unread here, so this check keeps them from
    // decoding as the legacy shape.
    if (!in.at_end()) {
        return std::unexpected(
            DecodeError::invalid("Slice had bytes remaining after deserialization"));
    }
    return rule;
}

}  // namespace

void encode_rule_def(ByteWriter& out, const RuleDef& rule) {
    out.str64(rule.name);
    out.str64(rule.src_label);
    out.str64(rule.dst_label);
    encode_predicate(out, rule.predicate);
    out.str64(rule.edge_type);
    encode_optional_string(out, rule.weight_prop);
    // max_edges and via_dir are written inline, using the same flag-then-value layout that
    // encode_optional_string uses for strings.
    out.u8(rule.max_edges ? 1 : 0);
    if (rule.max_edges) out.u64(*rule.max_edges);
    out.u8(rule.approximate ? 1 : 0);
    encode_optional_string(out, rule.via_label);
    encode_optional_string(out, rule.via_edge);
    out.u8(rule.via_dir ? 1 : 0);
    // The cast depends on Direction's values being 0 for Out and 1 for In, matching
    // read_direction.
    if (rule.via_dir) out.u32(static_cast<std::uint32_t>(*rule.via_dir));
}

Bytes encode_rule_def(const RuleDef& rule) {
    Bytes bytes;
    ByteWriter out(bytes);
    encode_rule_def(out, rule);
    return bytes;
}

Result<RuleDef> decode_rule_def(ByteSpan bytes) {
    auto current = decode_current(bytes);
    // The current shape is tried first; legacy bytes fail it by running out of input in the via
    // fields.
    if (current) return std::move(*current);
    auto legacy = decode_legacy_no_via(bytes);
    if (legacy) return std::move(*legacy);
    // When both shapes fail, both messages are kept, so the detail shows why each one was
    // rejected.
    return std::unexpected(GraphError::corrupt(
        "corrupt rule_def \u2014 current-shape: " + current.error().message +
        "; legacy-shape (pre-0.1.2 no-via): " + legacy.error().message));
}

}  // namespace tervane
