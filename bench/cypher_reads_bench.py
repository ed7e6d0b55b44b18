"""Read-language costs: the front end of small queries, and general-engine reads against DuckDB.

1. Front end. One small query run from Python, through the compiled path and through the
   general engine, each twice: with a new statement text every call (lex, parse, plan and
   execute each time) and with one text and a parameter (the statement cache skips the
   front end). Run it with an older build on PYTHONPATH to compare before and after:
   queries that build cannot run print "error".
2. Peers. N Person nodes (key "p<i>", age 0..89, one of 50 cities) and 5N KNOWS edges from a
   fixed seed, in tervane (`:memory:`) and in DuckDB (in memory, tables person and knows).
   Each workload gives equal answers in both (checked), median of repeated runs:
     collect   ages collected per city          (collect / list() with GROUP BY)
     unwind    sum of ages over 1,000 keys      (UNWIND $keys … MATCH / unnest … JOIN)
     comma     two nodes by key, one product    (MATCH (a …), (b …) / a cross join)
     join_hop  friends of 100 keys, counted     (UNWIND + hop / JOIN … GROUP BY)

Usage: python bench/cypher_reads_bench.py [--nodes 100000] [--skip-peers]. Nothing here
asserts a speed: it prints the figures.
"""

import argparse
import random
import statistics
import time

SEED = 20261213
CITIES = 50


def median_us(fn, repeat):
    samples = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        samples.append((time.perf_counter() - start) * 1e6)
    return statistics.median(samples)


def front_end(tervane):
    db = tervane.GraphDb.open(":memory:")
    for i in range(100):
        db.insert_node("Person", f"p{i}", {"age": i, "city": f"city-{i % 7}"})
    counter = iter(range(10**9))

    cases = {
        "compiled": ("MATCH (n:Person {id: 'p7'}) WHERE n.age > {} RETURN n.age AS a",
                     "MATCH (n:Person {id: 'p7'}) WHERE n.age > $x RETURN n.age AS a"),
        "general": ("MATCH (n:Person {id: 'p7'}) WHERE n.age > {} RETURN collect(n.age) AS a",
                    "MATCH (n:Person {id: 'p7'}) WHERE n.age > $x RETURN collect(n.age) AS a"),
        "general, no MATCH": ("RETURN {} + 1 AS a", "RETURN $x + 1 AS a"),
    }
    print("== front end: one small query from Python (median µs per call)")
    print(f"  {'path':<20} {'new text':>10} {'cached':>10}")
    for name, (fresh, cached) in cases.items():
        try:
            db.query(cached, {"x": 1})
        except RuntimeError:
            print(f"  {name:<20} {'error':>10} {'error':>10}")
            continue
        new_text = median_us(lambda: db.query(fresh.replace("{}", str(next(counter)))), 3000)
        same_text = median_us(lambda: db.query(cached, {"x": 1}), 3000)
        print(f"  {name:<20} {new_text:>10.1f} {same_text:>10.1f}")
    db.close()


def generate(nodes):
    rng = random.Random(SEED)
    people = [(f"p{i}", rng.randrange(90), f"city-{rng.randrange(CITIES)}") for i in range(nodes)]
    edges = {(f"p{rng.randrange(nodes)}", f"p{rng.randrange(nodes)}") for _ in range(5 * nodes)}
    return people, sorted(edges)


def peers(tervane, nodes):
    import duckdb

    people, edges = generate(nodes)
    rng = random.Random(SEED + 1)
    keys = [f"p{rng.randrange(nodes)}" for _ in range(1000)]
    hop_keys = keys[:100]

    db = tervane.GraphDb.open(":memory:")
    for start in range(0, len(people), 10_000):
        db.ingest_batch([{"label": "Person", "key": k, "props": {"age": a, "city": c}}
                         for k, a, c in people[start:start + 10_000]])
    for start in range(0, len(edges), 50_000):
        db.batch_edges(inserts=[{"edge_type": "KNOWS", "src": s, "dst": d}
                                for s, d in edges[start:start + 50_000]])

    con = duckdb.connect(":memory:")
    con.execute("CREATE TABLE person (id VARCHAR PRIMARY KEY, age INTEGER, city VARCHAR)")
    con.executemany("INSERT INTO person VALUES (?, ?, ?)", people)
    con.execute("CREATE TABLE knows (src VARCHAR, dst VARCHAR)")
    con.executemany("INSERT INTO knows VALUES (?, ?)", edges)

    workloads = {
        "collect": (
            lambda: db.query("MATCH (n:Person) RETURN n.city AS city, collect(n.age) AS ages"),
            lambda: con.execute("SELECT city, list(age) FROM person GROUP BY city").fetchall(),
            lambda t, d: sorted((r["city"], sorted(r["ages"])) for r in t)
            == sorted((c, sorted(a)) for c, a in d),
            10,
        ),
        "unwind": (
            lambda: db.query("UNWIND $keys AS k MATCH (n:Person {id: k}) RETURN sum(n.age) AS s",
                             {"keys": keys}),
            lambda: con.execute("SELECT sum(p.age) FROM (SELECT unnest(?) AS k) u "
                                "JOIN person p ON p.id = u.k", [keys]).fetchall(),
            lambda t, d: t[0]["s"] == d[0][0],
            50,
        ),
        "comma": (
            lambda: db.query("MATCH (a:Person {id: $a}), (b:Person {id: $b}) "
                             "RETURN a.age + b.age AS s", {"a": keys[0], "b": keys[1]}),
            lambda: con.execute("SELECT a.age + b.age FROM person a, person b "
                                "WHERE a.id = ? AND b.id = ?", [keys[0], keys[1]]).fetchall(),
            lambda t, d: t[0]["s"] == d[0][0],
            200,
        ),
        "join_hop": (
            lambda: db.query("UNWIND $keys AS k MATCH (a:Person {id: k})-[:KNOWS]->(b) "
                             "RETURN k, count(b) AS n", {"keys": hop_keys}),
            lambda: con.execute("SELECT u.k, count(*) FROM (SELECT DISTINCT unnest(?) AS k) u "
                                "JOIN knows e ON e.src = u.k GROUP BY u.k", [hop_keys]).fetchall(),
            lambda t, d: sorted((r["k"], r["n"]) for r in t) == sorted(d),
            50,
        ),
    }
    print(f"\n== general-engine reads at {nodes:,} nodes / {len(edges):,} edges "
          "(median ms, in one process)")
    print(f"  {'workload':<10} {'tervane':>10} {'DuckDB':>10} {'ratio':>8}")
    for name, (ours, theirs, same, repeat) in workloads.items():
        if not same(ours(), theirs()):
            print(f"  {name:<10} answers differ")
            continue
        ours_ms = median_us(ours, repeat) / 1000
        theirs_ms = median_us(theirs, repeat) / 1000
        print(f"  {name:<10} {ours_ms:>10.3f} {theirs_ms:>10.3f} {ours_ms / theirs_ms:>7.3f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--skip-peers", action="store_true")
    args = parser.parse_args()
    import tervane

    front_end(tervane)
    if not args.skip_peers:
        peers(tervane, args.nodes)


if __name__ == "__main__":
    main()
