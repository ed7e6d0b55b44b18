"""Threads on one handle: a scan query, a key lookup with one hop (Cypher) and a bare key
lookup, each from one thread and from two at once.

Reports throughput of each with two threads against one (ideal on two cores: 2.0x), and
the longest pause a 1 ms ticker thread sees while a long query runs.

Usage: PYTHONPATH=build/dev/python python3 bench/threads_bench.py [NODES]
"""

import sys
import threading
import time

import tervane

QUERY = "MATCH (n:N) WHERE n.v % 7 = 3 RETURN count(*) AS c"
HOP = "MATCH (a:N {id: $k})-[:NEXT]->(b) RETURN b.v AS v"


def throughput(work, threads: int, seconds: float = 1.5) -> float:
    done = [0] * threads
    stop = time.perf_counter() + seconds

    def run(slot):
        while time.perf_counter() < stop:
            work()
            done[slot] += 1

    pool = [threading.Thread(target=run, args=(i,)) for i in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    return sum(done) / seconds


def longest_pause(work) -> float:
    stamps = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            stamps.append(time.perf_counter())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    time.sleep(0.02)
    work()
    stop.set()
    ticker.join()
    return max(b - a for a, b in zip(stamps, stamps[1:]))


def main() -> int:
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
    db = tervane.GraphDb.open(":memory:")
    for start in range(0, n, 20_000):
        db.ingest_batch([{"label": "N", "key": f"n{i}", "props": {"v": i}}
                         for i in range(start, min(n, start + 20_000))])
    for start in range(0, n, 50_000):
        db.batch_edges([{"edge_type": "NEXT", "src": f"n{i}", "dst": f"n{(i * 7 + k) % n}"}
                        for i in range(start, min(n, start + 50_000)) for k in (1, 2, 3)])
    keys = [f"n{i}" for i in range(0, n, max(1, n // 1000))]
    at = [0]

    def lookup():
        at[0] = (at[0] + 1) % len(keys)
        db.node_info(keys[at[0]])

    def hop():
        at[0] = (at[0] + 1) % len(keys)
        db.query(HOP, {"k": keys[at[0]]})

    print(f"{n:,} nodes")
    for name, work in [("scan query", lambda: db.query(QUERY)), ("lookup + hop", hop),
                       ("key lookup", lookup)]:
        one = throughput(work, 1)
        two = throughput(work, 2)
        print(f"{name:<12} 1 thread {one:>10,.0f}/s   2 threads {two:>10,.0f}/s   "
              f"ratio {two / one:.2f}x")
    print(f"longest pause of a 1 ms ticker during one query: "
          f"{longest_pause(lambda: db.query(QUERY)) * 1e3:.1f} ms")
    db.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
