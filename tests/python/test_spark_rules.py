"""tervane.spark against tervane itself: for every rule kind and their combinations, the
edges and weights Spark derives from a Parquet export equal the edges tervane's rule engine
derived on the same graph. The graph is made to hit the places where a rewrite goes wrong:
a hot FieldEqual value held by a tenth of the nodes, values of mixed kinds (1, 1.0, "1",
-0.0, 0.0), empty and non-numeric lists, points exactly at the radius, at the poles and
across the date line, vectors that tie, and budgets that cut through ties. Slow: it starts
a JVM."""

import math
import random

import pytest

from tervane import GraphDb

pytestmark = pytest.mark.slow

pa_parquet = pytest.importorskip("pyarrow.parquet")
pyspark_sql = pytest.importorskip("pyspark.sql")

from tervane.spark import derive_edges, write_derived_edges  # noqa: E402


@pytest.fixture(scope="module")
def spark():
    session = (pyspark_sql.SparkSession.builder.master("local[2]").appName("tervane-rules")
               .config("spark.ui.enabled", "false")
               .config("spark.ui.showConsoleProgress", "false")
               .config("spark.sql.shuffle.partitions", "4")
               .getOrCreate())
    yield session
    session.stop()


def haversine_km(a, b):
    r = 0.017453292519943295
    s_lat = math.sin((b[0] - a[0]) * r / 2.0)
    s_lon = math.sin((b[1] - a[1]) * r / 2.0)
    h = s_lat * s_lat + math.cos(a[0] * r) * math.cos(b[0] * r) * s_lon * s_lon
    h = min(max(h, 0.0), 1.0)
    return 2.0 * math.atan2(math.sqrt(h), math.sqrt(1.0 - h)) * 6371.0088


# Two points whose distance is the radius of the rule `geo_at_radius`, to the last bit.
EDGE_A = [48.8566, 2.3522]
EDGE_B = [51.5072, -0.1276]
EDGE_KM = haversine_km(EDGE_A, EDGE_B)

SPECIAL_POINTS = [
    [90, 0], [90, 120], [89.999, -60.0], [-90, 45], [-89.995, 179.0],   # the poles
    [0.0, 179.999], [0.0, -179.999], [10.5, 180], [10.5, -180],         # the date line
    [10.5, 0.5], [10.5, -0.5],                                           # a column wrap
    EDGE_A, EDGE_B, [51.5072, -0.1276],                                  # at the radius, twins
    [91, 0], [0, 181], [1, 2, 3], ["a", "b"], [],                        # not points
]


def person_props(rng, i):
    props = {}
    # A tenth of the nodes share one hot value; the rest mix kinds that must stay apart.
    props["tz"] = "hot" if i % 10 == 0 else rng.choice(["a", "b", 1, 1.0, "1", -0.0, 0.0, True])
    props["grp"] = rng.randrange(4)
    roll = rng.random()
    if roll < 0.7:
        props["num"] = rng.choice([rng.randrange(-6, 6), round(rng.uniform(-6, 6), 1), -0.0, 0.0])
    elif roll < 0.85:
        props["num"] = rng.choice(["3", [1], True])
    roll = rng.random()
    if roll < 0.75:
        tokens = ["x", "y", "z", "w", 1, 1.0, True, [1], "1"]
        props["tags"] = rng.sample(tokens, rng.randrange(0, 5))
    elif roll < 0.85:
        props["tags"] = "x"
    props["loc"] = (SPECIAL_POINTS[i % len(SPECIAL_POINTS)] if i % 3 == 0 else
                    [round(rng.uniform(-60, 70), 3), round(rng.uniform(-180, 180), 3)])
    roll = rng.random()
    if roll < 0.75:
        base = rng.choice([[1, 2, 3, 4], [2, 4, 6, 8], [1.0, 2.0, 3.0, 4.5], [0, 0, 0, 0]])
        props["vec"] = [x + rng.choice([0, 0, 0, 0.25, -1]) for x in base]
    elif roll < 0.85:
        props["vec"] = rng.choice([[1, 2, 3], [1, "2", 3, 4], [], [1, 2]])
    if rng.random() < 0.8:
        props["ref"] = rng.choice([f"q{rng.randrange(70)}", f"p{rng.randrange(400)}", 7])
    return props


# Keys whose byte order is not their order under a locale: they join the hot value.
ODD_KEYS = ["Zeta", "zeta", "Ärger", "éclair", "日本"]


def build(db):
    rng = random.Random(38)
    people = [{"key": f"p{i}", "label": "P", "props": person_props(rng, i)} for i in range(400)]
    people += [{"key": key, "label": "P", "props": {**person_props(rng, 1), "tz": "hot"}}
               for key in ODD_KEYS]
    places = [{"key": f"q{i}", "label": "Q", "props": person_props(rng, i + 1)} for i in range(60)]
    db.ingest_batch(people + places)
    hops = {(rng.randrange(400), rng.randrange(60)) for _ in range(500)}
    db.batch_edges([{"edge_type": "HOP", "src": f"p{a}", "dst": f"q{b}"} for a, b in hops])


def rule(name, src, dst, predicate, **options):
    return {"name": name, "src_label": src, "dst_label": dst, "edge_type": name.upper(),
            "predicate": predicate, **options}


FE_TZ = {"FieldEqual": {"field": "tz"}}
RULES = [
    rule("key_match", "P", "Q", {"KeyMatch": {"field": "ref"}}),  # default budget: 1
    rule("key_match_all", "P", "Q", {"All": [{"KeyMatch": {"field": "ref"}},
                                             {"NumericWithin": {"field": "num", "tolerance": 4}}]},
         weight_prop="w"),
    rule("field_equal_budget", "P", "P", FE_TZ, max_edges=3),
    rule("field_equal_all", "P", "Q", FE_TZ, max_edges=None),
    rule("field_equal_zero", "P", "P", FE_TZ, max_edges=0),
    rule("overlap", "P", "P", {"Overlap": {"field": "tags", "min": 0.34}}, weight_prop="w",
         max_edges=None),
    rule("overlap_budget", "P", "Q", {"Overlap": {"field": "tags", "min": 0.2}}, weight_prop="w",
         max_edges=2),
    rule("numeric", "P", "P", {"NumericWithin": {"field": "num", "tolerance": 1.5}},
         weight_prop="w", max_edges=4),
    rule("numeric_exact", "P", "P", {"NumericWithin": {"field": "num", "tolerance": 0}},
         max_edges=None),
    rule("geo", "P", "P", {"GeoRadius": {"field": "loc", "km": 500}}, weight_prop="w",
         max_edges=5),
    rule("geo_wide", "P", "Q", {"GeoRadius": {"field": "loc", "km": 4000}}, weight_prop="w",
         max_edges=None),
    rule("geo_at_radius", "P", "P", {"GeoRadius": {"field": "loc", "km": EDGE_KM}},
         weight_prop="w", max_edges=None),
    rule("vector", "P", "P", {"VectorSimilar": {"field": "vec", "min": 0.8}}, weight_prop="w",
         max_edges=3),
    rule("vector_all", "P", "Q", {"VectorSimilar": {"field": "vec", "min": 0.95}},
         weight_prop="w", max_edges=None),
    rule("all_mixed", "P", "P", {"All": [{"FieldEqual": {"field": "grp"}},
                                         {"NumericWithin": {"field": "num", "tolerance": 3}}]},
         weight_prop="w", max_edges=2),
    rule("any_mixed", "P", "Q", {"Any": [{"KeyMatch": {"field": "ref"}},
                                         {"GeoRadius": {"field": "loc", "km": 300}},
                                         {"Overlap": {"field": "tags", "min": 0.5}}]},
         weight_prop="w", max_edges=None),
    rule("hot_nested", "P", "P", {"All": [FE_TZ, {"Any": [
        {"NumericWithin": {"field": "num", "tolerance": 2}},
        {"VectorSimilar": {"field": "vec", "min": 0.9}}]}]}, weight_prop="w", max_edges=4),
    rule("via_out", "P", "P", {"GeoRadius": {"field": "loc", "km": 800}}, weight_prop="w",
         max_edges=3, via_label="Q", via_edge="HOP"),
    rule("via_in", "Q", "P", {"All": [FE_TZ, {"Overlap": {"field": "tags", "min": 0.25}}]},
         weight_prop="w", max_edges=None, via_label="P", via_edge="HOP", via_dir="In"),
    rule("no_destinations", "P", "Missing", FE_TZ, max_edges=None),
]
# Derived exactly on Spark: equal to tervane's exact rule `vector`.
APPROXIMATE = rule("vector_approx", "P", "P", {"VectorSimilar": {"field": "vec", "min": 0.8}},
                   weight_prop="w", max_edges=3, approximate=True)
VECTOR_RULES = {"vector", "vector_all", "hot_nested", "vector_approx"}


def tervane_edges(export, name, edge_type):
    """{(src, dst): weight} of rule `name` in an export."""
    path = export / "edges" / f"{edge_type}.parquet"
    if not path.exists():
        return {}
    rows = pa_parquet.read_table(path).to_pylist()
    return {(r["src"], r["dst"]): r.get("w") for r in rows if r["rule"] == name}


@pytest.fixture(scope="module")
def derived(spark, tmp_path_factory):
    """(tervane's export, Spark's edges per rule) for RULES and the approximate rule."""
    export = tmp_path_factory.mktemp("spark-rules") / "export"
    with GraphDb.open(":memory:") as db:
        build(db)
        for definition in RULES:
            db.create_rule(definition)
        db.export_parquet(export)
    # A low skew threshold salts the hot value's joins, as a large graph would.
    frame = derive_edges(spark, export, list(RULES) + [APPROXIMATE], skew_rows=20,
                         salt_buckets=3)
    by_rule = {}
    for row in frame.collect():
        by_rule.setdefault(row["rule"], {})[(row["src"], row["dst"])] = row["weight"]
    return export, frame, by_rule


def assert_same_edges(got, want, relative):
    assert sorted(set(got) - set(want))[:5] == [] and sorted(set(want) - set(got))[:5] == []
    for pair, weight in want.items():
        if weight is None or relative == 0:
            assert got[pair] == weight, pair
        else:
            assert got[pair] == pytest.approx(weight, rel=relative, abs=0), pair


@pytest.mark.parametrize("definition", RULES, ids=[r["name"] for r in RULES])
def test_spark_derives_the_edges_and_weights_tervane_derives(derived, definition):
    export, _, by_rule = derived
    want = tervane_edges(export, definition["name"], definition["edge_type"])
    got = by_rule.get(definition["name"], {})
    assert_same_edges(got, want, 1e-12 if definition["name"] in VECTOR_RULES else 0)


def keys_at(point):
    return [f"p{i}" for i in range(0, 400, 3) if SPECIAL_POINTS[i % len(SPECIAL_POINTS)] is point]


def test_the_graph_reaches_the_cases_it_is_built_for(derived):
    export, _, by_rule = derived
    at_radius = tervane_edges(export, "geo_at_radius", "GEO_AT_RADIUS")
    pairs = [(a, b) for a in keys_at(EDGE_A) for b in keys_at(EDGE_B)]
    assert pairs and all(at_radius[pair] == 0.0 for pair in pairs), \
        "a pair exactly at the radius matches, with score 0"
    north = keys_at(SPECIAL_POINTS[0])
    assert any(src in north for src, _ in tervane_edges(export, "geo", "GEO")), \
        "a point at the pole has neighbours"
    # Budgets cut through ties: the hot value's sources keep the first keys in byte order.
    hot = sorted(key.encode() for key in [f"p{i}" for i in range(0, 400, 10)] + ODD_KEYS)
    for source in ("p10", "Zeta", "日本"):
        kept = sorted(d.encode() for s, d in by_rule["field_equal_budget"] if s == source)
        assert kept == [k for k in hot if k != source.encode()][:3], source
    assert len(tervane_edges(export, "field_equal_zero", "FIELD_EQUAL_ZERO")) == 0
    assert tervane_edges(export, "key_match", "KEY_MATCH"), "the rules derive something"


def test_hot_values_are_salted_and_budgets_cut_before_the_shuffle(derived):
    _, frame, _ = derived
    plan = frame._jdf.queryExecution().executedPlan().toString()
    assert "_salt" in plan, "the hot value's joins are salted"
    partial = [line for line in plan.splitlines() if "WindowGroupLimit" in line]
    assert any("Partial" in line for line in partial), "budgets are cut in each task first"


def test_an_approximate_rule_is_derived_exactly(derived):
    export, _, by_rule = derived
    assert_same_edges(by_rule["vector_approx"], tervane_edges(export, "vector", "VECTOR"), 1e-12)


def test_written_edges_read_back_in_the_export_layout(derived, tmp_path):
    export, frame, _ = derived
    picked = frame.filter(frame.rule.isin("geo", "field_equal_budget"))
    written = write_derived_edges(picked, tmp_path)
    assert sorted(p.split("/")[-1] for p in written) == [
        "FIELD_EQUAL_BUDGET.parquet", "GEO.parquet"]
    for edge_type, columns in [("GEO", ["src", "dst", "derived", "rule", "w"]),
                               ("FIELD_EQUAL_BUDGET", ["src", "dst", "derived", "rule"])]:
        ours = pa_parquet.read_table(tmp_path / "edges" / f"{edge_type}.parquet")
        theirs = pa_parquet.read_table(export / "edges" / f"{edge_type}.parquet")
        assert ours.column_names == columns
        key = lambda row: (row["src"], row["dst"])  # noqa: E731
        assert sorted(ours.to_pylist(), key=key) == sorted(
            theirs.select(columns).to_pylist(), key=key)


def test_frames_by_label_with_spark_types_derive_as_the_export(spark):
    """A dict of DataFrames whose columns Spark typed itself: int32 is Int, float32 lists are
    vectors, a NaN is a Float that equals nothing numerically."""
    rng = random.Random(5)
    rows = [{"id": f"c{i}", "pop": rng.randrange(20), "score": rng.choice([0.5, 1.5, math.nan]),
             "loc": [rng.uniform(-1, 1), rng.uniform(-1, 1)],
             "vec": [rng.choice([0.5, 1.0, 2.0]) for _ in range(3)]} for i in range(120)]
    rules = [
        rule("pop", "C", "C", {"NumericWithin": {"field": "pop", "tolerance": 1}},
             weight_prop="w", max_edges=2),
        rule("score", "C", "C", {"FieldEqual": {"field": "score"}}, max_edges=None),
        rule("near", "C", "C", {"GeoRadius": {"field": "loc", "km": 40}}, weight_prop="w",
             max_edges=3),
        rule("alike", "C", "C", {"VectorSimilar": {"field": "vec", "min": 0.97}},
             weight_prop="w", max_edges=3),
    ]
    with GraphDb.open(":memory:") as db:
        db.ingest_batch([{"key": r["id"], "label": "C",
                          "props": {k: v for k, v in r.items() if k != "id"}} for r in rows])
        for definition in rules:
            db.create_rule(definition)
        want = {}
        for definition in rules:
            found = db.query(f"MATCH (a:C)-[e:{definition['edge_type']}]->(b:C) "
                             "RETURN a AS src, b AS dst, e.w AS w")
            want[definition["name"]] = {(r["src"], r["dst"]): r["w"] for r in found}
    frame = spark.createDataFrame(
        rows, "id string, pop int, score double, loc array<double>, vec array<float>")
    got = {}
    for row in derive_edges(spark, {"C": frame}, rules).collect():
        got.setdefault(row["rule"], {})[(row["src"], row["dst"])] = row["weight"]
    for definition in rules:
        assert_same_edges(got.get(definition["name"], {}), want[definition["name"]],
                          1e-12 if definition["name"] == "alike" else 0)


@pytest.mark.parametrize("bad, message", [
    ({"Near": {"field": "loc"}}, "unknown predicate 'Near'"),
    ({"All": []}, "non-empty list"),
    ({"GeoRadius": {"field": "loc"}}, "needs a number 'km'"),
    ({"KeyMatch": {"field": ""}}, "non-empty string 'field'"),
])
def test_malformed_rules_are_refused_before_spark_runs(spark, bad, message):
    with pytest.raises(ValueError, match=message):
        derive_edges(spark, {}, [rule("bad", "P", "P", bad)])


def test_via_rule_needs_both_halves(spark):
    with pytest.raises(ValueError, match="both be set or both absent"):
        derive_edges(spark, {}, [rule("bad", "P", "P", FE_TZ, via_label="Q")])
