#include <string_view>

#include "fuzz_support.h"
#include "fuzz_targets.h"

namespace tervane::fuzz {
namespace {

// Longer statements add nothing the grammar cannot reach in fewer bytes, and keep each
// run within the time budget.
constexpr std::size_t kMaxStatementBytes = 2048;

const query::Params& params() {
    static const query::Params values = {
        {"n", Value::Int(2)},
        {"name", Value::Str("p1")},
        {"list", Value::List({Value::Int(1), Value::Float(2.5), Value::Str("x")})},
    };
    return values;
}

}  // namespace

void run_cypher(ByteSpan input) {
    if (input.size() > kMaxStatementBytes) return;
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());

    auto fs = mem_dir(fixture_files());
    const MemFs& dir = *fs;
    auto opened = GraphDb::open_fs(std::move(fs), true);
    require(opened.has_value(), "fixture reopens");
    GraphDb& db = **opened;

    (void)db.query(text, params());
    // A write that fails may have committed a prefix of its node deletes, but whatever it
    // left must be what a reopen finds.
    (void)db.query_write(text, params());
    check_durable(db, dir, "cypher write");
}

}  // namespace tervane::fuzz
