// Lex + parse + plan of read queries: a typical short query, and long OR chains whose cost
// must grow linearly with the statement's length.
#include <benchmark/benchmark.h>

#include <string>

#include "core-query/cypher/lexer.h"
#include "core-query/cypher/parser.h"
#include "core-query/cypher/plan.h"

namespace tervane::cypher {
namespace {

// 200 characters.
constexpr std::string_view kTypicalQuery =
    "MATCH (p:Person {city: $city})-[r:KNOWS]->(f:Person) "
    "WHERE p.age >= 30 AND (f.score > 2.5 OR f.name IN ['ann', 'bob', 'carol']) "
    "RETURN f.name AS name, f.age, r.since ORDER BY name DESC SKIP 5 LIMIT 20";

bool front_end(std::string_view text) {
    auto toks = lex(text);
    if (!toks) return false;
    auto query = parse(*toks);
    if (!query) return false;
    auto ops = plan(*query);
    benchmark::DoNotOptimize(ops);
    return ops.has_value();
}

void BM_TypicalQuery(benchmark::State& state) {
    static_assert(kTypicalQuery.size() == 200);
    for (auto _ : state) {
        if (!front_end(kTypicalQuery)) state.SkipWithError("query rejected");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTypicalQuery.size()));
}
BENCHMARK(BM_TypicalQuery);

// "MATCH (n) WHERE n.x = 0 OR n.x = 1 OR ... RETURN n" of about `bytes` characters.
std::string or_chain(std::size_t bytes) {
    std::string text = "MATCH (n) WHERE n.x = 0";
    for (int value = 1; text.size() < bytes; ++value) {
        text += " OR n.x = ";
        text += std::to_string(value);
    }
    text += " RETURN n";
    return text;
}

void BM_LongOrChain(benchmark::State& state) {
    const std::string text = or_chain(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        if (!front_end(text)) state.SkipWithError("query rejected");
    }
    state.SetComplexityN(static_cast<std::int64_t>(text.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LongOrChain)
    ->RangeMultiplier(2)
    ->Range(12 << 10, 100 << 10)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace tervane::cypher
