"""k-nearest-neighbour graphs under a VectorSimilar rule, against exact top-k and peers.

Builds the graph of the k = 10 most similar items over clustered 64-d vectors with a
budgeted VectorSimilar rule (min 0.01, max_edges 10), approximate and exact, and reports
build time, recall@10 against numpy's exact top-k, and the times of the durable changes that
keep it current: inserting one more item, replacing one item's vector and deleting one item
(each the median of a few). hnswlib and faiss HNSW build the same graph when they are
installed, twice: at their usual widths (M 16, ef_construction 200, ef 200) and at ours
(M 32, so 64 links on layer 0, ef_construction 400, ef 400); their insert is one more item
added to the built index (median of a few). A missing peer is skipped. They are for this
benchmark only:

    python3 -m pip install hnswlib faiss-cpu

The numpy row is the exact top-k by blocked matrix products of the normalised vectors, the
yardstick of the exact rule's build.

Usage: PYTHONPATH=build/dev/python python3 bench/vector_rules_bench.py [N ...]
(default sizes 20000 100000; TERVANE_BENCH_EXACT_MAX caps the sizes the exact rule runs at,
100000 by default, since its build scores every pair; TERVANE_BENCH_ONLY, a comma list of
approximate, exact, hnswlib and faiss, runs only those).
"""

import os
import shutil
import statistics
import sys
import tempfile
import time

import numpy as np

import tervane

DIM = 64
K = 10
CLUSTERS = 50
# Changes timed after the build, each kind this many times; the median is reported.
CHANGES = 5


def clustered(n: int, seed: int = 7) -> np.ndarray:
    rng = np.random.default_rng(seed)
    centres = rng.normal(size=(CLUSTERS, DIM))
    labels = rng.integers(0, CLUSTERS, size=n)
    return centres[labels] + 0.35 * rng.normal(size=(n, DIM))


def exact_top_k(x: np.ndarray) -> np.ndarray:
    unit = x / np.linalg.norm(x, axis=1, keepdims=True)
    out = np.empty((len(x), K), dtype=np.int64)
    for start in range(0, len(x), 2048):
        sims = unit[start:start + 2048] @ unit.T
        rows = np.arange(sims.shape[0])
        sims[rows, start + rows] = -np.inf
        part = np.argpartition(-sims, K, axis=1)[:, :K]
        out[start:start + sims.shape[0]] = part
    return out


def recall(found: list, truth: np.ndarray) -> float:
    hits = sum(len(set(f) & set(t.tolist())) for f, t in zip(found, truth))
    return hits / (len(truth) * K)


def timed(action) -> float:
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def change_times(db, n: int) -> dict:
    """Median milliseconds of one insert, one vector replacement and one delete."""
    rng = np.random.default_rng(1)
    centres = np.random.default_rng(7).normal(size=(CLUSTERS, DIM))

    def fresh() -> list:
        return (centres[rng.integers(0, CLUSTERS)] + 0.35 * rng.normal(size=DIM)).tolist()

    picks = rng.choice(n, size=2 * CHANGES, replace=False).tolist()
    times = {
        "insert": [timed(lambda i=i: db.insert_node("Item", f"extra{i}", {"e": fresh()}))
                   for i in range(CHANGES)],
        "set": [timed(lambda i=i: db.set_prop(f"v{i}", "e", fresh()))
                for i in picks[:CHANGES]],
        "delete": [timed(lambda i=i: db.query_write("MATCH (n:Item {id: $k}) DETACH DELETE n",
                                                    [("k", f"v{i}")]))
                   for i in picks[CHANGES:]],
    }
    return {kind: statistics.median(ts) * 1000 for kind, ts in times.items()}


def tervane_graph(x: np.ndarray, approximate: bool) -> tuple:
    path = tempfile.mkdtemp(prefix="tervane-vec-")
    try:
        db = tervane.GraphDb.open(os.path.join(path, "db"))
        nodes = [{"key": f"v{i}", "label": "Item", "props": {"e": row.tolist()}}
                 for i, row in enumerate(x)]
        start = time.perf_counter()
        for chunk in range(0, len(nodes), 10_000):
            db.ingest_batch(nodes[chunk:chunk + 10_000])
        db.create_rule({"name": "knn", "src_label": "Item", "dst_label": "Item",
                        "predicate": {"VectorSimilar": {"field": "e", "min": 0.01}},
                        "edge_type": "NEAR", "weight_prop": "w", "max_edges": K,
                        "approximate": approximate})
        build = time.perf_counter() - start
        found = [[int(k[1:]) for k in db.neighbors(f"v{i}", "NEAR", "out")]
                 for i in range(len(x))]
        changes = change_times(db, len(x))
        db.close()
        return build, found, changes
    finally:
        shutil.rmtree(path, ignore_errors=True)


# (M, ef_construction, ef): the peers' usual widths, then ours.
PEER_WIDTHS = ((16, 200, 200), (32, 400, 400))


def fresh_rows(count: int) -> np.ndarray:
    """Items drawn like the data, for the peers' inserts."""
    rng = np.random.default_rng(1)
    centres = np.random.default_rng(7).normal(size=(CLUSTERS, DIM))
    return centres[rng.integers(0, CLUSTERS, size=count)] + 0.35 * rng.normal(size=(count, DIM))


def without_self(labels) -> list:
    return [[j for j in row if j != i][:K] for i, row in enumerate(labels.tolist())]


def hnswlib_graph(x: np.ndarray, m: int, ef_construction: int, ef: int):
    try:
        import hnswlib
    except ImportError:
        return None
    start = time.perf_counter()
    index = hnswlib.Index(space="cosine", dim=DIM)
    index.init_index(max_elements=len(x) + CHANGES, M=m, ef_construction=ef_construction)
    index.add_items(x.astype(np.float32))
    index.set_ef(ef)
    labels, _ = index.knn_query(x.astype(np.float32), k=K + 1)
    build = time.perf_counter() - start
    extra = fresh_rows(CHANGES).astype(np.float32)
    inserts = [timed(lambda i=i: index.add_items(extra[i:i + 1], [len(x) + i]))
               for i in range(CHANGES)]
    return build, without_self(labels), statistics.median(inserts) * 1000


def faiss_graph(x: np.ndarray, m: int, ef_construction: int, ef: int):
    try:
        import faiss
    except ImportError:
        return None
    start = time.perf_counter()
    unit = (x / np.linalg.norm(x, axis=1, keepdims=True)).astype(np.float32)
    index = faiss.IndexHNSWFlat(DIM, m, faiss.METRIC_INNER_PRODUCT)
    index.hnsw.efConstruction = ef_construction
    index.add(unit)
    index.hnsw.efSearch = ef
    _, labels = index.search(unit, K + 1)
    build = time.perf_counter() - start
    extra = fresh_rows(CHANGES)
    extra = (extra / np.linalg.norm(extra, axis=1, keepdims=True)).astype(np.float32)
    inserts = [timed(lambda i=i: index.add(extra[i:i + 1])) for i in range(CHANGES)]
    return build, without_self(labels), statistics.median(inserts) * 1000


def main() -> None:
    sizes = [int(a) for a in sys.argv[1:]] or [20_000, 100_000]
    exact_max = int(os.environ.get("TERVANE_BENCH_EXACT_MAX", "100000"))
    only = os.environ.get("TERVANE_BENCH_ONLY", "approximate,exact,hnswlib,faiss").split(",")
    print(f"{'items':>8} {'system':<22} {'build s':>9} {'recall@10':>10} {'insert ms':>10} "
          f"{'set ms':>8} {'delete ms':>10}")
    for n in sizes:
        x = clustered(n)
        start = time.perf_counter()
        truth = exact_top_k(x)
        print(f"{n:>8} {'numpy exact top-k':<22} {time.perf_counter() - start:>9.2f} "
              f"{1.0:>10.3f} {'-':>10}", flush=True)
        for approximate in (True, False):
            if (not approximate and n > exact_max) or \
                    ("approximate" if approximate else "exact") not in only:
                continue
            build, found, changes = tervane_graph(x, approximate)
            name = "tervane approximate" if approximate else "tervane exact"
            print(f"{n:>8} {name:<22} {build:>9.2f} {recall(found, truth):>10.3f} "
                  f"{changes['insert']:>10.2f} {changes['set']:>8.2f} "
                  f"{changes['delete']:>10.2f}", flush=True)
        for peer, fn in (("hnswlib", hnswlib_graph), ("faiss HNSW", faiss_graph)):
            if peer.split()[0] not in only:
                continue
            for m, ef_construction, ef in PEER_WIDTHS:
                name = f"{peer} M{m} efc{ef_construction}"
                result = fn(x, m, ef_construction, ef)
                if result is None:
                    print(f"{n:>8} {name:<22} {'(not installed)':>9}")
                    break
                build, found, insert = result
                print(f"{n:>8} {name:<22} {build:>9.2f} {recall(found, truth):>10.3f} "
                      f"{insert:>10.2f}", flush=True)


if __name__ == "__main__":
    main()
