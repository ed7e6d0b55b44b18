#!/usr/bin/env bash
# The demo of the database on a real directory. The Python class GraphDb is not in the
# module yet, so for now the demo shows that the installed module imports.
set -euo pipefail
python="$1"
"$python" - <<'PY'
import tervane
print(f"tervane module loaded from {tervane.__file__}")
print("The GraphDb class and the full demo arrive with the Python API.")
PY
