"""Database calls let other Python threads run, and threads sharing a handle stay exact."""

import threading
import time

import pytest

from tervane import GraphDb

LONG_QUERY = "UNWIND range(1, 400000) AS x WITH x WHERE x % 7 = 3 RETURN count(*) AS c"


def ticks_during(call):
    """How often another thread got to run while `call` ran: it ticks every millisecond
    (each sleep lets go of the interpreter lock), so a call that kept the lock for its
    whole length sees at most a tick or two at its edges."""
    ticks = 0
    stop = threading.Event()

    def ticker():
        nonlocal ticks
        while not stop.is_set():
            ticks += 1
            time.sleep(0.001)

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        time.sleep(0.01)
        before = ticks
        result = call()
        return ticks - before, result
    finally:
        stop.set()
        thread.join()


@pytest.mark.parametrize("path", [":memory:", "dir"])
def test_a_long_call_lets_other_threads_run(tmp_path, path):
    with GraphDb.open(":memory:" if path == ":memory:" else tmp_path / "db") as db:
        db.ingest_batch([{"label": "N", "key": f"n{i}", "props": {"v": i}} for i in range(2000)])
        start = time.perf_counter()
        ticks, rows = ticks_during(lambda: db.query(LONG_QUERY))
        elapsed = time.perf_counter() - start
        assert rows == [{"c": 57143}]
        # Only meaningful when the call lasted several ticks; it does on any machine seen.
        if elapsed > 0.05:
            assert ticks >= 5
        db.ingest_batch([{"label": "N", "key": f"m{i}", "props": {"v": i}} for i in range(5000)])
        assert db.stats()["nodes_live"] == 7000


def test_close_waits_for_a_running_call(tmp_path):
    db = GraphDb.open(tmp_path / "db")
    db.insert_node("N", "a", {})
    results = []

    def read():
        try:
            results.append(db.query(LONG_QUERY))
        except RuntimeError as error:
            results.append(str(error))

    reader = threading.Thread(target=read)
    reader.start()
    time.sleep(0.005)
    db.close()
    reader.join()
    # Either the query ran before the close or it found the handle closed; never a crash.
    assert results == [[{"c": 57143}]] or "closed" in results[0]
    with GraphDb.open(tmp_path / "db") as again:
        assert again.node_info("a")["label"] == "N"


def test_readers_share_a_handle_with_a_writer_and_see_whole_commits(tmp_path):
    """Four readers and a writer on one handle: every read sees a whole number of the
    writer's batches (each commit inserts 50 nodes, each with an edge to the previous one)."""
    with GraphDb.open(tmp_path / "db") as db:
        db.insert_node("N", "root", {"batch": -1})
        batches = 40
        seen = []
        errors = []

        def write():
            for b in range(batches):
                nodes = [{"label": "N", "key": f"b{b}-{i}", "props": {"batch": b}}
                         for i in range(50)]
                edges = [{"edge_type": "NEXT", "src": f"b{b}-{i}",
                          "dst": f"b{b}-{i - 1}" if i else "root"} for i in range(50)]
                db.ingest_batch(nodes, edges)

        def read():
            try:
                for _ in range(60):
                    row = db.query("MATCH (n:N) OPTIONAL MATCH (n)-[e:NEXT]->() "
                                   "RETURN count(n) AS n, count(e) AS e")[0]
                    seen.append((row["n"], row["e"]))
                    db.node_info("root")
                    db.stats()
            except Exception as error:  # reported below, on the main thread
                errors.append(error)

        threads = [threading.Thread(target=write)] + [threading.Thread(target=read)
                                                     for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert errors == []
        assert all((n - 1) % 50 == 0 and e == n - 1 for n, e in seen)
        assert db.stats()["nodes_live"] == 1 + 50 * batches
