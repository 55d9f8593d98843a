#!/usr/bin/env bash
# Sets up everything on a fresh machine, then runs one task:
#   scripts/dev.sh build | demo | test | quicktest | bench [--plot]
# test runs the suite twice: on the release build, then on a sanitizer build; quicktest only once.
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
  local want="pybind11>=3,<4 scikit-build-core>=0.10 numpy cmake>=3.18 ninja pytest>=8 hypothesis>=6 mypy>=1.11"
  # The stamp holds the requirements and what pip actually installed for them, so a changed
  # requirement or a package changed by hand in the venv both lead to a fresh install.
  local stamp="$venv/.deps"
  if [ "$(cat "$stamp" 2>/dev/null)" != "$(deps_record "$want")" ]; then
    # shellcheck disable=SC2086
    "$venv/bin/python" -m pip install -q --disable-pip-version-check $want
    deps_record "$want" > "$stamp"
  fi
}

deps_record() {
  echo "requirements: $1"
  "$venv/bin/python" -m pip freeze --disable-pip-version-check --exclude-editable 2>/dev/null | grep -v '^chainkin[=@ ]'
}

build() {
  ensure_eigen
  ensure_venv
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps "$root"
}

run_pytest() { (cd "$root/tests" && "$@" "$venv/bin/python" -m pytest -q -p no:cacheprovider "${pytest_args[@]}"); }

# The same suite against an AddressSanitizer + UndefinedBehaviorSanitizer build of every module,
# loaded ahead of the installed ones. Any report is fatal.
sanitized() {
  local b="$root/build/sanitize"
  local san="-fsanitize=address,undefined;-fsanitize=float-cast-overflow;-fno-sanitize-recover=all"
  "$venv/bin/cmake" -S "$root" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DPython_EXECUTABLE="$venv/bin/python" -Dpybind11_DIR="$("$venv/bin/python" -m pybind11 --cmakedir)" \
    -DKIN_EXTRA_FLAGS="-O1;-g;-fno-omit-frame-pointer;$san" -DKIN_EXTRA_LINK_FLAGS="$san" >/dev/null
  "$venv/bin/cmake" --build "$b" >/dev/null
  # The runtimes of the compiler that built the modules, not whatever g++ is first on PATH.
  local cxx pre
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$b/CMakeCache.txt")
  pre="$("$cxx" -print-file-name=libasan.so):$("$cxx" -print-file-name=libstdc++.so.6)"
  export PYTHONPATH="$b" PYTHONMALLOC=malloc
  export ASAN_OPTIONS=detect_leaks=0:symbolize=1:strict_init_order=true:allocator_may_return_null=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  env LD_PRELOAD="$pre" "$venv/bin/python" -c 'import sys, _framewalk, _twistrate, _reachsolve, _taskstack as t
for m in (_framewalk, _twistrate, _reachsolve, t):
    assert m.__file__.startswith(sys.argv[1]), m.__file__' "$b"
  echo "== test suite against the sanitizer build"
  run_pytest env LD_PRELOAD="$pre"
}

# The benchmark's native floors, built beside (not into) the shipped modules.
bench_floor() {
  local b="$root/build/bench"
  "$venv/bin/cmake" -S "$root" -B "$b" -G Ninja -DCHAINKIN_BENCHMARKS=ON \
    -DPython_EXECUTABLE="$venv/bin/python" -Dpybind11_DIR="$("$venv/bin/python" -m pybind11 --cmakedir)" >/dev/null
  "$venv/bin/cmake" --build "$b" --target _benchfloor >/dev/null
}

# The peer library the benchmark compares with, into the venv; never needed by the tests. The
# benchmark skips it when it cannot be imported.
ensure_peer() {
  "$venv/bin/python" -c 'import pinocchio' 2>/dev/null && return 0
  local numpy_version
  numpy_version=$("$venv/bin/python" -c 'import numpy; print(numpy.__version__)')
  "$venv/bin/python" -m pip install -q --disable-pip-version-check pin "numpy==$numpy_version" \
    || echo "note: could not install the peer library (pip package pin); the benchmark skips it"
}

pytest_args=("$@")
case "$task" in
  build) build ;;
  demo)  build; exec "$venv/bin/python" "$root/demo.py" "$@" ;;
  test)  build; echo "== test suite"; run_pytest; sanitized ;;
  quicktest) build; run_pytest ;;
  bench)
    build
    if [ "${1:-}" = --plot ]; then
      # The figure's only extra dependency, so the test set-up stays without it.
      "$venv/bin/python" -c 'import matplotlib' 2>/dev/null \
        || "$venv/bin/python" -m pip install -q --disable-pip-version-check matplotlib
      PYTHONPATH="$root/fixtures" exec "$venv/bin/python" "$root/benchmarks/plot.py"
    fi
    bench_floor; ensure_peer; PYTHONPATH="$root/build/bench/floor:$root/fixtures" exec "$venv/bin/python" "$root/benchmarks/bench.py" "$@" ;;
  *) echo "usage: scripts/dev.sh build|demo|test|quicktest|bench [--plot] [args]" >&2; exit 2 ;;
esac
