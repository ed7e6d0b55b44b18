// Writes the seed corpora of every fuzz target under the folder given as the one argument
// (<folder>/<target>/<seed>): logs, snapshots of every version and definitions built through
// the public API from the fixture graph, and a set of Cypher statements.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core-api/graph_db_test_seam.h"
#include "core-index/hnsw_codec.h"
#include "core-rules/rule_codec.h"
#include "core-rules/rule_json.h"
#include "core-rules/views/view_codec.h"
#include "core-storage/mapped_snapshot/mapped_base.h"
#include "core-storage/streamed_snapshot/snapshot_decode.h"
#include "core-storage/streamed_snapshot_writer.h"
#include "core-storage/wal.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"

namespace tervane::fuzz {
namespace {

namespace fs = std::filesystem;

// Creates <root>/<target> if needed and writes the bytes raw in binary mode, truncating any
// earlier file of the same name.
void write_seed(const fs::path& root, std::string_view target, std::string_view name,
                ByteSpan bytes) {
    const fs::path dir = root / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void write_text(const fs::path& root, std::string_view target, std::string_view name,
                std::string_view text) {
    // The text's characters are viewed as bytes and written without a terminator.
    write_seed(root, target, name, {reinterpret_cast<const std::byte*>(text.data()), text.size()});
}

// Works for any result that tests as bool and exposes error().to_string(); on failure it hands
// fail a message of the form "what: error".
template <typename R>
void check(const R& result, std::string_view what) {
    if (!result) fail(fmt::format("{}: {}", what, result.error().to_string()));
}

const std::vector<std::string>& rule_jsons() {
    // Built on first call and shared by write_definition_seeds and grow. The rules vary the
    // predicate kinds, null and set optional fields, the approximate flag and the via fields.
    static const std::vector<std::string> rules = {
        R"({"name": "same_city", "src_label": "Person", "dst_label": "Person",
            "predicate": {"FieldEqual": {"field": "city"}}, "edge_type": "NEIGHBOUR"})",
        R"({"name": "named", "src_label": "Person", "dst_label": "Person",
            "predicate": {"All": [{"KeyMatch": {"field": "friend"}},
                                  {"NumericWithin": {"field": "age", "tolerance": 5.0}}]},
            "edge_type": "FRIEND", "weight_prop": null, "max_edges": 3})",
        R"({"name": "tags", "src_label": "Person", "dst_label": "Person",
            "predicate": {"Any": [{"Overlap": {"field": "tags", "min": 0.5}},
                                  {"GeoRadius": {"field": "pos", "km": 10.0}}]},
            "edge_type": "SIMILAR", "weight_prop": "w", "max_edges": null,
            "approximate": false})",
        R"({"name": "emb", "src_label": "Person", "dst_label": "Person",
            "predicate": {"VectorSimilar": {"field": "emb", "min": 0.2}},
            "edge_type": "CLOSE", "weight_prop": "sim", "max_edges": 2, "approximate": true})",
        R"({"name": "via", "src_label": "Person", "dst_label": "City",
            "predicate": {"FieldEqual": {"field": "city"}}, "edge_type": "NEAR",
            "via_label": "Person", "via_edge": "KNOWS", "via_dir": "In"})",
    };
    return rules;
}

const std::vector<std::string_view>& statements() {
    // The views point at string literals, so they stay valid for the whole run. The seventh entry
    // is two adjacent literals joined into one statement. Parameters such as $n or $list are only
    // text here; nothing binds them.
    static const std::vector<std::string_view> texts = {
        "MATCH (n) RETURN n",
        "MATCH (n:Person) WHERE n.age > 30 RETURN n.city, count(*) ORDER BY n.city",
        "MATCH (a:Person)-[r:KNOWS]->(b) RETURN a, b, r ORDER BY a.age DESC SKIP 1 LIMIT 2",
        "MATCH (a)-[*1..3]->(b) RETURN DISTINCT b",
        "MATCH p = shortestPath((a {id: 'p1'})-[*]-(b:City)) RETURN length(p)",
        "MATCH (a:Person) OPTIONAL MATCH (a)-[:VISITED]->(c) RETURN a, c",
        "MATCH (a:Person) WITH a.city AS city, collect(a) AS people WHERE size(people) > 1 "
        "RETURN city, people",
        "UNWIND [1, 2.5, 'x', null, [1, 2], {k: 1}] AS v RETURN v, toString(v)",
        "UNWIND range(1, $n) AS i RETURN i * 2 + 1 AS odd, i % 2 = 0",
        "MATCH (n) WHERE n.bio CONTAINS 'apple' OR n.city STARTS WITH 'r' RETURN n",
        "MATCH (n:Person) WHERE textMatches(n.bio, 'apples') RETURN n",
        "MATCH (n:Person) RETURN avg(n.age), min(n.age), max(n.age), sum(n.score)",
        "MATCH (n) WHERE n.age IN $list RETURN CASE WHEN n.age > 1 THEN 'a' ELSE 'b' END",
        "MATCH (n {id: $name}) RETURN labels(n), keys(n), id(n)",
        "CREATE (n:Person {id: 'p9', age: 1})",
        "CREATE (a:Person {id: 'x1'})-[:KNOWS]->(b:City {id: 'x2'}) RETURN a, b",
        "MATCH (a:Person)-[:KNOWS]->(b) WHERE a.city = b.city SET b.near = true",
        "MATCH (n:Person) SET n.age = n.age + 1, n.flag = true RETURN n",
        "MATCH (n:Person) REMOVE n.bio",
        "MATCH (n:City) DETACH DELETE n",
        "MATCH (a)-[r:KNOWS]->(b) DELETE r",
        "MERGE (n:Person {id: 'p1'}) ON MATCH SET n.seen = 1 ON CREATE SET n.seen = 0",
        "MERGE (a:Person {id: 'm1'})-[:KNOWS]->(b:Person {id: 'm2'}) RETURN a, b",
        "MATCH (n) WHERE n.emb IS NOT NULL RETURN vectorSimilarity(n.emb, [1.0, 0.0, 0.0])",
    };
    return texts;
}

void write_definition_seeds(const fs::path& root) {
    int idx = 0;
    // Each rule goes out twice: the raw JSON under rule_json and, once parsed, its binary encoding
    // under codecs, both named rule_<idx>, so matching names come from one definition. A rule that
    // fails to parse stops the run through fail.
    for (const std::string& text : rule_jsons()) {
        write_text(root, "rule_json", fmt::format("rule_{}", idx), text);
        auto rule = parse_rule_def_json(text);
        if (!rule) fail("seed rule: " + rule.error());
        write_seed(root, "codecs", fmt::format("rule_{}", idx), encode_rule_def(*rule));
        ++idx;
    }
    // Views are encoded straight from these definitions, without a database.
    const std::vector<ViewDef> views = {
        ViewDef{"deg", "Person", "deg", view_source::Degree{"KNOWS", Direction::In}},
        ViewDef{"sum", "City", "total", view_source::NeighborAgg{"VISITED", Direction::In,
                                                                 AggFn::Sum, "age"}},
    };
    // Reset so view seeds are numbered from view_0 rather than following the rule count.
    idx = 0;
    for (const ViewDef& view : views) {
        write_seed(root, "codecs", fmt::format("view_{}", idx++), encode_view_def(view));
    }
}

// The fixture, then one call of every kind a log records, written as one log.
GraphDb& grow(GraphDb& db) {
    // Every call here except create_rule goes through check, so each must succeed against the
    // fixture (nodes p3, p4 and c2, the KNOWS edge p3 to p1, the view knows_out) or the run stops.
    check(db.set_prop("p1", "pos", Value::List({Value::Float(48.8), Value::Float(2.3)})), "set");
    check(db.remove_prop("p3", "alive"), "remove");
    check(db.rename_node("p4", "p5"), "rename");
    check(db.delete_edge("KNOWS", "p3", "p1"), "delete edge");
    // The chained operations are committed together as one logged batch.
    BatchBuilder batch;
    batch.insert_node("Person", "b1", {{"city", Value::Str("rome")}})
        .insert_edge("KNOWS", "b1", "p1")
        .set_prop("b1", "age", Value::Int(9))
        .insert_edge_upsert("VISITED", "b1", "c9", "City");
    check(db.commit_logged_batch(batch.ops()), "batch");
    for (const std::string& text : rule_jsons()) {
        auto rule = parse_rule_def_json(text);
        // create_rule results are discarded, so a refused rule does not stop seeding;
        // delete_rule("same_city") below still needs that rule to have been created.
        if (rule) (void)db.create_rule(*rule);
    }
    check(db.query_write("MATCH (a {id: 'p1'}) SET a.stars = 4, a.note = 'ok'", {}),
          "cypher write");
    check(db.delete_rule("same_city"), "delete rule");
    check(db.create_view(ViewDef{"deg", "Person", "deg",
                                 view_source::Degree{"KNOWS", Direction::In}}),
          "view");
    check(db.delete_view("knows_out"), "delete view");
    check(db.enable_fulltext("City", "city"), "full text");
    check(db.delete_node("c2"), "delete node");
    return db;
}

void write_store_seeds(const fs::path& root) {
    const Files& fixture = fixture_files();
    // The fixture log goes in whole, then each decoded record is re-encoded alone, giving one
    // single-frame seed per record (frame_0, frame_1, ...).
    write_seed(root, "wal", "fixture", fixture.at("wal.bin"));
    const WalDecodeResult frames = decode_all(fixture.at("wal.bin"));
    for (std::size_t idx = 0; idx < frames.records.size(); ++idx) {
        write_seed(root, "wal", fmt::format("frame_{}", idx), encode_record(frames.records[idx]));
    }

    auto dir = mem_dir(fixture);
    // The reference is taken before dir is moved into open_fs; moving a unique_ptr transfers the
    // same MemFs object, so files still sees everything the database writes.
    const MemFs& files = *dir;
    auto opened = GraphDb::open_fs(std::move(dir), true);
    check(opened, "seed open");
    GraphDb& db = grow(**opened);
    // Captured before snapshot() runs, so "grown" holds the log of every grow call, while
    // "after_snapshot" records the log as it stands once the snapshot is taken. A missing file
    // gives an empty seed.
    write_seed(root, "wal", "grown", files.contents("wal.bin").value_or(Bytes{}));
    check(db.snapshot(), "seed snapshot");
    const Bytes snapshot = files.contents("snapshot.bin").value_or(Bytes{});
    write_seed(root, "snapshot_v8", "grown", snapshot);
    write_seed(root, "wal", "after_snapshot", files.contents("wal.bin").value_or(Bytes{}));
    // HNSW seeds are written only when the snapshot maps and has an HNSW section, and only for
    // indexes whose first blob is non-empty.
    if (auto base = mapped_snapshot::MappedBase::from_bytes(snapshot); base) {
        if (auto hnsw = base->hnsw_section()) {
            for (const auto& [name, blobs] : hnsw->to_state()) {
                if (!blobs.first.empty()) write_seed(root, "codecs", "hnsw_" + name, blobs.first);
            }
        }
    }

    auto empty = GraphDb::open_fs(std::make_unique<MemFs>(), true);
    check(empty, "empty open");
    check((*empty)->snapshot(), "empty snapshot");
    // The database was opened on a MemFs, so its filesystem is cast back to read the snapshot
    // bytes.
    const auto& empty_dir = static_cast<const MemFs&>(internals(**empty).fs());
    write_seed(root, "snapshot_v8", "empty", empty_dir.contents("snapshot.bin").value_or(Bytes{}));

    // The grown snapshot is decoded to a state and then re-written below in the older formats.
    auto state = streamed_snapshot::decode(snapshot);
    check(state, "legacy state");
    // The legacy target's first byte picks whole file (0), v5 or v6 state (1, 2) or v7
    // payload (3).
    const auto tagged = [](std::uint8_t tag, ByteSpan rest) {
        // Prepends the one tag byte to a copy of the rest.
        Bytes out{static_cast<std::byte>(tag)};
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    namespace tw = streamed_snapshot::test_writer;
    write_seed(root, "snapshot_legacy", "v5", tagged(0, tw::write_v5(**state)));
    write_seed(root, "snapshot_legacy", "v6", tagged(0, tw::write_v6(**state)));
    write_seed(root, "snapshot_legacy", "v7", tagged(0, tw::write_v7(**state)));
    write_seed(root, "snapshot_legacy", "v5_state", tagged(1, tw::encode_snapshot_state(**state)));
    write_seed(root, "snapshot_legacy", "v6_state", tagged(2, tw::encode_snapshot_state(**state)));
    write_seed(root, "snapshot_legacy", "v7_payload", tagged(3, tw::v7_payload(**state)));
}

}  // namespace
}  // namespace tervane::fuzz

int main(int argc, char** argv) {
    using namespace tervane::fuzz;
    // Exactly one argument is accepted; otherwise the usage line is printed and the exit code is
    // 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <corpus folder>\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    // Store seeds come first, then definitions, then the 24 statements as stmt_0 to stmt_23.
    write_store_seeds(root);
    write_definition_seeds(root);
    int idx = 0;
    for (std::string_view text : statements()) {
        write_text(root, "cypher", fmt::format("stmt_{}", idx++), text);
    }
    return 0;
}
