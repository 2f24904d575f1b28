#!/usr/bin/env bash
# Sets up everything on a fresh machine, then runs the whole test suite: the Python
# tests against the installed module, then the C++ core tests and the Python tests
# again under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"

log "building and installing corvane"
"$PY" -m pip install -q --disable-pip-version-check --no-build-isolation .
log "python tests"
"$PY" -m pytest -q tests "$@"

"$ROOT/scripts/sanitize.sh" "$@"
