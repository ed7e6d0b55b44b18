"""What a follower of the change feed costs the writer, from Python.

Times, on a real directory, single durable commits (set_prop under a rule) and ingest_batch
(nodes, then edges), first with the feed unused and then with one follower: a thread that
follows every change (GraphDb.follow) as it is committed. The capture itself (feed unused
against no capture at all) is timed by the C++ bench change_feed_bench.

Usage: PYTHONPATH=build/dev/python python3 bench/change_feed_bench.py [--nodes N]
       [--commits N]
"""

import argparse
import shutil
import tempfile
import threading
import time
from pathlib import Path

import tervane

RULE = {"name": "same_city", "src_label": "P", "dst_label": "P", "edge_type": "SAME_CITY",
        "predicate": {"FieldEqual": {"field": "city"}}, "weight_prop": "w"}


class Follower:
    """A thread that follows every change from the current position until stopped."""

    def __init__(self, db):
        self.db = db
        self.seen = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        since = self.db.position()
        while not self.stop.is_set():
            for change in self.db.follow(since, timeout=0.05):
                self.seen += 1
                since = change["position"]

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def commits(path: Path, n: int, follow: bool) -> float:
    with tervane.GraphDb.open(path) as db:
        for i in range(50):
            db.insert_node("P", f"p{i}", {"city": "ab"[i % 2]})
        db.create_rule(RULE)
        follower = Follower(db) if follow else None
        if follower:
            follower.__enter__()
        start = time.perf_counter()
        for i in range(n):
            db.set_prop("p0", "rank", i)
        elapsed = time.perf_counter() - start
        if follower:
            follower.__exit__()
        return elapsed / n * 1e6


def ingest(path: Path, nodes: int, follow: bool) -> float:
    with tervane.GraphDb.open(path) as db:
        follower = Follower(db) if follow else None
        if follower:
            follower.__enter__()
        start = time.perf_counter()
        for begin in range(0, nodes, 10_000):
            end = min(nodes, begin + 10_000)
            db.ingest_batch([{"label": "P", "key": f"p{i}",
                              "props": {"age": i % 90, "name": f"person {i}", "score": i * 0.5}}
                             for i in range(begin, end)])
            db.ingest_batch([], [{"edge_type": "KNOWS", "src": f"p{i}",
                                  "dst": f"p{(i * 7919) % end}"} for i in range(begin, end)])
        elapsed = time.perf_counter() - start
        if follower:
            follower.__exit__()
        return elapsed


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--commits", type=int, default=300)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    root = Path(tempfile.mkdtemp(prefix="tervane-feed-bench-"))
    try:
        rows = []
        for name, fn, size, unit in (("durable commit", commits, args.commits, "µs"),
                                     ("ingest_batch", ingest, args.nodes, "s")):
            times = {False: [], True: []}
            for r in range(args.repeat):
                for follow in (False, True):
                    path = root / f"{name}-{r}-{follow}"
                    times[follow].append(fn(path, size, follow))
                    shutil.rmtree(path)
            alone, followed = min(times[False]), min(times[True])
            rows.append((name, alone, followed, unit))
        print(f"{'workload':16} {'feed unused':>12} {'one follower':>13} {'ratio':>6}")
        for name, alone, followed, unit in rows:
            print(f"{name:16} {alone:10.3f}{unit:>2} {followed:11.3f}{unit:>2} "
                  f"{followed / alone:6.3f}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
