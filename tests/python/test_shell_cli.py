"""The shell in scripts: `-c`, statements piped on standard input, output formats and exit
codes (0 success, 1 a statement failed, 2 usage or a directory that cannot be opened)."""

import csv
import io
import json
import subprocess
import sys
from pathlib import Path

import pytest

from tervane import GraphDb

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture
def db_dir(tmp_path):
    path = tmp_path / "db"
    with GraphDb.open(path) as db:
        db.insert_node("Person", "a", {"name": "Ann, \"the\" first", "age": 10,
                                       "tags": ["x", "y"]})
        db.insert_node("Person", "b", {"name": "Bob", "age": 20.5, "ok": True})
        db.insert_edge("KNOWS", "a", "b")
    return path


def tervane(*args, stdin=None, cwd=None):
    return subprocess.run([sys.executable, "-m", "tervane", *map(str, args)], input=stdin,
                          capture_output=True, text=True, timeout=120, cwd=cwd)


PEOPLE = ("MATCH (n:Person) RETURN n AS key, n.name AS name, n.age AS age, n.tags AS tags, "
          "n.ok AS ok ORDER BY key")


def test_csv_reads_back_with_the_csv_module(db_dir):
    done = tervane(db_dir, "--format", "csv", "-c", PEOPLE)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    assert list(csv.reader(io.StringIO(done.stdout))) == [
        ["key", "name", "age", "tags", "ok"],
        ["a", 'Ann, "the" first', "10", '["x", "y"]', ""],
        ["b", "Bob", "20.5", "", "true"],
    ]


@pytest.mark.parametrize("fmt", ["json", "jsonl"])
def test_json_formats_read_back_with_the_json_module(db_dir, fmt):
    done = tervane(db_dir, "--format", fmt, "-c", PEOPLE)
    assert done.returncode == 0, done.stderr
    if fmt == "json":
        rows = json.loads(done.stdout)
    else:
        rows = [json.loads(line) for line in done.stdout.splitlines()]
    assert rows == [
        {"key": "a", "name": 'Ann, "the" first', "age": 10, "tags": ["x", "y"], "ok": None},
        {"key": "b", "name": "Bob", "age": 20.5, "tags": None, "ok": True},
    ]


def test_table_format_of_a_script_has_no_timing(db_dir):
    done = tervane(db_dir, "-c", "MATCH (n:Person) RETURN n AS key, n.age AS age ORDER BY key")
    assert done.returncode == 0, done.stderr
    assert done.stdout == "key   age\n---  ----\na      10\nb    20.5\n2 rows\n"


def test_piped_statements_run_in_order_and_stop_at_the_first_error(db_dir):
    script = (
        "CREATE (c:Person {id: 'c', age: 30});\n"
        ":param min = 15\n"
        "MATCH (n:Person)\n  WHERE n.age > $min\n  RETURN count(*) AS n;\n"
        "MATCH (n) RETURN nope;\n"
        "CREATE (d:Person {id: 'd'});\n"
    )
    done = tervane(db_dir, "--format", "jsonl", stdin=script)
    assert done.returncode == 1
    assert done.stdout.splitlines() == [
        '{"created": 1, "properties_set": 0, "deleted": 0}', '{"n": 2}']
    assert done.stderr == "error: plan: unbound variable `nope` in RETURN\n"
    with GraphDb.open(db_dir) as db:
        assert db.node_info("d") is None


def test_keep_going_runs_the_rest_and_still_fails(db_dir):
    script = "MATCH (n) RETURN nope;\nCREATE (d:Person {id: 'd'})\n"
    done = tervane(db_dir, "--keep-going", stdin=script)
    assert done.returncode == 1
    assert "1 created" in done.stdout
    with GraphDb.open(db_dir) as db:
        assert db.node_info("d") == {"key": "d", "label": "Person", "props": {"id": "d"}}


def test_a_semicolon_inside_a_string_does_not_end_the_statement(db_dir):
    script = "MATCH (n {id: 'a'}) SET n.note = 'x; y';\nMATCH (n {id: 'a'}) RETURN n.note AS note;"
    done = tervane(db_dir, "--format", "csv", stdin=script)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == "x; y"


@pytest.mark.parametrize(
    "args,stdin,code,message",
    [
        (["-c", "MATCH (n) RETURN"], None, 1, "error: parse: parse error at token "),
        (["-c", ":node nobody"], None, 1, "error: no node with key 'nobody'"),
        (["-c", "MATCH (n) RETURN n", "--format", "xml"], None, 2, "invalid choice: 'xml'"),
        ([], "MATCH (n:Person) RETURN n;\n:quit\nMATCH (n) RETURN nope;", 0, ""),
    ],
)
def test_exit_codes(db_dir, args, stdin, code, message):
    done = tervane(db_dir, *args, stdin=stdin)
    assert done.returncode == code, done.stderr
    assert message in done.stderr


def test_usage_and_unopenable_directories_exit_with_2(tmp_path):
    assert tervane().returncode == 2
    not_a_dir = tmp_path / "file"
    not_a_dir.write_text("x")
    done = tervane(not_a_dir, "-c", "MATCH (n) RETURN n")
    assert done.returncode == 2
    assert done.stderr.startswith(f"tervane: cannot open {not_a_dir}: ")


def test_memory_is_never_a_directory(tmp_path):
    script = "CREATE (a:P {id: 'a'});\nMATCH (n:P) RETURN count(*) AS n;\n"
    done = tervane(":memory:", "--format", "csv", stdin=script, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "created,properties_set,deleted\n1,0,0\nn\n1\n"
    assert list(tmp_path.iterdir()) == []


def test_read_only_runs_reads_and_refuses_writes(db_dir):
    script = "MATCH (n:Person) RETURN count(*) AS n;\nCREATE (c:Person {id: 'c'});\n"
    done = tervane(db_dir, "--read-only", "--format", "csv", stdin=script)
    assert done.returncode == 1
    assert done.stdout == "n\n2\n"
    assert done.stderr == "error: database is open read-only\n"
    with GraphDb.open(db_dir) as db:
        assert db.node_info("c") is None


def test_console_script_runs_the_same_entry_point():
    tomllib = pytest.importorskip("tomllib")
    scripts = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["scripts"]
    module_name, _, attr = scripts["tervane"].partition(":")
    done = subprocess.run(
        [sys.executable, "-c",
         f"import sys; from {module_name} import {attr}; sys.argv[0] = 'tervane'; "
         f"sys.exit({attr}(['--help']))"],
        capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("usage: tervane ")
