"""The shell's text handling: statement splitting, parameter literals and
table cells."""

import importlib
import io
import sys
import types

import pytest

import tervane


@pytest.fixture(scope="module")
def sh():
    """The shell's text modules. The import is undone afterwards: the package's namespace is
    checked elsewhere to hold `GraphDb` alone, and importing a submodule binds it there."""
    yield types.SimpleNamespace(
        literals=importlib.import_module("tervane.shell.literals"),
        output=importlib.import_module("tervane.shell.output"),
        statements=importlib.import_module("tervane.shell.statements"),
        session=importlib.import_module("tervane.shell.session"),
    )
    vars(tervane).pop("shell", None)
    for module_name in [m for m in sys.modules if m.startswith("tervane.shell")]:
        del sys.modules[module_name]


def test_splitter_ends_statements_at_semicolons_outside_strings(sh):
    splitter = sh.statements.StatementSplitter()
    assert splitter.feed("MATCH (n)") == []
    assert splitter.pending
    assert splitter.feed("WHERE n.s = 'a;b' AND n.t = 'it\\'s;'") == []
    assert splitter.feed("RETURN n; MATCH (m) RETURN m;  MATCH (k)") == [
        "MATCH (n)\nWHERE n.s = 'a;b' AND n.t = 'it\\'s;'\nRETURN n",
        "MATCH (m) RETURN m",
    ]
    assert splitter.take_rest() == "MATCH (k)"
    assert not splitter.pending


def test_splitter_keeps_a_string_open_across_lines_and_skips_empty_statements(sh):
    text = "CREATE (n:L {id: 'a;\n;b'});;\n\n ; MATCH (n) RETURN n"
    assert sh.statements.split_statements(text) == [
        "CREATE (n:L {id: 'a;\n;b'})", "MATCH (n) RETURN n"]
    splitter = sh.statements.StatementSplitter()
    splitter.feed("MATCH (n) WHERE n.s = 'open")
    splitter.reset()
    assert splitter.feed("MATCH (n) RETURN n;") == ["MATCH (n) RETURN n"]


def test_splitter_reads_past_double_quotes_backquotes_and_comments(sh):
    text = ('RETURN "it\'s; fine" AS `a;b`; // one; \'two\n'
            "RETURN 1 /* ;\n */ AS x;\nRETURN 'x' AS `y``;`;")
    assert sh.statements.split_statements(text) == [
        'RETURN "it\'s; fine" AS `a;b`',
        "// one; 'two\nRETURN 1 /* ;\n */ AS x",
        "RETURN 'x' AS `y``;`",
    ]


@pytest.mark.parametrize(
    "statement,write",
    [
        ("CREATE (n:P {id: 'a'})", True),
        ("merge (n:P {id: 'a'}) ON MATCH SET n.x = 1", True),
        ("MATCH (n) SET n.x = 1", True),
        ("MATCH (a)-[r:T]->(b) DELETE r", True),
        ("MATCH (n)\nDETACH DELETE n", True),
        ("MATCH (n) RETURN n", False),
        ("MATCH (n) WHERE n.note = 'SET me; DELETE' RETURN n", False),
        ("MATCH (n) WHERE n.x IN $set RETURN n", False),
        ("MATCH (n) WHERE n.s = 'it\\'s' OR n.s = 'create' RETURN n", False),
        ("MATCH (a) MATCH (b) CREATE (a)-[:T]->(b)", True),
        ("MATCH (n) REMOVE n.x", True),
        ('MATCH (n:`Create`) WHERE n.s = "delete" RETURN n // set', False),
        ("RETURN 1 /* merge */ AS x", False),
    ],
)
def test_session_routes_reads_and_writes(sh, statement, write):
    """The session hands every statement to `execute`: a write prints its summary line, a
    read its rows, whatever keyword-like text sits in strings, names and comments."""
    db = tervane.GraphDb.open(":memory:")
    db.insert_node("P", "x", {"note": "SET me; DELETE", "s": "create"})
    out, err = io.StringIO(), io.StringIO()
    session = sh.session.Session(db, out, err, fmt=sh.output.Format.TABLE, timing=False,
                                 color_out=False, color_err=False)
    session.params["set"] = ["x"]
    ok = session.run_statement(statement)
    assert ok, err.getvalue()
    assert ("created," in out.getvalue()) is write


@pytest.mark.parametrize(
    "text,value",
    [
        ("42", 42),
        ("-7", -7),
        ("9223372036854775807", 2**63 - 1),
        ("2.5", 2.5),
        ("-1e3", -1000.0),
        ("'it\\'s'", "it's"),
        ('"tab\\there"', "tab\there"),
        ("TRUE", True),
        ("false", False),
        ("[]", []),
        ("[1, 'a', [2.0, false]]", [1, "a", [2.0, False]]),
        ("{name: 'x', 'two words': {n: -1}}", {"name": "x", "two words": {"n": -1}}),
        ("  {}  ", {}),
    ],
)
def test_literals_read_and_write_back(sh, text, value):
    parsed = sh.literals.parse_literal(text)
    assert parsed == value and type(parsed) is type(value)
    assert sh.literals.parse_literal(sh.literals.format_literal(parsed)) == value


@pytest.mark.parametrize(
    "text,message",
    [
        ("", "expected a value"),
        ("null", "cannot be null"),
        ("'open", "unterminated string at position 0"),
        ("'a\\qb'", "invalid escape '\\q' at position 2"),
        ("9223372036854775808", "does not fit in 64 bits"),
        ("[1, 2", "expected ',' or ']'"),
        ("{a 1}", "expected ':' after map key"),
        ("1 2", "unexpected '2' at position 2"),
        ("n.x", "unknown word 'n'"),
    ],
)
def test_bad_literals_say_why(sh, text, message):
    with pytest.raises(sh.literals.LiteralError) as raised:
        sh.literals.parse_literal(text)
    assert message in str(raised.value)


def test_cut_keeps_short_text_and_ellipsises_long_text_by_display_width(sh):
    out = sh.output
    width = out.MAX_CELL_WIDTH
    assert out.cut("x" * width) == "x" * width
    assert out.cut("y" * (width + 1)) == "y" * (width - 1) + out.ELLIPSIS
    wide = out.cut("東" * width)
    assert wide.endswith(out.ELLIPSIS) and out.display_width(wide) <= width


def test_table_aligns_numbers_right_and_shows_nulls(sh):
    rows = [
        {"name": "a\nb", "n": 5, "mixed": 1, "tags": ["t"]},
        {"name": "z" * 50, "n": None, "mixed": "text", "tags": None},
    ]
    assert sh.output.render_table(rows, color=False).split("\n") == [
        "name                                         n  mixed  tags",
        "----------------------------------------  ----  -----  -----",
        "a\\nb                                         5      1  ['t']",
        "z" * 39 + sh.output.ELLIPSIS + "  null  text   null",
        "",
    ]
    assert "\x1b[2mnull" in sh.output.render_table(rows, color=True)
    assert sh.output.render_table([], color=False) == ""


def test_changes_command_lists_changes_after_a_position(sh):
    db = tervane.GraphDb.open(":memory:")
    db.insert_node("P", "x", {"n": 1})
    first = db.position()
    db.set_prop("x", "n", 2)
    out, err = io.StringIO(), io.StringIO()
    session = sh.session.Session(db, out, err, fmt=sh.output.Format.TABLE, timing=False,
                                 color_out=False, color_err=False)
    assert session.run(f":changes {first}"), err.getvalue()
    assert session.run(":changes"), err.getvalue()
    assert not session.run(":changes soon")
    position = db.position()
    assert out.getvalue().splitlines() == [
        f'{position} prop_set {{"field": "n", "key": "x", "label": "P", "new": 2, "old": 1}}',
        f"position {position}",
        f'{first} node_inserted {{"key": "x", "label": "P", "props": {{"n": 1}}}}',
        f'{position} prop_set {{"field": "n", "key": "x", "label": "P", "new": 2, "old": 1}}',
        f"position {position}",
    ]
    assert "usage: :changes [SINCE]" in err.getvalue()
