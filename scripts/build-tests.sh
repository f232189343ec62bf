#!/usr/bin/env bash
# Sourced by the test commands: installs what is missing, builds everything with the tests and
# leaves the build folder in $build and the sanitizer options in the environment.
#   SLVN_SANITIZE=1  build and test with AddressSanitizer and UndefinedBehaviorSanitizer
#   SLVN_BUILD_DIR   build folder (default: build, or build-asan with the sanitizers)
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

bash scripts/install-deps.sh

sanitize=OFF
default_dir=build
if [ "${SLVN_SANITIZE:-0}" = 1 ]; then
    sanitize=ON
    default_dir=build-asan
fi
build=${SLVN_BUILD_DIR:-$default_dir}

source scripts/configure.sh
slvn_configure "$build" -DSLVN_SANITIZE="$sanitize" -DSLVN_BUILD_TESTS=ON
cmake --build "$build" --parallel "$(nproc)"

# A leak fails the run; the suppressions name only what Qt's own platform code leaves behind.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/tests/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
