// Small builders for predicates and rules shared by the core-rules tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core-rules/predicate.h"
#include "core-rules/rule_def.h"
#include "core-storage/value.h"

namespace tervane::testing {

// Wraps integers in a list Value.
inline Value ints(std::initializer_list<std::int64_t> values) {
    ValueList list;
    for (std::int64_t v : values) list.push_back(Value::Int(v));
    return Value::List(std::move(list));
}
// Same as ints but for floats; vector predicates read lists of this form.
inline Value floats(std::initializer_list<double> values) {
    ValueList list;
    for (double v : values) list.push_back(Value::Float(v));
    return Value::List(std::move(list));
}

// Each builder wraps one predicate alternative in a Predicate, moving the field name in.
inline Predicate key_match(std::string field) { return {pred::KeyMatch{std::move(field)}}; }
inline Predicate field_equal(std::string field) { return {pred::FieldEqual{std::move(field)}}; }
inline Predicate overlap(std::string field, double min) {
    return {pred::Overlap{std::move(field), min}};
}
inline Predicate numeric(std::string field, double tolerance) {
    return {pred::NumericWithin{std::move(field), tolerance}};
}
inline Predicate geo(std::string field, double km) { return {pred::GeoRadius{std::move(field), km}}; }
inline Predicate vector_sim(std::string field, double min) {
    return {pred::VectorSimilar{std::move(field), min}};
}
// Combines sub-predicates; all_of needs every element to hold and any_of at least one.
inline Predicate all_of(std::vector<Predicate> elements) { return {pred::All{std::move(elements)}}; }
inline Predicate any_of(std::vector<Predicate> elements) { return {pred::Any{std::move(elements)}}; }

// Defaults to a rule named "r1" from Person to City with edge type LIVES_IN. Callers overwrite
// whichever fields they need.
inline RuleDef basic_rule(Predicate predicate) {
    RuleDef rule;
    rule.name = "r1";
    rule.src_label = "Person";
    rule.dst_label = "City";
    rule.predicate = std::move(predicate);
    rule.edge_type = "LIVES_IN";
    return rule;
}

}  // namespace tervane::testing
