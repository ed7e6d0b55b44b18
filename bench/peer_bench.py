"""tervane against the systems its users would pick instead, on the same generated graph.

N Person nodes (key "p<i>", age 0..89, one of 50 cities, a float score) and E KNOWS edges
between random nodes, generated once from a fixed seed into CSV files that every system
loads. Each system runs in a process of its own, so peak RSS is its own:

- tervane (this build),
- DuckDB (a file database; tables person and knows, an index on knows.src),
- SQLite (WAL, synchronous=FULL; the same tables and index),
- networkx (a DiGraph in memory; no durability, so no reopen or durable update).

Workloads, medians of repeated runs (point work over varying keys):
  scan      MATCH (n:Person) WHERE n.age > 50 RETURN count(*)
  group     MATCH (n:Person) RETURN n.city, count(*)
  hop       point lookup by key and its KNOWS neighbours' age and city
  two_hop   count of two-hop KNOWS paths from a key
  reopen    close, open, one point lookup (after a snapshot / checkpoint)
  update    one durable property update

Usage: python bench/peer_bench.py [--sizes 100000:500000,1000000:5000000] [--systems ...].
DuckDB and networkx are installed for the benchmark alone (pip install duckdb networkx);
a system whose package is missing is skipped. TERVANE_BENCH_DIR picks the directory for the
databases (default /tmp). Nothing here asserts a speed: it prints the table and ratios.
"""

import argparse
import csv
import json
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

CITIES = 50
SEED = 20261213
REPEAT_SCAN = 15
REPEAT_POINT = 2000
REPEAT_REOPEN = 10
REPEAT_UPDATE = 200


def generate(dir_path, nodes, edges):
    rng = random.Random(SEED)
    with open(dir_path / "nodes.csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["id", "age", "city", "score"])
        for i in range(nodes):
            w.writerow([f"p{i}", rng.randrange(90), f"city-{rng.randrange(CITIES)}",
                        round(rng.random() * 100, 3)])
    with open(dir_path / "edges.csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["src", "dst"])
        for _ in range(edges):
            w.writerow([f"p{rng.randrange(nodes)}", f"p{rng.randrange(nodes)}"])


def read_rows(path):
    with open(path, newline="") as f:
        reader = csv.reader(f)
        next(reader)
        yield from reader


def median_us(fn, repeat, keys=None):
    samples = []
    for i in range(repeat):
        arg = keys[i % len(keys)] if keys else None
        t0 = time.perf_counter_ns()
        fn(arg)
        samples.append(time.perf_counter_ns() - t0)
    return statistics.median(samples) / 1000.0


# ---------------------------------------------------------------------------------------
# One system per process


class Tervane:
    name = "tervane"

    def __init__(self, work, data):
        import tervane

        self.mod = tervane
        self.path = work / "tervane-db"
        self.db = tervane.GraphDb.open(self.path)
        batch = []
        for key, age, city, score in read_rows(data / "nodes.csv"):
            batch.append({"label": "Person", "key": key,
                          "props": {"age": int(age), "city": city, "score": float(score)}})
            if len(batch) == 10_000:
                self.db.ingest_batch(batch)
                batch = []
        if batch:
            self.db.ingest_batch(batch)
        edges = []
        for src, dst in read_rows(data / "edges.csv"):
            edges.append({"edge_type": "KNOWS", "src": src, "dst": dst})
            if len(edges) == 50_000:
                self.db.batch_edges(inserts=edges)
                edges = []
        if edges:
            self.db.batch_edges(inserts=edges)

    def scan(self, _):
        return self.db.query("MATCH (n:Person) WHERE n.age > 50 RETURN count(*) AS c")

    def group(self, _):
        return self.db.query("MATCH (n:Person) RETURN n.city AS city, count(*) AS c")

    def hop(self, key):
        return self.db.query(
            "MATCH (a:Person {id: $k})-[:KNOWS]->(b) RETURN b.age AS age, b.city AS city",
            {"k": key})

    def two_hop(self, key):
        return self.db.query(
            "MATCH (a:Person {id: $k})-[:KNOWS]->()-[:KNOWS]->(c) RETURN count(c) AS c",
            {"k": key})

    def prepare_reopen(self):
        self.db.snapshot()

    def reopen(self, key):
        self.db.close()
        self.db = self.mod.GraphDb.open(self.path)
        self.db.node_info(key)

    def update(self, key):
        self.db.set_prop(key, "score", 1.5)


class SqlPeer:
    """The workloads in SQL, shared by the SQL engines; subclasses make `self.con`."""

    def scan(self, _):
        return self.con.execute("SELECT count(*) FROM person WHERE age > 50").fetchall()

    def group(self, _):
        return self.con.execute("SELECT city, count(*) FROM person GROUP BY city").fetchall()

    def hop(self, key):
        return self.con.execute(
            "SELECT b.age, b.city FROM knows k JOIN person b ON b.id = k.dst WHERE k.src = ?",
            [key]).fetchall()

    def two_hop(self, key):
        return self.con.execute(
            "SELECT count(*) FROM knows a JOIN knows b ON b.src = a.dst WHERE a.src = ?",
            [key]).fetchall()

    def update(self, key):
        self.con.execute("UPDATE person SET score = 1.5 WHERE id = ?", [key])


class Duck(SqlPeer):
    name = "duckdb"

    def __init__(self, work, data):
        import duckdb

        self.mod = duckdb
        self.path = str(work / "duck.db")
        self.con = duckdb.connect(self.path)
        self.con.execute(
            f"CREATE TABLE person AS SELECT * FROM read_csv('{data / 'nodes.csv'}', header=true,"
            " columns={'id': 'VARCHAR', 'age': 'INTEGER', 'city': 'VARCHAR', 'score': 'DOUBLE'})")
        self.con.execute(
            f"CREATE TABLE knows AS SELECT * FROM read_csv('{data / 'edges.csv'}', header=true,"
            " columns={'src': 'VARCHAR', 'dst': 'VARCHAR'})")
        self.con.execute("CREATE UNIQUE INDEX person_id ON person(id)")
        self.con.execute("CREATE INDEX knows_src ON knows(src)")

    def prepare_reopen(self):
        self.con.execute("CHECKPOINT")

    def reopen(self, key):
        self.con.close()
        self.con = self.mod.connect(self.path)
        self.con.execute("SELECT * FROM person WHERE id = ?", [key]).fetchall()


class Lite(SqlPeer):
    name = "sqlite"

    def __init__(self, work, data):
        import sqlite3

        self.mod = sqlite3
        self.path = str(work / "lite.db")
        self.con = self.connect()
        self.con.execute("CREATE TABLE person (id TEXT PRIMARY KEY, age INTEGER, city TEXT,"
                         " score REAL)")
        self.con.execute("CREATE TABLE knows (src TEXT, dst TEXT)")
        self.con.executemany("INSERT INTO person VALUES (?, ?, ?, ?)",
                             read_rows(data / "nodes.csv"))
        self.con.executemany("INSERT INTO knows VALUES (?, ?)", read_rows(data / "edges.csv"))
        self.con.execute("CREATE INDEX knows_src ON knows(src)")
        self.con.commit()

    def connect(self):
        con = self.mod.connect(self.path, isolation_level=None)
        con.execute("PRAGMA journal_mode=WAL")
        con.execute("PRAGMA synchronous=FULL")
        con.execute("BEGIN")
        return con

    def prepare_reopen(self):
        self.con.execute("PRAGMA wal_checkpoint(TRUNCATE)")

    def reopen(self, key):
        self.con.close()
        self.con = self.mod.connect(self.path, isolation_level=None)
        self.con.execute("PRAGMA synchronous=FULL")
        self.con.execute("SELECT * FROM person WHERE id = ?", (key,)).fetchall()


class NetworkX:
    name = "networkx"

    def __init__(self, work, data):
        import networkx

        self.g = networkx.DiGraph()
        for key, age, city, score in read_rows(data / "nodes.csv"):
            self.g.add_node(key, age=int(age), city=city, score=float(score))
        self.g.add_edges_from(read_rows(data / "edges.csv"))

    def scan(self, _):
        return sum(1 for _, age in self.g.nodes(data="age") if age > 50)

    def group(self, _):
        counts = {}
        for _, city in self.g.nodes(data="city"):
            counts[city] = counts.get(city, 0) + 1
        return counts

    def hop(self, key):
        nodes = self.g.nodes
        return [(nodes[m]["age"], nodes[m]["city"]) for m in self.g.successors(key)]

    def two_hop(self, key):
        return sum(self.g.out_degree(m) for m in self.g.successors(key))


SYSTEMS = {cls.name: cls for cls in (Tervane, Duck, Lite, NetworkX)}
MODULES = {"tervane": "tervane", "duckdb": "duckdb", "sqlite": "sqlite3", "networkx": "networkx"}


def run_one(system, data, nodes):
    work = Path(tempfile.mkdtemp(prefix=f"peer-{system}-", dir=os.environ.get("TERVANE_BENCH_DIR")))
    try:
        t0 = time.perf_counter()
        sut = SYSTEMS[system](work, data)
        out = {"load_s": time.perf_counter() - t0}
        rng = random.Random(7)
        keys = [f"p{rng.randrange(nodes)}" for _ in range(REPEAT_POINT)]
        out["scan"] = median_us(sut.scan, REPEAT_SCAN)
        out["group"] = median_us(sut.group, REPEAT_SCAN)
        out["hop"] = median_us(sut.hop, REPEAT_POINT, keys)
        out["two_hop"] = median_us(sut.two_hop, REPEAT_POINT, keys)
        if hasattr(sut, "reopen"):
            sut.prepare_reopen()
            out["reopen"] = median_us(sut.reopen, REPEAT_REOPEN, keys)
            out["update"] = median_us(sut.update, REPEAT_UPDATE, keys)
        out["peak_rss_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
        return out
    finally:
        shutil.rmtree(work, ignore_errors=True)


def available(system):
    try:
        __import__(MODULES[system])
        return True
    except ImportError:
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="100000:500000")
    parser.add_argument("--systems", default=",".join(SYSTEMS))
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    parser.add_argument("--data", help=argparse.SUPPRESS)
    parser.add_argument("--nodes", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        print(json.dumps(run_one(args.worker, Path(args.data), args.nodes)))
        return

    workloads = ["load_s", "scan", "group", "hop", "two_hop", "reopen", "update", "peak_rss_mb"]
    for size in args.sizes.split(","):
        nodes, edges = (int(part) for part in size.split(":"))
        data = Path(tempfile.mkdtemp(prefix="peer-data-"))
        try:
            generate(data, nodes, edges)
            results = {}
            for system in args.systems.split(","):
                if not available(system):
                    print(f"{system}: not installed, skipped", file=sys.stderr)
                    continue
                proc = subprocess.run(
                    [sys.executable, __file__, "--worker", system, "--data", str(data),
                     "--nodes", str(nodes)],
                    capture_output=True, text=True, check=True)
                results[system] = json.loads(proc.stdout)
        finally:
            shutil.rmtree(data, ignore_errors=True)
        print(f"\n{nodes:,} nodes, {edges:,} edges (times in microseconds; load in seconds)")
        print(f"{'workload':<12}" + "".join(f"{s:>12}" for s in results))
        for w in workloads:
            cells = "".join(
                f"{results[s][w]:>12.1f}" if w in results[s] else f"{'-':>12}" for s in results)
            print(f"{w:<12}{cells}")
        if "tervane" in results:
            t = results["tervane"]
            for peer, w in [("duckdb", "scan"), ("duckdb", "group"), ("networkx", "hop"),
                            ("networkx", "two_hop"), ("sqlite", "update")]:
                if peer in results and w in results[peer]:
                    print(f"tervane/{peer} {w}: {t[w] / results[peer][w]:.2f}x")


if __name__ == "__main__":
    main()
