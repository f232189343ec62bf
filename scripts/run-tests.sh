#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
#   SLVN_SANITIZE=1  build and test with AddressSanitizer and UndefinedBehaviorSanitizer
#   SLVN_BUILD_DIR   build folder (default: build, or build-asan with the sanitizers)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/install-deps.sh

sanitize=OFF
default_dir=build
if [ "${SLVN_SANITIZE:-0}" = 1 ]; then
    sanitize=ON
    default_dir=build-asan
fi
build=${SLVN_BUILD_DIR:-$default_dir}
jobs=$(nproc)

cmake -S . -B "$build" -G Ninja -DSLVN_SANITIZE="$sanitize" -DSLVN_BUILD_TESTS=ON
cmake --build "$build" --parallel "$jobs"

# A leak fails the run; the suppressions name only what Qt's own platform code leaves behind.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/tests/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
cd "$build"
status=0
ctest --output-on-failure --parallel "$jobs" 2>&1 | tee ctest.log || status=$?
# CTest prints the list of failed tests and the total time after its summary; repeat the
# summary so that it is the last line of the run.
summary=$(grep -E '^[0-9]+% tests passed' ctest.log | tail -n 1 || true)
# Window tests leave screenshots for review there.
echo
echo "Screenshots: $(pwd)/test-artifacts/screenshots"
[ -n "$summary" ] && { echo; echo "$summary"; }
exit "$status"
