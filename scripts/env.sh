# Sourced by the other scripts: makes sure this machine has what the project needs
# and that the project's virtual environment exists, then exports PY (its python).
# Safe to run again: every step is skipped when already done.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"
APT_PACKAGES=(g++ make cmake ninja-build pkg-config libasio-dev nlohmann-json3-dev libpcre2-dev
              libicu-dev libcurl4-openssl-dev libssl-dev libgtest-dev openssl)

log() { printf '== %s\n' "$*" >&2; }

install_system_packages() {
  local missing=()
  for p in "${APT_PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if ((${#missing[@]})); then
    log "installing system packages: ${missing[*]}"
    local sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

# A CPython of at least 3.12: PATH first, then the versions pyenv has installed.
find_python() {
  local c
  for c in python3.14 python3.13 python3.12 python3; do
    if command -v "$c" >/dev/null 2>&1 && "$c" -c 'import sys, venv; sys.exit(sys.version_info < (3, 12))' 2>/dev/null; then
      command -v "$c"; return 0
    fi
  done
  local root="${PYENV_ROOT:-}"
  [ -z "$root" ] && command -v pyenv >/dev/null 2>&1 && root="$(pyenv root)"
  [ -z "$root" ] && root="$HOME/.pyenv"
  for c in $(ls -d "$root"/versions/3.* 2>/dev/null | sort -V -r); do
    if [ -x "$c/bin/python3" ] && "$c/bin/python3" -c 'import sys; sys.exit(sys.version_info < (3, 12))' 2>/dev/null; then
      echo "$c/bin/python3"; return 0
    fi
  done
  return 1
}

# test.sh runs sanitize.sh, which sources this file again: the set-up is done once.
if [ "${CORVANE_ENV_READY:-}" = "$ROOT" ] && [ -x "$VENV/bin/python" ]; then
  PY="$VENV/bin/python"
  export PY ROOT VENV
export CORVANE_ENV_READY="$ROOT"
  return 0
fi

install_system_packages
if [ ! -x "$VENV/bin/python" ]; then
  BASE_PY="$(find_python)" || { echo "error: no CPython >= 3.12 found on PATH or under pyenv" >&2; exit 1; }
  log "creating virtual environment with $BASE_PY"
  "$BASE_PY" -m venv "$VENV"
fi
PY="$VENV/bin/python"
# Build requirements are installed into the venv so that builds can run without
# isolation and reuse the persistent build tree (incremental rebuilds).
"$PY" -m pip install -q --disable-pip-version-check --upgrade pip >/dev/null
"$PY" -m pip install -q --disable-pip-version-check -r "$ROOT/requirements-dev.txt"
export PY ROOT VENV
export CORVANE_ENV_READY="$ROOT"
