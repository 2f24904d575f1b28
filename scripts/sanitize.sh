#!/usr/bin/env bash
# The sanitizer run: builds the module and the C++ core tests with ASan + UBSan in
# build/asan and runs both test suites against that build.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"

log "sanitizer build (build/asan)"
# -O1 -g1: line tables are all a sanitizer report needs, and they cost a fraction of
# full debug information to compile.
"$VENV/bin/cmake" -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_TESTS=ON -DPython_EXECUTABLE="$PY" >/dev/null
"$VENV/bin/cmake" --build build/asan

# Python itself is not instrumented, so the ASan runtime must be loaded first, and
# libstdc++ with it: otherwise ASan cannot find the real __cxa_throw to intercept
# (the interpreter does not link libstdc++) and the first C++ throw aborts.
# Leak checking is off because the interpreter keeps memory until exit by design.
export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
log "C++ core tests under sanitizers"
(cd build/asan && LD_PRELOAD= "$VENV/bin/ctest" --output-on-failure -j2)
log "python tests under sanitizers"
# --capture=sys leaves file descriptor 2 alone, so a sanitizer report reaches the log.
PYTHONMALLOC=malloc PYTHONPATH="$ROOT/build/asan/bindings" "$PY" -m pytest -q --capture=sys -p no:cacheprovider tests "$@"
