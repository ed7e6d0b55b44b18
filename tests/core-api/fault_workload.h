// Random workloads over an in-memory directory, and the two ways of breaking one: a crash
// after any file-system step (everything unsynced is lost) and an I/O error at any step
// (the handle carries on). A reference handle runs the same calls without faults; the
// broken run must end, after a reopen, exactly where the reference is for the calls it
// acknowledged. Workloads are drawn from a seed with the raw engine output only, so a seed
// names the same workload on every standard library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core-api/db_test_support.h"
#include "core-api/graph_db.h"
#include "core-api/snapshot_test_support.h"
#include "core-storage/mem_fs.h"

namespace tervane::testing {

struct WorkOp {
    std::string text;
    std::function<bool(GraphDb&)> run;  // true when the call reported success
};

template <typename R>
bool succeeded(const R& result) {
    return result.has_value();
}

inline std::vector<WorkOp> make_workload(std::uint64_t seed, std::size_t length) {
    std::mt19937_64 rng(seed);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const std::vector<std::string> people = {"p0", "p1", "p2", "p3", "p4"};
    const std::vector<std::string> cities = {"c0", "c1"};
    const std::vector<std::string> towns = {"paris", "rome"};
    const auto person = [&] { return people[pick(people.size())]; };
    const auto any_key = [&] {
        const std::size_t i = pick(people.size() + cities.size());
        return i < people.size() ? people[i] : cities[i - people.size()];
    };

    std::vector<WorkOp> ops;
    // A few nodes first, so that most later calls have something to act on.
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string key = people[i];
        const std::string town = towns[i % 2];
        const std::int64_t age = 20 + static_cast<std::int64_t>(i);
        ops.push_back({fmt::format("insert_node Person {}", key), [=](GraphDb& db) {
                           return succeeded(db.insert_node(
                               "Person", key,
                               {{"city", Value::Str(town)}, {"age", Value::Int(age)}}));
                       }});
    }
    ops.push_back({"insert_node City c0", [](GraphDb& db) {
                       return succeeded(db.insert_node("City", "c0", {{"city", Value::Str("paris")}}));
                   }});

    while (ops.size() < length) {
        switch (pick(16)) {
            case 0: {
                const std::string key = person();
                const std::string town = towns[pick(2)];
                const auto age = static_cast<std::int64_t>(pick(60));
                ops.push_back({fmt::format("insert_node Person {} {} {}", key, town, age),
                               [=](GraphDb& db) {
                                   return succeeded(db.insert_node(
                                       "Person", key,
                                       {{"city", Value::Str(town)}, {"age", Value::Int(age)}}));
                               }});
                break;
            }
            case 1: {
                const std::string key = cities[pick(2)];
                const std::string town = towns[pick(2)];
                ops.push_back({fmt::format("insert_node City {} {}", key, town), [=](GraphDb& db) {
                                   return succeeded(db.insert_node(
                                       "City", key, {{"city", Value::Str(town)}}));
                               }});
                break;
            }
            case 2:
            case 3: {
                const std::string a = person(), b = person();
                ops.push_back({fmt::format("insert_edge KNOWS {} {}", a, b),
                               [=](GraphDb& db) { return succeeded(db.insert_edge("KNOWS", a, b)); }});
                break;
            }
            case 4: {
                const std::string a = person(), b = person();
                ops.push_back({fmt::format("delete_edge KNOWS {} {}", a, b),
                               [=](GraphDb& db) { return succeeded(db.delete_edge("KNOWS", a, b)); }});
                break;
            }
            case 5: {
                const std::string key = any_key();
                if (pick(2) == 0) {
                    const std::string town = towns[pick(2)];
                    ops.push_back({fmt::format("set_prop {} city {}", key, town), [=](GraphDb& db) {
                                       return succeeded(db.set_prop(key, "city", Value::Str(town)));
                                   }});
                } else {
                    const auto age = static_cast<std::int64_t>(pick(60));
                    ops.push_back({fmt::format("set_prop {} age {}", key, age), [=](GraphDb& db) {
                                       return succeeded(db.set_prop(key, "age", Value::Int(age)));
                                   }});
                }
                break;
            }
            case 6: {
                const std::string key = any_key();
                ops.push_back({fmt::format("remove_prop {} age", key),
                               [=](GraphDb& db) { return succeeded(db.remove_prop(key, "age")); }});
                break;
            }
            case 7: {
                const std::string key = any_key();
                ops.push_back({fmt::format("delete_node {}", key),
                               [=](GraphDb& db) { return succeeded(db.delete_node(key)); }});
                break;
            }
            case 8: {
                const std::string from = person(), to = person();
                ops.push_back({fmt::format("rename_node {} {}", from, to),
                               [=](GraphDb& db) { return succeeded(db.rename_node(from, to)); }});
                break;
            }
            case 9: {
                const std::string key = person(), other = person();
                const std::string town = towns[pick(2)];
                ops.push_back(
                    {fmt::format("batch {} {} {}", key, other, town), [=](GraphDb& db) {
                         std::vector<BatchOp> batch;
                         batch.push_back(batch::InsertEdgeUpsert{"KNOWS", key, other, "Person"});
                         batch.push_back(batch::SetProp{key, "city", Value::Str(town)});
                         batch.push_back(batch::SetProp{other, "bio", Value::Str("red apples")});
                         return succeeded(db.commit_logged_batch(batch));
                     }});
                break;
            }
            case 10: {
                if (pick(3) == 0) {
                    ops.push_back({"delete_rule lives",
                                   [](GraphDb& db) { return succeeded(db.delete_rule("lives")); }});
                } else {
                    ops.push_back({"create_rule lives",
                                   [](GraphDb& db) { return succeeded(db.create_rule(lives_rule())); }});
                }
                break;
            }
            case 11: {
                switch (pick(4)) {
                    case 0:
                        ops.push_back({"delete_view knows_out", [](GraphDb& db) {
                                           return succeeded(db.delete_view("knows_out"));
                                       }});
                        break;
                    case 1:
                        ops.push_back({"create_view residents", [](GraphDb& db) {
                                           return succeeded(db.create_view(degree_view(
                                               "residents", "City", "residents", "LIVES_IN",
                                               Direction::In)));
                                       }});
                        break;
                    default:
                        ops.push_back({"create_view knows_out", [](GraphDb& db) {
                                           return succeeded(db.create_view(degree_view(
                                               "knows_out", "Person", "knows_n", "KNOWS",
                                               Direction::Out)));
                                       }});
                        break;
                }
                break;
            }
            case 12: {
                ops.push_back({"enable_fulltext Person.bio", [](GraphDb& db) {
                                   return succeeded(db.enable_fulltext("Person", "bio"));
                               }});
                break;
            }
            case 13:
            case 14: {
                const std::string key = person();
                const auto age = static_cast<std::int64_t>(pick(60));
                std::string stmt;
                switch (pick(3)) {
                    case 0:
                        stmt = fmt::format("MATCH (n:Person {{city: 'paris'}}) SET n.age = {}", age);
                        break;
                    case 1:
                        stmt = fmt::format(
                            "MERGE (n:Person {{id: '{}'}}) ON CREATE SET n.city = 'rome', n.age = {}",
                            key, age);
                        break;
                    default:
                        stmt = fmt::format(
                            "CREATE (:Person {{id: '{}', city: 'paris', bio: 'green apples'}})", key);
                        break;
                }
                ops.push_back({"query_write " + stmt, [=](GraphDb& db) {
                                   return succeeded(db.query_write(stmt, {}));
                               }});
                break;
            }
            default:
                ops.push_back({"snapshot", [](GraphDb& db) { return succeeded(db.snapshot()); }});
                break;
        }
    }
    return ops;
}

// Recomputes every derived edge and every view value from scratch on `db` (a throwaway
// handle): each rule is deleted and created again from its definition, each view likewise.
// Returns the dump afterwards, or a line saying which call failed.
inline std::string fresh_rebuild_dump(GraphDb& db) {
    std::vector<ViewDef> views;
    for (const auto& [name, view] : internals(db).views().defs()) views.push_back(view);
    std::vector<RuleDef> rules;
    for (const auto& [name, rule] : internals(db).rules().rules()) rules.push_back(rule);
    for (const ViewDef& view : views) {
        if (auto st = db.delete_view(view.name); !st) return "delete_view: " + st.error().to_string();
    }
    for (const RuleDef& rule : rules) {
        if (auto st = db.delete_rule(rule.name); !st) return "delete_rule: " + st.error().to_string();
    }
    for (const RuleDef& rule : rules) {
        if (auto st = db.create_rule(rule); !st) return "create_rule: " + st.error().to_string();
    }
    for (const ViewDef& view : views) {
        if (auto st = db.create_view(view); !st) return "create_view: " + st.error().to_string();
    }
    return dump(db);
}

inline std::string describe(const std::vector<WorkOp>& ops, std::size_t upto) {
    std::string out;
    for (std::size_t i = 0; i < upto && i < ops.size(); ++i) out += "  " + ops[i].text + "\n";
    return out;
}

// The reference: dumps before the first call and after each call, whether each call
// succeeded, and how many file-system steps the whole run took.
struct Reference {
    std::vector<std::string> dumps;
    std::vector<bool> ok;
    std::size_t steps = 0;
};

inline Reference run_reference(const std::vector<WorkOp>& ops) {
    Reference ref;
    MemDb mem = open_mem();
    if (!mem.db) return ref;
    ref.dumps.push_back(dump(*mem.db));
    for (const WorkOp& op : ops) {
        ref.ok.push_back(op.run(*mem.db));
        ref.dumps.push_back(dump(*mem.db));
    }
    ref.steps = mem.fs->steps();
    // The incrementally maintained state equals a fresh computation over the same data.
    MemDb copy = open_mem(durable_copy(*mem.fs));
    if (copy.db) {
        EXPECT_EQ(fresh_rebuild_dump(*copy.db), ref.dumps.back()) << describe(ops, ops.size());
    }
    return ref;
}

// A crash right before step `crash_step`: the directory as it then was on disk must open,
// and hold the state before or after the call that was running (its commit may have become
// durable before it returned), never anything else.
inline void check_crash_at(const std::vector<WorkOp>& ops, const Reference& ref,
                           std::size_t crash_step, bool check_fresh) {
    auto owned = std::make_unique<MemFs>();
    MemFs* fs = owned.get();
    std::optional<std::unique_ptr<MemFs>> image;
    std::size_t running = 0;  // calls completed when the crash struck
    fs->set_step_hook([&](std::size_t step) {
        if (step == crash_step && !image) image = durable_copy(*fs);
    });
    {
        MemDb mem = open_mem(std::move(owned));
        ASSERT_TRUE(mem.db);
        for (; running < ops.size() && !image; ++running) {
            const bool ok = ops[running].run(*mem.db);
            ASSERT_EQ(ok, ref.ok[running]) << "step " << crash_step << "\n" << describe(ops, running + 1);
            if (image) break;
        }
        mem.fs->set_step_hook({});
    }
    if (!image) return;  // the run took fewer steps
    const std::string where =
        fmt::format("crash before step {} during call {}:\n{}", crash_step, running,
                    describe(ops, running + 1));
    auto reopened = try_open_mem(std::move(*image));
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string() << "\n" << where;
    const std::string got = dump(*reopened->db);
    const std::string& before = ref.dumps[running];
    const std::string& after = ref.dumps[std::min(running + 1, ref.dumps.size() - 1)];
    if (got != before) {
        ASSERT_EQ(got, after) << where << "before the call:\n" << before;
    }
    if (check_fresh) EXPECT_EQ(fresh_rebuild_dump(*reopened->db), got) << where;
}

// An I/O error at step `fail_step`: the handle carries on with the remaining calls. A call
// that failed changed nothing; every call that succeeded did what the same call does on a
// handle that never saw an error; a reopen of what is on disk then finds exactly that.
inline void check_error_at(const std::vector<WorkOp>& ops, std::size_t fail_step) {
    auto owned = std::make_unique<MemFs>();
    owned->fail_step(fail_step);
    MemFs* fs = owned.get();
    std::unique_ptr<GraphDb> db;
    {
        auto opened = GraphDb::open_fs(std::move(owned), true);
        if (!opened) {
            // The error struck the open of the empty directory: open what it left behind.
            auto again = try_open_mem(std::make_unique<MemFs>());
            ASSERT_TRUE(again.has_value());
            fs = again->fs;
            db = std::move(again->db);
        } else {
            db = std::move(*opened);
        }
    }
    MemDb ref = open_mem();
    ASSERT_TRUE(ref.db);
    std::string trail;
    for (const WorkOp& op : ops) {
        const bool ok = op.run(*db);
        trail += fmt::format("  {} -> {}\n", op.text, ok ? "ok" : "failed");
        if (ok) {
            ASSERT_TRUE(op.run(*ref.db)) << "error at step " << fail_step << "\n" << trail;
        } else if (dump(*db) != dump(*ref.db)) {
            // Only a call whose own commit is durable may fail after changing the state
            // (a failed automatic rebuild that follows it); it must then match the reference.
            (void)op.run(*ref.db);
        }
        ASSERT_EQ(dump(*db), dump(*ref.db)) << "error at step " << fail_step << "\n" << trail;
    }
    const std::string live = dump(*db);
    auto image = durable_copy(*fs);
    db.reset();
    auto reopened = try_open_mem(std::move(image));
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string() << "\nerror at step "
                                      << fail_step << "\n" << trail;
    ASSERT_EQ(dump(*reopened->db), live) << "error at step " << fail_step << "\n" << trail;
}

// Every crash point and every error point of the workload drawn from `seed`.
inline void walk_every_step(std::uint64_t seed, std::size_t length, bool check_fresh) {
    const std::vector<WorkOp> ops = make_workload(seed, length);
    const Reference ref = run_reference(ops);
    ASSERT_EQ(ref.dumps.size(), ops.size() + 1);
    for (std::size_t step = 0; step < ref.steps; ++step) {
        SCOPED_TRACE(fmt::format("seed {} step {}", seed, step));
        check_crash_at(ops, ref, step, check_fresh);
        if (::testing::Test::HasFatalFailure()) return;
        check_error_at(ops, step);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace tervane::testing
