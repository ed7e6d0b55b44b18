// Fuzz targets: one entry function per kind of untrusted input the database reads. Each takes
// arbitrary bytes, drives them through every stage that input goes through, and checks what
// must hold for any input: a clean error or a result, never a crash; an open that accepts
// files never fails later on them; what a handle shows survives a reopen and a snapshot.
// A broken check prints what failed and aborts, as a sanitizer report does.
//
// The libFuzzer harnesses (fuzz/harness/) and the regression test that replays every input
// the fuzzers ever found (tests/fuzz/) call the same functions.
#pragma once

#include <array>
#include <string_view>

#include "common/bytes.h"

namespace tervane::fuzz {

// "wal.bin" as found on disk: decoded, re-encoded, and replayed into a database.
void run_wal(ByteSpan input);
// A version-8 "snapshot.bin": mapped, validated, read through every accessor, fully
// decoded, and opened as a database.
void run_snapshot_v8(ByteSpan input);
// A "snapshot.bin" of versions 5 to 7: decoded, then opened with and without migration.
void run_snapshot_legacy(ByteSpan input);
// A Cypher statement run as a read and as a write against the fixture graph.
void run_cypher(ByteSpan input);
// A rule as JSON: parsed, validated, round-tripped and created on the fixture graph.
void run_rule_json(ByteSpan input);
// The binary forms of a rule, a view and an HNSW index blob.
void run_codecs(ByteSpan input);

struct Target {
    std::string_view name;  // the harness and corpus folder name
    void (*run)(ByteSpan input);
};

inline constexpr std::array kTargets = {
    Target{"wal", run_wal},
    Target{"snapshot_v8", run_snapshot_v8},
    Target{"snapshot_legacy", run_snapshot_legacy},
    Target{"cypher", run_cypher},
    Target{"rule_json", run_rule_json},
    Target{"codecs", run_codecs},
};

}  // namespace tervane::fuzz
