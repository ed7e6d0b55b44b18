"""The installed package: what `import tervane` exposes, what ships beside it, and that a
type checker in strict mode checks calls into it."""

import importlib
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import tervane


def run_python(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=60)


def test_graphdb_is_the_compiled_class_and_the_only_public_name():
    native = importlib.import_module("tervane._native.tervane")
    assert native.__file__.endswith(".so")
    assert tervane.GraphDb is native.GraphDb
    assert tervane.GraphDb.__module__ == "tervane"
    assert tervane.__doc__ == "Embedded property-graph database with derived-edge rules."


def test_import_loads_no_submodule_and_exposes_graphdb_alone():
    done = run_python(
        "import sys, tervane\n"
        "print(sorted(n for n in dir(tervane) if not n.startswith('_')))\n"
        "print(sorted(m for m in sys.modules if m.startswith('tervane.shell')))\n")
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["['GraphDb']", "[]"]


def test_help_reads_as_the_class_of_module_tervane():
    done = run_python("import pydoc, tervane; print(pydoc.render_doc(tervane.GraphDb))")
    assert done.returncode == 0, done.stderr
    assert "class GraphDb in module tervane" in done.stdout
    assert "open(path)" in done.stdout


def test_package_ships_typing_marker_and_stub():
    package = Path(tervane.__file__).parent
    assert (package / "py.typed").is_file()
    assert (package / "__init__.pyi").is_file()
    assert (package / "__main__.py").is_file()


CLIENT = """\
from pathlib import Path
from typing import List, Optional

from tervane import GraphDb


def adults(path: Path, min_age: int) -> List[str]:
    with GraphDb.open(path) as db:
        db.insert_node("Person", "p1", {"age": 30, "tags": ["a"]})
        rows = db.query("MATCH (n:Person) WHERE n.age >= $min RETURN n AS key",
                        {"min": min_age})
        info = db.node_info("p1")
        label: Optional[str] = info["label"] if info is not None else None
        summary = db.query_write("MATCH (n {id: 'p1'}) SET n.age = $a", [("a", 31)])
        edges: int = db.stats()["edges"]
        return [str(row["key"]) for row in rows] + [str(label), str(summary), str(edges)]
"""

BAD_CALLS = """\
from tervane import GraphDb

db = GraphDb.open("x")
db.insert_node("Person", "p1", "not a dict")
count: str = db.stats()["nodes_live"]
db.neighbors("p1", "KNOWS")
"""


@pytest.fixture
def mypy_strict(tmp_path):
    pytest.importorskip("mypy")

    def check(*targets):
        return subprocess.run(
            [sys.executable, "-m", "mypy", "--strict", "--no-incremental",
             "--cache-dir", str(tmp_path / "cache"), *targets],
            capture_output=True, text=True, timeout=300)

    return check


@pytest.fixture
def client(tmp_path):
    def write(source):
        script = tmp_path / "client.py"
        script.write_text(textwrap.dedent(source))
        return str(script)

    return write


def test_mypy_strict_accepts_a_typed_client(mypy_strict, client):
    done = mypy_strict(client(CLIENT))
    assert done.returncode == 0, done.stdout + done.stderr


def test_mypy_strict_rejects_wrong_calls(mypy_strict, client):
    done = mypy_strict(client(BAD_CALLS))
    assert done.returncode == 1
    errors = [line for line in done.stdout.splitlines() if ": error:" in line]
    assert [line.split(":")[1] for line in errors] == ["4", "5", "6"], done.stdout


def test_the_package_itself_passes_mypy_strict(mypy_strict):
    done = mypy_strict("-p", "tervane")
    assert done.returncode == 0, done.stdout + done.stderr
