"""A budgeted rule restored from a snapshot keeps following changes exactly as before."""

import random

import pytest

from tervane import GraphDb

RULE = {"name": "knn", "src_label": "Item", "dst_label": "Item", "edge_type": "NEAR",
        "predicate": {"VectorSimilar": {"field": "emb", "min": 0.2}},
        "weight_prop": "sim", "max_edges": 3}


def derived(db):
    rows = db.query("MATCH (a:Item)-[e:NEAR]->(b:Item) RETURN a AS s, b AS d, e.sim AS w")
    return sorted((row["s"], row["d"], row["w"]) for row in rows)


def script(seed):
    """Start nodes and a run of inserts, vector changes and deletes; few distinct element
    values, so that scores tie and the key order decides."""
    rng = random.Random(seed)
    vector = lambda: [rng.choice([-1.0, -0.5, 0.0, 0.5, 1.0]) for _ in range(4)]
    start = [(f"n{i}", vector()) for i in range(40)]
    live = [key for key, _ in start]
    steps = []
    for step in range(60):
        kind = rng.choice(["insert", "set", "set", "delete"])
        if kind == "insert" or len(live) < 5:
            key = f"m{step}"
            live.append(key)
            steps.append(("insert", key, vector()))
        elif kind == "set":
            steps.append(("set", rng.choice(live), vector()))
        else:
            key = live.pop(rng.randrange(len(live)))
            steps.append(("delete", key, None))
    return start, steps


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_budgeted_rule_after_snapshot_and_reopen_matches_a_live_handle(tmp_path, seed):
    start, steps = script(seed)
    results = []
    for reopen in (False, True):
        path = tmp_path / f"db{int(reopen)}"
        db = GraphDb.open(path)
        db.ingest_batch([{"label": "Item", "key": key, "props": {"emb": v}}
                         for key, v in start])
        db.create_rule(RULE)
        if reopen:
            db.snapshot()
            db.close()
            db = GraphDb.open(path)
        for kind, key, v in steps:
            if kind == "insert":
                db.insert_node("Item", key, {"emb": v})
            elif kind == "set":
                db.set_prop(key, "emb", v)
            else:
                db.query_write("MATCH (n:Item) WHERE n.id = $k DETACH DELETE n", [("k", key)])
        results.append(derived(db))
        db.close()
    assert results[0] == results[1]
    assert results[0]
