"""The interactive shell driven through a pseudo-terminal, as a person at a keyboard uses it."""

import json
import os
import re
import sys
import time

import pytest

from tervane import GraphDb

pexpect = pytest.importorskip("pexpect")

PROMPT = "tervane> "
CONTINUATION = "..> "
RED = "\x1b[31m"
UP = "\x1b[A"
ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")

SAME_CITY = {
    "name": "same_city",
    "src_label": "Fan",
    "dst_label": "Venue",
    "predicate": {"FieldEqual": {"field": "city"}},
    "edge_type": "NEAR",
}


@pytest.fixture
def home(tmp_path):
    path = tmp_path / "home"
    path.mkdir()
    # No bracketed-paste markers around each line: the transcript stays plain.
    (path / ".inputrc").write_text("set enable-bracketed-paste off\n")
    return path


@pytest.fixture
def db_dir(tmp_path):
    path = tmp_path / "db"
    with GraphDb.open(path) as db:
        db.ingest_batch(
            [{"key": k, "label": "Person", "props": {"name": n, "age": a}}
             for k, n, a in (("a", "Ann", 10), ("b", "Bob", 20), ("c", "Cyd", 30))]
            + [{"key": "fan", "label": "Fan", "props": {"city": "Oslo"}},
               {"key": "v1", "label": "Venue", "props": {"city": "Oslo"}}],
            [{"edge_type": "KNOWS", "src": "a", "dst": "b"}])
    return path


class Shell:
    """One shell process on a pseudo-terminal."""

    def __init__(self, db_dir, home):
        env = dict(os.environ, HOME=str(home), INPUTRC=str(home / ".inputrc"), TERM="xterm")
        env.pop("NO_COLOR", None)
        self.child = pexpect.spawn(sys.executable, ["-m", "tervane", str(db_dir)], env=env,
                                   encoding="utf-8", timeout=30, dimensions=(50, 250))
        self.expect_prompt()

    def expect_prompt(self):
        self.child.expect_exact(PROMPT)

    def line(self, text):
        self.child.send(text + "\r")

    def run(self, text):
        """Types `text` line by line and returns what the shell printed before the next
        main prompt, without terminal escapes and with the echo of the input removed."""
        for line in text.split("\n"):
            self.line(line)
        self.expect_prompt()
        printed = ANSI.sub("", self.child.before).replace("\r\n", "\n")
        echoed = text.split("\n")
        lines = printed.split("\n")
        # Each typed line is echoed after its prompt; drop those lines.
        kept = [ln for ln in lines if not any(ln.endswith(e) for e in echoed if e)]
        return "\n".join(kept).strip("\n")

    def quit(self):
        self.line(":quit")
        self.child.expect(pexpect.EOF)
        self.child.close()
        return self.child.exitstatus


@pytest.fixture
def shell(db_dir, home):
    sh = Shell(db_dir, home)
    yield sh
    if sh.child.isalive():
        sh.child.terminate(force=True)


def test_multiline_statement_prints_an_aligned_table(shell):
    shell.line("MATCH (n:Person)")
    shell.child.expect_exact(CONTINUATION)
    shell.line("RETURN n AS key, n.name AS name, n.age AS age,")
    shell.child.expect_exact(CONTINUATION)
    out = shell.run("n.missing AS gone ORDER BY age DESC;")
    table = out.split("\n")
    assert table[:5] == [
        "key  name  age  gone",
        "---  ----  ---  ----",
        "c    Cyd    30  null",
        "b    Bob    20  null",
        "a    Ann    10  null",
    ]
    assert re.fullmatch(r"3 rows \(\d+\.\d ms\)", table[5])
    assert shell.quit() == 0


def test_error_is_one_red_line_and_the_shell_goes_on(shell):
    shell.line("MATCH (n) RETURN m;")
    shell.expect_prompt()
    assert RED + "error: plan: unbound variable `m` in RETURN" in shell.child.before
    # A write that fails is not half-applied: 'e' is created only if 'a' could be too.
    out = shell.run("CREATE (x:Person {id: 'e'})-[:KNOWS]->(y:Person {id: 'a'});")
    assert "error: " in out and "a" in out
    out = shell.run("MATCH (n:Person) RETURN count(*) AS people;")
    assert out.split("\n")[:3] == ["people", "------", "     3"]
    out = shell.run("CREATE (x:Person {id: 'e', age: 50});")
    assert re.fullmatch(r"1 created, 0 properties set, 0 deleted \(\d+\.\d ms\)", out)
    out = shell.run("MATCH (n:Person) WHERE n.age > 40 SET n.age = n.age + 1;")
    assert out.startswith("0 created, 1 properties set, 0 deleted")
    assert shell.quit() == 0


def test_parameters_apply_to_reads_and_writes(shell):
    assert shell.run(":params") == "no parameters"
    assert shell.run(":param min = 15") == ""
    assert shell.run(":param who = 'O\\'Hara'") == ""
    assert shell.run(":param tags = [1, 2.5, true, {k: 'v'}]") == ""
    assert shell.run(":params").split("\n") == [
        "$min = 15", "$who = 'O\\'Hara'", "$tags = [1, 2.5, true, {k: 'v'}]"]
    out = shell.run("MATCH (n:Person) WHERE n.age > $min RETURN n AS key ORDER BY key;")
    assert out.split("\n")[2:4] == ["b", "c"]
    shell.run("MATCH (n {id: 'a'}) SET n.nick = $who;")
    assert "O'Hara" in shell.run("MATCH (n {id: 'a'}) RETURN n.nick AS nick;")
    assert "error: " in shell.run(":param bad = [1,")
    assert shell.run(":unparam min") == ""
    out = shell.run("MATCH (n:Person) WHERE n.age > $min RETURN n;")
    assert "error: execute: missing parameter `min`" in out
    assert shell.quit() == 0


def test_commands(shell, tmp_path):
    assert "Cypher in tervane" in shell.run(":help")
    stats = shell.run(":stats").split("\n")
    assert stats[:3] == ["nodes  5 (0 deleted)", "edges  1", "rules  0"]
    assert shell.run(":rules") == "no rules"

    assert shell.run(":rule " + json.dumps(SAME_CITY)) == "rule same_city created: 1 edge"
    rule_file = tmp_path / "rule.json"
    rule_file.write_text(json.dumps(dict(SAME_CITY, name="again", edge_type="AGAIN")))
    assert shell.run(f":rule @{rule_file}") == "rule again created: 1 edge"
    assert "error: invalid rule" in shell.run(":rule " + json.dumps(SAME_CITY))
    assert "error: rule is not valid JSON" in shell.run(":rule {nope")
    rules = shell.run(":rules").split("\n")
    assert [re.sub(r"\d+ fires?", "F", line.split("; ")[0]) for line in rules] == [
        "again: 1 edge, F", "same_city: 1 edge, F"]
    same_city = json.loads(rules[1].split("; ", 1)[1])
    # The rule's default budget for its predicate shows as max_edges.
    assert same_city == dict({k: v for k, v in SAME_CITY.items() if k != "name"}, max_edges=32)
    stats = shell.run(":stats").split("\n")
    assert stats[3:5] == ["rule       edges  fires  tripped  approximate",
                          "---------  -----  -----  -------  -----------"]
    assert [line.split()[:2] + line.split()[3:] for line in stats[5:]] == [
        ["again", "1", "false", "false"], ["same_city", "1", "false", "false"]]

    assert shell.run(":explain fan v1").split("\n") == [
        "fan -[AGAIN]-> v1: rule again, field_equal(city)",
        "fan -[NEAR]-> v1: rule same_city, field_equal(city)",
    ]
    assert shell.run(":explain a b") == "no derived edges between a and b"
    assert "error: node key not found: zz" in shell.run(":explain a zz")

    assert shell.run(":node a").split("\n") == [
        "a  :Person", "  age = 10", "  name = 'Ann'", "edges  1", "  -[KNOWS]-> b"]
    assert sorted(shell.run(":node v1").split("\n")[-2:]) == [
        "  <-[AGAIN]- fan  (derived)", "  <-[NEAR]- fan  (derived)"]
    assert "error: no node with key 'nobody'" in shell.run(":node nobody")

    assert re.fullmatch(r"snapshot written \(\d+\.\d+ m?s\)", shell.run(":snapshot"))

    assert shell.run(":timing off") == ""
    out = shell.run("MATCH (n:Person) RETURN n AS key ORDER BY key LIMIT 1;")
    assert out.split("\n") == ["key", "---", "a", "1 row"]
    assert shell.run(":format csv") == ""
    assert shell.run("MATCH (n {id: 'a'}) RETURN n AS key, n.age AS age;") == "key,age\na,10"
    assert "error: usage: :format" in shell.run(":format xml")
    assert "error: unknown command :frobnicate" in shell.run(":frobnicate")
    assert shell.quit() == 0


def test_history_is_kept_between_sessions(db_dir, home):
    first = Shell(db_dir, home)
    first.run("MATCH (n:Person)\nRETURN count(*) AS everyone;")
    first.run("MATCH (n {id: 'b'}) RETURN n.name AS name;")
    assert first.quit() == 0
    assert (home / ".tervane_history").read_text().splitlines() == [
        "MATCH (n:Person) RETURN count(*) AS everyone;",
        "MATCH (n {id: 'b'}) RETURN n.name AS name;",
        ":quit",
    ]

    second = Shell(db_dir, home)
    # Back past `:quit` and the one-line statement to the multi-line one, kept as one entry.
    second.child.send(UP + UP + UP + "\r")
    second.expect_prompt()
    assert "everyone\r\n--------\r\n       3\r\n" in second.child.before
    assert second.quit() == 0


def type_then_interrupt(shell, text):
    shell.child.send(text)
    shell.child.expect_exact(text)
    # Readline looks at a pending Ctrl-C only while it waits for a key, so the key is sent
    # once the typed text has been echoed and readline is waiting again.
    time.sleep(0.2)
    shell.child.sendintr()


def test_ctrl_c_drops_the_half_typed_statement_and_ctrl_d_leaves(shell):
    shell.line("MATCH (n:Person)")
    shell.child.expect_exact(CONTINUATION)
    type_then_interrupt(shell, "RETURN n")
    shell.expect_prompt()
    out = shell.run("MATCH (n:Fan) RETURN count(*) AS fans;")
    assert out.split("\n")[:3] == ["fans", "----", "   1"]
    type_then_interrupt(shell, "MATCH (n) RETUR")
    shell.expect_prompt()
    shell.child.sendeof()
    shell.child.expect(pexpect.EOF)
    shell.child.close()
    assert shell.child.exitstatus == 0
