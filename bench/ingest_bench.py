"""Batched ingest from Python dicts: nodes through ingest_batch, edges through batch_edges.

Loads TERVANE_INGEST_NODES nodes (default 1,000,000; three properties each) in batches of
10,000 and TERVANE_INGEST_EDGES edges (default 5,000,000) in batches of 50,000 into an
in-memory database, so that no fsync is timed, then reports nodes/s and edges/s (time inside
the calls only; building the dicts is not timed) and the process's peak RSS. With
TERVANE_INGEST_DIR set, the same load goes to a real directory and its fsyncs count.
"""
import os
import random
import resource
import sys
import time

import tervane

NODES = int(os.environ.get("TERVANE_INGEST_NODES", "1000000"))
EDGES = int(os.environ.get("TERVANE_INGEST_EDGES", "5000000"))
NODE_BATCH = 10_000
EDGE_BATCH = 50_000


def key(i):
    return f"p{i:07d}"


def node_batches():
    for first in range(0, NODES, NODE_BATCH):
        yield [
            {"key": key(i), "label": "Person",
             "props": {"name": f"name-{i}", "age": i % 90, "score": (i % 1000) / 10.0}}
            for i in range(first, min(NODES, first + NODE_BATCH))
        ]


def edge_batches():
    rng = random.Random(7)
    for first in range(0, EDGES, EDGE_BATCH):
        count = min(EDGES, first + EDGE_BATCH) - first
        yield [
            {"edge_type": "KNOWS", "src": key(rng.randrange(NODES)), "dst": key(rng.randrange(NODES))}
            for _ in range(count)
        ]


def timed(fn, batches):
    spent = 0
    for batch in batches:
        started = time.perf_counter_ns()
        fn(batch)
        spent += time.perf_counter_ns() - started
    return spent / 1e9


def main():
    path = os.environ.get("TERVANE_INGEST_DIR", ":memory:")
    db = tervane.GraphDb.open(path)
    node_s = timed(db.ingest_batch, node_batches())
    edge_s = timed(lambda batch: db.batch_edges(inserts=batch), edge_batches())
    stats = db.stats()
    rss_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"ingest into {path}: {stats['nodes_live']:,} nodes, {stats['edges']:,} edges")
    print(f"  nodes: {NODES / node_s:,.0f}/s ({node_s:.2f} s)   target >= 600,000/s")
    print(f"  edges: {EDGES / edge_s:,.0f}/s ({edge_s:.2f} s)   target >= 1,000,000/s")
    print(f"  peak RSS: {rss_mb:,.0f} MB   target <= 700 MB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
