"""Columnar data in and out against the dict paths.

Every phase runs in a child process of its own, so that its peak RSS is its own:
  arrow_load   load_nodes of N nodes (key + three columns) from a pyarrow.Table, then
               load_edges of M edges from a pyarrow.Table;
  dict_load    the same data through ingest_batch (10,000 nodes a call) and batch_edges
               (50,000 edges a call); only the calls are timed, not building the dicts;
  query        a scan of every node: query_arrow against query + pandas.DataFrame(rows),
               each in a process of its own;
  export       export_parquet of the arrow_load database;
  import       import_parquet of that export into a new database.
Sizes come from TERVANE_ARROW_BENCH_NODES (default 1,000,000) and TERVANE_ARROW_BENCH_EDGES
(default 5,000,000); databases live under TERVANE_BENCH_DIR (default /dev/shm when present,
else /tmp). Node i has key "n" + i, age i % 90, score i / 7 and city "c" + i % 1000; node i
has edges to i + 1 + k * (N / 5) (mod N) for k < M / N.

Targets: load_nodes and load_edges at least 2x the dict path on the same data, load_edges
at least 1M edges/s, peak RSS at most 1 GB; query_arrow at least 10x query + DataFrame.

Every figure is given as wall time and as the CPU time of the process (time.process_time),
which a host shared with other work disturbs far less.
"""

import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

NODE_CHUNK = 10_000
EDGE_CHUNK = 50_000


def env_int(name, default):
    value = os.environ.get(name)
    return int(value) if value else default


def bench_dir():
    root = os.environ.get("TERVANE_BENCH_DIR") or ("/dev/shm" if Path("/dev/shm").is_dir() else "/tmp")
    return Path(tempfile.mkdtemp(prefix="tervane-arrow-bench-", dir=root))


class Clock:
    """Wall and CPU seconds of the timed sections, summed."""

    def __init__(self):
        self.wall = self.cpu = 0.0

    def __enter__(self):
        self._wall, self._cpu = time.perf_counter(), time.process_time()
        return self

    def __exit__(self, *exc):
        self.wall += time.perf_counter() - self._wall
        self.cpu += time.process_time() - self._cpu


def peak_rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def keys(pc, prefix, ids):
    """The strings prefix + id, made by Arrow compute without a Python object per value."""
    return pc.binary_join_element_wise(prefix, pc.cast(ids, "string"), "")


def node_table(pa, n):
    import numpy as np
    import pyarrow.compute as pc

    ids = np.arange(n, dtype=np.int64)
    return pa.table({
        "id": keys(pc, "n", pa.array(ids)),
        "age": pa.array(ids % 90),
        "score": pa.array(ids / 7),
        "city": keys(pc, "c", pa.array(ids % 1000)),
    })


def edge_pairs(n, m):
    per_node = max(m // n, 1)
    stride = max(n // 5, 1)
    count = 0
    for i in range(n):
        for k in range(per_node):
            if count == m:
                return
            yield i, (i + 1 + k * stride) % n
            count += 1


def edge_table(pa, n, m):
    """The pairs of edge_pairs, in the same order."""
    import numpy as np
    import pyarrow.compute as pc

    per_node = max(m // n, 1)
    stride = max(n // 5, 1)
    src = np.repeat(np.arange(n, dtype=np.int64), per_node)[:m]
    k = np.tile(np.arange(per_node, dtype=np.int64), n)[:m]
    dst = (src + 1 + k * stride) % n
    return pa.table({"src": keys(pc, "n", pa.array(src)), "dst": keys(pc, "n", pa.array(dst))})


def phase_arrow_load(path, n, m):
    import pyarrow as pa
    import tervane

    nodes = node_table(pa, n)
    edges = edge_table(pa, n, m)
    node_clock, edge_clock = Clock(), Clock()
    with tervane.GraphDb.open(path) as db:
        with node_clock:
            db.load_nodes(nodes, label="Person", key="id")
        del nodes
        with edge_clock:
            db.load_edges(edges, edge_type="KNOWS", src="src", dst="dst")
    return {"node": [node_clock.wall, node_clock.cpu], "edge": [edge_clock.wall, edge_clock.cpu]}


def phase_dict_load(path, n, m):
    import tervane

    node_clock, edge_clock = Clock(), Clock()
    with tervane.GraphDb.open(path) as db:
        for first in range(0, n, NODE_CHUNK):
            batch = [{"key": f"n{i}", "label": "Person",
                      "props": {"age": i % 90, "score": i / 7, "city": f"c{i % 1000}"}}
                     for i in range(first, min(first + NODE_CHUNK, n))]
            with node_clock:
                db.ingest_batch(batch)
        batch = []
        for a, b in edge_pairs(n, m):
            batch.append({"edge_type": "KNOWS", "src": f"n{a}", "dst": f"n{b}"})
            if len(batch) == EDGE_CHUNK:
                with edge_clock:
                    db.batch_edges(batch)
                batch = []
        if batch:
            with edge_clock:
                db.batch_edges(batch)
    return {"node": [node_clock.wall, node_clock.cpu], "edge": [edge_clock.wall, edge_clock.cpu]}


SCAN = "MATCH (n:Person) RETURN n AS id, n.age AS age, n.score AS score, n.city AS city"


def phase_query(path, n, how):
    import pandas
    import tervane

    clock = Clock()
    with tervane.GraphDb.open(path, read_only=True) as db:
        with clock:
            if how == "arrow":
                rows = db.query_arrow(SCAN).num_rows
            else:
                rows = len(pandas.DataFrame(db.query(SCAN)))
    assert rows == n
    return {"seconds": [clock.wall, clock.cpu]}


def phase_export(path, out):
    import tervane

    clock = Clock()
    with tervane.GraphDb.open(path, read_only=True) as db:
        with clock:
            db.export_parquet(out)
    return {"seconds": [clock.wall, clock.cpu]}


def phase_import(out, path):
    import tervane

    clock = Clock()
    with tervane.GraphDb.open(path) as db:
        with clock:
            db.import_parquet(out)
    return {"seconds": [clock.wall, clock.cpu]}


def run_phase(*args):
    done = subprocess.run([sys.executable, __file__, "--phase", *map(str, args)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"arrow_bench: phase {args[0]} failed:\n{done.stderr}")
    return json.loads(done.stdout.splitlines()[-1])


def child(args):
    name = args[0]
    if name == "arrow_load":
        result = phase_arrow_load(args[1], int(args[2]), int(args[3]))
    elif name == "dict_load":
        result = phase_dict_load(args[1], int(args[2]), int(args[3]))
    elif name == "query":
        result = phase_query(args[1], int(args[2]), args[3])
    elif name == "export":
        result = phase_export(args[1], args[2])
    else:
        result = phase_import(args[1], args[2])
    result["peak_rss_mb"] = peak_rss_mb()
    print(json.dumps(result))


def main():
    n = env_int("TERVANE_ARROW_BENCH_NODES", 1_000_000)
    m = env_int("TERVANE_ARROW_BENCH_EDGES", 5_000_000)
    root = bench_dir()
    try:
        print(f"arrow_bench: {n:,} nodes (key + 3 columns), {m:,} edges, under {root}")
        arrow = run_phase("arrow_load", root / "arrow", n, m)
        dicts = run_phase("dict_load", root / "dicts", n, m)
        shutil.rmtree(root / "dicts")
        print(f"  {'load':<8} {'arrow wall':>12} {'dicts wall':>12} {'arrow CPU':>12} "
              f"{'dicts CPU':>12} {'CPU ratio':>9}")
        for what, count, key in (("nodes/s", n, "node"), ("edges/s", m, "edge")):
            (aw, ac), (dw, dc) = arrow[key], dicts[key]
            print(f"  {what:<8} {count / aw:>12,.0f} {count / dw:>12,.0f} {count / ac:>12,.0f} "
                  f"{count / dc:>12,.0f} {dc / ac:>8.2f}x")
        print(f"  peak RSS: load_nodes + load_edges {arrow['peak_rss_mb']:,.0f} MB, "
              f"ingest_batch + batch_edges {dicts['peak_rss_mb']:,.0f} MB")
        by_arrow = run_phase("query", root / "arrow", n, "arrow")
        by_dicts = run_phase("query", root / "arrow", n, "dicts")
        (aw, ac), (dw, dc) = by_arrow["seconds"], by_dicts["seconds"]
        print(f"  scan of {n:,} rows: query_arrow {aw:.2f} s wall / {ac:.2f} s CPU "
              f"(peak RSS {by_arrow['peak_rss_mb']:,.0f} MB), query + DataFrame {dw:.2f} s / "
              f"{dc:.2f} s (peak RSS {by_dicts['peak_rss_mb']:,.0f} MB); CPU ratio "
              f"{dc / ac:.1f}x")
        export = run_phase("export", root / "arrow", root / "export")
        imported = run_phase("import", root / "export", root / "imported")
        print(f"  export_parquet {export['seconds'][0]:.2f} s wall / {export['seconds'][1]:.2f} s "
              f"CPU, peak RSS {export['peak_rss_mb']:,.0f} MB")
        print(f"  import_parquet {imported['seconds'][0]:.2f} s wall / "
              f"{imported['seconds'][1]:.2f} s CPU, peak RSS {imported['peak_rss_mb']:,.0f} MB")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--phase":
        child(sys.argv[2:])
    else:
        main()
