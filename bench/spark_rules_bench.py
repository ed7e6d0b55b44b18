"""Rules on Spark against tervane's own build of the same rules, in one run.

Derives the demo's four rules (key match, geo radius with a budget, approximate vector
similarity, field equality with a budget; examples/world_cities.py) twice: with tervane's
create_rule on the demo's cities, and with tervane.spark.derive_edges on Spark in local
mode over the database's Parquet export. Then the same four rules over a synthetic graph
(default 1,000,000 cities, a tenth of them in one hot time zone). For each rule it prints
tervane's build time, Spark's time (the rule alone, edges counted), the shuffles
(exchanges) of Spark's final plan, whether the edge sets agree, and for the approximate
rule the recall of tervane's approximate edges against Spark's exact ones. A third run
times a rule whose candidates are a hot group's pairs, with and without salting.

Usage: PYTHONPATH=build/dev/python python3 bench/spark_rules_bench.py [--nodes N]
       [--skew-nodes N] [--skip-demo]
Needs pyspark and a Java 17 runtime (`make deps-spark`); without pyspark it says so and
exits 0. Spark runs as local[2]. Not part of `make bench`.
"""

from __future__ import annotations

import argparse
import importlib.util
import math
import os
import sys
import tempfile
import time
from pathlib import Path
from typing import Any, Dict, List, Tuple

try:
    from pyspark.sql import SparkSession
except ImportError:
    print("spark_rules_bench: pyspark is not installed (make deps-spark); skipped")
    sys.exit(0)

import pyarrow as pa
import pyarrow.parquet as pq

import tervane
from tervane.spark import derive_edges, plan_exchanges

ROOT = Path(__file__).resolve().parent.parent


def demo_module() -> Any:
    path = ROOT / "examples" / "world_cities.py"
    spec = importlib.util.spec_from_file_location("world_cities", path)
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def session() -> Any:
    spark = (SparkSession.builder.master("local[2]").appName("tervane-rules-bench")
             .config("spark.ui.enabled", "false")
             .config("spark.ui.showConsoleProgress", "false")
             .config("spark.driver.memory", "6g")
             .config("spark.sql.shuffle.partitions", "8")
             .config("spark.sql.adaptive.enabled", "true")
             .config("spark.sql.execution.arrow.maxRecordsPerBatch", "20000")
             .getOrCreate())
    spark.sparkContext.setLogLevel("ERROR")
    return spark


def tervane_build(db: Any, rules: List[Dict[str, Any]]) -> Dict[str, float]:
    times = {}
    for rule in rules:
        start = time.perf_counter()
        db.create_rule(rule)
        times[rule["name"]] = time.perf_counter() - start
    return times


def exported_edges(export: Path, rule: Dict[str, Any]) -> set[Tuple[str, str]]:
    path = export / "edges" / f"{rule['edge_type']}.parquet"
    if not path.exists():
        return set()
    table = pq.read_table(path, columns=["src", "dst", "rule"]).to_pylist()
    return {(r["src"], r["dst"]) for r in table if r["rule"] == rule["name"]}


def run(spark: Any, title: str, db: Any, rules: List[Dict[str, Any]], workdir: Path) -> None:
    built = tervane_build(db, rules)
    export = workdir / "export"
    start = time.perf_counter()
    db.export_parquet(export)
    print(f"\n== {title}  (export {time.perf_counter() - start:.1f} s)")
    header = (f"  {'rule':<16} {'edges':>9} {'tervane s':>10} {'spark s':>9} {'shuffles':>9} "
              f"{'bcast':>6}  agree")
    print(header)
    print("  " + "-" * (len(header) - 2))
    total_spark = 0.0
    for rule in rules:
        start = time.perf_counter()
        frame = derive_edges(spark, export, [rule])
        # The plan Spark starts from; adaptive execution may still turn a shuffle join
        # into a broadcast one.
        exchanges = plan_exchanges(frame)
        out = workdir / f"spark-{rule['name']}"
        frame.select("src", "dst").write.parquet(str(out))
        took = time.perf_counter() - start
        total_spark += took
        table = pq.read_table(out)
        ours = set(zip(table.column("src").to_pylist(), table.column("dst").to_pylist()))
        theirs = exported_edges(export, rule)
        if rule.get("approximate"):
            found = len(ours & theirs)
            recall = found / len(ours) if ours else 1.0
            agree = f"recall {recall:.4f} ({found:,} of the {len(ours):,} exact edges)"
        else:
            agree = "yes" if ours == theirs else (
                f"NO (+{len(ours - theirs)} -{len(theirs - ours)})")
        print(f"  {rule['name']:<16} {len(ours):>9,} {built[rule['name']]:>10.2f} {took:>9.1f} "
              f"{exchanges['shuffle']:>9} {exchanges['broadcast']:>6}  {agree}")
    print(f"  {'all four':<16} {'':>9} {sum(built.values()):>10.2f} {total_spark:>9.1f}")


def demo(spark: Any, workdir: Path) -> None:
    cities_mod = demo_module()
    cities, countries = cities_mod.load_geonames()
    by_iso = {c["iso"]: c for c in countries}
    db = tervane.GraphDb.open(":memory:")
    db.ingest_batch(cities_mod.country_nodes(countries))
    nodes = cities_mod.city_nodes(cities, by_iso)
    for start in range(0, len(nodes), 5000):
        db.ingest_batch(nodes[start:start + 5000])
    run(spark, f"demo: {len(nodes):,} cities, {len(countries):,} countries", db,
        cities_mod.RULES, workdir / "demo")
    db.close()


def synthetic_tables(n: int, seed: int = 38) -> Tuple[Any, Any]:
    import numpy as np

    rng = np.random.default_rng(seed)
    countries = [f"C{i:03d}" for i in range(200)]
    # Points uniform on the sphere.
    lat = np.degrees(np.arcsin(rng.uniform(-1.0, 1.0, n)))
    lon = rng.uniform(-180.0, 180.0, n)
    zones = np.array([f"tz/{i}" for i in range(400)] + ["tz/hot"])
    zone = np.where(rng.random(n) < 0.1, 400, rng.integers(0, 400, n))
    has_profile = rng.random(n) < 0.02
    population = rng.integers(15_000, 2_000_000, n)
    profiles = np.round(rng.normal(size=(n, 4)), 4)
    cities = pa.table({
        "id": [f"n{i}" for i in range(n)],
        "country": np.array(countries)[rng.integers(0, 200, n)],
        "location": pa.array([[a, b] for a, b in zip(lat.tolist(), lon.tolist())],
                             type=pa.list_(pa.float64())),
        "timezone": zones[zone],
        "population": population,
        "profile": pa.array([p.tolist() if h else None for p, h in zip(profiles, has_profile)],
                            type=pa.list_(pa.float64())),
    })
    country_table = pa.table({"id": countries, "name": countries})
    return cities, country_table


def synthetic(spark: Any, n: int, workdir: Path) -> None:
    rules = demo_module().RULES
    cities, countries = synthetic_tables(n)
    db = tervane.GraphDb.open(":memory:")
    start = time.perf_counter()
    db.load_nodes(countries, label="Country", key="id")
    db.load_nodes(cities, label="City", key="id", batch_size=50_000)
    print(f"\n(synthetic graph of {n:,} cities loaded into tervane in "
          f"{time.perf_counter() - start:.1f} s)")
    run(spark, f"synthetic: {n:,} cities, 10% in one time zone, 2% with a profile", db, rules,
        workdir / "synthetic")
    db.close()


def largest_task_share(spark: Any, export: Path, rule: Dict[str, Any],
                       skew_rows: Any) -> Tuple[float, int]:
    """(the largest share of the candidate pairs one task joins, tasks with pairs)."""
    from pyspark.sql import functions as F

    from tervane import spark as tspark

    parsed = tspark._rules_of([rule])[0]
    deriver = tspark._Deriver(spark, tspark._node_frames(spark, export), {},
                              tspark._Options(skew_rows, 0, 2048))
    src = deriver._side(rule["src_label"], parsed, "s_", True)
    dst = deriver._side(rule["dst_label"], parsed, "d_", False)
    pairs = deriver._candidates(parsed.predicate, src, dst)
    counts = [row[1] for row in pairs.groupBy(F.spark_partition_id()).count().collect()]
    return max(counts) / sum(counts), len(counts)


def skew(spark: Any, n: int, workdir: Path) -> None:
    """A budgeted rule whose candidates are the pairs of a FieldEqual group: the hot time
    zone's tenth of the nodes pairs with itself. Salted, its pairs spread over many tasks;
    without, one task takes them all. Two cores hide most of the difference in time; the
    largest task's share of the pairs is what a cluster waits for."""
    rule = {"name": "zone_and_size", "src_label": "City", "dst_label": "City",
            "edge_type": "ZONE_SIZE", "weight_prop": "closeness", "max_edges": 3,
            "predicate": {"All": [{"FieldEqual": {"field": "timezone"}},
                                  {"NumericWithin": {"field": "population", "tolerance": 2000}}]}}
    cities, _ = synthetic_tables(n)
    db = tervane.GraphDb.open(":memory:")
    db.load_nodes(cities, label="City", key="id", batch_size=50_000)
    built = tervane_build(db, [rule])[rule["name"]]
    export = workdir / "skew"
    db.export_parquet(export)
    db.close()
    theirs = exported_edges(export, rule)
    hot = n // 10
    print(f"\n== skew: {n:,} cities, the hot time zone's {hot:,} pair with each other "
          f"({hot * hot:,} candidate pairs)")
    print(f"  {'spark, no broadcast joins':<28} {'s':>7} {'shuffles':>9} {'largest task':>13}"
          f"  agree   (tervane {built:.2f} s)")
    # At scale neither side of the group's join fits a broadcast, and its partitions are
    # too large to be merged: join as a cluster would.
    settings = {"spark.sql.autoBroadcastJoinThreshold": "-1",
                "spark.sql.adaptive.autoBroadcastJoinThreshold": "-1",
                "spark.sql.adaptive.coalescePartitions.enabled": "false"}
    saved = {key: spark.conf.get(key, None) for key in settings}
    for key, value in settings.items():
        spark.conf.set(key, value)
    derive_edges(spark, export, [rule], skew_rows=None).count()  # warms the JVM up
    for label, rows in (("not salted", None), ("salted (skew_rows 10,000)", 10_000)):
        start = time.perf_counter()
        frame = derive_edges(spark, export, [rule], skew_rows=rows)
        exchanges = plan_exchanges(frame)
        ours = {(r["src"], r["dst"]) for r in frame.select("src", "dst").collect()}
        took = time.perf_counter() - start
        share, tasks = largest_task_share(spark, export, rule, rows)
        print(f"  {label:<28} {took:>7.1f} {exchanges['shuffle']:>9} "
              f"{share:>6.0%} of {tasks:>3}  {'yes' if ours == theirs else 'NO'}")
    for key, value in saved.items():
        if value is None:
            spark.conf.unset(key)
        else:
            spark.conf.set(key, value)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=1_000_000)
    parser.add_argument("--skip-demo", action="store_true")
    parser.add_argument("--skew-nodes", type=int, default=100_000,
                        help="size of the hot-group run (0 skips it)")
    args = parser.parse_args()
    spark = session()
    with tempfile.TemporaryDirectory() as tmp:
        if not args.skip_demo:
            demo(spark, Path(tmp))
        if args.skew_nodes > 0:
            skew(spark, args.skew_nodes, Path(tmp))
        if args.nodes > 0:
            synthetic(spark, args.nodes, Path(tmp))
    spark.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
