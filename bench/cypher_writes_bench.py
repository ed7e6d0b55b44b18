"""Bulk loading through Cypher against the batch calls, on the same rows.

N Person rows (key "p<i>", name, age, city) and 2N KNOWS edges from a fixed seed, loaded into
a fresh database in a temporary directory (every commit fsynced) in chunks of CHUNK rows:

  nodes  ingest_batch(nodes)                  vs
         UNWIND $rows AS row MERGE (n:Person {id: row.id}) SET n += row
  edges  batch_edges(inserts)                 vs
         UNWIND $rows AS r MATCH (a:Person {id: r.src}) MATCH (b:Person {id: r.dst})
         CREATE (a)-[:KNOWS]->(b)

Each load runs --repeat times into fresh directories, batch and Cypher in turn, and the
median time counts (fsync times on a shared machine vary by 2x between runs). For each it
prints rows per second and the Cypher statement's share of the batch call's throughput (the
target is at least 0.5). Both ends hold the same graph afterwards (checked).

Usage: python bench/cypher_writes_bench.py [--rows 100000] [--chunk 10000] [--repeat 3].
Nothing here asserts a speed: it prints the figures.
"""

import argparse
import os
import random
import statistics
import tempfile
import time
from pathlib import Path

import tervane

SEED = 20261213
MERGE_NODES = "UNWIND $rows AS row MERGE (n:Person {id: row.id}) SET n += row"
CREATE_EDGES = ("UNWIND $rows AS r MATCH (a:Person {id: r.src}) MATCH (b:Person {id: r.dst}) "
                "CREATE (a)-[:KNOWS]->(b)")


def make_rows(n):
    rng = random.Random(SEED)
    people = [{"id": f"p{i}", "name": f"name-{i}", "age": rng.randrange(90),
               "city": f"city-{rng.randrange(50)}"} for i in range(n)]
    pairs = set()
    while len(pairs) < 2 * n:
        a, b = rng.randrange(n), rng.randrange(n)
        if a != b:
            pairs.add((a, b))
    edges = [{"src": f"p{a}", "dst": f"p{b}"} for a, b in sorted(pairs)]
    return people, edges


def chunks(rows, size):
    return [rows[i:i + size] for i in range(0, len(rows), size)]


def timed(fn):
    # Earlier writes still being flushed would slow this phase's fsyncs.
    os.sync()
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def load_with_batches(db, people, edges, chunk):
    nodes = timed(lambda: [db.ingest_batch([{"key": r["id"], "label": "Person", "props": r}
                                            for r in part]) for part in chunks(people, chunk)])
    links = timed(lambda: [db.batch_edges([{"edge_type": "KNOWS", **r} for r in part])
                           for part in chunks(edges, chunk)])
    return nodes, links


def load_with_cypher(db, people, edges, chunk):
    nodes = timed(lambda: [db.query_write(MERGE_NODES, {"rows": part})
                           for part in chunks(people, chunk)])
    links = timed(lambda: [db.query_write(CREATE_EDGES, {"rows": part})
                           for part in chunks(edges, chunk)])
    return nodes, links


def fingerprint(db):
    nodes = db.query("MATCH (n:Person) RETURN count(*) AS c, sum(n.age) AS s")[0]
    links = db.query("MATCH (:Person)-[:KNOWS]->(:Person) RETURN count(*) AS c")[0]
    return nodes["c"], nodes["s"], links["c"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--chunk", type=int, default=10_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    people, edges = make_rows(args.rows)
    times = {"batch": [], "cypher": []}
    prints = set()
    with tempfile.TemporaryDirectory() as tmp:
        for run in range(args.repeat):
            for name, load in (("batch", load_with_batches), ("cypher", load_with_cypher)):
                with tervane.GraphDb.open(Path(tmp) / f"{name}{run}") as db:
                    times[name].append(load(db, people, edges, args.chunk))
                    prints.add(fingerprint(db))
    assert len(prints) == 1, prints
    results = {name: [statistics.median(t[idx] for t in runs) for idx in range(2)]
               for name, runs in times.items()}
    print(f"{args.rows} nodes, {len(edges)} edges, chunks of {args.chunk} rows, "
          f"median of {args.repeat} runs")
    for idx, (what, count) in enumerate((("nodes", len(people)), ("edges", len(edges)))):
        batch = count / results["batch"][idx]
        cypher = count / results["cypher"][idx]
        print(f"  {what:5s}  batch {batch:10,.0f} rows/s   cypher {cypher:10,.0f} rows/s   "
              f"ratio {cypher / batch:.2f}")


if __name__ == "__main__":
    main()
