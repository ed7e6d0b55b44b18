"""Result rows written as an aligned table, CSV, a JSON array or JSON lines.

Rows are the dicts `GraphDb.query` returns: every row of one result has the same keys, in
the result's column order, and a null cell is `None`.
"""

from __future__ import annotations

import csv
import enum
import json
import unicodedata
from typing import Any, Dict, List, Mapping, Sequence, TextIO

from tervane.shell.literals import format_literal

Row = Mapping[str, Any]

# Wider cells are cut to this many columns, the last one an ellipsis.
MAX_CELL_WIDTH = 40
ELLIPSIS = "…"
NULL_TEXT = "null"
_DIM = "\x1b[2m"
_RED = "\x1b[31m"
_RESET = "\x1b[0m"


class Format(enum.Enum):
    TABLE = "table"
    CSV = "csv"
    JSON = "json"
    JSONL = "jsonl"


def columns_of(rows: Sequence[Row]) -> List[str]:
    """Column names in result order (the first row's keys, then any a later row adds)."""
    names: Dict[str, None] = {}
    for row in rows:
        for name in row:
            names.setdefault(name, None)
    return list(names)


def write_rows(rows: Sequence[Row], fmt: Format, out: TextIO, color: bool) -> None:
    if fmt is Format.TABLE:
        out.write(render_table(rows, color))
    elif fmt is Format.CSV:
        _write_csv(rows, out)
    elif fmt is Format.JSON:
        out.write(json.dumps([dict(row) for row in rows], ensure_ascii=False, indent=2) + "\n")
    else:
        for row in rows:
            out.write(json.dumps(dict(row), ensure_ascii=False) + "\n")


def _write_csv(rows: Sequence[Row], out: TextIO) -> None:
    names = columns_of(rows)
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(names)
    for row in rows:
        writer.writerow([_csv_cell(row.get(name)) for name in names])


def _csv_cell(value: Any) -> str:
    # An empty field is null; every other value is written so that it reads back unchanged.
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (list, dict)):
        return json.dumps(value, ensure_ascii=False)
    return repr(value) if isinstance(value, float) else str(value)


def cell_text(value: Any) -> str:
    """One line of text for a table cell."""
    if value is None:
        return NULL_TEXT
    if isinstance(value, str):
        return value.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r").replace(
            "\t", "\\t")
    return format_literal(value)


def is_number(value: Any) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def display_width(text: str) -> int:
    width = 0
    for ch in text:
        if unicodedata.combining(ch):
            continue
        width += 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1
    return width


def cut(text: str, limit: int = MAX_CELL_WIDTH) -> str:
    """`text` if it fits in `limit` columns, else its head and an ellipsis in `limit`."""
    if display_width(text) <= limit:
        return text
    kept: List[str] = []
    width = 0
    for ch in text:
        ch_width = display_width(ch)
        if width + ch_width > limit - 1:
            break
        kept.append(ch)
        width += ch_width
    return "".join(kept) + ELLIPSIS


def _pad(text: str, width: int, right: bool) -> str:
    fill = " " * (width - display_width(text))
    return fill + text if right else text + fill


def render_table(rows: Sequence[Row], color: bool) -> str:
    """The rows as an aligned table: header, rule, one line per row; empty for no rows."""
    names = columns_of(rows)
    if not names:
        return ""
    header = [cut(name) for name in names]
    cells = [[cut(cell_text(row.get(name))) for name in names] for row in rows]
    widths = [
        max([display_width(header[col_idx])] + [display_width(line[col_idx]) for line in cells])
        for col_idx in range(len(names))
    ]
    numeric = [
        all(is_number(row.get(name)) or row.get(name) is None for row in rows)
        and any(is_number(row.get(name)) for row in rows)
        for name in names
    ]
    lines = [
        "  ".join(_pad(header[i], widths[i], numeric[i]) for i in range(len(names))).rstrip(),
        "  ".join("-" * width for width in widths),
    ]
    for row, line in zip(rows, cells):
        parts = []
        for col_idx, name in enumerate(names):
            value = row.get(name)
            text = _pad(line[col_idx], widths[col_idx], is_number(value) or numeric[col_idx])
            if value is None and color:
                text = _DIM + text + _RESET
            parts.append(text)
        lines.append("  ".join(parts).rstrip())
    return "\n".join(lines) + "\n"


def row_count_text(count: int) -> str:
    return f"{count} row" if count == 1 else f"{count} rows"


def elapsed_text(seconds: float) -> str:
    ms = seconds * 1000
    return f"{ms:.1f} ms" if ms < 1000 else f"{seconds:.2f} s"


def red(text: str, color: bool) -> str:
    return _RED + text + _RESET if color else text
