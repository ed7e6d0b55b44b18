"""nearest(exact=False) answered from the HNSW graph of an approximate vector rule: recall
against the exact scan on clustered data, identical scores, the fallback without such a
rule, and the graph after deletes and after a snapshot and reopen."""

import random

import pytest

import tervane

DIM = 16


def clustered(count, clusters=5, seed=3):
    rng = random.Random(seed)
    centres = [[rng.gauss(0, 1) for _ in range(DIM)] for _ in range(clusters)]
    return {f"v{i:05d}": [c + rng.gauss(0, 0.3) for c in centres[i % clusters]]
            for i in range(count)}, centres


def add_items(db, vectors):
    items = [{"label": "Item", "key": k, "props": {"emb": v}} for k, v in vectors.items()]
    for start in range(0, len(items), 2000):
        db.ingest_batch(items[start:start + 2000])


def index_rule(db, field="emb", name="near_items"):
    # Sources are Probe nodes, of which there are none: the rule keeps the graph over the
    # items and derives nothing, so creating it costs only the graph.
    db.create_rule({"name": name, "src_label": "Probe", "dst_label": "Item",
                    "predicate": {"VectorSimilar": {"field": field, "min": 0.5}},
                    "edge_type": "NEAR", "max_edges": 5, "approximate": True})


def queries_near(centres, count, seed=9):
    rng = random.Random(seed)
    return [[c + rng.gauss(0, 0.3) for c in rng.choice(centres)] for _ in range(count)]


def recall(db, queries, k=10):
    found = 0
    for query in queries:
        exact = {key for key, _ in db.nearest("Item", "emb", query, k=k, exact=True)}
        approx = {key for key, _ in db.nearest("Item", "emb", query, k=k)}
        found += len(exact & approx)
    return found / (k * len(queries))


@pytest.fixture(scope="module")
def indexed(tmp_path_factory):
    """3,000 clustered items under an approximate rule, and 60 queries near the clusters."""
    path = tmp_path_factory.mktemp("nearest") / "db"
    db = tervane.GraphDb.open(path)
    vectors, centres = clustered(3000)
    add_items(db, vectors)
    index_rule(db)
    yield db, queries_near(centres, 60)
    db.close()


def test_recall_and_scores_on_clustered_data(indexed):
    db, queries = indexed
    assert recall(db, queries) >= 0.95
    for query in queries:
        approx = db.nearest("Item", "emb", query, k=10)
        assert approx == sorted(approx, key=lambda hit: (-hit[1], hit[0]))
        scores = dict(db.nearest("Item", "emb", query, k=200, exact=True))
        # A node found by both paths has bit for bit the same score.
        assert all(scores[key] == score for key, score in approx)


def test_tiny_graph_equals_exact(db):
    vectors, centres = clustered(60, clusters=3)
    add_items(db, vectors)
    index_rule(db)
    for query in queries_near(centres, 5):
        for k in (1, 7, 60, 100):
            assert db.nearest("Item", "emb", query, k=k) == \
                db.nearest("Item", "emb", query, k=k, exact=True)


@pytest.mark.parametrize("rule_field,approximate", [
    (None, False),     # no rule at all
    ("emb", False),    # an exact rule keeps no graph
    ("other", True),   # a graph, but over another field
])
def test_falls_back_to_the_scan_without_a_graph_on_the_field(db, rule_field, approximate):
    vectors, centres = clustered(300, clusters=5)
    add_items(db, vectors)
    if rule_field is not None:
        db.create_rule({"name": "r", "src_label": "Probe", "dst_label": "Item",
                        "predicate": {"VectorSimilar": {"field": rule_field, "min": 0.5}},
                        "edge_type": "NEAR", "approximate": approximate})
    for query in queries_near(centres, 3):
        assert db.nearest("Item", "emb", query, k=10) == \
            db.nearest("Item", "emb", query, k=10, exact=True)


def test_deleted_nodes_leave_the_answers(db):
    vectors, centres = clustered(1500)
    add_items(db, vectors)
    index_rule(db)
    queries = queries_near(centres, 20)
    gone = set()
    for query in queries[:10]:
        for key, _ in db.nearest("Item", "emb", query, k=3):
            if key not in gone:
                db.query_write("MATCH (n:Item {id: $k}) DETACH DELETE n", [("k", key)])
                gone.add(key)
    for query in queries:
        assert not gone & {key for key, _ in db.nearest("Item", "emb", query, k=20)}
    # Removal unlinks without repair (the rule rebuilds past its drift threshold), so a few
    # paths are cut, but the search still finds most true neighbours.
    assert recall(db, queries) >= 0.9


def test_snapshot_and_reopen_answer_from_the_restored_graph(db_path):
    db = tervane.GraphDb.open(db_path)
    vectors, centres = clustered(2000)
    add_items(db, vectors)
    index_rule(db)
    queries = queries_near(centres, 20)
    before = [db.nearest("Item", "emb", query, k=10) for query in queries]
    db.snapshot()
    assert [db.nearest("Item", "emb", query, k=10) for query in queries] == before
    db.close()
    db = tervane.GraphDb.open(db_path)
    try:
        assert [db.nearest("Item", "emb", query, k=10) for query in queries] == before
        db.insert_node("Item", "late", {"emb": queries[0]})
        assert db.nearest("Item", "emb", queries[0], k=1) == [("late", pytest.approx(1.0))]
        db.snapshot()
    finally:
        db.close()
    db = tervane.GraphDb.open(db_path)
    try:
        assert db.nearest("Item", "emb", queries[0], k=1)[0][0] == "late"
    finally:
        db.close()
