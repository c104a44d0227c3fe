#!/bin/bash
# Installs what the tests need, builds and runs every test: the plain build, the address and
# undefined-behaviour sanitizer build, and each fuzz target briefly (clang with libFuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh tests
jobs=$(nproc)
status=0

echo "=== layer check ==="
bash tools/check_layers.sh || status=1

run_suite() {  # name, build dir, cmake options...
  local name=$1 dir=$2
  shift 2
  echo "=== $name ==="
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 600) || status=1
}

run_suite "tests" build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLASHDESK_BENCH=ON -DFLASHDESK_WERROR=ON
run_suite "tests under sanitizers" build-asan -DCMAKE_BUILD_TYPE=Debug -DFLASHDESK_SANITIZE=ON -DFLASHDESK_WERROR=ON
run_suite "fuzz targets" build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLASHDESK_FUZZ=ON -DFLASHDESK_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFUZZ_SECONDS="${FUZZ_SECONDS:-20}" -DFLASHDESK_WERROR=ON
if ((status == 0)); then echo "all suites passed"; else echo "some suite failed"; fi
exit $status
