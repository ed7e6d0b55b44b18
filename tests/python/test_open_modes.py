"""One writer per directory, any number of read-only handles beside it that follow its commits,
and in-memory databases."""

import gc
import json
import os
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

from tervane import GraphDb

IN_USE = "is in use"
READ_ONLY = "database is open read-only"

# A child process that opens the directory as told, says "ready" and waits for stdin to close.
HOLDER = textwrap.dedent(
    """
    import sys
    from tervane import GraphDb
    db = GraphDb.open(sys.argv[1], read_only=sys.argv[2] == "ro")
    print("ready", flush=True)
    sys.stdin.read()
    """
)


class Holder:
    def __init__(self, path, mode):
        self.proc = subprocess.Popen(
            [sys.executable, "-c", HOLDER, str(path), mode],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)},
            text=True,
        )
        assert self.proc.stdout.readline().strip() == "ready"

    def stop(self):
        self.proc.stdin.close()
        assert self.proc.wait(timeout=30) == 0

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(timeout=30)


@pytest.fixture
def existing(db_path):
    with GraphDb.open(db_path) as db:
        db.insert_node("P", "a", {"x": 1})
        db.insert_node("P", "b", {"x": 2})
        db.insert_edge("KNOWS", "a", "b")
    return db_path


def snapshot_of(path):
    return {name: (path / name).read_bytes() for name in sorted(os.listdir(path))}


def in_use_error(path, *, pid=None):
    with pytest.raises(RuntimeError, match=IN_USE) as caught:
        GraphDb.open(path)
    if pid is not None:
        assert str(pid) in str(caught.value)
    return str(caught.value)


class TestWriterLock:
    def test_second_writer_in_this_process_is_refused_and_touches_nothing(self, existing):
        with GraphDb.open(existing) as db:
            before = snapshot_of(existing)
            message = in_use_error(existing, pid=os.getpid())
            assert str(existing) in message and "for writing" in message
            assert snapshot_of(existing) == before
            db.insert_node("P", "c", {})

    def test_writer_in_another_process_is_named(self, existing):
        holder = Holder(existing, "rw")
        try:
            in_use_error(existing, pid=holder.proc.pid)
        finally:
            holder.stop()
        GraphDb.open(existing).close()

    @pytest.mark.parametrize("release", ["close", "with", "drop"])
    def test_lock_is_released_with_the_handle(self, db_path, release):
        if release == "with":
            with GraphDb.open(db_path) as db:
                db.insert_node("P", "a", {})
        else:
            db = GraphDb.open(db_path)
            db.insert_node("P", "a", {})
            if release == "close":
                db.close()
            else:
                del db
                gc.collect()
        with GraphDb.open(db_path) as again:
            assert again.node_info("a")["label"] == "P"

    def test_a_killed_holder_leaves_no_lock_behind(self, existing):
        holder = Holder(existing, "rw")
        holder.kill()
        with GraphDb.open(existing) as db:
            assert db.neighbors("a", "KNOWS", "out") == ["b"]


class TestReadOnly:
    def test_readers_open_beside_a_writer_and_a_writer_beside_readers(self, existing):
        first = GraphDb.open(existing, read_only=True)
        holder = Holder(existing, "rw")
        try:
            second = GraphDb.open(existing, read_only=True)
            in_use_error(existing, pid=holder.proc.pid)
            for db in (first, second):
                assert db.query("MATCH (n:P) RETURN n.x AS x ORDER BY x") == [{"x": 1}, {"x": 2}]
            second.close()
        finally:
            holder.stop()
        with GraphDb.open(existing) as writer:
            writer.set_prop("a", "x", 5)
            assert first.query("MATCH (n:P) RETURN n.x AS x ORDER BY x") == [{"x": 2}, {"x": 5}]
        first.close()

    def test_every_write_is_refused_and_nothing_is_written(self, existing):
        before = snapshot_of(existing)
        writes = [
            lambda db: db.insert_node("P", "z", {}),
            lambda db: db.insert_edge("KNOWS", "b", "a"),
            lambda db: db.delete_edge("KNOWS", "a", "b"),
            lambda db: db.set_prop("a", "x", 5),
            lambda db: db.rename_node("a", "aa"),
            lambda db: db.insert_edge_upsert("KNOWS", "a", "new", "P"),
            lambda db: db.query_write("CREATE (n:P {id: 'q'})"),
            lambda db: db.query_write("not even cypher"),
            lambda db: db.create_rule({"name": "r", "src_label": "P", "dst_label": "P",
                                       "predicate": {"FieldEqual": {"field": "x"}},
                                       "edge_type": "SAME"}),
            lambda db: db.ingest_batch([{"label": "P", "key": "z", "props": {}}]),
            lambda db: db.batch_edges(inserts=[{"edge_type": "KNOWS", "src": "b", "dst": "a"}]),
            lambda db: db.snapshot(),
        ]
        with GraphDb.open(existing, read_only=True) as db:
            for write in writes:
                with pytest.raises(RuntimeError, match=READ_ONLY):
                    write(db)
            assert db.neighbors("a", "KNOWS", "out") == ["b"]
            assert db.node_info("a") == {"key": "a", "label": "P", "props": {"x": 1}}
            assert db.stats()["nodes_live"] == 2
            assert db.explain("a", "b") == []
            assert len(db.node_edges("a")) == 1
        assert snapshot_of(existing) == before

    def test_torn_log_tail_is_ignored_and_left_on_disk(self, existing):
        wal = existing / "wal.bin"
        torn = wal.read_bytes() + b"\x10\x00\x00\x00garbage"
        wal.write_bytes(torn)
        with GraphDb.open(existing, read_only=True) as db:
            assert db.query("MATCH (n:P) RETURN count(*) AS c") == [{"c": 2}]
        assert wal.read_bytes() == torn

    def test_reads_after_a_snapshot(self, existing):
        with GraphDb.open(existing) as db:
            db.snapshot()
            db.set_prop("b", "x", 3)
        with GraphDb.open(existing, read_only=True) as db:
            assert db.query("MATCH (n:P) RETURN n.x AS x ORDER BY x") == [{"x": 1}, {"x": 3}]

    @pytest.mark.parametrize("kind", ["missing", "empty"])
    def test_no_database_is_an_error_that_creates_nothing(self, tmp_path, kind):
        path = tmp_path / "db"
        if kind == "empty":
            path.mkdir()
        expected = "does not exist" if kind == "missing" else "holds no database"
        with pytest.raises(RuntimeError, match=expected):
            GraphDb.open(path, read_only=True)
        assert path.exists() == (kind == "empty")
        if kind == "empty":
            assert os.listdir(path) == []

    def test_read_only_is_keyword_only(self, existing):
        with pytest.raises(TypeError):
            GraphDb.open(existing, True)


# A writer in a child process: runs each line of stdin as a method call on its handle
# ("insert_node P k" or a JSON list [method, args...]) and says "ok" once it returned.
WRITER = textwrap.dedent(
    """
    import json, sys
    from tervane import GraphDb
    db = GraphDb.open(sys.argv[1])
    print("ready", flush=True)
    for line in sys.stdin:
        method, *args = json.loads(line)
        getattr(db, method)(*args)
        print("ok", flush=True)
    """
)


class Writer(Holder):
    def __init__(self, path):
        self.proc = subprocess.Popen(
            [sys.executable, "-c", WRITER, str(path)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)},
            text=True,
        )
        assert self.proc.stdout.readline().strip() == "ready"

    def __call__(self, method, *args):
        self.proc.stdin.write(json.dumps([method, *args]) + "\n")
        self.proc.stdin.flush()
        assert self.proc.stdout.readline().strip() == "ok"


def xs(db):
    return [row["x"] for row in db.query("MATCH (n:P) RETURN n.x AS x ORDER BY n.id")]


class TestFollowingTheWriter:
    """A read-only handle sees, at each call, every commit acknowledged before the call."""

    def test_every_kind_of_commit_and_a_snapshot_reach_the_reader(self, existing):
        writer = Writer(existing)
        reader = GraphDb.open(existing, read_only=True)
        try:
            writer("set_prop", "a", "x", 10)
            assert reader.node_info("a")["props"] == {"x": 10}
            writer("ingest_batch", [{"label": "P", "key": "c", "props": {"x": 10}}],
                   [{"edge_type": "KNOWS", "src": "c", "dst": "a"}])
            assert reader.neighbors("c", "KNOWS", "out") == ["a"]
            writer("create_rule", {"name": "same", "src_label": "P", "dst_label": "P",
                                   "predicate": {"FieldEqual": {"field": "x"}},
                                   "edge_type": "SAME_X"})
            assert reader.neighbors("a", "SAME_X", "out") == ["c"]
            assert reader.explain("a", "c")[0]["rule"] == "same"
            writer("snapshot")
            assert reader.stats()["nodes_live"] == 3
            writer("query_write", "MATCH (n:P {id: 'c'}) DETACH DELETE n")
            assert reader.neighbors("a", "SAME_X", "out") == []
            writer("rename_node", "b", "bb")
            assert reader.node_info("bb")["props"] == {"x": 2}
            writer("snapshot")
            writer("insert_node", "P", "d", {"x": 2})
            assert reader.neighbors("bb", "SAME_X", "out") == ["d"]
            assert reader.query("MATCH (n:P) RETURN count(*) AS c") == [{"c": 3}]
        finally:
            writer.stop()
            reader.close()

    def test_the_writers_death_a_torn_tail_and_the_next_writer(self, existing):
        reader = GraphDb.open(existing, read_only=True)
        writer = Writer(existing)
        writer("set_prop", "a", "x", 7)
        writer.kill()
        assert xs(reader) == [7, 2]
        wal = existing / "wal.bin"
        with open(wal, "ab") as f:  # a commit cut short by the writer's death
            f.write(b"\xff\x00\x00\x00\x01\x02\x03\x04partial")
        assert xs(reader) == [7, 2]
        with GraphDb.open(existing) as writer:  # cuts the torn tail off: a new log file
            writer.set_prop("b", "x", 8)
            assert xs(reader) == [7, 8]
        assert xs(reader) == [7, 8]

    def test_a_writer_with_no_commit_yet_and_a_reader_that_writes_nothing(self, db_path):
        writer = GraphDb.open(db_path)
        before = sorted(os.listdir(db_path))
        try:
            with GraphDb.open(db_path, read_only=True) as reader:
                assert reader.stats()["nodes_live"] == 0
                writer.insert_node("P", "a", {"x": 1})
                assert xs(reader) == [1]
                writer.snapshot()
                state = snapshot_of(db_path)
                assert xs(reader) == [1] and reader.stats()["nodes_live"] == 1
                assert snapshot_of(db_path) == state
            assert sorted(os.listdir(db_path)) == sorted(set(before) | set(state))
        finally:
            writer.close()

    def test_threads_of_a_reader_share_the_catch_up(self, existing):
        with GraphDb.open(existing) as writer, GraphDb.open(existing, read_only=True) as reader:
            seen = []

            def read():
                for _ in range(50):
                    seen.append(reader.node_info("a")["props"]["x"])

            for i in range(20):
                writer.set_prop("a", "x", 100 + i)
                threads = [threading.Thread(target=read) for _ in range(3)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                assert set(seen) == {100 + i}
                seen.clear()


class TestInMemory:
    def test_every_kind_of_operation(self, tmp_path, monkeypatch):
        monkeypatch.chdir(tmp_path)
        with GraphDb.open(":memory:") as db:
            db.insert_node("Person", "ann", {"city": "rome", "age": 30})
            db.ingest_batch(
                [{"label": "City", "key": "rome", "props": {}},
                 {"label": "Person", "key": "bob", "props": {"city": "rome", "age": 40}}],
                [{"edge_type": "KNOWS", "src": "ann", "dst": "bob"}],
            )
            db.create_rule({"name": "lives", "src_label": "Person", "dst_label": "City",
                            "predicate": {"KeyMatch": {"field": "city"}},
                            "edge_type": "LIVES_IN"})
            assert db.neighbors("ann", "LIVES_IN", "out") == ["rome"]
            db.set_prop("bob", "age", 41)
            db.rename_node("bob", "robert")
            db.query_write("MATCH (n {id: 'ann'}) SET n.age = 31")
            assert db.delete_edge("KNOWS", "ann", "robert")
            db.snapshot()
            db.insert_edge("KNOWS", "robert", "ann")
            rows = db.query("MATCH (p:Person) RETURN p.age AS age ORDER BY age")
            assert rows == [{"age": 31}, {"age": 41}]
            assert db.explain("ann", "rome")[0]["rule"] == "lives"
            assert db.stats()["nodes_live"] == 3
        assert os.listdir(tmp_path) == []

    def test_two_in_memory_databases_are_independent_and_gone_at_close(self):
        first = GraphDb.open(":memory:")
        second = GraphDb.open(":memory:")
        first.insert_node("P", "a", {})
        assert second.node_info("a") is None
        first.close()
        with GraphDb.open(":memory:") as third:
            assert third.stats()["nodes_live"] == 0
        second.close()

    def test_cannot_be_read_only(self):
        with pytest.raises(ValueError, match="in-memory"):
            GraphDb.open(":memory:", read_only=True)
