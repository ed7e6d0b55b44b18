// Shared helpers for the snapshot, restore and migration tests: a database over an
// in-memory directory that can be closed and reopened from what is on disk, a fixture graph
// touching every kind of state a snapshot carries (user and derived edges with weights,
// property, degree and aggregate views, a full-text field), and `observe`, a text rendering
// of everything a reader can see, so that two handles compare as a whole.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core-api/db_test_support.h"
#include "core-api/graph_db.h"
#include "core-rules/rule_test_support.h"
#include "core-storage/mem_fs.h"
#include "core-storage/wal.h"

namespace tervane::testing {

#define SNAP_ASSERT_OK(expr)                                                  \
    do {                                                                      \
        const auto snap_result_ = (expr);                                     \
        ASSERT_TRUE(snap_result_.has_value()) << snap_result_.error().to_string(); \
    } while (0)

inline std::string corrupt_detail(const GraphError& error) {
    const auto* corrupt = std::get_if<err::Corrupt>(&error.data);
    return corrupt != nullptr ? corrupt->detail : "not Corrupt: " + error.to_string();
}

inline std::string render(const std::optional<Value>& value) {
    return value ? debug_string(*value) : "null";
}

// Every fact a reader can observe, one line each, in a fixed order: nodes with label and
// properties (view values included), incident edges with their derived flag, all edges
// with their weight as a query returns them, explanations of derived edges, rule figures,
// view and full-text registries.
inline std::string observe(GraphDb& db) {
    std::set<std::pair<std::string, std::string>> derived_pairs;
    std::string out = node_and_edge_lines(db, [&](const EdgeInfo& e) {
        if (e.derived) derived_pairs.emplace(e.src_key, e.dst_key);
    });

    std::set<std::string> rows;
    if (auto all = db.query("MATCH (a)-[r]->(b) RETURN a, type(r), b, r.w", {})) {
        for (const auto& row : all->rows) {
            rows.insert(fmt::format("row {} {} {} {}", render(row[0]), render(row[1]),
                                    render(row[2]), render(row[3])));
        }
    } else {
        rows.insert("query failed: " + all.error().to_string());
    }
    for (const std::string& r : rows) out += r + "\n";

    for (const auto& [src, dst] : derived_pairs) {
        auto why = db.explain(src, dst);
        if (!why) {
            out += "explain failed: " + why.error().to_string() + "\n";
            continue;
        }
        for (const Explanation& e : *why) {
            out += fmt::format("explain {} {} {}->{} w={} {}\n", e.rule, e.edge_type, e.src_key,
                               e.dst_key, e.weight ? fmt::format("{}", *e.weight) : "none",
                               e.predicate.kind);
        }
    }
    const Stats stats = db.stats();
    for (const RuleStats& r : stats.rules) {
        out += fmt::format("rule {} edges={} tripped={} fires={}\n", r.name, r.edges, r.tripped,
                           r.fires);
    }
    out += fmt::format("nodes live={} tombstoned={} edges={}\n", stats.nodes_live,
                       stats.nodes_tombstoned, stats.edges);
    for (const auto& [name, view] : internals(db).views().defs()) out += "view " + name + "\n";
    for (const auto& [label, field] : internals(db).fulltext().enabled()) {
        out += fmt::format("fulltext {}.{}\n", label, field);
    }
    return out;
}

inline ViewDef degree_view(std::string name, std::string label, std::string prop,
                           std::string edge_type, Direction dir) {
    return ViewDef{std::move(name), std::move(label), std::move(prop),
                   view_source::Degree{std::move(edge_type), dir}};
}

inline ViewDef agg_view(std::string name, std::string label, std::string prop,
                        std::string edge_type, AggFn agg, std::string field) {
    return ViewDef{std::move(name), std::move(label), std::move(prop),
                   view_source::NeighborAgg{std::move(edge_type), Direction::Out, agg,
                                            std::move(field)}};
}

// Persons live in the City whose "city" they share (rule "lives", weight "w").
inline RuleDef lives_rule() {
    RuleDef rule = basic_rule(field_equal("city"));
    rule.name = "lives";
    rule.weight_prop = "w";
    return rule;
}

// Persons p1..p3 and cities c1 (paris), c2 (rome); KNOWS p1->p2, p1->p3, p2->p3; the
// "lives" rule; views over a user edge type (degree, average age of the known) and over the
// rule's edge type (residents of a city); full text on Person.bio.
inline void build_fixture(GraphDb& db) {
    const auto ok = [](const auto& result) {
        EXPECT_TRUE(result.has_value()) << result.error().to_string();
    };
    ok(db.insert_node("Person", "p1",
                      {{"city", Value::Str("paris")},
                       {"age", Value::Int(30)},
                       {"bio", Value::Str("likes red apples")}}));
    ok(db.insert_node("Person", "p2",
                      {{"city", Value::Str("rome")}, {"age", Value::Int(40)}}));
    ok(db.insert_node("Person", "p3",
                      {{"city", Value::Str("paris")},
                       {"age", Value::Int(50)},
                       {"bio", Value::Str("green apples")}}));
    ok(db.insert_node("City", "c1", {{"city", Value::Str("paris")}}));
    ok(db.insert_node("City", "c2", {{"city", Value::Str("rome")}}));
    ok(db.insert_edge("KNOWS", "p1", "p2"));
    ok(db.insert_edge("KNOWS", "p1", "p3"));
    ok(db.insert_edge("KNOWS", "p2", "p3"));
    ok(db.create_rule(lives_rule()));
    ok(db.create_view(degree_view("knows_out", "Person", "knows_n", "KNOWS", Direction::Out)));
    ok(db.create_view(agg_view("known_age", "Person", "known_age", "KNOWS", AggFn::Avg, "age")));
    ok(db.create_view(degree_view("residents", "City", "residents", "LIVES_IN", Direction::In)));
    ok(db.enable_fulltext("Person", "bio"));
}

}  // namespace tervane::testing
