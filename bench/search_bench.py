"""Ranked search against the scans it replaces.

- search_text over TERVANE_SEARCH_DOCS documents (default 100,000) of about 50 words drawn
  from a Zipf-like vocabulary of 5,000 words, against the same query answered by a
  textMatches scan in Cypher (MATCH ... WHERE textMatches(...)); target >= 100x faster.
- nearest over TERVANE_SEARCH_VECTORS clustered 64-d vectors (default 100,000): queries per
  second of the exact scan, and of the approximate search over the HNSW graph that an
  approximate VectorSimilar rule keeps, with its recall@10 against exact; hnswlib (when
  installed; for this benchmark only) at the same graph width (M 32, so 64 links on
  layer 0; ef_construction 400) on the same data, queried one vector a call on one thread
  at ef 400 and at ef 64. Target: recall >= 0.95 at >= 0.5x hnswlib's queries/s.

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


def clustered_vectors(rng, count, centres):
    return [[c + rng.gauss(0, 0.3) for c in centres[i % len(centres)]] for i in range(count)]


def qps(fn, queries):
    t0 = time.perf_counter()
    answers = [fn(q) for q in queries]
    return len(queries) / (time.perf_counter() - t0), answers


def recall_at_10(answers, truth):
    return sum(len(set(a) & set(t)) for a, t in zip(answers, truth)) / (10 * len(truth))


def vector_bench():
    rng = random.Random(2)
    centres = [[rng.gauss(0, 1) for _ in range(64)] for _ in range(50)]
    vectors = clustered_vectors(rng, VECTORS, centres)
    queries = [[c + rng.gauss(0, 0.3) for c in rng.choice(centres)] for _ in range(200)]
    db = GraphDb.open(":memory:")
    for start in range(0, VECTORS, 10_000):
        db.ingest_batch([{"label": "Item", "key": f"v{i}", "props": {"emb": vectors[i]}}
                         for i in range(start, min(start + 10_000, VECTORS))])
    exact_qps, exact = qps(lambda q: db.nearest("Item", "emb", q, k=10, exact=True),
                           queries[:20])
    truth = [[int(key[1:]) for key, _ in db.nearest("Item", "emb", q, k=10, exact=True)]
             for q in queries]
    print(f"nearest over {VECTORS:,} clustered vectors of 64, k = 10, "
          f"{len(queries)} queries one a call")
    print(f"  {'system':<36}{'build s':>9}{'queries/s':>11}{'recall@10':>11}")
    print(f"  {'tervane exact scan':<36}{'-':>9}{exact_qps:>11.1f}{1.0:>11.3f}")
    # Sources of another label, of which there are none: the rule keeps the graph over the
    # items and derives no edges, so its creation is the graph's build.
    t0 = time.perf_counter()
    db.create_rule({"name": "items_near", "src_label": "Probe", "dst_label": "Item",
                    "predicate": {"VectorSimilar": {"field": "emb", "min": 0.5}},
                    "edge_type": "NEAR", "max_edges": 10, "approximate": True})
    build = time.perf_counter() - t0
    approx_qps, answers = qps(lambda q: db.nearest("Item", "emb", q, k=10), queries)
    found = [[int(key[1:]) for key, _ in hits] for hits in answers]
    print(f"  {'tervane approximate (rule graph)':<36}{build:>9.1f}{approx_qps:>11.1f}"
          f"{recall_at_10(found, truth):>11.3f}")
    db.close()
    try:
        import hnswlib
        import numpy as np
    except ImportError:
        print(f"  {'hnswlib':<36}{'(not installed)':>9}")
        return
    data = np.asarray(vectors, dtype=np.float32)
    t0 = time.perf_counter()
    index = hnswlib.Index(space="cosine", dim=64)
    index.init_index(max_elements=VECTORS, M=32, ef_construction=400)
    index.add_items(data, num_threads=1)
    build = time.perf_counter() - t0
    for ef in (400, 64):
        index.set_ef(ef)
        peer_qps, labels = qps(
            lambda q: index.knn_query(np.asarray([q], dtype=np.float32), k=10,
                                      num_threads=1)[0][0].tolist(), queries)
        print(f"  {f'hnswlib ef {ef} (1 thread)':<36}{build:>9.1f}{peer_qps:>11.1f}"
              f"{recall_at_10(labels, truth):>11.3f}")


if __name__ == "__main__":
    text_bench()
    vector_bench()
