"""GraphDb: class surface, lifecycle, value conversion, single mutations and inspection."""

import inspect
import os
import threading
import types

import pytest

import tervane
from tervane import GraphDb

METHODS = [
    ("open", "(path, *, read_only=False)"),
    ("insert_node", "($self, label, key, props)"),
    ("insert_edge", "($self, edge_type, src, dst)"),
    ("delete_edge", "($self, edge_type, src, dst)"),
    ("set_prop", "($self, key, field, value)"),
    ("query", "($self, cypher, params=None)"),
    ("query_with_params", "($self, cypher, params)"),
    ("rename_node", "($self, old, new)"),
    ("insert_edge_upsert", "($self, edge_type, src, dst, placeholder_label)"),
    ("query_write", "($self, cypher, params=None)"),
    ("create_rule", "($self, rule)"),
    ("explain", "($self, a, b)"),
    ("neighbors", "($self, key, edge_type, direction)"),
    ("node_info", "($self, key)"),
    ("node_edges", "($self, key)"),
    ("ingest_batch", "($self, nodes, edges=None)"),
    ("batch_edges", "($self, inserts=None, deletes=None)"),
    ("stats", "($self)"),
    ("snapshot", "($self)"),
    ("close", "($self)"),
    ("__enter__", "($self)"),
    ("__exit__", "($self, _ty, _val, _tb)"),
]


class TestSurface:
    def test_module_has_only_the_class(self):
        # Also after the columnar methods imported their helper module.
        pytest.importorskip("pyarrow")
        GraphDb.open(":memory:").query_arrow("MATCH (n) RETURN n")
        # Submodules a test imported (tervane.spark, tervane.shell) are attributes too.
        public = [name for name, value in vars(tervane).items()
                  if not name.startswith("__") and not isinstance(value, types.ModuleType)]
        assert public == ["GraphDb"]

    def test_methods_in_class_order(self):
        own = [name for name in vars(GraphDb) if name in dict(METHODS)]
        assert own == [name for name, _ in METHODS]

    @pytest.mark.parametrize("name,signature", METHODS)
    def test_text_signature(self, name, signature):
        assert getattr(GraphDb, name).__text_signature__ == signature

    def test_inspect_signature(self):
        assert str(inspect.signature(GraphDb.open)) == "(path, *, read_only=False)"
        assert str(inspect.signature(GraphDb.query)) == "(self, /, cypher, params=None)"
        batch_signature = str(inspect.signature(GraphDb.batch_edges))
        assert batch_signature == "(self, /, inserts=None, deletes=None)"

    def test_open_is_static(self):
        assert isinstance(vars(GraphDb)["open"], staticmethod)

    def test_docstrings(self):
        assert GraphDb.delete_edge.__doc__ == (
            "Delete a user-owned edge.  Returns `True` if the edge existed and was\n"
            "removed, `False` if it was not present.  Raises `RuntimeError` if the\n"
            "edge is rule-derived (must retract by changing properties instead)."
        )
        assert GraphDb.query_with_params.__doc__.splitlines()[4:7] == [
            "rows = db.query_with_params(",
            '    "MATCH (n:Person) WHERE n.age > $min RETURN n.key",',
            '    [("min", 18)],',
        ]
        assert GraphDb.batch_edges.__doc__.endswith(
            'Returns `{"edges_inserted": N, "edges_deleted": M}`.'
        )
        assert "≤10 000 nodes" in GraphDb.ingest_batch.__doc__
        assert GraphDb.snapshot.__doc__.startswith(
            "Write a durable snapshot and truncate the WAL tail.\n\nAfter `snapshot()`"
        )
        for name in ("create_rule", "explain", "close"):
            assert not getattr(GraphDb, name).__doc__
        for mode in ("exclusive lock", "read_only=True", '":memory:"'):
            assert mode in GraphDb.open.__doc__
        assert "None" in GraphDb.node_info.__doc__
        assert "node key not found" in GraphDb.node_edges.__doc__

    def test_class_cannot_be_called(self):
        with pytest.raises(TypeError):
            GraphDb()


class TestLifecycle:
    def test_open_accepts_str_and_pathlike(self, tmp_path):
        GraphDb.open(str(tmp_path / "s")).close()
        GraphDb.open(tmp_path / "p").close()
        assert os.path.isdir(tmp_path / "s") and os.path.isdir(tmp_path / "p")
        with pytest.raises(TypeError):
            GraphDb.open(5)

    def test_open_failure_is_runtime_error(self, tmp_path):
        blocker = tmp_path / "file"
        blocker.write_text("x")
        with pytest.raises(RuntimeError):
            GraphDb.open(blocker / "db")

    def test_close_twice_then_methods_refuse(self, db_path):
        db = GraphDb.open(db_path)
        assert db.close() is None
        assert db.close() is None
        calls = [
            lambda: db.insert_node("L", "k", {}),
            lambda: db.insert_edge("T", "a", "b"),
            lambda: db.query("MATCH (n) RETURN n"),
            lambda: db.node_info("k"),
            lambda: db.stats(),
            lambda: db.batch_edges(),
            lambda: db.explain("a", "b"),
        ]
        for call in calls:
            with pytest.raises(RuntimeError, match="^GraphDb is closed$"):
                call()
        assert db.__enter__() is db

    def test_context_manager_closes_and_propagates(self, db_path):
        with pytest.raises(KeyError):
            with GraphDb.open(db_path) as db:
                db.insert_node("L", "k", {})
                raise KeyError("boom")
        with pytest.raises(RuntimeError, match="closed"):
            db.stats()
        assert db.__exit__(None, None, None) is False

    def test_reopen_keeps_committed_state(self, db_path):
        with GraphDb.open(db_path) as db:
            db.insert_node("Person", "a", {"name": "Ann", "tags": ["x", "y"]})
            db.insert_node("Person", "b", {})
            db.insert_edge("KNOWS", "a", "b")
            db.set_prop("b", "age", 7)
            db.rename_node("b", "bee")
        with GraphDb.open(db_path) as db:
            assert db.node_info("a")["props"] == {"name": "Ann", "tags": ["x", "y"]}
            assert db.node_info("bee") == {"key": "bee", "label": "Person", "props": {"age": 7}}
            assert db.neighbors("a", "KNOWS", "out") == ["bee"]
            assert db.stats()["nodes_live"] == 2

    def test_snapshot_then_reopen(self, db_path):
        with GraphDb.open(db_path) as db:
            db.ingest_batch(
                [{"key": f"n{i}", "label": "L", "props": {"i": i}} for i in range(20)],
                [{"edge_type": "NEXT", "src": f"n{i}", "dst": f"n{i + 1}"} for i in range(19)],
            )
            wal_before = (db_path / "wal.bin").stat().st_size
            assert db.snapshot() is None
            assert (db_path / "wal.bin").stat().st_size < wal_before
            assert (db_path / "snapshot.bin").exists()
            db.set_prop("n3", "i", 33)
        with GraphDb.open(db_path) as db:
            assert db.node_info("n3")["props"] == {"i": 33}
            assert db.neighbors("n5", "NEXT", "out") == ["n6"]
            assert db.stats()["edges"] == 19
            db.snapshot()
        with pytest.raises(RuntimeError, match="closed"):
            db.snapshot()

    def test_dropping_the_object_closes_the_handle(self, db_path):
        db = GraphDb.open(db_path)
        db.insert_node("L", "k", {})
        del db
        with GraphDb.open(db_path) as again:
            assert again.node_info("k")["label"] == "L"

    def test_threads_share_one_object(self, db):
        def work(thread_idx):
            for item_idx in range(25):
                db.insert_node("T", f"t{thread_idx}-{item_idx}", {"n": item_idx})
                db.query("MATCH (n:T) RETURN count(*) AS c")

        threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert db.stats()["nodes_live"] == 100


NOT_CONVERTIBLE = "to Value (need str, int, float, bool, list, or dict)"


class TestValueConversion:
    @pytest.mark.parametrize(
        "value",
        [
            True,
            False,
            0,
            -(2**63),
            2**63 - 1,
            1.5,
            float("inf"),
            "",
            "naïve ✓",
            "nul\0inside",
            [],
            [1, "two", 3.0, [True]],
            {},
            {"b": 1, "a": {"z": [1, 2]}},
        ],
    )
    def test_round_trip(self, db, value):
        db.insert_node("L", "k", {})
        db.set_prop("k", "x", value)
        got = db.node_info("k")["props"]["x"]
        assert got == value and type(got) is type(value)

    def test_bool_is_not_int(self, db):
        db.insert_node("L", "k", {"flag": True, "n": 1})
        assert db.query("MATCH (n:L) WHERE n.flag = $t RETURN n", {"t": True}) == [{"n": "k"}]
        props = db.node_info("k")["props"]
        assert props["flag"] is True and type(props["n"]) is int

    def test_subclasses_convert_as_their_base(self, db):
        class MyInt(int):
            pass

        class MyStr(str):
            pass

        class MyDict(dict):
            pass

        db.insert_node("L", "k", {"i": MyInt(4), "s": MyStr("t"), "d": MyDict(a=1)})
        props = db.node_info("k")["props"]
        assert props == {"d": {"a": 1}, "i": 4, "s": "t"}
        assert type(props["i"]) is int and type(props["d"]) is dict

    def test_map_keys_come_back_sorted(self, db):
        db.insert_node("L", "k", {"m": {"b": 1, "a": 2, "c": 3}})
        assert list(db.node_info("k")["props"]["m"]) == ["a", "b", "c"]

    @pytest.mark.parametrize(
        "value,error",
        [
            (None, "cannot convert NoneType " + NOT_CONVERTIBLE),
            ((1, 2), "cannot convert tuple " + NOT_CONVERTIBLE),
            (b"x", "cannot convert bytes " + NOT_CONVERTIBLE),
            ({1}, "cannot convert set " + NOT_CONVERTIBLE),
            ([1, None], "cannot convert NoneType " + NOT_CONVERTIBLE),
            (2**63, "int does not fit in i64"),
            (-(2**63) - 1, "int does not fit in i64"),
            ({1: "a"}, "dict keys must be str to convert to Value::Map"),
            ({"a": {2: 1}}, "dict keys must be str to convert to Value::Map"),
        ],
    )
    def test_rejected_values(self, db, value, error):
        db.insert_node("L", "k", {})
        with pytest.raises(TypeError) as raised:
            db.set_prop("k", "x", value)
        assert str(raised.value) == error
        assert db.node_info("k")["props"] == {}

    def test_self_containing_list_raises_recursion_error(self, db):
        db.insert_node("L", "k", {})
        loop = []
        loop.append(loop)
        with pytest.raises(RecursionError):
            db.set_prop("k", "x", loop)

    def test_props_must_be_dict_with_str_keys(self, db):
        with pytest.raises(TypeError, match="props"):
            db.insert_node("L", "k", [("a", 1)])
        with pytest.raises(TypeError):
            db.insert_node("L", "k", {1: "a"})
        assert db.node_info("k") is None

    def test_text_arguments_must_be_str(self, db):
        with pytest.raises(TypeError, match="label"):
            db.insert_node(1, "k", {})
        with pytest.raises(TypeError, match="dst"):
            db.insert_edge("T", "a", b"b")
        with pytest.raises(TypeError):
            db.node_info(None)

    def test_props_survive_replay(self, db_path):
        with GraphDb.open(db_path) as db:
            db.insert_node("L", "k", {"z": 1, "a": 2})
        with GraphDb.open(db_path) as db:
            assert db.node_info("k")["props"] == {"a": 2, "z": 1}


class TestMutationsAndInspection:
    def test_edge_results(self, people):
        assert people.insert_edge("KNOWS", "a", "b") is False
        assert people.insert_edge("KNOWS", "b", "c") is True
        assert people.delete_edge("KNOWS", "b", "c") is True
        assert people.delete_edge("KNOWS", "b", "c") is False

    def test_key_errors_carry_display_text(self, people):
        with pytest.raises(RuntimeError, match="^node key not found: zz$"):
            people.insert_edge("KNOWS", "a", "zz")
        with pytest.raises(RuntimeError, match="^node key not found: zz$"):
            people.set_prop("zz", "x", 1)
        with pytest.raises(RuntimeError, match="^node key not found: zz$"):
            people.node_edges("zz")
        with pytest.raises(RuntimeError, match="^node key not found: zz$"):
            people.neighbors("zz", "KNOWS", "out")
        assert people.node_info("zz") is None

    def test_duplicate_and_rename_errors(self, people):
        with pytest.raises(RuntimeError, match="^duplicate node key: a$"):
            people.insert_node("Person", "a", {})
        with pytest.raises(RuntimeError, match="^duplicate node key: b$"):
            people.rename_node("a", "b")
        with pytest.raises(RuntimeError, match="^node key not found: nope$"):
            people.rename_node("nope", "x")

    def test_node_info_shape(self, people):
        people.set_prop("a", "name", "Ann")
        info = people.node_info("a")
        assert list(info) == ["key", "label", "props"]
        assert info == {"key": "a", "label": "Person", "props": {"age": 10, "name": "Ann"}}
        assert list(info["props"]) == ["age", "name"]

    def test_node_edges_shape(self, people):
        people.insert_edge("LIKES", "c", "a")
        people.insert_edge("SELF", "a", "a")
        edges = people.node_edges("a")
        assert all(list(e) == ["edge_type", "src_key", "dst_key", "derived"] for e in edges)
        assert [(e["edge_type"], e["src_key"], e["dst_key"], e["derived"]) for e in edges] == [
            ("KNOWS", "a", "b", False),
            ("LIKES", "c", "a", False),
            ("SELF", "a", "a", False),
        ]

    @pytest.mark.parametrize("direction,expected", [("out", ["b"]), ("OUT", ["b"]), ("In", [])])
    def test_neighbors_direction_ignores_case(self, people, direction, expected):
        assert people.neighbors("a", "KNOWS", direction) == expected

    @pytest.mark.parametrize("direction", ["both", "", "outgoing", "ın"])
    def test_neighbors_bad_direction(self, people, direction):
        with pytest.raises(ValueError, match="^direction must be 'out' or 'in'$"):
            people.neighbors("a", "KNOWS", direction)

    def test_neighbors_of_unused_edge_type(self, people):
        assert people.neighbors("a", "NEVER", "out") == []

    def test_stats_shape(self, people):
        people.query_write("MATCH (n {id: 'c'}) DETACH DELETE n")
        stats = people.stats()
        assert list(stats) == ["nodes_live", "nodes_tombstoned", "edges", "rules"]
        assert stats == {"nodes_live": 2, "nodes_tombstoned": 1, "edges": 1, "rules": []}
