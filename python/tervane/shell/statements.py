"""Splitting shell input into statements, and telling write statements from reads.

A statement ends at a `;` outside a string literal and may span lines. Cypher strings are
single-quoted with `\\'` as the escape for a quote; a `;` or a newline inside one is content.
"""

from __future__ import annotations

import re
from typing import List

# Keywords are reserved words of the query language, so one of these outside a string can
# only be the keyword itself: a property or variable of that name is a syntax error anyway.
_WRITE_FIRST_WORDS = frozenset({"create", "merge"})
_WRITE_CLAUSE_WORDS = frozenset({"set", "delete", "detach"})
_WORD = re.compile(r"[$.]?[A-Za-z_][A-Za-z0-9_]*")


class StatementSplitter:
    """Collects lines and hands back each statement once its closing `;` has been read."""

    def __init__(self) -> None:
        self._text = ""
        self._in_string = False
        self._escaped = False

    @property
    def pending(self) -> bool:
        """Whether a statement has been started but not yet ended."""
        return bool(self._text.strip())

    def feed(self, line: str) -> List[str]:
        """Adds one line (without its newline); returns the statements it completed."""
        done: List[str] = []
        start = 0
        if self._text:
            self._text += "\n"
        for idx, ch in enumerate(line):
            if self._escaped:
                self._escaped = False
            elif self._in_string:
                if ch == "\\":
                    self._escaped = True
                elif ch == "'":
                    self._in_string = False
            elif ch == "'":
                self._in_string = True
            elif ch == ";":
                statement = (self._text + line[start:idx]).strip()
                if statement:
                    done.append(statement)
                self._text = ""
                start = idx + 1
        self._text += line[start:]
        if not self._text.strip() and not self._in_string:
            self._text = ""
        return done

    def take_rest(self) -> str:
        """Returns the unfinished statement (possibly empty) and forgets it."""
        rest = self._text.strip()
        self.reset()
        return rest

    def reset(self) -> None:
        self._text = ""
        self._in_string = False
        self._escaped = False


def split_statements(text: str) -> List[str]:
    """Every statement of `text`; a last one without its `;` counts too."""
    splitter = StatementSplitter()
    statements: List[str] = []
    for line in text.splitlines():
        statements.extend(splitter.feed(line))
    rest = splitter.take_rest()
    if rest:
        statements.append(rest)
    return statements


def _words_outside_strings(statement: str) -> List[str]:
    plain = []
    in_string = escaped = False
    for ch in statement:
        if escaped:
            escaped = False
        elif in_string:
            if ch == "\\":
                escaped = True
            elif ch == "'":
                in_string = False
            continue
        elif ch == "'":
            in_string = True
            plain.append(" ")
            continue
        plain.append(ch)
    # `$set` is a parameter and `n.set` a property access, neither a keyword.
    return [w.lower() for w in _WORD.findall("".join(plain)) if w[0] not in "$."]


def is_write(statement: str) -> bool:
    """Whether `statement` is a write statement (CREATE, MERGE, MATCH…SET, MATCH…DELETE)."""
    words = _words_outside_strings(statement)
    if not words:
        return False
    return words[0] in _WRITE_FIRST_WORDS or any(w in _WRITE_CLAUSE_WORDS for w in words)
