"""Cypher literals for `:param`: read one into a Python value, and write a value back.

Accepted: strings in single (or double) quotes with backslash escapes, integers, floats
(with an optional exponent), a leading minus, `true`, `false`, lists `[…]` and maps
`{key: value, …}` whose keys are identifiers or strings. There is no null: a parameter
that should read as null is simply left unset.
"""

from __future__ import annotations

import re
from typing import Any, Dict, List, Tuple

_NUMBER = re.compile(r"-?\d+(\.\d+)?([eE][-+]?\d+)?")
_IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", "'": "'", '"': '"'}
_SHOWN_ESCAPES = {"\\": "\\\\", "'": "\\'", "\n": "\\n", "\t": "\\t", "\r": "\\r", "\0": "\\0"}
_I64_MIN, _I64_MAX = -(2**63), 2**63 - 1


class LiteralError(ValueError):
    """The text is not a literal this shell can read; the message says where and why."""


def parse_literal(text: str) -> Any:
    """The value written in `text`; raises LiteralError for anything else."""
    value, pos = _value(text, _skip_space(text, 0))
    pos = _skip_space(text, pos)
    if pos != len(text):
        raise LiteralError(f"unexpected {text[pos]!r} at position {pos} after the value")
    return value


def _skip_space(text: str, pos: int) -> int:
    while pos < len(text) and text[pos].isspace():
        pos += 1
    return pos


def _value(text: str, pos: int) -> Tuple[Any, int]:
    if pos >= len(text):
        raise LiteralError("expected a value (string, number, true, false, list or map)")
    ch = text[pos]
    if ch in "'\"":
        return _string(text, pos)
    if ch == "[":
        return _list(text, pos)
    if ch == "{":
        return _map(text, pos)
    number = _NUMBER.match(text, pos)
    if number:
        literal = number.group(0)
        if number.group(1) is None and number.group(2) is None:
            as_int = int(literal)
            if not _I64_MIN <= as_int <= _I64_MAX:
                raise LiteralError(f"integer {literal} does not fit in 64 bits")
            return as_int, number.end()
        return float(literal), number.end()
    word = _IDENT.match(text, pos)
    if word:
        lowered = word.group(0).lower()
        if lowered in ("true", "false"):
            return lowered == "true", word.end()
        if lowered == "null":
            raise LiteralError("a parameter cannot be null; leave it unset instead")
        raise LiteralError(f"unknown word {word.group(0)!r} at position {pos}")
    raise LiteralError(f"unexpected {ch!r} at position {pos}")


def _string(text: str, pos: int) -> Tuple[str, int]:
    quote = text[pos]
    out: List[str] = []
    idx = pos + 1
    while idx < len(text):
        ch = text[idx]
        if ch == quote:
            return "".join(out), idx + 1
        if ch == "\\":
            if idx + 1 >= len(text):
                break
            escaped = text[idx + 1]
            if escaped not in _ESCAPES:
                raise LiteralError(f"invalid escape '\\{escaped}' at position {idx}")
            out.append(_ESCAPES[escaped])
            idx += 2
            continue
        out.append(ch)
        idx += 1
    raise LiteralError(f"unterminated string at position {pos}")


def _list(text: str, pos: int) -> Tuple[List[Any], int]:
    items: List[Any] = []
    pos = _skip_space(text, pos + 1)
    if pos < len(text) and text[pos] == "]":
        return items, pos + 1
    while True:
        item, pos = _value(text, pos)
        items.append(item)
        pos = _skip_space(text, pos)
        if pos < len(text) and text[pos] == ",":
            pos = _skip_space(text, pos + 1)
        elif pos < len(text) and text[pos] == "]":
            return items, pos + 1
        else:
            raise LiteralError(f"expected ',' or ']' at position {pos}")


def _map(text: str, pos: int) -> Tuple[Dict[str, Any], int]:
    entries: Dict[str, Any] = {}
    pos = _skip_space(text, pos + 1)
    if pos < len(text) and text[pos] == "}":
        return entries, pos + 1
    while True:
        if pos < len(text) and text[pos] in "'\"":
            key, pos = _string(text, pos)
        else:
            word = _IDENT.match(text, pos)
            if not word:
                raise LiteralError(f"expected a map key at position {pos}")
            key, pos = word.group(0), word.end()
        pos = _skip_space(text, pos)
        if pos >= len(text) or text[pos] != ":":
            raise LiteralError(f"expected ':' after map key at position {pos}")
        entries[key], pos = _value(text, _skip_space(text, pos + 1))
        pos = _skip_space(text, pos)
        if pos < len(text) and text[pos] == ",":
            pos = _skip_space(text, pos + 1)
        elif pos < len(text) and text[pos] == "}":
            return entries, pos + 1
        else:
            raise LiteralError(f"expected ',' or '}}' at position {pos}")


def format_literal(value: Any) -> str:
    """`value` written as a literal that `parse_literal` reads back to an equal value."""
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return "'" + "".join(_SHOWN_ESCAPES.get(ch, ch) for ch in value) + "'"
    if isinstance(value, list):
        return "[" + ", ".join(format_literal(item) for item in value) + "]"
    if isinstance(value, dict):
        parts = []
        for key, item in value.items():
            shown = key if _IDENT.fullmatch(key) else format_literal(key)
            parts.append(f"{shown}: {format_literal(item)}")
        return "{" + ", ".join(parts) + "}"
    return repr(value)
