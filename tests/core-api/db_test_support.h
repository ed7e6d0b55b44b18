// Shared helpers for the GraphDb tests: a database over an in-memory directory, reopening
// it from what a crash would have left on disk, decoding its log, reading the message an
// error carries, and a canonical text rendering of everything a reader can observe (nodes,
// labels, properties including view values, edges with their derived flag, rules, views,
// full-text postings), so that two handles can be compared as a whole.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core-api/graph_db.h"
#include "core-api/graph_db_test_seam.h"
#include "core-storage/mem_fs.h"
#include "core-storage/wal.h"

namespace tervane::testing {

// A handle over a MemFs it owns; `fs` stays valid while `db` lives.
struct MemDb {
    MemFs* fs = nullptr;
    std::unique_ptr<GraphDb> db;

    GraphDb* operator->() const { return db.get(); }
    GraphDb& operator*() const { return *db; }
};

inline Result<MemDb> try_open_mem(std::unique_ptr<MemFs> fs) {
    MemFs* raw = fs.get();
    auto opened = GraphDb::open_fs(std::move(fs), true);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return MemDb{raw, std::move(*opened)};
}

// Opens `fs` (an empty directory by default) and fails the test when the open fails.
inline MemDb open_mem(std::unique_ptr<MemFs> fs = std::make_unique<MemFs>()) {
    auto opened = try_open_mem(std::move(fs));
    EXPECT_TRUE(opened.has_value()) << opened.error().to_string();
    return opened ? std::move(*opened) : MemDb{};
}

// A fresh directory holding exactly the durable content of `fs`: what a power cut now
// would leave on disk.
inline std::unique_ptr<MemFs> durable_copy(const MemFs& fs) {
    auto copy = std::make_unique<MemFs>();
    for (const std::string& name : fs.file_names()) {
        if (auto bytes = fs.durable_contents(name)) copy->put_durable(name, *bytes);
    }
    return copy;
}

// An Fs that passes every call to a MemFs it does not own, so that a test can look at the
// directory after a handle over it is gone, even one whose open failed.
class BorrowedFs final : public Fs {
public:
    explicit BorrowedFs(MemFs& fs) : fs_(fs) {}

    [[nodiscard]] Result<Bytes> read(FileKind kind) override { return fs_.read(kind); }
    [[nodiscard]] Result<Bytes> read_prefix(FileKind kind, std::size_t n) override {
        return fs_.read_prefix(kind, n);
    }
    [[nodiscard]] Status append(FileKind kind, ByteSpan bytes) override {
        return fs_.append(kind, bytes);
    }
    [[nodiscard]] Status sync(FileKind kind) override { return fs_.sync(kind); }
    [[nodiscard]] Status write_atomic(FileKind kind, ByteSpan bytes) override {
        return fs_.write_atomic(kind, bytes);
    }
    [[nodiscard]] Status remove(FileKind kind) override { return fs_.remove(kind); }
    [[nodiscard]] Result<std::unique_ptr<FileWatch>> watch(FileKind kind) override {
        return fs_.watch(kind);
    }
    [[nodiscard]] Result<MappedFile> map(FileKind kind) override { return fs_.map(kind); }
    [[nodiscard]] std::optional<std::string> snapshot_path() const override {
        return fs_.snapshot_path();
    }
    [[nodiscard]] Status archive_wal(std::uint64_t n) override { return fs_.archive_wal(n); }
    [[nodiscard]] Result<std::vector<std::uint64_t>> list_archives() override {
        return fs_.list_archives();
    }
    [[nodiscard]] Result<Bytes> read_archive(std::uint64_t n) override {
        return fs_.read_archive(n);
    }
    [[nodiscard]] Status delete_archive(std::uint64_t n) override { return fs_.delete_archive(n); }
    [[nodiscard]] bool has_genesis_marker() override { return fs_.has_genesis_marker(); }
    [[nodiscard]] Status write_genesis_marker() override { return fs_.write_genesis_marker(); }
    [[nodiscard]] Status delete_genesis_marker() override { return fs_.delete_genesis_marker(); }
    [[nodiscard]] Result<std::uint64_t> read_horizon_floor() override {
        return fs_.read_horizon_floor();
    }
    [[nodiscard]] Status write_horizon_floor(std::uint64_t value) override {
        return fs_.write_horizon_floor(value);
    }

private:
    MemFs& fs_;
};

// Opens a second handle over what a crash of `mem`'s directory now would leave behind;
// the first handle stays open and untouched.
inline MemDb reopen_crashed(const MemDb& mem) { return open_mem(durable_copy(*mem.fs)); }

// Closes the handle, then opens the same directory contents again.
inline MemDb reopen(MemDb mem) {
    auto copy = durable_copy(*mem.fs);
    mem.db.reset();
    return open_mem(std::move(copy));
}

inline Bytes wal_bytes(const MemFs& fs) { return fs.contents("wal.bin").value_or(Bytes{}); }

// Every intact frame of "wal.bin", in order.
inline std::vector<WalRecord> wal_records(const MemFs& fs) {
    const Bytes bytes = wal_bytes(fs);
    return decode_all(bytes).records;
}

// The message an error carries, without the kind's display prefix.
inline std::string detail(const GraphError& error) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, err::KeyNotFound> ||
                          std::is_same_v<E, err::DuplicateKey>) {
                return e.key;
            } else if constexpr (std::is_same_v<E, err::Io>) {
                return e.message;
            } else if constexpr (std::is_same_v<E, err::RuleNotFound>) {
                return e.name;
            } else if constexpr (std::is_same_v<E, err::ViewPropReadOnly>) {
                return e.view_name;
            } else {
                return e.detail;
            }
        },
        error.data);
}

#define TV_ASSERT_OK(expr)                                                    \
    do {                                                                      \
        const auto tv_result_ = (expr);                                       \
        ASSERT_TRUE(tv_result_.has_value()) << tv_result_.error().to_string(); \
    } while (0)

#define TV_EXPECT_OK(expr)                                                    \
    do {                                                                      \
        const auto tv_result_ = (expr);                                       \
        EXPECT_TRUE(tv_result_.has_value()) << tv_result_.error().to_string(); \
    } while (0)

// Expects `result` to fail with `kind` and the message `message` (see detail()).
template <typename R>
void expect_error(const R& result, GraphErrorKind kind, std::string_view message) {
    ASSERT_FALSE(result.has_value()) << "expected an error: " << message;
    EXPECT_EQ(result.error().kind(), kind) << result.error().to_string();
    EXPECT_EQ(detail(result.error()), message);
}

// Every live node in key order with its label and properties, then every incident edge with
// its derived flag, one line each; on_edge(e) sees each EdgeInfo listed.
template <typename OnEdge>
std::string node_and_edge_lines(GraphDb& db, OnEdge&& on_edge) {
    std::set<std::string> keys;
    internals(db).idmap().for_each_live([&](std::string_view key, NodeId) { keys.emplace(key); });
    std::string out;
    std::set<std::string> edges;
    for (const std::string& key : keys) {
        const auto info = db.node_info(key);
        out += fmt::format("node {} :{}", key, info ? info->label : "?");
        if (info) {
            for (const auto& [field, value] : info->props) {
                out += fmt::format(" {}={}", field, debug_string(value));
            }
        }
        out += "\n";
        auto listed = db.node_edges(key);
        if (!listed) {
            out += "node_edges " + key + " failed: " + listed.error().to_string() + "\n";
            continue;
        }
        for (const EdgeInfo& e : *listed) {
            edges.insert(fmt::format("edge {} {}->{}{}", e.edge_type, e.src_key, e.dst_key,
                                     e.derived ? " derived" : ""));
            on_edge(e);
        }
    }
    for (const std::string& e : edges) out += e + "\n";
    return out;
}

// Everything a reader of `db` can observe, one line per fact, in a fixed order.
inline std::string dump(GraphDb& db) {
    std::string out = node_and_edge_lines(db, [](const EdgeInfo&) {});
    for (const auto& [name, rule] : internals(db).rules().rules()) out += "rule " + name + "\n";
    for (const auto& [name, view] : internals(db).views().defs()) out += "view " + name + "\n";
    for (const auto& [label, field] : internals(db).fulltext().enabled()) {
        out += fmt::format("fulltext {}.{}\n", label, field);
    }
    for (const auto& [field, tokens] : internals(db).fulltext().postings()) {
        for (const auto& [token, nodes] : tokens) {
            out += fmt::format("posting {} {}:", field, token);
            for (const auto& [node, positions] : nodes) {
                const auto key = internals(db).idmap().key_of(node);
                out += fmt::format(" {}@{}", key ? std::string(*key) : "#" + std::to_string(node),
                                   fmt::join(positions, ","));
            }
            out += "\n";
        }
    }
    return out;
}

}  // namespace tervane::testing
