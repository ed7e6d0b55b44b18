"""Splitting shell input into statements.

A statement ends at a `;` outside a string literal, a backquoted name and a comment, and may
span lines. Strings are quoted with `'` or `"` (a backslash escapes the next character);
names with backquotes (a doubled backquote stands for one); comments run from `//` to the
end of the line or from `/*` to `*/`. A `;` or a newline inside any of them is content.
"""

from __future__ import annotations

from typing import List, Optional


class _Scanner:
    """Where the text read so far stands: plain, or inside a literal or a comment."""

    def __init__(self) -> None:
        self.inside: Optional[str] = None  # "'", '"', "`", "//" or "/*"
        self._escaped = False

    def step(self, text: str, idx: int) -> int:
        """Reads the character at `idx`; returns how many characters it consumed (1 or 2)."""
        ch = text[idx]
        nxt = text[idx + 1] if idx + 1 < len(text) else ""
        if self.inside is None:
            if ch in "'\"`":
                self.inside = ch
            elif ch == "/" and nxt != "" and nxt in "/*":
                self.inside = ch + nxt
                return 2
            return 1
        if self.inside in ("'", '"'):
            if self._escaped:
                self._escaped = False
            elif ch == "\\":
                self._escaped = True
            elif ch == self.inside:
                self.inside = None
        elif self.inside == "`":
            if ch == "`" and nxt == "`":
                return 2
            if ch == "`":
                self.inside = None
        elif self.inside == "/*" and ch == "*" and nxt == "/":
            self.inside = None
            return 2
        return 1

    def end_line(self) -> None:
        if self.inside == "//":
            self.inside = None


class StatementSplitter:
    """Collects lines and hands back each statement once its closing `;` has been read."""

    def __init__(self) -> None:
        self._text = ""
        self._scan = _Scanner()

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
        idx = 0
        while idx < len(line):
            if self._scan.inside is None and line[idx] == ";":
                statement = (self._text + line[start:idx]).strip()
                if statement:
                    done.append(statement)
                self._text = ""
                start = idx + 1
                idx += 1
                continue
            idx += self._scan.step(line, idx)
        self._scan.end_line()
        self._text += line[start:]
        if not self._text.strip() and self._scan.inside is None:
            self._text = ""
        return done

    def take_rest(self) -> str:
        """Returns the unfinished statement (possibly empty) and forgets it."""
        rest = self._text.strip()
        self.reset()
        return rest

    def reset(self) -> None:
        self._text = ""
        self._scan = _Scanner()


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
