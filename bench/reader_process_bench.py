"""A reader process beside a live writer.

A read-only handle in its own process runs key lookups with one hop (node_info and
neighbors) for a few seconds, first with no writer, then while a writer process commits
single durable changes as fast as it can. Reports both rates and their ratio (target:
at least 0.8), and how far behind the writer the reader's last answer was (it sees every
commit acknowledged before its call began).

Usage: PYTHONPATH=build/dev/python python3 bench/reader_process_bench.py [NODES]
"""

import os
import subprocess
import sys
import tempfile
import textwrap
import time

import tervane

READER = textwrap.dedent(
    """
    import sys, time
    import tervane
    db = tervane.GraphDb.open(sys.argv[1], read_only=True)
    n, seconds = int(sys.argv[2]), float(sys.argv[3])
    print("ready", flush=True)
    sys.stdin.readline()
    calls, i = 0, 0
    stop = time.perf_counter() + seconds
    while time.perf_counter() < stop:
        key = f"n{(i * 7919) % n}"
        db.node_info(key)
        db.neighbors(key, "NEXT", "out")
        calls += 1
        i += 1
    print(calls / seconds, db.node_info("n0")["props"]["v"], flush=True)
    """
)

WRITER = textwrap.dedent(
    """
    import sys
    import tervane
    db = tervane.GraphDb.open(sys.argv[1])
    print("ready", flush=True)
    v = 0
    while True:
        v += 1
        db.set_prop("n0", "v", v)
        print(v, flush=True)
    """
)


def spawn(script, *args):
    return subprocess.Popen([sys.executable, "-c", script, *map(str, args)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})


def reader_rate(path, n, seconds):
    reader = spawn(READER, path, n, seconds)
    assert reader.stdout.readline().strip() == "ready"
    reader.stdin.write("go\n")
    reader.stdin.flush()
    rate, last = reader.communicate(timeout=seconds + 60)[0].split()
    return float(rate), int(last)


def main() -> int:
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    seconds = 3.0
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "db")
        with tervane.GraphDb.open(path) as db:
            for start in range(0, n, 20_000):
                db.ingest_batch([{"label": "N", "key": f"n{i}", "props": {"v": 0}}
                                 for i in range(start, min(n, start + 20_000))])
            for start in range(0, n, 20_000):
                db.batch_edges([{"edge_type": "NEXT", "src": f"n{i}", "dst": f"n{(i + 1) % n}"}
                                for i in range(start, min(n, start + 20_000))])
            db.snapshot()
        alone, _ = reader_rate(path, n, seconds)
        writer = spawn(WRITER, path)
        assert writer.stdout.readline().strip() == "ready"
        started = time.perf_counter()
        beside, seen = reader_rate(path, n, seconds)
        writer.kill()
        acked = [int(line) for line in writer.communicate()[0].split()]
        commits = len(acked) / (time.perf_counter() - started)
    print(f"reader process, {n:,} nodes: lookup + 1 hop, {seconds:.0f} s each")
    print(f"  no writer             {alone:12,.0f} calls/s")
    print(f"  writer committing     {beside:12,.0f} calls/s   ratio {beside / alone:.2f} "
          f"(target >= 0.8); writer {commits:,.0f} durable commits/s")
    print(f"  reader's last answer: commit value {seen}, writer had acknowledged {max(acked)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
