"""Derived edges on Apache Spark: the rules a tervane database declares, derived over node
tables too large for one machine, with the edges and weights tervane's own rule engine
derives on the same data.

    from tervane.spark import derive_edges, write_derived_edges

    edges = derive_edges(spark, "export/", "export/")   # an export_parquet folder
    write_derived_edges(edges, "derived/")              # edges/<type>.parquet, as exported

Every predicate becomes joins and column expressions: KeyMatch and FieldEqual are
equi-joins, Overlap joins the exploded token sets, NumericWithin joins tolerance buckets
with their neighbours, GeoRadius joins the cells of tervane's geographic grid that a circle
of the radius can reach (whole rows of cells near the poles, split at the date line),
VectorSimilar multiplies blocks of vectors. Candidates are re-checked with tervane's
arithmetic in tervane's order: distances go through the C library's sin, cos and atan2 (as
tervane's do), cosines sum products element by element. `max_edges` keeps each source's
best pairs: highest score first, ties by the destination's key in byte order.

An `approximate` rule is derived exactly here: tervane's approximate search may miss some
of these pairs (and, under a budget, keep a lower-ranked one instead);
bench/spark_rules_bench.py reports its recall.

Not reproduced: the trip latch of an unbudgeted rule (tervane stops adding edges to a rule
without `max_edges` at 1,000,000 edges and marks it tripped; here every matching pair is
derived), and the ownership of a pair that a user edge of the same type or an earlier
rule of the same type already joins (tervane leaves such a pair to its first owner).
"""

from __future__ import annotations

import importlib
import json
import math
import os
import urllib.parse
from dataclasses import dataclass
from functools import reduce
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple, Union

# pyspark types its API, but tervane's own type check runs without it: frames, sessions and
# columns are typed as Any, and pyspark is imported on first use.
DataFrame = Any
SparkSession = Any
Column = Any
PathLike = Union[str, "os.PathLike[str]"]
NodeSource = Union[PathLike, Mapping[str, DataFrame]]
EdgeSource = Union[PathLike, Mapping[str, DataFrame]]
RuleSource = Union[PathLike, Mapping[str, Any], Sequence[Mapping[str, Any]]]

__all__ = ["DEFAULT_SKEW_ROWS", "derive_edges", "write_derived_edges", "plan_exchanges"]

_MANIFEST = "manifest.json"
_INSTALL_HINT = "pip install 'tervane[spark]' (or: pip install pyspark)"

# Node keys are unique across labels; a property named like the key column is exported
# as "property:id" (with more ':' if that name is taken too).
_KEY_COLUMN = "id"

# A FieldEqual value or Overlap token shared by at least this many nodes of one side is
# hot: its join is salted so that its pairs spread over many tasks.
DEFAULT_SKEW_ROWS = 10_000

# Vectors per block of the exact similarity product.
_VECTOR_BLOCK = 2048

# Geographic grid constants, as tervane's.
_EARTH_RADIUS_KM = 6371.0088
_DEG_TO_RAD = 0.017453292519943295
_GEO_MAX_LISTED_COLUMNS = 64
_I64_MAX = 2**63 - 1
# Candidate cells and the JVM's distance are widened by this much (km) past the radius
# before the exact distance decides: far above the rounding of either.
_GEO_SLACK_KM = 1e-3

_KINDS = ("int", "float", "str", "bool", "list", "map")


def _spark() -> Tuple[Any, Any]:
    """(pyspark.sql.functions, pyspark.sql.types), or ImportError saying what to install."""
    try:
        functions = importlib.import_module("pyspark.sql.functions")
        types = importlib.import_module("pyspark.sql.types")
    except ImportError:
        raise ImportError(f"tervane.spark needs pyspark; install it with {_INSTALL_HINT}") from None
    return functions, types


# --------------------------------------------------------------------------- rules


@dataclass(frozen=True)
class _Leaf:
    kind: str
    index: int
    field: str
    param: float = 0.0


@dataclass(frozen=True)
class _Group:
    kind: str  # "All" or "Any"
    elements: Tuple["_Node", ...]


_Node = Union[_Leaf, _Group]

_LEAF_PARAM = {
    "KeyMatch": None,
    "FieldEqual": None,
    "Overlap": "min",
    "NumericWithin": "tolerance",
    "GeoRadius": "km",
    "VectorSimilar": "min",
}


@dataclass
class _Rule:
    name: str
    src_label: str
    dst_label: str
    predicate: _Node
    leaves: List[_Leaf]
    edge_type: str
    weight_prop: Optional[str]
    max_edges: Optional[int]
    approximate: bool
    via_label: Optional[str]
    via_edge: Optional[str]
    via_dir: str

    @property
    def is_via(self) -> bool:
        return self.via_label is not None and self.via_edge is not None


def _parse_predicate(value: Any, leaves: List[_Leaf]) -> _Node:
    if not isinstance(value, Mapping) or len(value) != 1:
        raise ValueError(f"a predicate is an object with exactly one key, not {value!r}")
    ((kind, body),) = value.items()
    if kind in ("All", "Any"):
        if not isinstance(body, Sequence) or isinstance(body, (str, bytes)) or not body:
            raise ValueError(f"{kind} takes a non-empty list of predicates")
        return _Group(kind, tuple(_parse_predicate(element, leaves) for element in body))
    if kind not in _LEAF_PARAM:
        raise ValueError(f"unknown predicate {kind!r}")
    if not isinstance(body, Mapping) or not isinstance(body.get("field"), str) or not body["field"]:
        raise ValueError(f"{kind} needs a non-empty string 'field'")
    param_name = _LEAF_PARAM[kind]
    param = 0.0
    if param_name is not None:
        raw = body.get(param_name)
        if isinstance(raw, bool) or not isinstance(raw, (int, float)):
            raise ValueError(f"{kind} needs a number {param_name!r}")
        param = float(raw)
    leaf = _Leaf(kind, len(leaves), body["field"], param)
    leaves.append(leaf)
    return leaf


def _keymatch_rooted(node: _Node) -> bool:
    if isinstance(node, _Leaf):
        return node.kind == "KeyMatch"
    return node.kind == "All" and bool(node.elements) and _keymatch_rooted(node.elements[0])


def _parse_rule(raw: Mapping[str, Any]) -> _Rule:
    for key in ("name", "src_label", "dst_label", "edge_type"):
        if not isinstance(raw.get(key), str) or not raw[key]:
            raise ValueError(f"rule {raw.get('name')!r}: {key} must be a non-empty string")
    if "predicate" not in raw:
        raise ValueError(f"rule {raw['name']!r}: missing predicate")
    leaves: List[_Leaf] = []
    predicate = _parse_predicate(raw["predicate"], leaves)
    # A dict without max_edges gets tervane's default budget; an explicit None means none.
    if "max_edges" in raw:
        max_edges = raw["max_edges"]
        if max_edges is not None and (isinstance(max_edges, bool) or not isinstance(max_edges, int)
                                      or max_edges < 0):
            raise ValueError(f"rule {raw['name']!r}: max_edges must be a count or None")
    else:
        max_edges = 1 if _keymatch_rooted(predicate) else 32
    via_label = raw.get("via_label")
    via_edge = raw.get("via_edge")
    if (via_label is None) != (via_edge is None):
        raise ValueError(
            f"rule {raw['name']!r}: via_label and via_edge must both be set or both absent")
    via_dir = raw.get("via_dir") or "Out"
    if via_dir not in ("Out", "In"):
        raise ValueError(f"rule {raw['name']!r}: via_dir must be 'Out' or 'In'")
    return _Rule(
        name=raw["name"], src_label=raw["src_label"], dst_label=raw["dst_label"],
        predicate=predicate, leaves=leaves, edge_type=raw["edge_type"],
        weight_prop=raw.get("weight_prop"), max_edges=max_edges,
        approximate=bool(raw.get("approximate", False)), via_label=via_label,
        via_edge=via_edge, via_dir=via_dir)


def _load_manifest(source: PathLike) -> Tuple[str, Dict[str, Any]]:
    path = os.fspath(source)
    root = os.path.dirname(path) if os.path.isfile(path) else path
    manifest_path = path if os.path.isfile(path) else os.path.join(path, _MANIFEST)
    with open(manifest_path, encoding="utf-8") as src:
        manifest: Dict[str, Any] = json.load(src)
    return root, manifest


def _rules_of(rules: RuleSource) -> List[_Rule]:
    listed: Any = rules
    if isinstance(listed, (str, os.PathLike)):
        listed = _load_manifest(listed)[1]
    if isinstance(listed, Mapping):
        if "rules" not in listed:
            raise ValueError("rules: a mapping must be an export manifest with a 'rules' list")
        listed = listed["rules"]
    parsed = [_parse_rule(raw) for raw in listed]
    names = [rule.name for rule in parsed]
    if len(set(names)) != len(names):
        raise ValueError("rules: two rules share a name")
    # tervane processes rules in the byte order of their names.
    return sorted(parsed, key=lambda rule: rule.name.encode())


def _export_path(root: str, rel: str) -> str:
    if os.path.isabs(rel) or ".." in rel.split("/"):
        raise ValueError(f"the manifest names a file outside the export: {rel!r}")
    return os.path.join(root, rel)


def _node_frames(spark: SparkSession, nodes: NodeSource) -> Dict[str, DataFrame]:
    if isinstance(nodes, (str, os.PathLike)):
        root, manifest = _load_manifest(nodes)
        return {entry["label"]: spark.read.parquet(_export_path(root, entry["file"]))
                for entry in manifest["nodes"]}
    return dict(nodes)


def _edge_frames(spark: SparkSession, edges: Optional[EdgeSource],
                 nodes: NodeSource) -> Dict[str, DataFrame]:
    if edges is None:
        if not isinstance(nodes, (str, os.PathLike)):
            return {}
        edges = nodes
    if isinstance(edges, (str, os.PathLike)):
        root, manifest = _load_manifest(edges)
        return {entry["edge_type"]: spark.read.parquet(_export_path(root, entry["file"]))
                for entry in manifest["edges"]}
    return dict(edges)


# --------------------------------------------------------------------------- values


class _Values:
    """Column expressions that read a property as tervane reads a Value: its key form, its
    number, its text, its token set, its point or its vector. A struct whose fields are all
    named after value kinds (int, float, str, bool, list, map) is a column of mixed kinds
    as the export writes it: one field set per row."""

    def __init__(self) -> None:
        self.F, self.T = _spark()

    def kind(self, dtype: Any) -> str:
        T = self.T
        if isinstance(dtype, (T.ByteType, T.ShortType, T.IntegerType, T.LongType)):
            return "int"
        if isinstance(dtype, (T.FloatType, T.DoubleType, T.DecimalType)):
            return "float"
        if isinstance(dtype, T.StringType):
            return "str"
        if isinstance(dtype, T.BooleanType):
            return "bool"
        if isinstance(dtype, T.ArrayType):
            return "list"
        if isinstance(dtype, T.StructType):
            names = [f.name for f in dtype.fields]
            if names and all(name in _KINDS for name in names):
                return "mixed"
            return "map"
        return "none"

    def _parts(self, col: Column, dtype: Any) -> List[Tuple[str, Column, Any]]:
        """(kind, column, type) for each kind the column can hold."""
        kind = self.kind(dtype)
        if kind == "mixed":
            out = []
            for f in dtype.fields:
                sub = self.kind(f.dataType)
                if sub not in ("none", "mixed"):
                    out.append((sub, col[f.name], f.dataType))
            return out
        if kind == "none":
            return []
        return [(kind, col, dtype)]

    def _first(self, values: List[Column], sql_type: str) -> Column:
        F = self.F
        if not values:
            return F.lit(None).cast(sql_type)
        return values[0] if len(values) == 1 else F.coalesce(*values)

    def key_form(self, col: Column, dtype: Any) -> Column:
        """The value's key form as a tagged string (none for lists and maps): an Int never
        equals a Float, and floats compare by their exact decimal form, so -0.0 and 0.0 are
        different keys."""
        F = self.F
        forms = []
        for kind, part, _ in self._parts(col, dtype):
            if kind == "int":
                forms.append(F.concat(F.lit("i"), part.cast("long").cast("string")))
            elif kind == "float":
                forms.append(F.concat(F.lit("f"), part.cast("double").cast("string")))
            elif kind == "str":
                forms.append(F.concat(F.lit("s"), part))
            elif kind == "bool":
                forms.append(F.concat(F.lit("b"), part.cast("string")))
        return self._first(forms, "string")

    def number(self, col: Column, dtype: Any) -> Column:
        """An Int as a double, or a finite Float; none otherwise."""
        F = self.F
        numbers = []
        for kind, part, _ in self._parts(col, dtype):
            if kind == "int":
                numbers.append(part.cast("long").cast("double"))
            elif kind == "float":
                value = part.cast("double")
                finite = (~F.isnan(value)) & (F.abs(value) != F.lit(math.inf))
                numbers.append(F.when(finite, value))
        return self._first(numbers, "double")

    def text(self, col: Column, dtype: Any) -> Column:
        parts = [part for kind, part, _ in self._parts(col, dtype) if kind == "str"]
        return self._first(parts, "string")

    def _list(self, col: Column, dtype: Any) -> Optional[Tuple[Column, Any]]:
        for kind, part, part_type in self._parts(col, dtype):
            if kind == "list":
                return part, part_type.elementType
        return None

    def tokens(self, col: Column, dtype: Any) -> Column:
        """The distinct key forms of a list's elements (elements without one are left out);
        none when the value is not a list."""
        F = self.F
        found = self._list(col, dtype)
        if found is None:
            return F.lit(None).cast("array<string>")
        items, item_type = found
        keys = F.transform(items, lambda e: self.key_form(e, item_type))
        return F.array_distinct(F.filter(keys, lambda k: k.isNotNull()))

    def vector(self, col: Column, dtype: Any) -> Column:
        """A non-empty list of Ints and finite Floats as doubles; none otherwise."""
        F = self.F
        found = self._list(col, dtype)
        if found is None:
            return F.lit(None).cast("array<double>")
        items, item_type = found
        numbers = F.transform(items, lambda e: self.number(e, item_type))
        usable = (F.size(items) > 0) & F.forall(numbers, lambda x: x.isNotNull())
        return F.when(items.isNotNull() & usable, numbers)

    def point(self, col: Column, dtype: Any) -> Tuple[Column, Column]:
        """(latitude, longitude) of a two-number list within [-90, 90] x [-180, 180]."""
        F = self.F
        found = self._list(col, dtype)
        if found is None:
            none = F.lit(None).cast("double")
            return none, none
        items, item_type = found
        numbers = F.transform(items, lambda e: self.number(e, item_type))
        lat = F.get(numbers, 0)
        lon = F.get(numbers, 1)
        ok = (items.isNotNull() & (F.size(items) == 2) & lat.isNotNull() & lon.isNotNull()
              & (F.abs(lat) <= 90.0) & (F.abs(lon) <= 180.0))
        return F.when(ok, lat), F.when(ok, lon)


def _property_column(frame: DataFrame, name: str) -> Optional[Tuple[Column, Any]]:
    """The column holding property `name` of a node table, with its type."""
    fields = {f.name: f.dataType for f in frame.schema.fields}
    if name == _KEY_COLUMN:
        # The export renames the property: the renamed column has the most ':'.
        renamed = [c for c in fields if c.startswith("property:") and c.endswith(_KEY_COLUMN)
                   and set(c[len("property"):-len(_KEY_COLUMN)]) == {":"}]
        if not renamed:
            return None
        name = max(renamed, key=len)
    if name not in fields:
        return None
    return frame[f"`{name}`"], fields[name]


# --------------------------------------------------------------------------- exact arithmetic
# Run on the executors, in Python: the C library's sin, cos and atan2 are the ones tervane
# calls, which the JVM's are not guaranteed to equal to the last bit.


def _haversine_km(lat1: float, lon1: float, lat2: float, lon2: float) -> float:
    r = _DEG_TO_RAD
    cos1 = math.cos(lat1 * r)
    cos2 = math.cos(lat2 * r)
    s_lat = math.sin((lat2 - lat1) * r / 2.0)
    s_lon = math.sin((lon2 - lon1) * r / 2.0)
    h = s_lat * s_lat + cos1 * cos2 * s_lon * s_lon
    if h < 0.0:
        h = 0.0
    elif h > 1.0:
        h = 1.0
    return 2.0 * math.atan2(math.sqrt(h), math.sqrt(1.0 - h)) * _EARTH_RADIUS_KM


def _grid(km: float) -> Optional[Tuple[float, int]]:
    """(cell size in degrees, columns) of the geographic grid for radius km, as tervane's."""
    if not math.isfinite(km) or not km > 0.0:
        return None
    cell = max(km / 111.0, 1e-6)
    return cell, max(int(min(math.ceil(360.0 / cell), _I64_MAX)), 1)


_MAX_DOUBLE = 1.7976931348623157e308


def _floor(x: float) -> float:
    return float(math.floor(x)) if math.isfinite(x) else x


def _numeric_buckets(value: float, tolerance: float) -> List[float]:
    """The buckets floor(x / t) of every x within t of value. Rounding is monotone, so the
    buckets of value - t and value + t bound them all."""
    lo = _floor(max((value - tolerance) / tolerance, -_MAX_DOUBLE / tolerance))
    hi = _floor(min((value + tolerance) / tolerance, _MAX_DOUBLE / tolerance))
    out = [lo, hi] if lo != hi else [lo]
    x = lo if math.isfinite(lo) else hi
    while math.isfinite(x) and x <= hi and len(out) < 70:
        if x != lo and x != hi:
            out.append(x)
        # Past 2^53 consecutive buckets are consecutive doubles.
        x = x + 1.0 if abs(x) < 2.0**53 else math.nextafter(x, math.inf)
    return out


def _numeric_bucket(value: float, tolerance: float) -> float:
    return _floor(value / tolerance)


def _sequential_norms(matrix: Any) -> Any:
    """Euclidean norms of the rows, squares summed in element order."""
    np = importlib.import_module("numpy")
    sums = np.zeros(matrix.shape[0])
    for i in range(matrix.shape[1]):
        sums += matrix[:, i] * matrix[:, i]
    return np.sqrt(sums)


def _cosines(a: Any, b: Any) -> Any:
    """Every row of a against every row of b, products summed in element order and divided
    by the product of the norms: tervane's cosine, bit for bit."""
    np = importlib.import_module("numpy")
    dot = np.zeros((a.shape[0], b.shape[0]))
    for i in range(a.shape[1]):
        dot += np.multiply.outer(a[:, i], b[:, i])
    denom = np.multiply.outer(_sequential_norms(a), _sequential_norms(b))
    with np.errstate(divide="ignore", invalid="ignore"):
        cos = dot / denom
    ok = (denom > 0.0) & np.isfinite(cos)
    return np.where(ok, cos, np.nan)


def _pair_cosines(left: Sequence[Any], right: Sequence[Any]) -> Any:
    """The cosine of each (left[i], right[i]) as tervane computes it, NaN where there is
    none (a missing vector, lengths that differ, a zero vector). Pairs of one length are
    summed together, element by element in order."""
    np = importlib.import_module("numpy")
    out = np.full(len(left), np.nan)
    lengths = np.array([-1 if a is None or b is None or len(a) != len(b) else len(a)
                        for a, b in zip(left, right)], dtype=np.int64)
    for length in np.unique(lengths):
        if length <= 0:
            continue
        rows = np.flatnonzero(lengths == length)
        a = np.array([np.asarray(left[r], dtype="float64") for r in rows])
        b = np.array([np.asarray(right[r], dtype="float64") for r in rows])
        dot = np.zeros(len(rows))
        na = np.zeros(len(rows))
        nb = np.zeros(len(rows))
        for i in range(length):
            dot += a[:, i] * b[:, i]
            na += a[:, i] * a[:, i]
            nb += b[:, i] * b[:, i]
        with np.errstate(divide="ignore", invalid="ignore"):
            cos = dot / (np.sqrt(na) * np.sqrt(nb))
        out[rows] = np.where((na > 0.0) & (nb > 0.0) & np.isfinite(cos), cos, np.nan)
    return out


# --------------------------------------------------------------------------- the plan


@dataclass
class _Options:
    skew_rows: Optional[int]
    salt_buckets: int
    vector_block: int


class _Deriver:
    def __init__(self, spark: SparkSession, nodes: Dict[str, DataFrame],
                 edges: Dict[str, DataFrame], options: _Options) -> None:
        self.spark = spark
        self.nodes = nodes
        self.edges = edges
        self.options = options
        self.values = _Values()
        self.F = self.values.F
        self.T = self.values.T
        self._udfs: Dict[str, Any] = {}

    # ---- pandas UDFs, made once per derivation

    def _udf(self, name: str) -> Any:
        if name in self._udfs:
            return self._udfs[name]
        F = self.F
        pd = importlib.import_module("pandas")

        if name == "haversine":
            def haversine(lat1: Any, lon1: Any, lat2: Any, lon2: Any) -> Any:
                out = [None if (a != a or b != b or c != c or d != d) else _haversine_km(a, b, c, d)
                       for a, b, c, d in zip(lat1.tolist(), lon1.tolist(), lat2.tolist(),
                                             lon2.tolist())]
                return pd.Series(out, dtype="float64")
            made = _scalar_udf(F, haversine, "double")
        elif name == "cosine":
            def cosine(a: Any, b: Any) -> Any:
                return pd.Series(_pair_cosines(a.tolist(), b.tolist()), dtype="float64")
            made = _scalar_udf(F, cosine, "double")
        else:
            raise KeyError(name)
        self._udfs[name] = made
        return made

    # ---- sides

    def _side(self, label: str, rule: _Rule, prefix: str, is_source: bool) -> Optional[DataFrame]:
        frame = self.nodes.get(label)
        if frame is None:
            return None
        F = self.F
        v = self.values
        cols = [frame[_KEY_COLUMN].cast("string").alias(f"{prefix}id")]
        for leaf in rule.leaves:
            found = _property_column(frame, leaf.field)
            i = leaf.index
            if found is None:
                col, dtype = F.lit(None), self.T.NullType()
            else:
                col, dtype = found
            if leaf.kind == "KeyMatch":
                if is_source:
                    cols.append(v.text(col, dtype).alias(f"{prefix}s{i}"))
            elif leaf.kind == "FieldEqual":
                cols.append(v.key_form(col, dtype).alias(f"{prefix}k{i}"))
            elif leaf.kind == "Overlap":
                cols.append(v.tokens(col, dtype).alias(f"{prefix}t{i}"))
            elif leaf.kind == "NumericWithin":
                cols.append(v.number(col, dtype).alias(f"{prefix}n{i}"))
            elif leaf.kind == "GeoRadius":
                lat, lon = v.point(col, dtype)
                cols.append(lat.alias(f"{prefix}la{i}"))
                cols.append(lon.alias(f"{prefix}lo{i}"))
            elif leaf.kind == "VectorSimilar":
                cols.append(v.vector(col, dtype).alias(f"{prefix}v{i}"))
        return frame.select(*cols)

    # ---- candidates: a superset of the matching pairs, as wide rows (s_* and d_* columns)

    def _hot_counts(self, frame: DataFrame, column: str) -> Dict[Any, int]:
        threshold = self.options.skew_rows
        if threshold is None:
            return {}
        F = self.F
        rows = (frame.filter(F.col(column).isNotNull()).groupBy(column).count()
                .filter(F.col("count") >= threshold).limit(1024).collect())
        return {row[0]: int(row[1]) for row in rows}

    def _salt_buckets(self) -> int:
        if self.options.salt_buckets > 0:
            return self.options.salt_buckets
        return max(2, int(self.spark.conf.get("spark.sql.shuffle.partitions")))

    def _equi_join(self, src: DataFrame, dst: DataFrame, s_col: str, d_col: str) -> DataFrame:
        """src joined with dst on s_col = d_col. A value that many rows of either side share
        is salted: the rows of the larger side spread over buckets and those of the smaller
        side are copied to each, so that no task takes a hot value's whole group."""
        F = self.F
        s_hot = self._hot_counts(src, s_col)
        d_hot = self._hot_counts(dst, d_col)
        hot = sorted(set(s_hot) | set(d_hot))
        if not hot:
            return src.join(dst, src[s_col] == dst[d_col])
        buckets = self._salt_buckets()
        zero = F.lit(0).cast("long")
        every = F.sequence(zero, F.lit(buckets - 1).cast("long"))

        def spread(frame: DataFrame, column: str) -> DataFrame:
            return frame.withColumn("_salt", F.when(
                F.col(column).isin(hot),
                F.pmod(F.xxhash64(*[F.col(c) for c in ("s_id", "d_id") if c in frame.columns]),
                       F.lit(buckets)))
                .otherwise(zero))

        def copy(frame: DataFrame, column: str) -> DataFrame:
            return frame.withColumn("_salt", F.explode(
                F.when(F.col(column).isin(hot), every).otherwise(F.array(zero))))

        if sum(s_hot.values()) >= sum(d_hot.values()):
            salted_src, salted_dst = spread(src, s_col), copy(dst, d_col)
        else:
            salted_src, salted_dst = copy(src, s_col), spread(dst, d_col)
        salted_dst = salted_dst.withColumnRenamed("_salt", "_dsalt")
        joined = salted_src.join(
            salted_dst, (F.col(s_col) == F.col(d_col)) & (F.col("_salt") == F.col("_dsalt")))
        return joined.drop("_salt", "_dsalt")

    def _candidates(self, node: _Node, src: DataFrame, dst: DataFrame) -> DataFrame:
        F = self.F
        if isinstance(node, _Group):
            if node.kind == "All":
                # Every element must hold: the candidates of the most selective one suffice.
                return self._candidates(min(node.elements, key=_selectivity), src, dst)
            parts = [self._candidates(e, src, dst) for e in node.elements]
            return reduce(lambda a, b: a.unionByName(b), parts).dropDuplicates(["s_id", "d_id"])
        i = node.index
        if node.kind == "KeyMatch":
            return src.join(dst, src[f"s_s{i}"] == dst["d_id"])
        if node.kind == "FieldEqual":
            return self._equi_join(src.filter(F.col(f"s_k{i}").isNotNull()),
                                   dst.filter(F.col(f"d_k{i}").isNotNull()), f"s_k{i}", f"d_k{i}")
        if node.kind == "Overlap":
            s_tok = src.select("s_id", F.explode(f"s_t{i}").alias("_stok"))
            d_tok = dst.select("d_id", F.explode(f"d_t{i}").alias("_dtok"))
            pairs = (self._equi_join(s_tok, d_tok, "_stok", "_dtok")
                     .select("s_id", "d_id").dropDuplicates())
            return pairs.join(src, "s_id").join(dst, "d_id")
        if node.kind == "NumericWithin":
            return self._numeric_candidates(node, src, dst)
        if node.kind == "GeoRadius":
            return self._geo_candidates(node, src, dst)
        if node.kind == "VectorSimilar":
            pairs = self._vector_pairs(node, src, dst, None,
                                       exclude_self=False).select("s_id", "d_id")
            return pairs.join(src, "s_id").join(dst, "d_id")
        raise AssertionError(node.kind)

    def _numeric_candidates(self, leaf: _Leaf, src: DataFrame, dst: DataFrame) -> DataFrame:
        F = self.F
        i, t = leaf.index, leaf.param
        if not math.isfinite(t) or t < 0.0:
            return src.join(dst, F.lit(False))
        s_num, d_num = F.col(f"s_n{i}"), F.col(f"d_n{i}")
        if t == 0.0:
            # Exact equality; the join takes -0.0 and 0.0 for one value, as a - b == 0 does.
            return src.filter(s_num.isNotNull()).join(dst.filter(d_num.isNotNull()),
                                                      s_num == d_num)
        pd = importlib.import_module("pandas")

        def probes(values: Any) -> Any:
            return pd.Series([None if x != x else _numeric_buckets(x, t) for x in values.tolist()])

        def bucket(values: Any) -> Any:
            return pd.Series([math.nan if x != x else _numeric_bucket(x, t)
                              for x in values.tolist()], dtype="float64")
        probe_udf = _scalar_udf(F, probes, "array<double>")
        bucket_udf = _scalar_udf(F, bucket, "double")
        s_probe = src.filter(s_num.isNotNull()).withColumn("_b", F.explode(probe_udf(s_num)))
        d_bucket = dst.filter(d_num.isNotNull()).withColumn("_db", bucket_udf(d_num))
        return s_probe.join(d_bucket, F.col("_b") == F.col("_db")).drop("_b", "_db")

    def _geo_candidates(self, leaf: _Leaf, src: DataFrame, dst: DataFrame) -> DataFrame:
        """Pairs whose points may be within km: the destinations filed under tervane's grid
        cells that a circle of radius km around the source can reach, widened past any
        rounding (whole rows of cells near a pole or when the circle is wide), then only
        those the JVM's distance puts within km plus a slack. The exact distance decides
        later."""
        F = self.F
        i, km = leaf.index, leaf.param
        grid = _grid(km)
        if grid is None:
            return src.join(dst, F.lit(False))
        cell, columns = grid
        lat, lon = F.col(f"s_la{i}"), F.col(f"s_lo{i}")
        radius = (km + _GEO_SLACK_KM) / _EARTH_RADIUS_KM
        lat_spread = math.degrees(radius) * (1.0 + 1e-9) + 1e-9
        cos_lat = F.cos(lat * (math.pi / 180.0))
        ratio = F.when(cos_lat > 0.0, F.lit(math.sin(min(radius, math.pi / 2))) / cos_lat)
        polar = ((lat + lat_spread >= 90.0) | (lat - lat_spread <= -90.0)
                 | F.lit(radius >= math.pi / 2) | ratio.isNull() | (ratio >= 1.0))
        lon_spread = F.when(~polar, F.degrees(F.asin(F.least(ratio, F.lit(1.0))))
                            * (1.0 + 1e-9) + 1e-9)
        west, east = lon - lon_spread, lon + lon_spread

        def col_range(frm: Column, to: Column) -> Column:
            return F.sequence(F.floor(frm / cell), F.floor(to / cell))

        # Ranges past the date line continue on the other side of it.
        pieces = F.array(
            col_range(F.greatest(west, F.lit(-180.0)), F.least(east, F.lit(180.0))),
            F.when(west < -180.0, col_range(west + 360.0, F.lit(180.0))),
            F.when(east > 180.0, col_range(F.lit(-180.0), east - 360.0)))
        # Too many columns to list: the rows are looked at whole.
        whole = polar | (lon_spread * 2.0 / cell + 3.0 > _GEO_MAX_LISTED_COLUMNS)
        cols = F.when(~whole, F.array_distinct(F.transform(
            F.flatten(F.filter(pieces, lambda piece: piece.isNotNull())),
            lambda c: F.pmod(c, F.lit(columns)))))
        rows = F.sequence(F.floor(F.greatest(lat - lat_spread, F.lit(-90.0)) / cell),
                          F.floor(F.least(lat + lat_spread, F.lit(90.0)) / cell))
        probes = (src.filter(lat.isNotNull())
                  .withColumn("_whole", whole)
                  .withColumn("_srow", F.explode(rows)))
        d_pts = (dst.filter(F.col(f"d_la{i}").isNotNull())
                 .withColumn("_drow", F.floor(F.col(f"d_la{i}") / cell))
                 .withColumn("_dcol", F.pmod(F.floor(F.col(f"d_lo{i}") / cell), F.lit(columns))))
        by_cell = (probes.filter(~F.col("_whole"))
                   .withColumn("_scol", F.explode(cols))
                   .join(d_pts, (F.col("_srow") == F.col("_drow"))
                         & (F.col("_scol") == F.col("_dcol"))).drop("_scol"))
        by_row = (probes.filter(F.col("_whole"))
                  .join(d_pts, F.col("_srow") == F.col("_drow")))
        pairs = by_cell.unionByName(by_row).drop("_whole", "_srow", "_drow", "_dcol")
        near = _jvm_haversine(F, lat, lon, F.col(f"d_la{i}"), F.col(f"d_lo{i}"))
        return pairs.filter(near <= km * (1.0 + 1e-9) + _GEO_SLACK_KM)

    def _vector_pairs(self, leaf: _Leaf, src: DataFrame, dst: DataFrame,
                      keep: Optional[int], exclude_self: bool = True) -> DataFrame:
        """(s_id, d_id, score) for every pair whose VectorSimilar holds, from blocks of
        sources against blocks of destinations; with `keep`, each block keeps only its
        sources' `keep` best, so a source's pairs shrink before they are shuffled."""
        F = self.F
        T = self.T
        i, minimum = leaf.index, leaf.param
        s_vec = src.filter(F.col(f"s_v{i}").isNotNull()).select(
            "s_id", F.col(f"s_v{i}").alias("vec"))
        d_vec = dst.filter(F.col(f"d_v{i}").isNotNull()).select(
            "d_id", F.col(f"d_v{i}").alias("vec"))
        block = max(1, self.options.vector_block)
        s_blocks = max(1, math.ceil(s_vec.count() / block))
        d_blocks = max(1, math.ceil(d_vec.count() / block))
        s_rep = (s_vec.withColumn("sb", F.pmod(F.xxhash64("s_id"), F.lit(s_blocks)))
                 .withColumn("db", F.explode(F.sequence(F.lit(0).cast("long"),
                                                        F.lit(d_blocks - 1).cast("long"))))
                 .withColumnRenamed("s_id", "id"))
        d_rep = (d_vec.withColumn("db", F.pmod(F.xxhash64("d_id"), F.lit(d_blocks)))
                 .withColumn("sb", F.explode(F.sequence(F.lit(0).cast("long"),
                                                        F.lit(s_blocks - 1).cast("long"))))
                 .withColumnRenamed("d_id", "id"))
        schema = T.StructType([T.StructField("s_id", T.StringType()),
                               T.StructField("d_id", T.StringType()),
                               T.StructField("score", T.DoubleType())])
        pd = importlib.import_module("pandas")
        np = importlib.import_module("numpy")
        valid = not math.isnan(minimum)

        def block_pairs(left: Any, right: Any) -> Any:
            out = []
            if len(left) and len(right) and valid:
                l_len = np.array([len(x) for x in left["vec"]])
                r_len = np.array([len(x) for x in right["vec"]])
                for length in np.intersect1d(l_len, r_len):
                    ls = left[l_len == length]
                    rs = right[r_len == length]
                    a = np.array([np.asarray(x, dtype="float64") for x in ls["vec"]])
                    b = np.array([np.asarray(x, dtype="float64") for x in rs["vec"]])
                    cos = _cosines(a, b)
                    score = np.minimum(cos, 1.0)
                    hit = np.argwhere(score >= minimum)
                    if not len(hit):
                        continue
                    s_ids = ls["id"].to_numpy(dtype=object)[hit[:, 0]]
                    d_ids = rs["id"].to_numpy(dtype=object)[hit[:, 1]]
                    found = pd.DataFrame({"s_id": pd.Series(s_ids, dtype=object),
                                          "d_id": pd.Series(d_ids, dtype=object),
                                          "score": score[hit[:, 0], hit[:, 1]]})
                    out.append(found[found["s_id"] != found["d_id"]] if exclude_self else found)
            if not out:
                return pd.DataFrame({"s_id": pd.Series([], dtype=object),
                                     "d_id": pd.Series([], dtype=object),
                                     "score": pd.Series([], dtype="float64")})
            pairs = pd.concat(out, ignore_index=True)
            if keep is not None:
                pairs = _top_k_frame(pairs, keep)
            return pairs

        return (s_rep.groupBy("sb", "db").cogroup(d_rep.groupBy("sb", "db"))
                .applyInPandas(block_pairs, schema))

    # ---- scores

    def _with_scores(self, rule: _Rule, wide: DataFrame) -> DataFrame:
        """wide rows with `score`: the predicate's match score, or null for no match."""
        F = self.F
        for leaf in rule.leaves:
            i = leaf.index
            if leaf.kind == "GeoRadius":
                wide = wide.withColumn(f"_u{i}", self._udf("haversine")(
                    F.col(f"s_la{i}"), F.col(f"s_lo{i}"), F.col(f"d_la{i}"), F.col(f"d_lo{i}")))
            elif leaf.kind == "VectorSimilar":
                wide = wide.withColumn(f"_u{i}", self._udf("cosine")(
                    F.col(f"s_v{i}"), F.col(f"d_v{i}")))
        return wide.withColumn("score", self._score(rule.predicate))

    def _score(self, node: _Node) -> Column:
        F = self.F
        none = F.lit(None).cast("double")
        if isinstance(node, _Group):
            scores = [self._score(e) for e in node.elements]
            if len(scores) == 1:
                return scores[0]
            if node.kind == "All":
                every = reduce(lambda a, b: a & b, [s.isNotNull() for s in scores])
                return F.when(every, F.least(*scores))
            return F.greatest(*scores)
        i, p = node.index, node.param
        one = F.lit(1.0)
        if node.kind == "KeyMatch":
            return F.when(F.col(f"s_s{i}") == F.col("d_id"), one)
        if node.kind == "FieldEqual":
            return F.when(F.col(f"s_k{i}") == F.col(f"d_k{i}"), one)
        if node.kind == "Overlap":
            a, b = F.col(f"s_t{i}"), F.col(f"d_t{i}")
            shared = F.size(F.array_intersect(a, b))
            union = F.size(a) + F.size(b) - shared
            ratio = shared.cast("double") / F.when(union > 0, union.cast("double"))
            if math.isnan(p):
                return none
            return F.when(a.isNotNull() & b.isNotNull() & (shared > 0) & (ratio >= F.lit(p)),
                          ratio)
        if node.kind == "NumericWithin":
            a, b = F.col(f"s_n{i}"), F.col(f"d_n{i}")
            if not math.isfinite(p) or p < 0.0:
                return none
            if p == 0.0:
                return F.when(a - b == F.lit(0.0), one)
            diff = F.abs(a - b)
            return F.when(diff <= F.lit(p), one - diff / F.lit(p))
        if node.kind == "GeoRadius":
            if _grid(p) is None:
                return none
            dist = F.col(f"_u{i}")
            return F.when(dist <= F.lit(p), one - dist / F.lit(p))
        if node.kind == "VectorSimilar":
            if math.isnan(p):
                return none
            cos = F.col(f"_u{i}")
            # least() skips nulls: a pair without a cosine must stay without a score.
            score = F.when(cos.isNotNull() & ~F.isnan(cos), F.least(cos, one))
            return F.when(score >= F.lit(p), score)
        raise AssertionError(node.kind)

    # ---- rules

    def _top_k(self, pairs: DataFrame, k: int) -> DataFrame:
        """Each source's k best pairs: highest score first, ties by the destination's key in
        byte order. Spark cuts each group to k before the shuffle (a window group limit)."""
        F = self.F
        Window = importlib.import_module("pyspark.sql.window").Window
        if k == 0:
            return pairs.filter(F.lit(False))
        order = Window.partitionBy("s_id").orderBy(F.col("score").desc(), F.col("d_id").asc())
        return (pairs.withColumn("_rank", F.row_number().over(order))
                .filter(F.col("_rank") <= k).drop("_rank"))

    def derive(self, rule: _Rule) -> Optional[DataFrame]:
        if rule.is_via:
            return self._derive_via(rule)
        src = self._side(rule.src_label, rule, "s_", True)
        dst = self._side(rule.dst_label, rule, "d_", False)
        if src is None or dst is None:
            return None
        k = rule.max_edges
        node = rule.predicate
        if isinstance(node, _Leaf) and node.kind == "FieldEqual" and k is not None:
            return self._ranked_field_equal(node, src, dst, k)
        if isinstance(node, _Leaf) and node.kind == "VectorSimilar":
            pairs = self._vector_pairs(node, src, dst, k)
        else:
            wide = self._candidates(node, src, dst).filter(self.F.col("s_id") != self.F.col("d_id"))
            pairs = (self._with_scores(rule, wide).filter(self.F.col("score").isNotNull())
                     .select("s_id", "d_id", "score"))
        if k is not None and k >= 1 and _keymatch_rooted(node):
            # A source names one node: it has one pair at most, within any budget.
            return pairs
        return pairs if k is None else self._top_k(pairs, k)

    def _ranked_field_equal(self, leaf: _Leaf, src: DataFrame, dst: DataFrame,
                            k: int) -> DataFrame:
        """A budgeted FieldEqual: every pair scores 1.0, so a source's best k are the first
        k destinations of its value in key order other than itself. Each value keeps its
        first k + 1 destinations (cut before the shuffle), which every source of that value
        reads; a hot value costs no more than a cold one."""
        F = self.F
        Window = importlib.import_module("pyspark.sql.window").Window
        i = leaf.index
        key = f"k{i}"
        if k == 0:
            return src.select("s_id", F.col("s_id").alias("d_id"),
                              F.lit(1.0).alias("score")).filter(F.lit(False))
        order = Window.partitionBy(f"d_{key}").orderBy(F.col("d_id").asc())
        firsts = (dst.filter(F.col(f"d_{key}").isNotNull()).select("d_id", f"d_{key}")
                  .withColumn("_rank", F.row_number().over(order))
                  .filter(F.col("_rank") <= k + 1)
                  .groupBy(f"d_{key}")
                  .agg(F.array_sort(F.collect_list("d_id")).alias("_firsts")))
        sources = src.filter(F.col(f"s_{key}").isNotNull()).select("s_id", f"s_{key}")
        joined = self._equi_join(sources, firsts, f"s_{key}", f"d_{key}")
        best = F.slice(F.filter(F.col("_firsts"), lambda d: d != F.col("s_id")), 1, k)
        return joined.select("s_id", F.explode(best).alias("d_id"), F.lit(1.0).alias("score"))

    def _derive_via(self, rule: _Rule) -> Optional[DataFrame]:
        """A via-hop rule: the predicate holds between a via node v of s and d; the pair
        (s, d), d != s, scores the best of its via nodes."""
        F = self.F
        assert rule.via_label is not None and rule.via_edge is not None
        vias = self._side(rule.via_label, rule, "s_", True)
        dst = self._side(rule.dst_label, rule, "d_", False)
        sources = self.nodes.get(rule.src_label)
        hops = self.edges.get(rule.via_edge)
        if vias is None or dst is None or sources is None or hops is None:
            return None
        node = rule.predicate
        if isinstance(node, _Leaf) and node.kind == "VectorSimilar":
            matched = self._vector_pairs(node, vias, dst, None, exclude_self=False)
        else:
            wide = self._candidates(node, vias, dst)
            matched = (self._with_scores(rule, wide).filter(F.col("score").isNotNull())
                       .select("s_id", "d_id", "score"))
        matched = matched.withColumnRenamed("s_id", "_via")
        src_col, via_col = ("src", "dst") if rule.via_dir == "Out" else ("dst", "src")
        hop = (hops.select(F.col(src_col).cast("string").alias("_s"),
                           F.col(via_col).cast("string").alias("_via")).dropDuplicates()
               .join(sources.select(F.col(_KEY_COLUMN).cast("string").alias("_s")), "_s"))
        pairs = (hop.join(matched, "_via").filter(F.col("_s") != F.col("d_id"))
                 .groupBy("_s", "d_id").agg(F.max("score").alias("score"))
                 .withColumnRenamed("_s", "s_id"))
        return pairs if rule.max_edges is None else self._top_k(pairs, rule.max_edges)


def _jvm_haversine(F: Any, lat1: Column, lon1: Column, lat2: Column, lon2: Column) -> Column:
    """The haversine distance in the JVM's arithmetic: within a few ulps of tervane's,
    good for discarding pairs far beyond the radius, not for deciding."""
    r = _DEG_TO_RAD
    s_lat = F.sin((lat2 - lat1) * r / 2.0)
    s_lon = F.sin((lon2 - lon1) * r / 2.0)
    h = s_lat * s_lat + F.cos(lat1 * r) * F.cos(lat2 * r) * s_lon * s_lon
    h = F.least(F.greatest(h, F.lit(0.0)), F.lit(1.0))
    return F.atan2(F.sqrt(h), F.sqrt(1.0 - h)) * (2.0 * _EARTH_RADIUS_KM)


def _scalar_udf(F: Any, fn: Any, return_type: Any) -> Any:
    """A scalar pandas UDF of fn. The lambda carries no annotations, which pyspark would
    read as the UDF's kind."""
    return F.pandas_udf(lambda *columns: fn(*columns), return_type)


def _selectivity(node: _Node) -> int:
    """Which element of an All gives the fewest candidates, roughly: lower is better."""
    if isinstance(node, _Group):
        return 6 + min(_selectivity(e) for e in node.elements) if node.kind == "All" else 8
    return {"KeyMatch": 0, "FieldEqual": 1, "NumericWithin": 2, "GeoRadius": 3,
            "Overlap": 4, "VectorSimilar": 9}[node.kind]


def _top_k_frame(pairs: Any, k: int) -> Any:
    """A pandas frame's k best pairs per source, ranked as the rule engine ranks them
    (Python compares str by code point, which is UTF-8 byte order)."""
    ordered = pairs.sort_values(["s_id", "score", "d_id"], ascending=[True, False, True],
                                kind="mergesort")
    return ordered.groupby("s_id", sort=False).head(k)


# --------------------------------------------------------------------------- public


def derive_edges(
    spark: SparkSession,
    nodes: NodeSource,
    rules: RuleSource,
    *,
    edges: Optional[EdgeSource] = None,
    skew_rows: Optional[int] = DEFAULT_SKEW_ROWS,
    salt_buckets: int = 0,
    vector_block: int = _VECTOR_BLOCK,
) -> DataFrame:
    """The edges `rules` derive over `nodes`, as a Spark DataFrame with the columns
    edge_type, src, dst, rule, weight_prop and weight (the pair's match score for a rule
    with a `weight_prop`, else null).

    nodes: an `export_parquet` folder, or a dict label -> DataFrame with `id` (the node
        key) and one column per property, as the export writes them.
    rules: rule definitions as `GraphDb.rules()` returns them, an export manifest (dict),
        or the path of an export folder or its manifest.json.
    edges: the edges `via` rules hop over: an export folder or a dict edge type ->
        DataFrame with `src` and `dst`; by default the export `nodes` names.
    skew_rows: a FieldEqual value or Overlap token that at least this many destinations
        share is salted over `salt_buckets` tasks (default: spark.sql.shuffle.partitions);
        None turns the check (one aggregation per such join) off.
    vector_block: vectors per block of the exact VectorSimilar product.

    An `approximate` rule is derived exactly: its edges are those of the exact search.
    """
    F, T = _spark()
    parsed = _rules_of(rules)
    deriver = _Deriver(spark, _node_frames(spark, nodes), _edge_frames(spark, edges, nodes),
                       _Options(skew_rows, salt_buckets, vector_block))
    schema = T.StructType([
        T.StructField("edge_type", T.StringType(), False),
        T.StructField("src", T.StringType(), False),
        T.StructField("dst", T.StringType(), False),
        T.StructField("rule", T.StringType(), False),
        T.StructField("weight_prop", T.StringType(), True),
        T.StructField("weight", T.DoubleType(), True),
    ])
    parts = []
    for rule in parsed:
        pairs = deriver.derive(rule)
        if pairs is None:
            continue
        weighted = rule.weight_prop is not None
        parts.append(pairs.select(
            F.lit(rule.edge_type).alias("edge_type"), F.col("s_id").alias("src"),
            F.col("d_id").alias("dst"), F.lit(rule.name).alias("rule"),
            F.lit(rule.weight_prop).cast("string").alias("weight_prop"),
            (F.col("score") if weighted else F.lit(None)).cast("double").alias("weight")))
    if not parts:
        return spark.createDataFrame([], schema)
    return reduce(lambda a, b: a.unionByName(b), parts)


def _file_name(name: str) -> str:
    # As the export names its files: any text stays inside its folder.
    return urllib.parse.quote(name, safe=" -_") + ".parquet"


def write_derived_edges(edges: DataFrame, directory: PathLike, *,
                        mode: str = "errorifexists") -> List[str]:
    """Writes derive_edges' result in the export's layout: `edges/<type>.parquet` per edge
    type, with src, dst, derived (true), rule (the first deriving rule by name) and one
    column per weight property of that type. Returns the folders written."""
    F, _ = _spark()
    root = os.fspath(directory)
    types_and_weights: Dict[str, List[str]] = {}
    for row in edges.select("edge_type", "weight_prop").distinct().collect():
        props = types_and_weights.setdefault(row["edge_type"], [])
        if row["weight_prop"] is not None and row["weight_prop"] not in props:
            props.append(row["weight_prop"])
    written = []
    for edge_type in sorted(types_and_weights):
        props = sorted(types_and_weights[edge_type])
        of_type = edges.filter(F.col("edge_type") == edge_type)
        weights = [F.max(F.when(F.col("weight_prop") == prop, F.col("weight"))).alias(prop)
                   for prop in props]
        table = (of_type.groupBy("src", "dst")
                 .agg(F.min("rule").alias("rule"), *weights)
                 .select("src", "dst", F.lit(True).alias("derived"), "rule", *props))
        path = os.path.join(root, "edges", _file_name(edge_type))
        table.write.mode(mode).parquet(path)
        written.append(path)
    return written


def plan_exchanges(frame: DataFrame) -> Dict[str, int]:
    """The exchanges of a DataFrame's physical plan: {"shuffle": ..., "broadcast": ...}.
    Before the frame has run this is the plan adaptive execution starts from."""
    text = str(frame._jdf.queryExecution().executedPlan().toString())
    shuffle = broadcast = 0
    for line in text.splitlines():
        stripped = line.lstrip(" :+-*()0123456789")
        if stripped.startswith("BroadcastExchange"):
            broadcast += 1
        elif stripped.startswith("Exchange") or stripped.startswith("ShuffleExchange"):
            shuffle += 1
    return {"shuffle": shuffle, "broadcast": broadcast}

