// What the fuzz targets share: the failing check, directories built from file contents,
// the fixture graph, and a text rendering of everything a reader of a handle can observe,
// so that two handles compare as a whole.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "core-api/graph_db.h"
#include "core-storage/mem_fs.h"

namespace tervane::fuzz {

// Prints "fuzz check failed: <what>" and aborts.
[[noreturn]] void fail(std::string_view what);
inline void require(bool ok, std::string_view what) {
    if (!ok) fail(what);
}

// File name -> content of an in-memory directory.
using Files = std::map<std::string, Bytes, std::less<>>;

// A directory holding `files`, all durable.
[[nodiscard]] std::unique_ptr<MemFs> mem_dir(const Files& files);
// What a power cut now would leave of `fs`.
[[nodiscard]] Files durable_files(const MemFs& fs);

// The files of the fixture graph: persons p1..p4 and cities c1, c2 with string, integer,
// float, list and vector properties; KNOWS and VISITED edges, one with a weight property; a
// rule deriving LIVES_IN by equal "city"; a degree and an average view; full text on
// Person.bio. Built once per process.
[[nodiscard]] const Files& fixture_files();

// Every fact a reader can observe, one line each, in a fixed order. When `strict`, a read
// that fails on a handle that opened is a finding (the open should have refused the files);
// otherwise the failure becomes a line of the text.
[[nodiscard]] std::string observe(GraphDb& db, bool strict = true);

// Checks that the durable state of `fs` reopens to exactly what `db` shows, then that a
// snapshot succeeds and that it too reopens to the same state. `what` names the input
// stage in failure messages.
void check_durable(GraphDb& db, const MemFs& fs, std::string_view what);

}  // namespace tervane::fuzz
