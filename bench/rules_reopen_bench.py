"""The cost of keeping the demo's rules current after a snapshot and a reopen.

Loads the world cities of the demo (examples/world_cities.py) with its four rules, one
rule at a time and then all four together; each time it takes a snapshot, reopens the
directory and times durable changes against the reopened handle: the first city inserted
into the largest timezone (the first change after the reopen), then later inserts, a
property change that moves a city and a delete (each the median of a few).

With --without-sides the rules' stored candidate indexes ("snapshot.sides") are removed
before the reopen, so that the first change files every node as an older directory makes it.

Usage: PYTHONPATH=build/dev/python python3 bench/rules_reopen_bench.py [--limit N]
       [--rules all,in_country,...] [--repeat N] [--without-sides]
"""

import argparse
import shutil
import statistics
import sys
import tempfile
import time
from collections import Counter
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "examples"))

import tervane  # noqa: E402
import world_cities as demo  # noqa: E402


def timed_ms(fn) -> float:
    start = time.perf_counter()
    fn()
    return (time.perf_counter() - start) * 1e3


def build(path: Path, rules, countries, cities) -> None:
    with tervane.GraphDb.open(path) as db:
        by_iso = {c["iso"]: c for c in countries}
        db.ingest_batch(demo.country_nodes(countries), demo.border_edges(countries))
        for chunk in demo.batched(demo.city_nodes(cities, by_iso), 5000):
            db.ingest_batch(chunk)
        for rule in rules:
            db.create_rule(rule)
        db.snapshot()


def newcomer(template: dict, n: int) -> dict:
    props = dict(template["props"])
    lat, lon = props["location"]
    props["location"] = [lat + 0.01 * (n + 1), lon - 0.01 * (n + 1)]
    props["name"] = f"{props['name']} {n}"
    return props


def measure(path: Path, template: dict, repeat: int) -> dict:
    out = {}
    start = time.perf_counter()
    db = tervane.GraphDb.open(path)
    out["reopen"] = (time.perf_counter() - start) * 1e3
    try:
        out["first insert"] = timed_ms(
            lambda: db.insert_node("City", "bench-0", newcomer(template, 0)))
        later = [timed_ms(lambda n=n: db.insert_node("City", f"bench-{n}", newcomer(template, n)))
                 for n in range(1, repeat + 1)]
        out["later insert"] = statistics.median(later)
        moves = [timed_ms(lambda n=n: db.set_prop(f"bench-{n}", "location",
                                                   newcomer(template, n + 50)["location"]))
                 for n in range(1, repeat + 1)]
        out["set property"] = statistics.median(moves)
        deletes = [timed_ms(lambda n=n: db.query_write(
            "MATCH (c:City {id: $k}) DETACH DELETE c", {"k": f"bench-{n}"}))
            for n in range(1, repeat + 1)]
        out["delete"] = statistics.median(deletes)
    finally:
        db.close()
    return out


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--limit", type=int, default=None)
    parser.add_argument("--rules", default="in_country,near,similar_profile,same_timezone,all")
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--without-sides", action="store_true")
    args = parser.parse_args()

    cities, countries = demo.load_geonames()
    cities.sort(key=lambda c: -c["population"])
    if args.limit:
        cities = cities[:args.limit]
    by_iso = {c["iso"]: c for c in countries}
    biggest_tz, _ = Counter(c["timezone"] for c in cities).most_common(1)[0]
    template = next(n for n in demo.city_nodes(cities, by_iso)
                    if n["props"]["timezone"] == biggest_tz and "profile" in n["props"])
    print(f"{len(cities):,} cities; inserts go to {biggest_tz} "
          f"({sum(c['timezone'] == biggest_tz for c in cities):,} cities), near "
          f"{template['props']['name']}")

    columns = ["reopen", "first insert", "later insert", "set property", "delete"]
    print(f"{'rules':<16}" + "".join(f"{c + ' ms':>16}" for c in columns))
    for which in args.rules.split(","):
        rules = demo.RULES if which == "all" else [r for r in demo.RULES if r["name"] == which]
        work = Path(tempfile.mkdtemp(prefix="tervane-reopen-"))
        try:
            build(work / "db", rules, countries, cities)
            if args.without_sides:
                (work / "db" / "snapshot.sides").unlink(missing_ok=True)
            row = measure(work / "db", template, args.repeat)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        print(f"{which:<16}" + "".join(f"{row[c]:>16.2f}" for c in columns), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
