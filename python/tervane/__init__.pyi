"""Embedded property-graph database with derived-edge rules."""

from os import PathLike
from types import TracebackType
from typing import (
    Any,
    Callable,
    Dict,
    Iterator,
    List,
    Literal,
    Optional,
    Sequence,
    Tuple,
    Type,
    TypedDict,
    Union,
)

Value = Union[int, float, str, bool, List[Any], Dict[str, Any]]
# A parameter's value may be None (null), also inside lists and dicts.
Params = Union[Dict[str, Any], List[Tuple[str, Any]]]

ChangeKind = Literal[
    "node_inserted", "node_deleted", "node_renamed", "prop_set", "prop_removed",
    "edge_inserted", "edge_deleted", "derived_added", "derived_retracted", "rule_created",
    "rule_deleted", "rule_rebuilt", "view_created", "view_deleted", "fulltext_enabled",
    "fulltext_disabled",
]

class Change(TypedDict, total=False):
    # Always present.
    position: int
    kind: ChangeKind
    # The fields of the change's kind (GraphDb.changes lists them).
    key: str
    old_key: str
    label: str
    field: str
    old: Optional[Value]
    new: Optional[Value]
    props: Dict[str, Value]
    edge_type: str
    src: str
    dst: str
    rule: str
    weight: Optional[float]
    name: str

class NodeInfo(TypedDict):
    key: str
    label: str
    props: Dict[str, Value]

class EdgeInfo(TypedDict):
    edge_type: str
    src_key: str
    dst_key: str
    derived: bool

class RuleStats(TypedDict):
    name: str
    edges: int
    tripped: bool
    fires: int
    approximate: bool

class Stats(TypedDict):
    nodes_live: int
    nodes_tombstoned: int
    edges: int
    rules: List[RuleStats]

class PredicateSummary(TypedDict):
    kind: str
    fields: List[str]
    min: Optional[float]
    tolerance: Optional[float]
    km: Optional[float]
    parts: Optional[List["PredicateSummary"]]

class Explanation(TypedDict):
    rule: str
    edge_type: str
    src_key: str
    dst_key: str
    weight: Optional[float]
    predicate: PredicateSummary

class NodeItem(TypedDict):
    key: str
    label: str
    props: Dict[str, Value]

class EdgeItem(TypedDict):
    edge_type: str
    src: str
    dst: str

class IngestReport(TypedDict):
    inserted: int
    edges_inserted: int
    row_errors: List[Any]
    rules_created: List[Any]
    skipped_fk_fields: List[Any]

class EdgeBatchReport(TypedDict):
    edges_inserted: int
    edges_deleted: int

class UpsertReport(TypedDict):
    nodes_created: int
    edge_inserted: bool

Row = Dict[str, Optional[Value]]

class DegreeSource(TypedDict):
    edge_type: str
    direction: Literal["Out", "In"]

class NeighborAggSource(TypedDict):
    edge_type: str
    direction: Literal["Out", "In"]
    agg: Literal["Sum", "Avg", "Min", "Max", "Count"]
    prop: str

class ViewDefinition(TypedDict):
    name: str
    label: str
    view_prop: str
    # Exactly one key: {"Degree": DegreeSource} or {"NeighborAgg": NeighborAggSource}.
    source: Dict[str, Union[DegreeSource, NeighborAggSource]]

class LoadReport(TypedDict):
    rows: int
    inserted: int

class ImportReport(TypedDict):
    nodes: int
    edges: int
    rules: int

# A pyarrow Table or RecordBatchReader, a polars or pandas DataFrame, any object with
# `__arrow_c_stream__`, or the path of a .parquet or .csv file. pyarrow has no stubs of its
# own, so tables are typed as Any.
ArrowSource = Any
Progress = Callable[[int, Optional[int]], object]

class GraphDb:
    """An open graph database directory. Objects come from `GraphDb.open(path)`."""

    @staticmethod
    def open(path: Union[str, PathLike[str]], *, read_only: bool = False) -> GraphDb: ...
    def insert_node(self, label: str, key: str, props: Dict[str, Value]) -> None: ...
    def insert_edge(self, edge_type: str, src: str, dst: str) -> bool: ...
    def delete_edge(self, edge_type: str, src: str, dst: str) -> bool: ...
    def set_prop(self, key: str, field: str, value: Value) -> None: ...
    def query(self, cypher: str, params: Optional[Params] = None) -> List[Row]: ...
    def query_with_params(self, cypher: str, params: Params) -> List[Row]: ...
    def rename_node(self, old: str, new: str) -> None: ...
    def insert_edge_upsert(
        self, edge_type: str, src: str, dst: str, placeholder_label: str
    ) -> UpsertReport: ...
    def query_write(self, cypher: str, params: Optional[Params] = None) -> List[Row]: ...
    def create_rule(self, rule: Dict[str, Any]) -> None: ...
    def replace_rule(self, rule: Dict[str, Any]) -> None: ...
    def delete_rule(self, name: str) -> None: ...
    def rebuild_rule(self, name: str) -> None: ...
    def explain(self, a: str, b: str) -> List[Explanation]: ...
    def neighbors(self, key: str, edge_type: str, direction: str) -> List[str]: ...
    def node_info(self, key: str) -> Optional[NodeInfo]: ...
    def node_edges(self, key: str) -> List[EdgeInfo]: ...
    def ingest_batch(
        self, nodes: List[NodeItem], edges: Optional[List[EdgeItem]] = None
    ) -> IngestReport: ...
    def batch_edges(
        self, inserts: Optional[List[EdgeItem]] = None, deletes: Optional[List[EdgeItem]] = None
    ) -> EdgeBatchReport: ...
    def stats(self) -> Stats: ...
    def snapshot(self) -> None: ...
    def close(self) -> None: ...
    def __enter__(self) -> GraphDb: ...
    def __exit__(
        self,
        _ty: Optional[Type[BaseException]],
        _val: Optional[BaseException],
        _tb: Optional[TracebackType],
    ) -> Literal[False]: ...
    def rules(self) -> List[Dict[str, Any]]: ...
    def create_view(self, definition: ViewDefinition) -> None: ...
    def delete_view(self, name: str) -> None: ...
    def views(self) -> List[ViewDefinition]: ...
    def enable_fulltext(self, label: str, field: str) -> bool: ...
    def disable_fulltext(self, label: str, field: str) -> bool: ...
    def fulltext_fields(self) -> List[Tuple[str, str]]: ...
    def search_text(
        self, label: str, field: str, query: str, *, limit: int = 10
    ) -> List[Tuple[str, float]]: ...
    def nearest(
        self,
        label: str,
        field: str,
        vector: Sequence[float],
        *,
        k: int = 10,
        exact: bool = False,
    ) -> List[Tuple[str, float]]: ...
    def execute(self, cypher: str, params: Optional[Params] = None) -> List[Row]: ...
    def query_arrow(self, cypher: str, params: Optional[Params] = None) -> Any: ...
    def load_nodes(
        self,
        source: ArrowSource,
        *,
        label: str,
        key: str,
        batch_size: int = 10000,
        progress: Optional[Progress] = None,
    ) -> LoadReport: ...
    def load_edges(
        self,
        source: ArrowSource,
        *,
        edge_type: str,
        src: str,
        dst: str,
        batch_size: int = 50000,
        progress: Optional[Progress] = None,
    ) -> LoadReport: ...
    def export_parquet(self, directory: Union[str, PathLike[str]]) -> Dict[str, Any]: ...
    def import_parquet(self, directory: Union[str, PathLike[str]]) -> ImportReport: ...
    # The change feed.
    def position(self) -> int: ...
    def oldest_position(self) -> int: ...
    def set_change_retention(self, nbytes: int) -> None: ...
    def changes(
        self,
        since: int,
        *,
        kinds: Optional[Sequence[ChangeKind]] = None,
        labels: Optional[Sequence[str]] = None,
        edge_types: Optional[Sequence[str]] = None,
        limit: Optional[int] = None,
    ) -> List[Change]: ...
    def changes_arrow(
        self,
        since: int,
        *,
        kinds: Optional[Sequence[ChangeKind]] = None,
        labels: Optional[Sequence[str]] = None,
        edge_types: Optional[Sequence[str]] = None,
        limit: Optional[int] = None,
    ) -> Any: ...
    def follow(
        self,
        since: int,
        *,
        timeout: Optional[float] = None,
        kinds: Optional[Sequence[ChangeKind]] = None,
        labels: Optional[Sequence[str]] = None,
        edge_types: Optional[Sequence[str]] = None,
    ) -> Iterator[Change]: ...
    def wait_for_commit(self, after: int, timeout: Optional[float] = None) -> bool: ...
    def on_commit(
        self, callback: Callable[[List[Change]], Any]
    ) -> Callable[[List[Change]], Any]: ...
