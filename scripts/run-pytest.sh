#!/usr/bin/env bash
# Runs pytest over tests/python. "No tests collected" (exit 5) is not a failure.
set -uo pipefail
python="$1"; shift
"$python" -m pytest tests/python -q "$@"
rc=$?
if [ "$rc" -eq 5 ]; then
    echo "pytest: no Python tests collected"
    exit 0
fi
exit "$rc"
