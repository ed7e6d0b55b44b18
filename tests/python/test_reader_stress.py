"""Reader processes and threads beside a writer that commits, snapshots and is killed at
random points: every answer a reader gets is the state of some commit, never older than
the answer before it, and every commit the writer acknowledged is seen by the next call.
Slow: it runs for about half a minute."""

import os
import random
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from tervane import GraphDb

pytestmark = pytest.mark.slow

# Commit i inserts the nodes i.a and i.b (label C, property i) in one batch, so a state at
# a commit boundary has twice as many C nodes as its largest i. Prints each acknowledged i;
# starts after the largest i already in the directory.
WRITER = textwrap.dedent(
    """
    import random, sys
    from tervane import GraphDb
    db = GraphDb.open(sys.argv[1])
    rng = random.Random(int(sys.argv[2]))
    row = db.query("MATCH (n:C) RETURN max(n.i) AS m")[0]["m"]
    i = row or 0
    while True:
        i += 1
        db.ingest_batch([{"label": "C", "key": f"{i}.{s}", "props": {"i": i}} for s in "ab"])
        print(i, flush=True)
        if rng.random() < 0.03:
            db.snapshot()
    """
)

# Reader threads in a process of their own: each checks every answer and that answers never
# go back; prints how many answers it checked, or what went wrong.
READER = textwrap.dedent(
    """
    import sys, threading, time
    from tervane import GraphDb
    db = GraphDb.open(sys.argv[1], read_only=True)
    deadline = time.monotonic() + float(sys.argv[2])
    failures, calls = [], [0]

    def check():
        last = 0
        while time.monotonic() < deadline and not failures:
            row = db.query("MATCH (n:C) RETURN count(*) AS c, max(n.i) AS m")[0]
            m = row["m"] or 0
            if row["c"] != 2 * m or m < last:
                failures.append(f"{row} after max {last}")
            key = db.node_info(f"{m}.b") if m else None
            if m and (key is None or key["props"]["i"] != m):
                failures.append(f"node {m}.b is {key}")
            last = m
            calls[0] += 1

    threads = [threading.Thread(target=check) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(failures[0] if failures else f"ok {calls[0]}", flush=True)
    """
)


def spawn(script, *args):
    return subprocess.Popen(
        [sys.executable, "-c", script, *map(str, args)],
        stdout=subprocess.PIPE,
        text=True,
        env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)},
    )


def test_readers_see_whole_commits_in_order_through_snapshots_and_kills(db_path):
    seconds = 25
    with GraphDb.open(db_path) as db:
        db.snapshot()
    readers = [spawn(READER, db_path, seconds) for _ in range(3)]
    rng = random.Random(7)
    acked = 0
    deadline = time.monotonic() + seconds
    with GraphDb.open(db_path, read_only=True) as here:
        kills = 0
        while time.monotonic() < deadline:
            writer = spawn(WRITER, db_path, rng.randrange(1 << 30))
            stop_at = time.monotonic() + rng.uniform(0.3, 2.0)
            while time.monotonic() < stop_at:
                line = writer.stdout.readline()
                if not line:
                    break
                acked = int(line)
                if rng.random() < 0.2:
                    # An acknowledged commit is seen by the next call.
                    m = here.query("MATCH (n:C) RETURN max(n.i) AS m")[0]["m"]
                    assert m is not None and m >= acked
            writer.send_signal(signal.SIGKILL)
            writer.wait(timeout=30)
            kills += 1
        final = here.query("MATCH (n:C) RETURN count(*) AS c, max(n.i) AS m")[0]
    results = [r.communicate(timeout=120)[0].strip() for r in readers]
    for reader, result in zip(readers, results):
        assert reader.returncode == 0 and result.startswith("ok "), result
    print(f"kills={kills} acked={acked} readers={results}")
    assert kills >= 5 and acked > 100
    assert final["m"] >= acked and final["c"] == 2 * final["m"]
    with GraphDb.open(db_path) as db:
        assert db.query("MATCH (n:C) RETURN count(*) AS c")[0]["c"] == 2 * final["m"]
