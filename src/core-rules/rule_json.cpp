/*
 * Reads a RuleDef from JSON text and writes one back out. Parsing goes through StrictDomBuilder, a
 * SAX handler that builds the document while rejecting duplicate keys. read_rule then walks the
 * tree field by field, and read_predicate decodes the externally tagged predicate form, an object
 * with a single key naming the variant, recursing for All and Any. rule_def_to_json emits the same
 * shape in field order and writes every optional field as null when absent, so absent values read
 * back as absent rather than as defaults. Errors are plain messages naming the first offending
 * field or key.
 */
#include "core-rules/rule_json.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace tervane {
namespace {

using nlohmann::json;
using Parsed = std::expected<void, std::string>;

// Builds a DOM like the library's own parser, but stops at the first key that an object
// already holds, which the library would otherwise silently overwrite.
class StrictDomBuilder : public nlohmann::json_sax<json> {
public:
    // Holds root by reference and fills it in place as sax_parse delivers events.
    explicit StrictDomBuilder(json& root) : root_(root) {}

    bool null() override { return put(json(nullptr)); }
    bool boolean(bool v) override { return put(json(v)); }
    bool number_integer(number_integer_t v) override { return put(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
    bool string(string_t& v) override { return put(json(v)); }
    bool binary(binary_t& v) override { return put(json::binary(v)); }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override { return close(); }
    // Only the innermost open object is checked, so the same key may appear in different objects.
    // Returning false stops sax_parse and leaves this message in error_.
    bool key(string_t& key) override {
        if (stack_.back()->contains(key)) {
            error_ = "duplicate field `" + key + "`";
            return false;
        }
        pending_key_ = key;
        return true;
    }
    // Syntax errors from the library also stop parsing, and their text becomes the reported error.
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        error_ = ex.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    // Places a value where the parser currently is: as the root when nothing is open, appended to
    // an open array, or under the last key in an open object. It returns where the value landed.
    json* slot(json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // Duplicate keys never get this far because key() rejects them, so this only ever creates
        // new members.
        json& placed = parent[pending_key_];
        placed = std::move(value);
        return &placed;
    }
    bool put(json value) {
        slot(std::move(value));
        return true;
    }
    // Containers are pushed after placement. The pointers on the stack stay valid because only the
    // innermost container gains children until it closes.
    bool open(json container) {
        stack_.push_back(slot(std::move(container)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    json& root_;
    // The path of open containers from outermost to innermost; pending_key_ is the key read last
    // in the innermost object.
    std::vector<json*> stack_;
    std::string pending_key_;
    std::string error_;
};

// Indexed by variant index when writing and cast to PredicateKind when reading, so this order must
// match both the Predicate variant and the enum.
constexpr std::array<const char*, 8> kVariantNames = {
    "KeyMatch", "FieldEqual", "Overlap", "All", "NumericWithin", "GeoRadius", "VectorSimilar",
    "Any"};

std::string type_error(std::string_view what, std::string_view expected) {
    return "invalid type for `" + std::string(what) + "`: expected " + std::string(expected);
}

// The value of a required key, or the missing-field error.
std::expected<const json*, std::string> required(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::unexpected("missing field `" + std::string(key) + "`");
    return &*it;
}

std::expected<std::string, std::string> read_string(const json& value, const char* what) {
    if (!value.is_string()) return std::unexpected(type_error(what, "a string"));
    return value.get<std::string>();
}

std::expected<double, std::string> read_f64(const json& value, const char* what) {
    if (!value.is_number()) return std::unexpected(type_error(what, "a number"));
    // Integer JSON numbers are accepted too and converted to double.
    return value.get<double>();
}

std::expected<std::string, std::string> required_string(const json& object, const char* key) {
    auto value = required(object, key);
    if (!value) return std::unexpected(value.error());
    return read_string(**value, key);
}

std::expected<Predicate, std::string> read_predicate(const json& value);

std::expected<std::vector<Predicate>, std::string> read_elements(const json& value,
                                                                 const char* variant) {
    if (!value.is_array()) return std::unexpected(type_error(variant, "an array of predicates"));
    std::vector<Predicate> elements;
    // Reserving is harmless here because the whole array is already parsed in memory.
    elements.reserve(value.size());
    for (const json& element : value) {
        auto parsed = read_predicate(element);
        if (!parsed) return std::unexpected(parsed.error());
        elements.push_back(std::move(*parsed));
    }
    return elements;
}

// A struct variant's payload: `field` and, for the scored variants, one number.
template <typename Leaf>
std::expected<Predicate, std::string> read_leaf(const json& payload, const char* variant,
                                                const char* number_key) {
    // Only field and the named number are looked up; other keys in the payload are not checked.
    if (!payload.is_object()) return std::unexpected(type_error(variant, "an object"));
    auto field = required_string(payload, "field");
    if (!field) return std::unexpected(field.error());
    Leaf leaf;
    leaf.field = std::move(*field);
    // KeyMatch and FieldEqual have none of these members, so their null number_key is never used.
    if constexpr (requires { leaf.min; } || requires { leaf.tolerance; } ||
                  requires { leaf.km; }) {
        auto raw = required(payload, number_key);
        if (!raw) return std::unexpected(raw.error());
        auto number = read_f64(**raw, number_key);
        if (!number) return std::unexpected(number.error());
        if constexpr (requires { leaf.min; }) leaf.min = *number;
        if constexpr (requires { leaf.tolerance; }) leaf.tolerance = *number;
        if constexpr (requires { leaf.km; }) leaf.km = *number;
    }
    return Predicate{std::move(leaf)};
}

std::expected<Predicate, std::string> read_predicate(const json& value) {
    // Example: {"Overlap": {"field": "tags", "min": 0.5}}. An object with zero keys or two keys is
    // rejected before the name lookup.
    if (!value.is_object() || value.size() != 1) {
        return std::unexpected(
            std::string("invalid type: expected a predicate object with exactly one variant key"));
    }
    const std::string& variant = value.begin().key();
    const json& payload = value.begin().value();
    std::optional<std::size_t> tag;
    for (std::size_t idx = 0; idx < kVariantNames.size(); ++idx) {
        if (variant == kVariantNames[idx]) tag = idx;
    }
    if (!tag) {
        // Lists all eight accepted names in table order.
        std::string message = "unknown variant `" + variant + "`, expected one of ";
        for (std::size_t idx = 0; idx < kVariantNames.size(); ++idx) {
            if (idx > 0) message += ", ";
            message += "`" + std::string(kVariantNames[idx]) + "`";
        }
        return std::unexpected(message);
    }
    switch (static_cast<PredicateKind>(*tag)) {
        case PredicateKind::KeyMatch:
            return read_leaf<pred::KeyMatch>(payload, "KeyMatch", nullptr);
        case PredicateKind::FieldEqual:
            return read_leaf<pred::FieldEqual>(payload, "FieldEqual", nullptr);
        case PredicateKind::Overlap: return read_leaf<pred::Overlap>(payload, "Overlap", "min");
        case PredicateKind::NumericWithin:
            return read_leaf<pred::NumericWithin>(payload, "NumericWithin", "tolerance");
        case PredicateKind::GeoRadius: return read_leaf<pred::GeoRadius>(payload, "GeoRadius", "km");
        case PredicateKind::VectorSimilar:
            return read_leaf<pred::VectorSimilar>(payload, "VectorSimilar", "min");
        case PredicateKind::All: {
            auto elements = read_elements(payload, "All");
            if (!elements) return std::unexpected(elements.error());
            return Predicate{pred::All{std::move(*elements)}};
        }
        case PredicateKind::Any: {
            auto elements = read_elements(payload, "Any");
            if (!elements) return std::unexpected(elements.error());
            return Predicate{pred::Any{std::move(*elements)}};
        }
    }
    std::unreachable();
}

// Absent and null both give nothing.
const json* optional_value(const json& object, const char* key) {
    auto it = object.find(key);
    // A null value counts as absent, so optional fields accept either form.
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::expected<std::optional<std::string>, std::string> optional_string(const json& object,
                                                                       const char* key) {
    const json* value = optional_value(object, key);
    if (value == nullptr) return std::nullopt;
    auto text = read_string(*value, key);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

Parsed read_max_edges(const json& object, RuleDef& rule) {
    auto it = object.find("max_edges");
    // Absence and null differ here. A missing key gets default_max_edges from the predicate, which
    // must already have been read, while an explicit null leaves the limit unset.
    if (it == object.end()) {
        rule.max_edges = default_max_edges(rule.predicate);
        return {};
    }
    if (it->is_null()) return {};
    // Only a non-negative integer fits: 10 is accepted, while -1 or 2.5 is a type error.
    if (!it->is_number_unsigned()) return std::unexpected(type_error("max_edges", "a u64"));
    rule.max_edges = it->get<std::uint64_t>();
    return {};
}

Parsed read_via_dir(const json& object, RuleDef& rule) {
    const json* value = optional_value(object, "via_dir");
    if (value == nullptr) return {};
    if (value->is_string() && *value == "Out") {
        rule.via_dir = Direction::Out;
    } else if (value->is_string() && *value == "In") {
        rule.via_dir = Direction::In;
    } else if (value->is_string()) {
        return std::unexpected("unknown variant `" + value->get<std::string>() +
                               "`, expected `Out` or `In`");
    } else {
        return std::unexpected(type_error("via_dir", "\"Out\" or \"In\""));
    }
    return {};
}

std::expected<RuleDef, std::string> read_rule(const json& object) {
    if (!object.is_object()) return std::unexpected(std::string("invalid type: expected an object"));
    RuleDef rule;
    // Required fields in field order, so the first missing one is reported.
    auto name = required_string(object, "name");
    if (!name) return std::unexpected(name.error());
    rule.name = std::move(*name);
    auto src_label = required_string(object, "src_label");
    if (!src_label) return std::unexpected(src_label.error());
    rule.src_label = std::move(*src_label);
    auto dst_label = required_string(object, "dst_label");
    if (!dst_label) return std::unexpected(dst_label.error());
    rule.dst_label = std::move(*dst_label);
    auto raw_predicate = required(object, "predicate");
    if (!raw_predicate) return std::unexpected(raw_predicate.error());
    auto predicate = read_predicate(**raw_predicate);
    if (!predicate) return std::unexpected(predicate.error());
    rule.predicate = std::move(*predicate);
    auto edge_type = required_string(object, "edge_type");
    if (!edge_type) return std::unexpected(edge_type.error());
    rule.edge_type = std::move(*edge_type);

    auto weight_prop = optional_string(object, "weight_prop");
    if (!weight_prop) return std::unexpected(weight_prop.error());
    rule.weight_prop = std::move(*weight_prop);
    if (auto read = read_max_edges(object, rule); !read) return std::unexpected(read.error());
    // An absent approximate stays false, but an explicit null is rejected, unlike the optional
    // string fields.
    if (auto it = object.find("approximate"); it != object.end()) {
        if (!it->is_boolean()) return std::unexpected(type_error("approximate", "a boolean"));
        rule.approximate = it->get<bool>();
    }
    auto via_label = optional_string(object, "via_label");
    if (!via_label) return std::unexpected(via_label.error());
    rule.via_label = std::move(*via_label);
    auto via_edge = optional_string(object, "via_edge");
    if (!via_edge) return std::unexpected(via_edge.error());
    rule.via_edge = std::move(*via_edge);
    if (auto read = read_via_dir(object, rule); !read) return std::unexpected(read.error());
    // No validate call happens here, so a parsed rule may still break the rules that validate
    // checks.
    return rule;
}

}  // namespace

std::expected<RuleDef, std::string> parse_rule_def_json(std::string_view text) {
    json root;
    StrictDomBuilder builder(root);
    // The final true selects strict mode, so any text after the JSON value is a parse error. A
    // false return means a handler stopped parsing and recorded why.
    const bool parsed = json::sax_parse(text, &builder, json::input_format_t::json, true);
    if (!parsed) return std::unexpected(builder.error());
    return read_rule(root);
}

namespace {

nlohmann::ordered_json predicate_to_json(const Predicate& predicate) {
    // The variant name comes from the index, and the payload holds the members that read_leaf
    // expects, under the same keys.
    const std::string variant = kVariantNames[predicate.node.index()];
    json payload = std::visit(
        [](const auto& p) -> nlohmann::ordered_json {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, pred::KeyMatch> ||
                          std::is_same_v<P, pred::FieldEqual>) {
                return {{"field", p.field}};
            } else if constexpr (std::is_same_v<P, pred::Overlap> ||
                                 std::is_same_v<P, pred::VectorSimilar>) {
                return {{"field", p.field}, {"min", p.min}};
            } else if constexpr (std::is_same_v<P, pred::NumericWithin>) {
                return {{"field", p.field}, {"tolerance", p.tolerance}};
            } else if constexpr (std::is_same_v<P, pred::GeoRadius>) {
                return {{"field", p.field}, {"km", p.km}};
            } else {
                // All and Any become a bare array of nested predicate objects, which is the form
                // read_elements reads.
                auto elements = nlohmann::ordered_json::array();
                for (const Predicate& element : p.elements) {
                    elements.push_back(predicate_to_json(element));
                }
                return elements;
            }
        },
        predicate.node);
    return {{variant, std::move(payload)}};
}

template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
    // An absent value becomes null, which the reader treats as absent.
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string rule_def_to_json(const RuleDef& rule) {
    // Fields in the order of the rule, as the reader's table lists them.
    const nlohmann::ordered_json out = {
        {"name", rule.name},
        {"src_label", rule.src_label},
        {"dst_label", rule.dst_label},
        {"predicate", predicate_to_json(rule.predicate)},
        {"edge_type", rule.edge_type},
        {"weight_prop", optional_json(rule.weight_prop)},
        {"max_edges", optional_json(rule.max_edges)},
        {"approximate", rule.approximate},
        {"via_label", optional_json(rule.via_label)},
        {"via_edge", optional_json(rule.via_edge)},
        {"via_dir", rule.via_dir ? nlohmann::ordered_json(*rule.via_dir == Direction::Out
                                                              ? "Out"
                                                              : "In")
                                 : nlohmann::ordered_json(nullptr)},
    };
    // Every key is written even when its value is absent, so max_edges comes out as null and reads
    // back unset instead of taking the default.
    return out.dump();
}

}  // namespace tervane
