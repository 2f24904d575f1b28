# Sourced by the other scripts: makes sure this machine has what the project needs
# and that the project's virtual environment exists, then exports PY (its python).
# Safe to run again: every step is skipped when already done.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"
APT_PACKAGES=(g++ make cmake ninja-build pkg-config libasio-dev nlohmann-json3-dev libpcre2-dev
              libicu-dev libcurl4-openssl-dev libssl-dev libgtest-dev openssl)

log() { printf '== %s\n' "$*" >&2; }

# Root runs apt-get directly, others through sudo when it works without a password;
# empty when neither can install packages.
apt_runner() {
  if [ "$(id -u)" -eq 0 ]; then echo "env"; return 0; fi
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then echo "sudo"; return 0; fi
  return 1
}

APT_UPDATED=""
apt_install() {
  local run
  run="$(apt_runner)" || return 1
  command -v apt-get >/dev/null 2>&1 || return 1
  if [ -z "$APT_UPDATED" ]; then
    $run apt-get update -qq >&2 || return 1
    APT_UPDATED=1
  fi
  $run env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null 2>&1
}

install_system_packages() {
  local missing=()
  for p in "${APT_PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if ((${#missing[@]})); then
    log "installing system packages: ${missing[*]}"
    if ! apt_install "${missing[@]}"; then
      echo "error: missing system packages: ${missing[*]}" >&2
      echo "       install them as root: apt-get install ${missing[*]}" >&2
      exit 1
    fi
  fi
}

# 0 when $1 is a CPython >= 3.12; its version as X.Y on stdout.
python_version() {
  "$1" -c 'import sys; v = sys.version_info; print(f"{v[0]}.{v[1]}"); sys.exit(v < (3, 12))' 2>/dev/null
}

# 0 when $1 can create a virtual environment with pip (ensurepip) and has the C
# headers that building the extension needs.
python_complete() {
  "$1" -c '
import os, sys, sysconfig
import ensurepip, venv
sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' 2>/dev/null
}

# Debian splits venv/ensurepip and the headers out of the interpreter package; for a
# system python try to install them (root, or sudo without a password).
PYTHON_HINTS=()
complete_python() {
  local py="$1" ver="$2"
  python_complete "$py" && return 0
  case "$py" in
    /usr/bin/*)
      local pkgs=("python$ver-venv" "python$ver-dev")
      if apt_install "${pkgs[@]}" && python_complete "$py"; then
        log "installed ${pkgs[*]} for $py"
        return 0
      fi
      PYTHON_HINTS+=("$py lacks ensurepip or its headers: install ${pkgs[*]} (as root: apt-get install ${pkgs[*]})")
      ;;
    *)
      PYTHON_HINTS+=("$py lacks ensurepip or its headers (Python.h)")
      ;;
  esac
  return 1
}

# A complete CPython of at least 3.12: PATH first, then the versions pyenv has
# installed. Candidates that lack ensurepip or headers are completed when possible,
# otherwise skipped.
find_python() {
  local c path ver seen=" "
  local candidates=()
  for c in python3.14 python3.13 python3.12 python3; do
    path="$(command -v "$c" 2>/dev/null)" && candidates+=("$path")
  done
  local root="${PYENV_ROOT:-}"
  [ -z "$root" ] && command -v pyenv >/dev/null 2>&1 && root="$(pyenv root)"
  [ -z "$root" ] && root="$HOME/.pyenv"
  for c in $(ls -d "$root"/versions/3.* 2>/dev/null | sort -V -r); do
    [ -x "$c/bin/python3" ] && candidates+=("$c/bin/python3")
  done
  FOUND_ANY_PYTHON=""
  for path in "${candidates[@]}"; do
    local real; real="$(readlink -f "$path")"
    case "$seen" in *" $real "*) continue ;; esac
    seen="$seen$real "
    ver="$(python_version "$path")" || continue
    FOUND_ANY_PYTHON=1
    if complete_python "$path" "$ver"; then
      echo "$path"; return 0
    fi
  done
  return 1
}

no_python_error() {
  if [ -n "${FOUND_ANY_PYTHON:-}" ]; then
    echo "error: no usable CPython >= 3.12: every one found lacks something:" >&2
    local h
    for h in "${PYTHON_HINTS[@]}"; do echo "       - $h" >&2; done
  else
    echo "error: no CPython >= 3.12 found on PATH or under pyenv." >&2
    echo "       On Debian 13 / Ubuntu 24.04: apt-get install python3 python3-venv python3-dev" >&2
    echo "       Elsewhere: install CPython 3.12 or newer (e.g. 'pyenv install 3.13') and put it on PATH." >&2
  fi
  exit 1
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
  # Not in a subshell: find_python records what it found for the error message.
  BASE_PY_FILE="$(mktemp)"
  if find_python >"$BASE_PY_FILE"; then
    BASE_PY="$(cat "$BASE_PY_FILE")"; rm -f "$BASE_PY_FILE"
  else
    rm -f "$BASE_PY_FILE"; no_python_error
  fi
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
