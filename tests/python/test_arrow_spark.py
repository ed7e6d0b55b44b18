"""A Parquet export carried to Spark: PySpark in local mode reads it, its counts equal the
database's statistics, and a two-hop question asked with Spark SQL joins gets the answer
tervane's Cypher gives on the same graph. Slow: it starts a JVM."""

import random

import pytest

from tervane import GraphDb

pytestmark = pytest.mark.slow

pytest.importorskip("pyarrow")
pyspark_sql = pytest.importorskip("pyspark.sql")


@pytest.fixture(scope="module")
def spark():
    session = (pyspark_sql.SparkSession.builder.master("local[2]").appName("tervane-export")
               .config("spark.ui.enabled", "false")
               .config("spark.sql.shuffle.partitions", "4")
               .getOrCreate())
    yield session
    session.stop()


def social_graph(db):
    rng = random.Random(21)
    cities = ["Oslo", "Rome", "Lima", "Pune"]
    db.ingest_batch([{"key": f"p{i}", "label": "Person",
                      "props": {"city": rng.choice(cities), "age": rng.randrange(18, 80)}}
                     for i in range(300)])
    db.ingest_batch([{"key": city, "label": "City", "props": {"name": city}} for city in cities])
    pairs = {(rng.randrange(300), rng.randrange(300)) for _ in range(900)}
    db.batch_edges([{"edge_type": "KNOWS", "src": f"p{a}", "dst": f"p{b}"} for a, b in pairs])
    db.create_rule({"name": "lives_in", "src_label": "Person", "dst_label": "City",
                    "edge_type": "LIVES_IN", "predicate": {"KeyMatch": {"field": "city"}},
                    "max_edges": None})


def test_spark_reads_the_export_and_answers_like_cypher(spark, tmp_path):
    out = tmp_path / "export"
    with GraphDb.open(tmp_path / "db") as db:
        social_graph(db)
        db.export_parquet(out)
        stats = db.stats()
        cypher = db.query(
            "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) "
            "MATCH (a)-[:LIVES_IN]->(home:City) WHERE home.name = 'Oslo' AND c.age > 60 "
            "RETURN DISTINCT c AS key ORDER BY key")

    nodes = spark.read.option("mergeSchema", "true").parquet(str(out / "nodes"))
    edges = spark.read.option("mergeSchema", "true").parquet(str(out / "edges"))
    assert nodes.count() == stats["nodes_live"]
    assert edges.count() == stats["edges"]
    assert edges.filter("derived").count() == stats["rules"][0]["edges"]

    spark.read.parquet(str(out / "nodes" / "Person.parquet")).createOrReplaceTempView("person")
    spark.read.parquet(str(out / "nodes" / "City.parquet")).createOrReplaceTempView("city")
    spark.read.parquet(str(out / "edges" / "KNOWS.parquet")).createOrReplaceTempView("knows")
    spark.read.parquet(str(out / "edges" / "LIVES_IN.parquet")).createOrReplaceTempView("lives_in")
    rows = spark.sql("""
        select distinct c.id as key
        from knows k1
        join knows k2 on k2.src = k1.dst
        join person c on c.id = k2.dst
        join lives_in l on l.src = k1.src
        join city home on home.id = l.dst
        where home.name = 'Oslo' and c.age > 60
        order by key
    """).collect()
    spark_keys = [row["key"] for row in rows]
    assert spark_keys == [row["key"] for row in cypher]
    assert spark_keys, "the question has answers"
