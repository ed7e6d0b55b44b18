"""The change feed from Python: a consumer that replays every change from position 0 holds
the database's nodes, properties, user edges and derived edges after random workloads with
rules, snapshots and reopens, and after the writer is killed; following from a thread and
from a reader process; callbacks; errors."""

import os
import random
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

from tervane import GraphDb

RULES = [
    {"name": "same_city", "src_label": "P", "dst_label": "P", "edge_type": "SAME_CITY",
     "predicate": {"FieldEqual": {"field": "city"}}, "weight_prop": "w"},
    {"name": "close_age", "src_label": "P", "dst_label": "P", "edge_type": "CLOSE_AGE",
     "predicate": {"NumericWithin": {"field": "age", "tolerance": 2}}, "weight_prop": "s",
     "max_edges": 2},
]


def replay(changes):
    """The graph a consumer builds from the changes alone; asserts each change fits."""
    nodes, edges, derived = {}, set(), {}
    last = 0
    for c in changes:
        assert c["position"] >= last
        last = c["position"]
        kind = c["kind"]
        if kind == "node_inserted":
            assert c["key"] not in nodes
            nodes[c["key"]] = (c["label"], dict(c["props"]))
        elif kind == "node_deleted":
            assert nodes.pop(c["key"])[0] == c["label"]
        elif kind == "node_renamed":
            # Edges follow their node to its new key.
            nodes[c["key"]] = nodes.pop(c["old_key"])
            new = {c["old_key"]: c["key"]}
            edges = {(t, new.get(s, s), new.get(d, d)) for t, s, d in edges}
            derived = {(t, new.get(s, s), new.get(d, d)): r for (t, s, d), r in derived.items()}
        elif kind == "prop_set":
            assert nodes[c["key"]][1].get(c["field"]) == c["old"]
            nodes[c["key"]][1][c["field"]] = c["new"]
        elif kind == "prop_removed":
            assert nodes[c["key"]][1].pop(c["field"]) == c["old"]
        elif kind in ("edge_inserted", "edge_deleted"):
            edge = (c["edge_type"], c["src"], c["dst"])
            if kind == "edge_inserted":
                assert edge not in edges
                edges.add(edge)
            else:
                edges.remove(edge)
        elif kind == "derived_added":
            edge = (c["edge_type"], c["src"], c["dst"])
            assert edge not in derived
            derived[edge] = c["rule"]
        elif kind == "derived_retracted":
            del derived[(c["edge_type"], c["src"], c["dst"])]
    return nodes, edges, derived


def observed(db):
    """The same picture read from the database."""
    nodes, edges, derived = {}, set(), {}
    for row in db.query("MATCH (n) RETURN id(n) AS k"):
        info = db.node_info(row["k"])
        nodes[info["key"]] = (info["label"], info["props"])
        for e in db.node_edges(info["key"]):
            if e["src_key"] != info["key"]:
                continue
            edge = (e["edge_type"], e["src_key"], e["dst_key"])
            if not e["derived"]:
                edges.add(edge)
                continue
            for why in db.explain(e["src_key"], e["dst_key"]):
                if why["edge_type"] == e["edge_type"]:
                    derived[edge] = why["rule"]
    return nodes, edges, derived


def random_step(db, rng, keys):
    op = rng.random()
    if op < 0.35 or len(keys) < 3:
        key = f"p{rng.randrange(10**6)}"
        if key not in keys:
            db.insert_node("P", key, {"city": rng.choice("ab"), "age": rng.randrange(30)})
            keys.append(key)
    elif op < 0.6:
        db.set_prop(rng.choice(keys), rng.choice(["city", "age", "x"]),
                    rng.choice(["a", "b", 1, 2.5, [1, 2]]))
    elif op < 0.7:
        db.insert_edge("KNOWS", rng.choice(keys), rng.choice(keys))
    elif op < 0.75:
        db.delete_edge("KNOWS", rng.choice(keys), rng.choice(keys))
    elif op < 0.82:
        key = keys.pop(rng.randrange(len(keys)))
        db.execute("MATCH (n {id: $k}) DETACH DELETE n", {"k": key})
    elif op < 0.87:
        old = keys.pop(rng.randrange(len(keys)))
        new = f"r{rng.randrange(10**6)}"
        db.rename_node(old, new)
        keys.append(new)
    elif op < 0.9:
        db.execute("MATCH (n {id: $k}) REMOVE n.age", {"k": rng.choice(keys)})
    elif op < 0.93:
        db.ingest_batch([{"label": "P", "key": f"b{rng.randrange(10**6)}",
                          "props": {"city": "a", "age": 3}} for _ in range(3)])
        keys[:] = [r["k"] for r in db.query("MATCH (n) RETURN id(n) AS k")]
    else:
        rule = rng.choice(RULES)
        if any(r["name"] == rule["name"] for r in db.rules()):
            rng.choice([db.delete_rule, db.rebuild_rule])(rule["name"])
        else:
            db.create_rule(rule)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_replaying_the_feed_gives_the_graph_through_snapshots_and_reopens(tmp_path, seed):
    rng = random.Random(seed)
    path = tmp_path / "db"
    db = GraphDb.open(path)
    keys = []
    for step in range(160):
        random_step(db, rng, keys)
        if step % 40 == 39:
            db.snapshot()
        if step % 55 == 54:
            position = db.position()
            db.close()
            db = GraphDb.open(path)
            assert db.position() == position
    assert replay(db.changes(0)) == observed(db)
    with GraphDb.open(path, read_only=True) as reader:
        assert reader.changes(0) == db.changes(0)
    db.close()


KILLED_WRITER = textwrap.dedent("""
    import sys
    from tervane import GraphDb
    db = GraphDb.open(sys.argv[1])
    db.create_rule({"name": "same_city", "src_label": "P", "dst_label": "P",
                    "edge_type": "SAME_CITY", "predicate": {"FieldEqual": {"field": "city"}}})
    i = 0
    while True:
        db.insert_node("P", f"p{i}", {"city": "abc"[i % 3]})
        if i % 7 == 3:
            db.set_prop(f"p{i - 2}", "city", "z")
        if i == 40:
            db.snapshot()
        print(db.position(), flush=True)
        i += 1
""")


def test_after_a_kill_every_acknowledged_commit_is_in_the_feed_and_it_replays(tmp_path):
    path = tmp_path / "db"
    proc = subprocess.Popen([sys.executable, "-c", KILLED_WRITER, str(path)],
                            stdout=subprocess.PIPE, text=True,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    acknowledged = []
    for line in proc.stdout:
        acknowledged.append(int(line))
        if len(acknowledged) == 60:
            break
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    with GraphDb.open(path) as db:
        changes = db.changes(0)
        positions = {c["position"] for c in changes}
        assert db.position() >= acknowledged[-1]
        # Each acknowledged position is at or past the last commit it covers.
        for ack in acknowledged:
            assert any(p <= ack for p in positions)
        assert replay(changes) == observed(db)


def test_follow_from_a_thread_and_on_commit(tmp_path):
    db = GraphDb.open(tmp_path / "db")
    start = db.position()
    got = []

    def consume():
        for change in db.follow(start, timeout=2.0, kinds=["node_inserted"]):
            got.append(change["key"])
            if len(got) == 3:
                return

    heard = []
    db.on_commit(lambda changes: heard.append([c["kind"] for c in changes]))

    @db.on_commit
    def broken(_changes):
        raise ValueError("consumer bug")

    reported = []
    old_hook = sys.unraisablehook
    sys.unraisablehook = lambda info: reported.append(info.exc_value)
    try:
        consumer = threading.Thread(target=consume)
        consumer.start()
        for key in ("a", "b", "c"):
            db.insert_node("P", key, {"n": 1})
        db.set_prop("a", "n", 2)
        consumer.join(10)
    finally:
        sys.unraisablehook = old_hook
    assert got == ["a", "b", "c"]
    assert heard == [["node_inserted"]] * 3 + [["prop_set"]]
    assert [str(e) for e in reported] == ["consumer bug"] * 4
    assert db.node_info("a")["props"] == {"n": 2}, "a callback's error undoes nothing"
    assert not db.wait_for_commit(db.position(), timeout=0.01)
    assert db.wait_for_commit(0, timeout=float("inf")), "a commit is already past 0"
    db.close()


READER = textwrap.dedent("""
    import sys
    from tervane import GraphDb
    db = GraphDb.open(sys.argv[1], read_only=True)
    print("ready", flush=True)
    seen = 0
    for change in db.follow(int(sys.argv[2]), timeout=5, kinds=["derived_added"]):
        print(change["src"], change["dst"], flush=True)
        seen += 1
        if seen == 6:
            break
""")


def test_a_reader_process_follows_the_writers_derived_edges(tmp_path):
    path = tmp_path / "db"
    db = GraphDb.open(path)
    db.insert_node("P", "z0", {"city": "q"})
    db.create_rule(RULES[0])
    proc = subprocess.Popen([sys.executable, "-c", READER, str(path), str(db.position())],
                            stdout=subprocess.PIPE, text=True,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert proc.stdout.readline() == "ready\n"
    db.insert_node("P", "z1", {"city": "q"})
    db.snapshot()
    db.insert_node("P", "z2", {"city": "q"})
    out, _ = proc.communicate(timeout=30)
    db.close()
    lines = out.splitlines()
    assert sorted(lines[:2]) == ["z0 z1", "z1 z0"], "z1's edges come first, as committed"
    assert sorted(lines[2:]) == ["z0 z2", "z1 z2", "z2 z0", "z2 z1"]


def test_errors_name_what_is_wrong(tmp_path):
    db = GraphDb.open(tmp_path / "db")
    db.insert_node("P", "a", {})
    db.snapshot()
    db.set_change_retention(0)
    db.insert_node("P", "b", {})
    db.snapshot()
    oldest = db.oldest_position()
    with pytest.raises(RuntimeError, match=f"oldest position to read from is {oldest}"):
        db.changes(0)
    with pytest.raises(RuntimeError, match="ahead of this database"):
        db.changes(db.position() + 1)
    with pytest.raises(ValueError, match="unknown change kind 'node_added'"):
        db.changes(oldest, kinds=["node_added"])
    with pytest.raises(TypeError):
        db.changes("0")
    with pytest.raises(ValueError):
        db.changes(-1)
    assert db.changes(oldest) == []
    db.close()


def test_changes_as_an_arrow_table(tmp_path):
    pa = pytest.importorskip("pyarrow")
    db = GraphDb.open(tmp_path / "db")
    db.insert_node("P", "a", {"v": [1, 2]})
    db.set_prop("a", "v", "x")
    table = db.changes_arrow(0)
    assert isinstance(table, pa.Table)
    assert table.column("kind").to_pylist() == ["node_inserted", "prop_set"]
    assert table.column("props").to_pylist()[0] == '{"v": [1, 2]}'
    assert table.column("new").to_pylist()[1] == '"x"'
    db.close()
