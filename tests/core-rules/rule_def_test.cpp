/*
 * Checks rule definitions from several sides: the default edge budget and nesting depth derived
 * from a predicate's shape, field collection, the validation messages and their order, and reading
 * rules from JSON and writing them back. Validation reports only its first failure, so each case
 * sets up exactly the fault whose message it expects.
 */
#include "core-rules/rule_def.h"

#include <gtest/gtest.h>

#include <limits>

#include "core-rules/rule_json.h"
#include "rule_test_support.h"

namespace tervane {
namespace {

using namespace tervane::testing;

// Wraps field_equal in `levels` single-element alls, giving a nesting depth equal to levels.
Predicate nested_all(int levels) {
    Predicate p = field_equal("f");
    for (int level = 0; level < levels; ++level) p = all_of({std::move(p)});
    return p;
}

TEST(PredicateShapeTest, DefaultBudgetAndDepth) {
    // The budget is 1 only when the predicate is key_match, or an all whose first element,
    // followed down through nested alls, is key_match. An empty all, an any, other leaves, and
    // key_match in a later position all get 32.
    EXPECT_EQ(default_max_edges(key_match("f")), 1u);
    EXPECT_EQ(default_max_edges(all_of({key_match("f"), field_equal("g")})), 1u);
    EXPECT_EQ(default_max_edges(all_of({all_of({key_match("f")})})), 1u);
    EXPECT_EQ(default_max_edges(all_of({})), 32u);
    EXPECT_EQ(default_max_edges(any_of({key_match("f")})), 32u);
    EXPECT_EQ(default_max_edges(field_equal("f")), 32u);
    EXPECT_EQ(default_max_edges(all_of({field_equal("g"), key_match("f")})), 32u);

    // Each all or any adds one level above its deepest child, leaves count 0, and an empty all
    // still counts 1.
    EXPECT_EQ(predicate_nesting_depth(key_match("f")), 0u);
    EXPECT_EQ(predicate_nesting_depth(all_of({key_match("f")})), 1u);
    EXPECT_EQ(predicate_nesting_depth(any_of({all_of({key_match("f")}), field_equal("g")})), 2u);
    EXPECT_EQ(predicate_nesting_depth(all_of({})), 1u);

    // keymatch_field follows first elements down nested alls to find "home". A vector_sim counts
    // as root only directly or as the first element of a single all, not two alls deep.
    EXPECT_EQ(keymatch_field(all_of({all_of({key_match("home")}), field_equal("x")})), "home");
    EXPECT_TRUE(is_vector_similar_rooted(all_of({vector_sim("v", 0.5), field_equal("x")})));
    EXPECT_FALSE(is_vector_similar_rooted(all_of({all_of({vector_sim("v", 0.5)})})));
}

TEST(PredicateShapeTest, CollectFieldsWalksWholeTree) {
    // Fields are added to the given set, which keeps "pre", merges the repeated "n" and comes out
    // sorted.
    absl::btree_set<std::string> fields{"pre"};
    collect_fields(any_of({numeric("n", 1), all_of({key_match("k"), geo("g", 1)}), numeric("n", 2)}),
                   fields);
    EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()),
              (std::vector<std::string>{"g", "k", "n", "pre"}));
}

TEST(ValidateTest, Messages) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The bounds as tested: overlap and vector_similar minimums lie in (0,1] with NaN refused; the
    // numeric tolerance must be finite and non-negative, so -0.0 passes; geo km must be finite and
    // positive; and nesting may reach at most 4 levels.
    const struct {
        Predicate predicate;
        const char* message;  // nullptr: valid
    } cases[] = {
        {key_match(""), "field must not be empty"},
        {overlap("t", 0.0), "overlap min must be in (0,1], got 0"},
        {overlap("t", 1.5), "overlap min must be in (0,1], got 1.5"},
        {overlap("t", nan), "overlap min must be in (0,1], got NaN"},
        {overlap("t", 1.0), nullptr},
        {all_of({}), "all() must have at least one predicate"},
        {any_of({}), "any() must have at least one predicate"},
        {numeric("n", -2.0), "numeric_within tolerance must be finite and >= 0, got -2"},
        {numeric("n", inf), "numeric_within tolerance must be finite and >= 0, got inf"},
        {numeric("n", -0.0), nullptr},
        {geo("g", 0.0), "geo_radius km must be finite and > 0, got 0"},
        {geo("", 1.0), "field must not be empty"},
        {vector_sim("v", -0.25), "vector_similar min must be in (0,1], got -0.25"},
        // Depth first, first failure wins.
        {any_of({field_equal("x"), all_of({overlap("t", 2.0)}), key_match("")}),
         "overlap min must be in (0,1], got 2"},
        {nested_all(4), nullptr},
        {nested_all(5), "predicate nesting depth 5 exceeds cap of 4"},
    };
    // A nullptr message means the rule must validate. The streamed *failure is evaluated only when
    // the check fails, and failure then holds a value.
    for (const auto& c : cases) {
        const std::optional<std::string> failure = validate(basic_rule(c.predicate));
        if (c.message == nullptr) {
            EXPECT_FALSE(failure) << *failure;
        } else {
            EXPECT_EQ(failure.value_or("<valid>"), c.message);
        }
    }
}

TEST(ValidateTest, RuleFieldsInOrder) {
    // With three faults present, the messages name src_label, then edge_type, then the predicate,
    // which shows the check order.
    RuleDef rule = basic_rule(key_match(""));
    rule.src_label.clear();
    rule.edge_type.clear();
    EXPECT_EQ(validate(rule), "src_label must not be empty");
    rule.src_label = "A";
    EXPECT_EQ(validate(rule), "edge_type must not be empty");
    rule.edge_type = "E";
    EXPECT_EQ(validate(rule), "field must not be empty");
}

TEST(ValidateTest, ApproximateAndViaHop) {
    // approximate needs vector_sim as the predicate or as the first element of an all; the second
    // position is refused.
    RuleDef rule = basic_rule(all_of({field_equal("x"), vector_sim("v", 0.5)}));
    rule.approximate = true;
    EXPECT_EQ(validate(rule),
              "approximate=true requires a VectorSimilar-rooted predicate (VectorSimilar, or All "
              "whose first element is VectorSimilar)");
    rule.predicate = all_of({vector_sim("v", 0.5), field_equal("x")});
    EXPECT_FALSE(validate(rule));
    // via_edge without via_label is caught before the approximate conflict, which only shows once
    // both via names are set.
    rule.via_edge = "E";
    EXPECT_EQ(validate(rule), "via_label and via_edge must both be set or both absent");
    rule.via_label = "V";
    EXPECT_EQ(validate(rule), "via-hop rules do not support approximate: true");

    rule.approximate = false;
    // Empty via names are refused, and via_dir on its own passes because it is never checked.
    rule.via_label = "";
    EXPECT_EQ(validate(rule), "via_label must not be empty");
    rule.via_label = "V";
    rule.via_edge = "";
    EXPECT_EQ(validate(rule), "via_edge must not be empty");
    rule.via_edge.reset();
    EXPECT_EQ(validate(rule), "via_label and via_edge must both be set or both absent");
    rule.via_label.reset();
    rule.via_dir = Direction::In;  // never checked
    EXPECT_FALSE(validate(rule));
}

TEST(RuleJsonTest, FullRule) {
    // Unknown keys such as "extra" and "comment" are ignored, and the integer 5 reads as a km
    // value.
    auto rule = parse_rule_def_json(R"({
        "name": "near", "src_label": "P", "dst_label": "C", "edge_type": "NEAR",
        "predicate": {"All": [{"GeoRadius": {"field": "loc", "km": 5}},
                              {"Any": [{"Overlap": {"field": "t", "min": 0.5, "extra": 1}},
                                       {"KeyMatch": {"field": "home"}}]}]},
        "weight_prop": "w", "max_edges": 7, "approximate": false,
        "via_label": "V", "via_edge": "VIA", "via_dir": "In", "comment": [1, 2]})");
    ASSERT_TRUE(rule) << rule.error();
    RuleDef expected = basic_rule(
        all_of({geo("loc", 5), any_of({overlap("t", 0.5), key_match("home")})}));
    expected.name = "near";
    expected.src_label = "P";
    expected.dst_label = "C";
    expected.edge_type = "NEAR";
    expected.weight_prop = "w";
    expected.max_edges = 7;
    expected.via_label = "V";
    expected.via_edge = "VIA";
    expected.via_dir = Direction::In;
    EXPECT_EQ(*rule, expected);
}

// The writer's JSON reads back as the same rule, every variant and optional field included.
TEST(RuleJsonTest, WrittenRulesReadBack) {
    RuleDef full = basic_rule(all_of({geo("loc", 5.25), numeric("n", 0.1),
                                      any_of({overlap("t", 0.5), key_match("home"),
                                              field_equal("g"), vector_sim("v", 0.875)})}));
    full.weight_prop = "w";
    full.max_edges = 7;
    full.approximate = true;
    full.via_label = "V";
    full.via_edge = "VIA";
    full.via_dir = Direction::In;
    // max_edges is cleared because a key_match rule read without the field gets the default budget
    // of 1. The round trip therefore holds only if the written JSON states the absence, as null
    // does.
    RuleDef bare = basic_rule(key_match("ref"));
    bare.max_edges.reset();
    for (const RuleDef& rule : {full, bare}) {
        const std::string text = rule_def_to_json(rule);
        auto back = parse_rule_def_json(text);
        ASSERT_TRUE(back) << back.error() << " in " << text;
        EXPECT_EQ(*back, rule) << text;
    }
}

TEST(RuleJsonTest, DefaultsAndNulls) {
    const char* base = R"("name": "r", "src_label": "A", "dst_label": "B", "edge_type": "E")";
    auto keyed = parse_rule_def_json(std::string("{") + base +
                                     R"(, "predicate": {"KeyMatch": {"field": "f"}}})");
    ASSERT_TRUE(keyed) << keyed.error();
    // With max_edges missing, the default comes from the predicate: 1 for key_match here and 32
    // for field_equal below. An explicit null instead leaves it absent.
    EXPECT_EQ(keyed->max_edges, 1u);
    EXPECT_FALSE(keyed->approximate);
    EXPECT_FALSE(keyed->weight_prop);

    auto nulls = parse_rule_def_json(
        std::string("{") + base +
        R"(, "predicate": {"FieldEqual": {"field": "f"}}, "max_edges": null,
            "weight_prop": null, "via_label": null, "via_edge": null, "via_dir": null})");
    ASSERT_TRUE(nulls) << nulls.error();
    EXPECT_FALSE(nulls->max_edges);
    EXPECT_FALSE(nulls->via_dir);

    auto defaulted = parse_rule_def_json(std::string("{") + base +
                                         R"(, "predicate": {"FieldEqual": {"field": "f"}}})");
    ASSERT_TRUE(defaulted);
    EXPECT_EQ(defaulted->max_edges, 32u);
}

TEST(RuleJsonTest, Errors) {
    // Each text must fail with a message containing the given part. The cases are a missing field,
    // a duplicate field, a misspelt variant, a negative max_edges, a null approximate, two
    // variants in one predicate, broken JSON and a top level that is not an object.
    const struct {
        const char* text;
        const char* contains;
    } cases[] = {
        {R"({"name": "r", "src_label": "A", "dst_label": "B",
             "predicate": {"KeyMatch": {"field": "f"}}})",
         "missing field `edge_type`"},
        {R"({"name": "r", "name": "s", "src_label": "A", "dst_label": "B", "edge_type": "E",
             "predicate": {"KeyMatch": {"field": "f"}}})",
         "duplicate field `name`"},
        {R"({"name": "r", "src_label": "A", "dst_label": "B", "edge_type": "E",
             "predicate": {"Keymatch": {"field": "f"}}})",
         "unknown variant `Keymatch`"},
        {R"({"name": "r", "src_label": "A", "dst_label": "B", "edge_type": "E",
             "predicate": {"Overlap": {"field": "f"}}})",
         "missing field `min`"},
        {R"({"name": "r", "src_label": "A", "dst_label": "B", "edge_type": "E",
             "predicate": {"KeyMatch": {"field": "f"}}, "max_edges": -1})",
         "max_edges"},
        {R"({"name": "r", "src_label": "A", "dst_label": "B", "edge_type": "E",
             "predicate": {"KeyMatch": {"field": "f"}}, "approximate": null})",
         "approximate"},
        {R"({"name": "r", "src_label": "A", "dst_label": "B", "edge_type": "E",
             "predicate": {"KeyMatch": {"field": "f"}}, "via_dir": "Up"})",
         "unknown variant `Up`"},
        {R"({"name": "r", "src_label": "A", "dst_label": "B", "edge_type": "E",
             "predicate": {"KeyMatch": {"field": "f"}, "FieldEqual": {"field": "f"}}})",
         "exactly one variant"},
        {R"({"name": "r",)", "parse error"},
        {R"([1, 2])", "expected an object"},
    };
    for (const auto& c : cases) {
        auto rule = parse_rule_def_json(c.text);
        ASSERT_FALSE(rule) << c.text;
        EXPECT_NE(rule.error().find(c.contains), std::string::npos) << rule.error();
    }
}

}  // namespace
}  // namespace tervane
