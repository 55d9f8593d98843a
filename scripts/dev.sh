#!/usr/bin/env bash
# Sets up everything on a fresh machine, then runs one task:
#   scripts/dev.sh build | demo | test | bench
# Idempotent: the venv, its packages and the CMake build are reused when nothing changed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
venv="$root/.venv"
task=${1:-build}
shift || true

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
apt_install() {
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq "$@" >/dev/null
}

is_py313() { [ -x "$1" ] && "$1" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 13))' 2>/dev/null; }

find_python() {
  local c
  for c in /usr/bin/python3.13 \
           "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.13*/bin/python3.13 \
           /root/.pyenv/versions/3.13*/bin/python3.13 \
           "$(command -v python3.13 2>/dev/null || true)"; do
    if is_py313 "$c"; then echo "$c"; return 0; fi
  done
  return 1
}

ensure_eigen() {
  [ -f /usr/include/eigen3/Eigen/Core ] && return 0
  echo "Installing Eigen 3.4 (libeigen3-dev)..."
  apt_install libeigen3-dev
}

ensure_venv() {
  if ! is_py313 "$venv/bin/python"; then
    local py
    py=$(find_python) || {
      echo "error: no CPython 3.13 found (looked for Debian's python3.13 and pyenv's 3.13.x)." >&2
      echo "Install one, e.g. 'apt-get install python3.13 python3.13-venv python3.13-dev'." >&2
      exit 1
    }
    if [ "$py" = /usr/bin/python3.13 ]; then
      "$py" -c 'import ensurepip, sysconfig, os; assert os.path.exists(sysconfig.get_paths()["include"] + "/Python.h")' \
        2>/dev/null || apt_install python3.13-venv python3.13-dev
    fi
    rm -rf "$venv"
    "$py" -m venv "$venv"
  fi
  local want="pybind11>=3,<4 scikit-build-core>=0.10 numpy cmake>=3.18 ninja pytest>=8 hypothesis>=6"
  local stamp="$venv/.deps"
  if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
    # shellcheck disable=SC2086
    "$venv/bin/python" -m pip install -q --disable-pip-version-check $want
    echo "$want" > "$stamp"
  fi
}

build() {
  ensure_eigen
  ensure_venv
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps "$root"
}

case "$task" in
  build) build ;;
  demo)  build; exec "$venv/bin/python" "$root/demo.py" "$@" ;;
  test)  build; cd "$root/tests"; exec "$venv/bin/python" -m pytest -q -p no:cacheprovider "$@" ;;
  bench) build; exec "$venv/bin/python" "$root/benchmarks/bench.py" "$@" ;;
  *) echo "usage: scripts/dev.sh build|demo|test|bench [args]" >&2; exit 2 ;;
esac
