"""Ranked search against the scans it replaces.

- search_text over TERVANE_SEARCH_DOCS documents (default 100,000) of about 50 words drawn
  from a Zipf-like vocabulary of 5,000 words, against the same query answered by a
  textMatches scan in Cypher (MATCH ... WHERE textMatches(...)); target >= 100x faster.
- nearest over TERVANE_SEARCH_VECTORS clustered 64-d vectors (default 100,000): queries per
  second of the exact scan (every answer is exact today).

Medians over repeated queries; nothing is asserted.
"""

import os
import random
import statistics
import time

from tervane import GraphDb

DOCS = int(os.environ.get("TERVANE_SEARCH_DOCS", "100000"))
VECTORS = int(os.environ.get("TERVANE_SEARCH_VECTORS", "100000"))
VOCABULARY = [f"w{i}" for i in range(5000)]
WEIGHTS = [1.0 / (rank + 1) for rank in range(len(VOCABULARY))]


def median_ms(fn, repeat):
    samples = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        samples.append((time.perf_counter() - t0) * 1000)
    return statistics.median(samples)


def text_bench():
    rng = random.Random(1)
    db = GraphDb.open(":memory:")
    db.enable_fulltext("Doc", "body")
    batch = []
    for i in range(DOCS):
        words = rng.choices(VOCABULARY, WEIGHTS, k=50)
        batch.append({"label": "Doc", "key": f"d{i}", "props": {"body": " ".join(words)}})
        if len(batch) == 10_000:
            db.ingest_batch(batch)
            batch = []
    if batch:
        db.ingest_batch(batch)
    print(f"search_text over {DOCS:,} documents of 50 words")
    print(f"  {'query':<22}{'hits':>8}{'search_text ms':>16}{'scan ms':>10}{'speed-up':>10}")
    for query in ("w700", "w1200 w1500", '"w3 w4"', "w900 OR w950", "w4999*"):
        hits = db.search_text("Doc", "body", query, limit=10)
        fast = median_ms(lambda: db.search_text("Doc", "body", query, limit=10), 21)
        scan = median_ms(lambda: db.query(
            "MATCH (d:Doc) WHERE textMatches(d.body, $q) RETURN d", {"q": query}), 3)
        print(f"  {query:<22}{len(hits):>8}{fast:>16.3f}{scan:>10.1f}{scan / fast:>9.0f}x")
    db.close()


def vector_bench():
    rng = random.Random(2)
    centres = [[rng.gauss(0, 1) for _ in range(64)] for _ in range(50)]
    db = GraphDb.open(":memory:")
    batch = []
    for i in range(VECTORS):
        centre = centres[i % len(centres)]
        batch.append({"label": "Item", "key": f"v{i}",
                      "props": {"emb": [c + rng.gauss(0, 0.3) for c in centre]}})
        if len(batch) == 10_000:
            db.ingest_batch(batch)
            batch = []
    if batch:
        db.ingest_batch(batch)
    queries = [[c + rng.gauss(0, 0.3) for c in rng.choice(centres)] for _ in range(20)]
    ms = median_ms(lambda: db.nearest("Item", "emb", queries[0], k=10), 5)
    print(f"nearest (exact) over {VECTORS:,} vectors of 64: {ms:.1f} ms a query, "
          f"{1000 / ms:.1f} queries/s")
    db.close()


if __name__ == "__main__":
    text_bench()
    vector_bench()
