"""Ranked search: search_text against textMatches and a hand-computed BM25, nearest against
a brute-force cosine, and the errors of both."""

import math
import random

import pytest

from tervane import GraphDb

DOCS = {
    "d1": "cat cat dog",
    "d2": "cat fish",
    "d3": "dog bird bird bird",
    "d4": "fish fish fish fish cat",
    "d5": "the quick brown fox",
    "d6": "",
}


@pytest.fixture
def corpus(db):
    for key, body in DOCS.items():
        db.insert_node("Doc", key, {"body": body})
    db.insert_node("Doc", "d7", {"body": ["cat", "dog"]})
    db.insert_node("Doc", "d8", {"body": 42})
    db.insert_node("Doc", "d9", {})
    db.insert_node("Other", "o1", {"body": "cat cat cat"})
    db.enable_fulltext("Doc", "body")
    return db


def bm25(docs, terms):
    """Okapi BM25 (k1 1.2, b 0.75) of each doc for the query terms, over word lists."""
    n = len(docs)
    avg = sum(len(words) for words in docs.values()) / n
    scores = {}
    for key, words in docs.items():
        score = 0.0
        for term in terms:
            tf = words.count(term)
            if tf == 0:
                continue
            df = sum(1 for w in docs.values() if term in w)
            idf = math.log(1 + (n - df + 0.5) / (df + 0.5))
            score += idf * tf * 2.2 / (tf + 1.2 * (0.25 + 0.75 * len(words) / avg))
        scores[key] = score
    return scores


def test_ranking_follows_bm25(corpus):
    # The corpus is every node indexed under the field, a value without words included.
    indexed = {k: v.split() for k, v in DOCS.items()}
    indexed.update({"d7": ["cat", "dog"], "d8": []})
    expected = bm25(indexed, ["cat", "fish"])
    hits = corpus.search_text("Doc", "body", "cat OR fish", limit=100)
    assert [key for key, _ in hits] == sorted(
        (k for k in expected if expected[k] > 0), key=lambda k: (-expected[k], k))
    for key, score in hits:
        assert score == pytest.approx(expected[key])
    assert corpus.search_text("Doc", "body", "cat OR fish", limit=2) == hits[:2]


@pytest.mark.parametrize("query", [
    "cat", "cats", "cat dog", "cat OR bird", "cat -dog", '"cat dog"', '"dog cat"', "fi*",
    "-cat", "quick AND fox", "nothing", "", "bird OR -fish",
])
def test_returns_exactly_what_text_matches_accepts(corpus, query):
    rows = corpus.query("MATCH (d:Doc) WHERE textMatches(d.body, $q) RETURN d AS d", {"q": query})
    hits = corpus.search_text("Doc", "body", query, limit=1000)
    assert sorted(key for key, _ in hits) == sorted(row["d"] for row in rows)
    assert hits == sorted(hits, key=lambda hit: (-hit[1], hit[0]))


def test_search_errors(corpus):
    with pytest.raises(RuntimeError, match=r'enable_fulltext\("Doc", "title"\)'):
        corpus.search_text("Doc", "title", "cat")
    for bad in (0, -1):
        with pytest.raises(ValueError, match="limit must be positive"):
            corpus.search_text("Doc", "body", "cat", limit=bad)
    with pytest.raises(TypeError):
        corpus.search_text("Doc", "body", "cat", 5)


def test_search_follows_changes_and_reopen(db_path):
    with GraphDb.open(db_path) as db:
        db.enable_fulltext("Doc", "body")
        db.insert_node("Doc", "a", {"body": "red apple"})
        db.insert_node("Doc", "b", {"body": "green apple"})
        db.set_prop("a", "body", "red cherry")
        assert [k for k, _ in db.search_text("Doc", "body", "apple")] == ["b"]
        db.snapshot()
    with GraphDb.open(db_path) as db:
        assert [k for k, _ in db.search_text("Doc", "body", "cherry OR apple")] == ["a", "b"]


PHRASE_DOCS = {
    "p1": "red fox red fox",
    "p2": "fox red",
    "p3": ["the red", "fox jumps"],      # the phrase spans two elements once joined
    "p4": ["red fox", "blue"],
    "p5": ["red", "", 7, "fox"],         # an empty and a non-text element between its words
    "p6": "red red red",
    "p7": "Reds, foxes!",                # stems to the same words
    "p8": "fox",
    "p9": ["red"],
}


@pytest.fixture
def phrases(db):
    for key, body in PHRASE_DOCS.items():
        db.insert_node("Doc", key, {"body": body})
    db.enable_fulltext("Doc", "body")
    return db


def assert_same_as_text_matches(db, query):
    rows = db.query("MATCH (d:Doc) WHERE textMatches(d.body, $q) RETURN d AS d", {"q": query})
    hits = db.search_text("Doc", "body", query, limit=1000)
    assert sorted(key for key, _ in hits) == sorted(row["d"] for row in rows), query
    assert hits == sorted(hits, key=lambda hit: (-hit[1], hit[0]))


@pytest.mark.parametrize("query", [
    '"red fox"', '"fox red"', '"red red"', '"red red red red"', '"fox"', '"red"',
    '"red fox" -jumps', '"red fox" -"fox jumps"', '"red fox" OR blue', '"fox red" OR "red fox"',
    '"red fox" "fox jumps"', '"the red fox"', '"red fox" red*', '"red fox" OR -fox',
    '"red nothing"', '"fox jumps" OR "red fox red"',
])
def test_phrases_match_text_matches(phrases, query):
    assert_same_as_text_matches(phrases, query)


def test_phrases_follow_changes(phrases):
    # A List that gained its gap, and one that lost it, are found by the phrase either way.
    phrases.set_prop("p2", "body", ["red", "fox"])
    phrases.set_prop("p3", "body", "fox jumps")
    phrases.query_write("MATCH (d:Doc {id: 'p1'}) DETACH DELETE d")
    assert_same_as_text_matches(phrases, '"red fox"')
    assert {k for k, _ in phrases.search_text("Doc", "body", '"red fox"', limit=100)} == {
        "p2", "p4", "p5", "p7"}


def test_random_phrases_match_text_matches(db):
    rng = random.Random(5)
    words = ["ant", "bee", "cow", "doe", "elk"]
    for idx in range(300):
        if idx % 4 == 0:
            body = [" ".join(rng.choices(words, k=rng.randint(0, 3)))
                    for _ in range(rng.randint(1, 3))]
        else:
            body = " ".join(rng.choices(words, k=rng.randint(0, 8)))
        db.insert_node("Doc", f"r{idx}", {"body": body})
    db.enable_fulltext("Doc", "body")
    for _ in range(40):
        phrase = " ".join(rng.choices(words, k=rng.randint(1, 4)))
        extra = rng.choice(["", f" OR {rng.choice(words)}", f" -{rng.choice(words)}",
                            f' "{rng.choice(words)} {rng.choice(words)}"'])
        assert_same_as_text_matches(db, f'"{phrase}"{extra}')


def cosine(a, b):
    dot = sum(x * y for x, y in zip(a, b))
    return dot / math.sqrt(sum(x * x for x in a) * sum(y * y for y in b))


def test_nearest_matches_brute_force(db):
    rng = random.Random(5)
    vectors = {f"v{i:03d}": [rng.uniform(-1, 1) for _ in range(8)] for i in range(300)}
    db.ingest_batch([{"label": "Item", "key": k, "props": {"emb": v}} for k, v in vectors.items()])
    db.insert_node("Item", "short", {"emb": [1.0, 2.0]})
    db.insert_node("Item", "zero", {"emb": [0.0] * 8})
    db.insert_node("Item", "words", {"emb": ["a"] * 8})
    db.insert_node("Item", "ints", {"emb": [1, 0, 0, 0, 0, 0, 0, 0]})
    vectors["ints"] = [1, 0, 0, 0, 0, 0, 0, 0]
    db.insert_node("Other", "x", {"emb": [1.0] * 8})
    query = [rng.uniform(-1, 1) for _ in range(8)]
    expected = sorted(((k, cosine(query, v)) for k, v in vectors.items()),
                      key=lambda hit: (-hit[1], hit[0]))
    for k in (1, 10, 1000):
        hits = db.nearest("Item", "emb", query, k=k)
        assert [key for key, _ in hits] == [key for key, _ in expected[:k]]
        assert [s for _, s in hits] == pytest.approx([s for _, s in expected[:k]])
    exact = db.nearest("Item", "emb", query, k=3, exact=True)
    assert db.nearest("Item", "emb", query, k=3) == exact
    assert db.nearest("Nobody", "emb", query) == []


@pytest.mark.parametrize("vector,k,error,message", [
    ([], 3, ValueError, "must not be empty"),
    ([1.0, "x"], 3, TypeError, "element 1 must be int or float"),
    ([1.0, float("nan")], 3, ValueError, "not finite"),
    ("abc", 3, TypeError, "int or float"),
    ([1.0, 2.0], 0, ValueError, "k must be positive"),
    ([0.0, 0.0], 3, RuntimeError, "not all zeros"),
])
def test_nearest_errors(db, vector, k, error, message):
    db.insert_node("Item", "a", {"emb": [1.0, 2.0]})
    with pytest.raises(error, match=message):
        db.nearest("Item", "emb", vector, k=k)
