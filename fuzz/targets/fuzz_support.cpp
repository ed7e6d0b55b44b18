/*
 * Implements the helpers every fuzz target shares: an aborting check, conversion between a file
 * map and an in-memory directory, a fixture graph built once and kept as its durable files, and a
 * text rendering of what a handle shows. A target builds a MemFs from fixture_files(), opens a
 * GraphDb over it, applies its input, then calls check_durable. check_durable renders the handle
 * with observe, reopens a copy of the durable files and compares the two texts, then snapshots and
 * compares once more. observe gathers keys, edges and rows into ordered sets before writing them,
 * so two handles holding the same state give identical text whatever order they iterate in.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core-api/graph_db_test_seam.h"
#include "core-rules/rule_json.h"

namespace tervane::fuzz {

// stderr is flushed before abort because abort skips the flushing a normal exit does; %.*s prints
// the view by its length, so it needs no terminating null.
void fail(std::string_view what) {
    std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::fflush(stderr);
    std::abort();
}

std::unique_ptr<MemFs> mem_dir(const Files& files) {
    auto fs = std::make_unique<MemFs>();
    // Every file is written as durable, so the directory looks like one that survived a power cut
    // with all of its bytes.
    for (const auto& [name, bytes] : files) fs->put_durable(name, bytes);
    return fs;
}

// Names whose durable_contents is empty are left out, so a file that was written but never made
// durable is absent from the result.
Files durable_files(const MemFs& fs) {
    Files files;
    for (const std::string& name : fs.file_names()) {
        if (auto bytes = fs.durable_contents(name)) files.emplace(name, std::move(*bytes));
    }
    return files;
}

namespace {

// Aborts with the error's own text after `what`; used where an error is a finding rather than
// something the input may cause.
template <typename R>
void require_ok(const R& result, std::string_view what) {
    if (!result) fail(fmt::format("{}: {}", what, result.error().to_string()));
}

// Builds the fixture through the public API on an empty directory. Any failing step aborts, since
// every target starts from these files. Only the durable files are returned, so each target starts
// from what a reopen would find.
Files build_fixture() {
    auto fs = std::make_unique<MemFs>();
    const MemFs& dir = *fs;
    auto opened = GraphDb::open_fs(std::move(fs), true);
    require_ok(opened, "fixture open");
    GraphDb& db = **opened;
    const auto str = [](std::string_view s) { return Value::Str(std::string(s)); };
    // p1 and p3 share the "city" value of c1, and p2 shares that of c2, so the rule on equal
    // "city" below has matching pairs; p4 has no city.
    require_ok(db.insert_node("Person", "p1",
                              {{"city", str("paris")},
                               {"age", Value::Int(30)},
                               {"score", Value::Float(1.5)},
                               {"bio", str("likes red apples")},
                               {"emb", Value::List({Value::Float(1.0), Value::Float(0.0),
                                                    Value::Float(0.5)})}}),
               "fixture p1");
    require_ok(db.insert_node("Person", "p2",
                              {{"city", str("rome")},
                               {"age", Value::Int(40)},
                               {"tags", Value::List({str("a"), str("b")})},
                               {"emb", Value::List({Value::Float(0.0), Value::Float(1.0),
                                                    Value::Float(0.5)})}}),
               "fixture p2");
    require_ok(db.insert_node("Person", "p3",
                              {{"city", str("paris")},
                               {"age", Value::Int(50)},
                               {"alive", Value::Bool(true)},
                               {"bio", str("green apples")}}),
               "fixture p3");
    // p4 carries a negative integer and a map property, and neither a city nor an "emb" list.
    require_ok(db.insert_node("Person", "p4",
                              {{"age", Value::Int(-7)},
                               {"props", Value::Map({{"k", Value::Int(1)}})}}),
               "fixture p4");
    require_ok(db.insert_node("City", "c1", {{"city", str("paris")}}), "fixture c1");
    require_ok(db.insert_node("City", "c2", {{"city", str("rome")}}), "fixture c2");
    // The KNOWS edges go both ways between p1 and p3, and p1 has two outgoing KNOWS edges; VISITED
    // is the only edge that ends at a City.
    for (const auto& [type, src, dst] :
         {std::tuple{"KNOWS", "p1", "p2"}, std::tuple{"KNOWS", "p1", "p3"},
          std::tuple{"KNOWS", "p2", "p3"}, std::tuple{"KNOWS", "p3", "p1"},
          std::tuple{"VISITED", "p4", "c2"}}) {
        require_ok(db.insert_edge(type, src, dst), "fixture edge");
    }
    auto rule = parse_rule_def_json(
        R"({"name": "lives", "src_label": "Person", "dst_label": "City",
            "predicate": {"FieldEqual": {"field": "city"}}, "edge_type": "LIVES_IN",
            "weight_prop": "w", "max_edges": 100, "approximate": false,
            "via_label": null, "via_edge": null, "via_dir": null})");
    // The JSON parser reports its error as a string, which is why it is joined with + rather than
    // passed through to_string().
    if (!rule) fail("fixture rule: " + rule.error());
    require_ok(db.create_rule(*rule), "fixture rule");
    // Both views read outgoing KNOWS edges of Person nodes: one counts them, the other averages
    // the "age" of the neighbours they reach.
    require_ok(db.create_view(ViewDef{"knows_out", "Person", "knows_n",
                                      view_source::Degree{"KNOWS", Direction::Out}}),
               "fixture degree view");
    require_ok(db.create_view(ViewDef{"known_age", "Person", "known_age",
                                      view_source::NeighborAgg{"KNOWS", Direction::Out,
                                                               AggFn::Avg, "age"}}),
               "fixture agg view");
    require_ok(db.enable_fulltext("Person", "bio"), "fixture full text");
    // `dir` was bound before the MemFs moved into the database, and it stays valid because
    // `opened` still owns it here.
    return durable_files(dir);
}

std::string render(const std::optional<Value>& value) {
    return value ? debug_string(*value) : "null";
}

}  // namespace

// A function-local static, so the fixture is built on the first call only and every later call
// returns the same map; targets copy it through mem_dir.
const Files& fixture_files() {
    static const Files files = build_fixture();
    return files;
}

std::string observe(GraphDb& db, bool strict) {
    // A failed read ends the walk that needed it.
    const auto ok = [&](const auto& result, std::string_view what) {
        if (result) return true;
        if (strict) fail(fmt::format("{}: {}", what, result.error().to_string()));
        return false;
    };
    std::set<std::string> keys;
    // Live keys are read from the id map and put in a std::set, so nodes are written in sorted key
    // order.
    internals(db).idmap().for_each_live([&](std::string_view key, NodeId) { keys.emplace(key); });
    std::string out;
    std::set<std::string> edges;
    std::set<std::pair<std::string, std::string>> derived;
    for (const std::string& key : keys) {
        const auto info = db.node_info(key);
        // When not strict, a live key that node_info cannot find is skipped rather than reported.
        require(info.has_value() || !strict, "node_info of a live key");
        if (!info) continue;
        out += fmt::format("node {} :{}", key, info->label);
        for (const auto& [field, value] : info->props) {
            out += fmt::format(" {}={}", field, debug_string(value));
        }
        out += "\n";
        // Edge lines are collected in a set over all nodes, so an edge reported under more than
        // one key is written only once.
        auto listed = db.node_edges(key);
        if (!ok(listed, "node_edges of a live key")) continue;
        for (const EdgeInfo& e : *listed) {
            edges.insert(fmt::format("edge {} {}->{}{}", e.edge_type, e.src_key, e.dst_key,
                                     e.derived ? " derived" : ""));
            // Each derived (src, dst) pair is explained once, even if several derived edges join
            // the pair.
            if (e.derived) derived.emplace(e.src_key, e.dst_key);
        }
    }
    for (const std::string& e : edges) out += e + "\n";

    // A multiset keeps duplicate rows, such as rows from parallel edges, counted while still
    // sorting them.
    auto all = db.query("MATCH (a)-[r]->(b) RETURN a, type(r), b, r.w", {});
    std::multiset<std::string> rows;
    if (ok(all, "query of every edge")) {
        for (const auto& row : all->rows) {
            rows.insert(fmt::format("row {} {} {} {}", render(row[0]), render(row[1]),
                                    render(row[2]), render(row[3])));
        }
    }
    for (const std::string& r : rows) out += r + "\n";
    for (const auto& [src, dst] : derived) {
        auto why = db.explain(src, dst);
        if (!ok(why, "explain of a derived edge")) continue;
        for (const Explanation& e : *why) {
            out += fmt::format("explain {} {} {}->{} w={}\n", e.rule, e.edge_type, e.src_key,
                               e.dst_key, e.weight ? fmt::format("{}", *e.weight) : "none");
        }
    }
    // Per-rule edge counts and node and edge totals catch a reopen that rebuilds different counts
    // from the same edges.
    const Stats stats = db.stats();
    for (const RuleStats& r : stats.rules) {
        out += fmt::format("rule {} edges={}\n", r.name, r.edges);
    }
    out += fmt::format("nodes live={} tombstoned={} edges={}\n", stats.nodes_live,
                       stats.nodes_tombstoned, stats.edges);
    // Views and full-text fields come from internals, so a definition that exists but produces no
    // visible data still shows up.
    for (const auto& [name, view] : internals(db).views().defs()) out += "view " + name + "\n";
    for (const auto& [label, field] : internals(db).fulltext().enabled()) {
        out += fmt::format("fulltext {}.{}\n", label, field);
    }
    return out;
}

// Compares the live handle against two reopens: one of the files as they are now, and one after a
// snapshot has rewritten them.
void check_durable(GraphDb& db, const MemFs& fs, std::string_view what) {
    const std::string seen = observe(db);
    {
        // The reopen gets a fresh copy of the durable files, so it cannot alter `fs` or the state
        // the next step reads.
        auto reopened = GraphDb::open_fs(mem_dir(durable_files(fs)), true);
        require_ok(reopened, fmt::format("{}: reopen", what));
        const std::string again = observe(**reopened);
        if (again != seen) {
            fail(fmt::format("{}: reopen shows another state\n--- before\n{}--- after\n{}", what,
                             seen, again));
        }
    }
    // The snapshot runs on the original handle and writes into `fs`; the second reopen then reads
    // what the snapshot left.
    require_ok(db.snapshot(), fmt::format("{}: snapshot", what));
    auto reopened = GraphDb::open_fs(mem_dir(durable_files(fs)), true);
    require_ok(reopened, fmt::format("{}: reopen after a snapshot", what));
    const std::string again = observe(**reopened);
    if (again != seen) {
        fail(fmt::format("{}: snapshot shows another state\n--- before\n{}--- after\n{}", what,
                         seen, again));
    }
}

}  // namespace tervane::fuzz
