"""One shell session over an open database: runs statements and `:` commands.

Every statement runs with the session's parameters through `execute`, which tells reads
from writes and commits each write statement whole or not at all; a failure is reported on
one line and the session goes on.
"""

from __future__ import annotations

import json
import re
import shlex
import time
from pathlib import Path
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, TextIO

from tervane import GraphDb
from tervane.shell import output
from tervane.shell.literals import LiteralError, format_literal, parse_literal
from tervane.shell.output import Format

# What the database and the shell's own parsing raise for bad input. Anything else is a
# fault of the shell and is left to surface with its traceback.
USER_ERRORS = (RuntimeError, TypeError, ValueError, OSError)

# The names the query language reads after a `$`.
_PARAM_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
_SUMMARY_COLUMNS = ("created", "properties_set", "deleted")
_RULE_USAGE = ("usage: :rule JSON, :rule @FILE, :rule replace JSON|@FILE, :rule delete NAME, "
               ":rule rebuild NAME")

HELP_TEXT = """\
Statements end with ';' and may span lines. Reads print their rows; write statements
(CREATE, MERGE, SET, REMOVE, DELETE, FOREACH) print what changed, or their RETURN rows.
The Cypher that tervane accepts, its limits and its traps: "Cypher in tervane" in README.md.

  :param NAME = VALUE   set a parameter ($NAME) from a Cypher literal: 'text', 42, 1.5,
                        true, [1, 2], {k: 'v'}; every statement runs with the parameters
  :params               list the parameters
  :unparam NAME         remove a parameter
  :stats                nodes, edges, and each rule's edges and fires
  :rules                one line per rule
  :rule JSON            create a rule from its JSON definition (:rule @FILE reads a file)
  :rule replace JSON    replace the rule of that name in one commit (or @FILE)
  :rule delete NAME     delete a rule and its edges
  :rule rebuild NAME    derive a rule's edges anew
  :explain A B          why there are derived edges between the nodes keyed A and B
  :node KEY             a node's label, properties and edges
  :snapshot             write a snapshot and reset the log
  :changes [SINCE]      the changes committed after position SINCE (default: all kept),
                        one per line: position, kind, then its fields as JSON
  :format FORMAT        table, csv, json or jsonl
  :timing on|off        show how long each statement took
  :help                 this text
  :quit                 leave (Ctrl-D does the same; Ctrl-C drops the line being typed)
"""


class Quit(Exception):
    """Raised by `:quit` to end the session."""


class Session:
    """Runs statements and commands against `db`, writing results to `out` and errors to
    `err`. The colour switches say whether each stream is a terminal that takes colours:
    nulls are dimmed on `out`, errors red on `err`."""

    def __init__(self, db: GraphDb, out: TextIO, err: TextIO, *, fmt: Format, timing: bool,
                 color_out: bool, color_err: bool) -> None:
        self.db = db
        self.out = out
        self.err = err
        self.fmt = fmt
        self.timing = timing
        self.color_out = color_out
        self.color_err = color_err
        self.params: Dict[str, Any] = {}
        self._commands: Dict[str, Callable[[str], None]] = {
            "help": self._help,
            "param": self._param,
            "params": self._params,
            "unparam": self._unparam,
            "stats": self._stats,
            "rules": self._rules,
            "rule": self._rule,
            "explain": self._explain,
            "node": self._node,
            "snapshot": self._snapshot,
            "changes": self._changes,
            "format": self._format,
            "timing": self._timing,
            "quit": self._quit,
            "exit": self._quit,
        }

    # Entry points: each returns whether the statement or command succeeded.

    def run(self, text: str) -> bool:
        """Runs a `:` command or one statement (without its `;`)."""
        if text.lstrip().startswith(":"):
            return self.run_command(text)
        return self.run_statement(text)

    def run_statement(self, statement: str) -> bool:
        started = time.perf_counter()
        try:
            rows = self.db.execute(statement, self.params)
        except USER_ERRORS as exc:
            self.error(str(exc))
            return False
        elapsed = time.perf_counter() - started
        if self.fmt is Format.TABLE and _is_summary(rows):
            counts = rows[0]
            self._say(f"{counts['created']} created, {counts['properties_set']} properties set, "
                      f"{counts['deleted']} deleted" + self._timing_suffix(elapsed))
        else:
            self._rows(rows, elapsed)
        return True

    def run_command(self, line: str) -> bool:
        """Runs one `:` command line; raises Quit for `:quit`."""
        name, _, rest = line.strip().lstrip(":").partition(" ")
        command = self._commands.get(name.lower())
        if command is None:
            self.error(f"unknown command :{name}; :help lists the commands")
            return False
        try:
            command(rest.strip().rstrip(";").strip())
        except (LiteralError, *USER_ERRORS) as exc:
            self.error(str(exc))
            return False
        return True

    def error(self, message: str) -> None:
        one_line = " ".join(message.split())
        self.err.write(output.red(f"error: {one_line}", self.color_err) + "\n")
        self.err.flush()

    # Output helpers.

    def _say(self, text: str) -> None:
        self.out.write(text + "\n")

    def _timing_suffix(self, elapsed: float) -> str:
        return f" ({output.elapsed_text(elapsed)})" if self.timing else ""

    def _rows(self, rows: Sequence[Mapping[str, Any]], elapsed: Optional[float] = None) -> None:
        output.write_rows(rows, self.fmt, self.out, self.color_out)
        if self.fmt is Format.TABLE:
            suffix = self._timing_suffix(elapsed) if elapsed is not None else ""
            self._say(output.row_count_text(len(rows)) + suffix)

    def _table(self, rows: Sequence[Mapping[str, Any]]) -> None:
        """Rows of a command's report: a table whatever the output format."""
        self.out.write(output.render_table(rows, self.color_out))

    # Commands.

    def _help(self, _args: str) -> None:
        self.out.write(HELP_TEXT)

    def _param(self, args: str) -> None:
        name, eq, literal = args.partition("=")
        name = name.strip().lstrip("$")
        if not eq or not _PARAM_NAME.fullmatch(name):
            raise ValueError("usage: :param NAME = VALUE (a Cypher literal)")
        self.params[name] = parse_literal(literal.strip())

    def _params(self, _args: str) -> None:
        for name, value in self.params.items():
            self._say(f"${name} = {format_literal(value)}")
        if not self.params:
            self._say("no parameters")

    def _unparam(self, args: str) -> None:
        name = args.lstrip("$")
        if name not in self.params:
            raise ValueError(f"no parameter named {name!r}")
        del self.params[name]

    def _stats(self, _args: str) -> None:
        stats = self.db.stats()
        self._say(f"nodes  {stats['nodes_live']:,} ({stats['nodes_tombstoned']:,} deleted)")
        self._say(f"edges  {stats['edges']:,}")
        rules = stats["rules"]
        self._say(f"rules  {len(rules)}")
        if rules:
            self._table([
                {"rule": r["name"], "edges": r["edges"], "fires": r["fires"],
                 "tripped": r["tripped"], "approximate": r["approximate"]}
                for r in rules
            ])

    def _rules(self, _args: str) -> None:
        # One line per rule: its state, then its definition as `:rule` takes it (fields that
        # are not set left out).
        definitions = {d["name"]: d for d in self.db.rules()}
        rules = self.db.stats()["rules"]
        for r in rules:
            flags = [flag for flag in ("tripped", "approximate") if r[flag]]
            definition = {k: v for k, v in definitions.get(r["name"], {}).items()
                          if v is not None and k != "name" and (k != "approximate" or v)}
            self._say(f"{r['name']}: {_count(r['edges'], 'edge')}, {_count(r['fires'], 'fire')}"
                      + "".join(f", {flag}" for flag in flags)
                      + "; " + json.dumps(definition, ensure_ascii=False))
        if not rules:
            self._say("no rules")

    def _rule(self, args: str) -> None:
        verb, _, rest = args.partition(" ")
        rest = rest.strip()
        if verb in ("delete", "rebuild"):
            if not rest:
                raise ValueError(f"usage: :rule {verb} NAME")
            if verb == "delete":
                self.db.delete_rule(rest)
                self._say(f"rule {rest} deleted")
            else:
                self.db.rebuild_rule(rest)
                self._say(f"rule {rest} rebuilt" + self._rule_edges(rest))
            return
        replace = verb == "replace"
        text = rest if replace else args
        if not text:
            raise ValueError(_RULE_USAGE)
        if text.startswith("@"):
            text = Path(text[1:]).expanduser().read_text()
        try:
            rule = json.loads(text)
        except json.JSONDecodeError as exc:
            raise ValueError(f"rule is not valid JSON: {exc}") from None
        if not isinstance(rule, dict):
            raise ValueError("a rule is a JSON object")
        if replace:
            self.db.replace_rule(rule)
        else:
            self.db.create_rule(rule)
        name = rule.get("name")
        self._say(f"rule {name} {'replaced' if replace else 'created'}" + self._rule_edges(name))

    def _rule_edges(self, name: Any) -> str:
        edges = next((r["edges"] for r in self.db.stats()["rules"] if r["name"] == name), None)
        return f": {_count(edges, 'edge')}" if edges is not None else ""

    def _explain(self, args: str) -> None:
        keys = shlex.split(args)
        if len(keys) != 2:
            raise ValueError("usage: :explain A B (node keys; quote a key with spaces)")
        explanations = self.db.explain(keys[0], keys[1])
        for item in explanations:
            weight = f", weight {item['weight']:.4g}" if item["weight"] is not None else ""
            self._say(f"{item['src_key']} -[{item['edge_type']}]-> {item['dst_key']}: rule "
                      f"{item['rule']}{weight}, {_predicate_text(item['predicate'])}")
        if not explanations:
            self._say(f"no derived edges between {keys[0]} and {keys[1]}")

    def _node(self, args: str) -> None:
        keys = shlex.split(args)
        if len(keys) != 1:
            raise ValueError("usage: :node KEY (quote a key with spaces)")
        info = self.db.node_info(keys[0])
        if info is None:
            raise ValueError(f"no node with key {keys[0]!r}")
        self._say(f"{info['key']}  :{info['label']}")
        for field, value in info["props"].items():
            self._say(f"  {field} = {output.cut(format_literal(value), 72)}")
        edges = self.db.node_edges(keys[0])
        self._say(f"edges  {len(edges)}")
        for edge in edges:
            derived = "  (derived)" if edge["derived"] else ""
            if edge["src_key"] == info["key"]:
                self._say(f"  -[{edge['edge_type']}]-> {edge['dst_key']}{derived}")
            else:
                self._say(f"  <-[{edge['edge_type']}]- {edge['src_key']}{derived}")

    def _snapshot(self, _args: str) -> None:
        started = time.perf_counter()
        self.db.snapshot()
        self._say("snapshot written" + self._timing_suffix(time.perf_counter() - started))

    def _changes(self, args: str) -> None:
        text = args.strip()
        if text and not text.isdigit():
            raise ValueError("usage: :changes [SINCE], SINCE a position (an int from 0)")
        since = int(text) if text else self.db.oldest_position()
        for change in self.db.changes(since):
            fields = {k: v for k, v in change.items() if k not in ("position", "kind")}
            self._say(f"{change['position']} {change['kind']} "
                      f"{json.dumps(fields, sort_keys=True, ensure_ascii=False)}")
        self._say(f"position {self.db.position()}")

    def _format(self, args: str) -> None:
        try:
            self.fmt = Format(args.lower())
        except ValueError:
            raise ValueError("usage: :format table|csv|json|jsonl") from None

    def _timing(self, args: str) -> None:
        if args.lower() not in ("on", "off"):
            raise ValueError("usage: :timing on|off")
        self.timing = args.lower() == "on"

    def _quit(self, _args: str) -> None:
        raise Quit()


def _count(number: int, noun: str) -> str:
    return f"{number:,} {noun}" + ("" if number == 1 else "s")


def _is_summary(rows: Sequence[Mapping[str, Any]]) -> bool:
    return len(rows) == 1 and tuple(rows[0]) == _SUMMARY_COLUMNS


def _predicate_text(summary: Mapping[str, Any]) -> str:
    args: List[str] = list(summary.get("fields") or [])
    for bound in ("min", "tolerance", "km"):
        if summary.get(bound) is not None:
            args.append(f"{bound}={summary[bound]:g}")
    for part in summary.get("parts") or []:
        args.append(_predicate_text(part))
    return f"{summary['kind']}({', '.join(args)})"
