#!/usr/bin/env bash
# Runs the benchmarks against the installed module; one ratio line per benchmark.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"
"$PY" -m pip install -q --disable-pip-version-check --no-build-isolation .
"$PY" -m pip install -q --disable-pip-version-check -r requirements-bench.txt
"$PY" bench/run.py "$@"
