#!/usr/bin/env python3
"""Export the world-cities demo database to Parquet and read it back with DuckDB.

Run `make demo` first (it leaves ./demo-db), then:

    python3 examples/export_duckdb.py [DB] [OUT]

DB is opened read-only (default ./demo-db); OUT (default ./demo-export) must not exist or
be empty. DuckDB then counts the exported nodes and edges against the database's own
statistics and answers two questions with plain SQL over the files: the countries with the
most cities (over the derived IN_COUNTRY edges) and the cities two NEAR hops from Paris.
Needs pyarrow and duckdb (`pip install 'tervane[arrow]' duckdb`).
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path
from typing import Any, Optional, Sequence

import tervane


def parse_args(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("db", nargs="?", default="./demo-db", help="database directory")
    parser.add_argument("out", nargs="?", default="./demo-export", help="export directory")
    parser.add_argument("--city", default="Paris", help="where the two-hop question starts")
    return parser.parse_args(argv)


def show(title: str, relation: Any) -> None:
    print(f"\n== {title}")
    relation.show()


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = parse_args(argv)
    try:
        import duckdb
    except ImportError:
        sys.exit("export_duckdb: duckdb is missing; run scripts/install-deps.sh "
                 "(or: python3 -m pip install duckdb)")
    out = Path(args.out)
    with tervane.GraphDb.open(args.db, read_only=True) as db:
        manifest = db.export_parquet(out)
        stats = db.stats()
    print(f"exported {manifest['counts']['nodes']:,} nodes and {manifest['counts']['edges']:,} "
          f"edges to {out}")

    nodes = f"read_parquet('{out.as_posix()}/nodes/*.parquet', union_by_name=true)"
    edges = f"read_parquet('{out.as_posix()}/edges/*.parquet', union_by_name=true)"
    [(node_count,)] = duckdb.sql(f"select count(*) from {nodes}").fetchall()
    [(edge_count,)] = duckdb.sql(f"select count(*) from {edges}").fetchall()
    print(f"DuckDB reads {node_count:,} nodes and {edge_count:,} edges; the database has "
          f"{stats['nodes_live']:,} and {stats['edges']:,}")
    if (node_count, edge_count) != (stats["nodes_live"], stats["edges"]):
        print("export_duckdb: the counts differ", file=sys.stderr)
        return 1

    city = f"'{out.as_posix()}/nodes/City.parquet'"
    country = f"'{out.as_posix()}/nodes/Country.parquet'"
    in_country = f"'{out.as_posix()}/edges/IN_COUNTRY.parquet'"
    near = f"'{out.as_posix()}/edges/NEAR.parquet'"
    show("Countries with the most cities (IN_COUNTRY edges, derived by a rule)", duckdb.sql(
        f"select c.name as country, count(*) as cities from {in_country} e "
        f"join {country} c on c.id = e.dst group by c.name order by cities desc, country limit 5"))
    show(f"Cities two NEAR hops from {args.city}", duckdb.sql(
        f"select distinct c2.name as city, c2.population from {city} c0 "
        f"join {near} e1 on e1.src = c0.id join {near} e2 on e2.src = e1.dst "
        f"join {city} c2 on c2.id = e2.dst "
        f"where c0.name = $name and c2.id <> c0.id order by c2.population desc limit 8",
        params={"name": args.city}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
