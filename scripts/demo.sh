#!/usr/bin/env bash
# Sets up everything on a fresh machine, installs corvane and runs the demo.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"
log "building and installing corvane"
"$PY" -m pip install -q --disable-pip-version-check --no-build-isolation .
"$PY" examples/demo.py
