"""The tervane shell: `tervane DIR` or `python -m tervane DIR`.

Interactive on a terminal (line editing and history through readline, saved in
~/.tervane_history); otherwise it runs `-c TEXT` or the statements read from standard input
in order. Exit status: 0 when everything succeeded, 1 when a statement or command failed,
2 for a usage error or a database that could not be opened.
"""

from __future__ import annotations

import argparse
import os
import sys
from pathlib import Path
from typing import Iterable, List, Optional, TextIO

from tervane import GraphDb
from tervane.shell.output import Format
from tervane.shell.session import Quit, Session
from tervane.shell.statements import StatementSplitter

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2

PROMPT = "tervane> "
CONTINUATION_PROMPT = "     ..> "
HISTORY_FILE = "~/.tervane_history"
HISTORY_LENGTH = 2000
IN_MEMORY_PATH = ":memory:"


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="tervane",
        description="Open a tervane database directory and run Cypher statements on it.",
        epilog="Statements end with ';'. In the shell, :help lists the commands.",
    )
    parser.add_argument("directory", help="database directory (created when missing)")
    parser.add_argument("-c", "--command", metavar="TEXT",
                        help="run TEXT (statements separated by ';', or one :command) and exit")
    parser.add_argument("--format", choices=[f.value for f in Format], default="table",
                        help="output format (default: table)")
    parser.add_argument("--keep-going", action="store_true",
                        help="with piped input, run the remaining statements after a failure")
    parser.add_argument("--read-only", action="store_true",
                        help="open the database for reading only")
    return parser


def _color(stream: TextIO) -> bool:
    return stream.isatty() and "NO_COLOR" not in os.environ and os.environ.get("TERM") != "dumb"


def _open(args: argparse.Namespace, err: TextIO) -> Optional[GraphDb]:
    options = {"read_only": True} if args.read_only else {}
    try:
        return GraphDb.open(args.directory, **options)
    except (RuntimeError, TypeError, ValueError, OSError) as exc:
        err.write(f"tervane: cannot open {args.directory}: {exc}\n")
        return None


def main(argv: Optional[List[str]] = None) -> int:
    args = _parser().parse_args(argv)
    db = _open(args, sys.stderr)
    if db is None:
        return EXIT_USAGE
    try:
        interactive = args.command is None and sys.stdin.isatty()
        session = Session(db, sys.stdout, sys.stderr, fmt=Format(args.format),
                          timing=interactive, color_out=_color(sys.stdout),
                          color_err=_color(sys.stderr))
        if args.command is not None:
            return _run_script([args.command], session, keep_going=False)
        if interactive:
            return _interact(session)
        return _run_script(sys.stdin, session, keep_going=args.keep_going)
    finally:
        sys.stdout.flush()
        db.close()


def _run_script(lines: Iterable[str], session: Session, *, keep_going: bool) -> int:
    """Runs the statements and command lines of `lines` in order; a command is a line that
    starts with ':' between statements."""
    status = EXIT_OK
    splitter = StatementSplitter()

    def run(text: str) -> bool:
        nonlocal status
        ok = session.run(text)
        session.out.flush()
        if not ok:
            status = EXIT_FAILED
        return ok or keep_going

    try:
        for chunk in lines:
            for line in chunk.splitlines():
                if not splitter.pending and line.lstrip().startswith(":"):
                    if not run(line):
                        return status
                    continue
                for statement in splitter.feed(line):
                    if not run(statement):
                        return status
        rest = splitter.take_rest()
        if rest:
            run(rest)
    except Quit:
        pass
    return status


def _interact(session: Session) -> int:
    history = _History()
    splitter = StatementSplitter()
    try:
        while True:
            try:
                line = input(CONTINUATION_PROMPT if splitter.pending else PROMPT)
            except KeyboardInterrupt:
                # Ctrl-C drops what has been typed of the statement, not the session.
                sys.stdout.write("\n")
                splitter.reset()
                continue
            except EOFError:
                sys.stdout.write("\n")
                return EXIT_OK
            try:
                if not splitter.pending and line.lstrip().startswith(":"):
                    session.run_command(line)
                    continue
                if not splitter.pending:
                    history.start_entry()
                for statement in splitter.feed(line):
                    session.run_statement(statement)
                if not splitter.pending:
                    history.join_entry()
            except KeyboardInterrupt:
                sys.stdout.write("\n")
                splitter.reset()
            sys.stdout.flush()
    except Quit:
        return EXIT_OK
    finally:
        history.save()


class _History:
    """Line history through GNU readline, kept between runs. A statement typed over several
    lines is kept as one entry, so up-arrow brings back the whole statement."""

    def __init__(self) -> None:
        try:
            import readline
        except ImportError:  # Python built without readline: plain input() still works.
            self._readline = None
            return
        self._readline = readline
        self._path = Path(os.path.expanduser(HISTORY_FILE))
        self._first = 0
        readline.set_history_length(HISTORY_LENGTH)
        try:
            readline.read_history_file(self._path)
        except OSError:
            pass

    def start_entry(self) -> None:
        """Marks the line just read (input() has added it already) as an entry's first."""
        if self._readline is not None:
            self._first = self._readline.get_current_history_length()

    def join_entry(self) -> None:
        """Replaces the lines read since `start_entry` by one entry holding them all."""
        rl = self._readline
        if rl is None:
            return
        last = rl.get_current_history_length()
        if last <= self._first or self._first < 1:
            return
        # get_history_item counts from 1, remove_history_item from 0.
        lines = [rl.get_history_item(pos) or "" for pos in range(self._first, last + 1)]
        for _ in lines:
            rl.remove_history_item(self._first - 1)
        rl.add_history(" ".join(line.strip() for line in lines if line.strip()))

    def save(self) -> None:
        if self._readline is None:
            return
        try:
            self._readline.write_history_file(self._path)
        except OSError:
            pass
