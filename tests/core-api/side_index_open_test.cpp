// "snapshot.sides" through the database handle: written by snapshots beside the snapshot they
// index (carried over by a snapshot taken before any change reached the rules), restored
// at the first change after an open, and, when missing, stale or damaged, simply not used:
// the rules then file the nodes, and derive the same edges either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core-api/db_test_support.h"
#include "core-rules/engine/side_index_file.h"
#include "core-storage/mem_fs.h"
#include "core-rules/rule_test_support.h"

namespace tervane::testing {
namespace {

constexpr std::string_view kSidesFile = "snapshot.sides";

Value vec(std::vector<double> values) {
    ValueList list;
    for (double v : values) list.push_back(Value::Float(v));
    return Value::List(std::move(list));
}

RuleDef city_rule(std::string name, Predicate predicate, std::optional<std::uint64_t> budget) {
    RuleDef rule = basic_rule(std::move(predicate));
    rule.name = name;
    rule.src_label = "City";
    rule.dst_label = "City";
    rule.edge_type = "E_" + name;
    rule.max_edges = budget;
    rule.weight_prop = "w";
    return rule;
}

// The demo's rules in small.
std::vector<RuleDef> rules() {
    RuleDef in_country = city_rule("in_country", key_match("country"), std::nullopt);
    in_country.dst_label = "Country";
    in_country.weight_prop.reset();
    RuleDef similar = city_rule("similar", vector_sim("profile", 0.5), 2);
    similar.approximate = true;
    return {in_country, city_rule("near", geo("loc", 300), 3), similar,
            city_rule("same_tz", field_equal("tz"), 2)};
}

NamedProps city(int idx) {
    return {{"country", Value::Str(idx % 3 == 0 ? "de" : "fr")},
            {"loc", vec({45.0 + 0.4 * idx, 2.0 + 0.3 * idx})},
            {"profile", vec({1.0, 0.1 * idx, 0.05 * (idx % 4)})},
            {"tz", Value::Str(idx % 2 == 0 ? "Europe/Paris" : "Europe/Berlin")}};
}

void build(GraphDb& db) {
    TV_ASSERT_OK(db.insert_node("Country", "fr", {}));
    TV_ASSERT_OK(db.insert_node("Country", "de", {}));
    for (int idx = 0; idx < 20; ++idx) {
        TV_ASSERT_OK(db.insert_node("City", fmt::format("c{}", idx), city(idx)));
    }
    for (const RuleDef& rule : rules()) TV_ASSERT_OK(db.create_rule(rule));
}

// The changes after the reopen; the first is the insert that loads the engine.
void change(GraphDb& db) {
    TV_ASSERT_OK(db.insert_node("City", "newcomer", city(4)));
    TV_ASSERT_OK(db.set_prop("c5", "loc", vec({47.1, 3.3})));
    TV_ASSERT_OK(db.set_prop("c6", "tz", Value::Str("Europe/Berlin")));
    TV_ASSERT_OK(db.rename_node("fr", "france"));
    TV_ASSERT_OK(db.delete_node("c8"));
}

// What the rules keep: the dump, with every derived edge's rule and weight.
std::string state_of(GraphDb& db) {
    std::string out = dump(db);
    for (const auto& [rule, edges] : internals(db).rules().provenance()) {
        for (const EdgeKey& edge : edges) {
            const auto weight = internals(db).layered_edge_props().get(edge.etype, edge.src, edge.dst, "w");
            out += fmt::format("{} {}->{} {}\n", rule, *internals(db).idmap().key_of(edge.src),
                               *internals(db).idmap().key_of(edge.dst),
                               weight ? debug_string(*weight) : "-");
        }
    }
    for (const auto& [rule, fires] : internals(db).rules().fires()) {
        out += fmt::format("{} fired {}\n", rule, fires);
    }
    return out;
}

std::unique_ptr<MemFs> copy_with(const MemFs& fs, std::optional<Bytes> sides) {
    auto copy = std::make_unique<MemFs>();
    for (const std::string& name : fs.file_names()) {
        if (name == kSidesFile) continue;
        if (auto bytes = fs.durable_contents(name)) copy->put_durable(name, *bytes);
    }
    if (sides) copy->put_durable(std::string(kSidesFile), *sides);
    return copy;
}

// Whether the directory's "snapshot.sides" holds every rule's indexes for its "snapshot.bin".
bool holds_every_rule(const MemFs& fs) {
    const auto sides = fs.contents(kSidesFile);
    const auto snapshot = fs.contents("snapshot.bin");
    if (!sides || !snapshot) return false;
    const auto file = SideIndexFile::over_file(*sides, nullptr, *snapshot);
    return file && std::ranges::all_of(rules(),
                                       [&](const RuleDef& rule) { return file->holds(rule.name); });
}

TEST(SideIndexOpenTest, AReopenDerivesTheSameWithAGoodMissingStaleOrDamagedFile) {
    MemDb reference = open_mem();
    build(*reference);
    MemDb mem = open_mem();
    build(*mem);
    TV_ASSERT_OK(mem->snapshot());
    const Bytes stale = *mem.fs->contents(kSidesFile);
    TV_ASSERT_OK(mem->insert_node("City", "late", city(11)));
    TV_ASSERT_OK(reference->insert_node("City", "late", city(11)));
    TV_ASSERT_OK(mem->snapshot());
    ASSERT_TRUE(holds_every_rule(*mem.fs));
    const Bytes good = *mem.fs->contents(kSidesFile);
    change(*reference);
    const std::string expected = state_of(*reference);

    const auto flipped = [&](std::size_t at) {
        Bytes bytes = good;
        bytes[at] ^= std::byte{0x04};
        return bytes;
    };
    const struct {
        const char* name;
        std::optional<Bytes> file;
    } cases[] = {
        {"good", good},
        {"missing", std::nullopt},
        {"stale: the previous snapshot's", stale},
        {"damaged header", flipped(40)},
        {"damaged block", flipped(good.size() / 2)},
        {"cut short", Bytes(good.begin(), good.end() - 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemDb opened = open_mem(copy_with(*mem.fs, c.file));
        ASSERT_TRUE(opened.db);
        change(*opened);
        EXPECT_EQ(state_of(*opened), expected);
        // The next snapshot writes a good file again.
        TV_ASSERT_OK(opened->snapshot());
        EXPECT_TRUE(holds_every_rule(*opened.fs));
    }
}

// A file that names the snapshot is trusted: the first change restores what it holds, even
// indexes of other nodes, here those of a database with one city more.
TEST(SideIndexOpenTest, TheFirstChangeRestoresWhatAFileNamingTheSnapshotHolds) {
    MemDb mem = open_mem();
    build(*mem);
    TV_ASSERT_OK(mem->snapshot());
    MemDb other = open_mem();
    build(*other);
    TV_ASSERT_OK(other->insert_node("City", "extra", city(7)));
    TV_ASSERT_OK(other->snapshot());
    const auto theirs = SideIndexFile::over_file(*other.fs->contents(kSidesFile), nullptr,
                                                 *other.fs->contents("snapshot.bin"));
    ASSERT_TRUE(theirs);

    MemDb opened =
        open_mem(copy_with(*mem.fs, theirs->retied(*mem.fs->contents("snapshot.bin"))));
    ASSERT_TRUE(opened.db);
    // A property no rule reads: the engine loads, and files nothing.
    TV_ASSERT_OK(opened->set_prop("c1", "unread", Value::Int(1)));
    const auto postings = [](GraphDb& db) {
        return internals(db).rules().rule_index("in_country")->source.postings();
    };
    EXPECT_EQ(postings(*opened), postings(*other));
    EXPECT_NE(postings(*opened), postings(*mem));
}

// A snapshot taken before any change reached the rules carries the file over to its own
// snapshot, and a snapshot of a database without rules writes one that holds none.
TEST(SideIndexOpenTest, ASnapshotBeforeTheFirstChangeCarriesTheFileOver) {
    MemDb mem = open_mem();
    build(*mem);
    TV_ASSERT_OK(mem->snapshot());

    MemDb reopened = reopen_crashed(mem);
    ASSERT_TRUE(reopened.db);
    TV_ASSERT_OK(reopened->snapshot());
    EXPECT_FALSE(internals(*reopened).rules().indexes_loaded());
    EXPECT_TRUE(holds_every_rule(*reopened.fs));

    MemDb again = reopen_crashed(reopened);
    change(*again);
    change(*mem);
    EXPECT_EQ(state_of(*again), state_of(*mem));

    MemDb plain = open_mem();
    TV_ASSERT_OK(plain->insert_node("City", "c0", city(0)));
    TV_ASSERT_OK(plain->snapshot());
    const auto sides = plain.fs->contents(kSidesFile);
    ASSERT_TRUE(sides);
    EXPECT_TRUE(SideIndexFile::over_file(*sides, nullptr, *plain.fs->contents("snapshot.bin")));
}

}  // namespace
}  // namespace tervane::testing
