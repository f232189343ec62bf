#!/usr/bin/env bash
# Sourced by the test commands: installs what is missing, builds everything with the tests and
# leaves the build folder in $build, the configuration for ctest in slvn_test_config
# (scripts/configure.sh) and the sanitizer options in the environment.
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

# A leak fails the run; the suppressions name only what Qt's own platform code leaves behind.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/tests/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

# Before the long build: LeakSanitizer must still report a leak of the suite's own under these
# options and suppressions, or a clean run would say nothing (tests/leakprobe.cpp).
if [ "$sanitize" = ON ]; then
    cmake --build "$build" "${slvn_build_config[@]}" --parallel "$(nproc)" --target slvn_leak_probe
    probe_status=0
    probe_output=$("$build/tests$slvn_config_dir/slvn_leak_probe" 2>&1) || probe_status=$?
    # a direct leak whose stack holds the probe's function
    if [ "$probe_status" = 0 ] || ! awk '/^Direct leak/ { direct = 1 } /^Indirect leak/ { direct = 0 }
            direct && /slvnLeakProbeAllocation/ { found = 1 } END { exit !found }' <<<"$probe_output"; then
        echo "The sanitized run cannot see leaks: LeakSanitizer did not report the deliberate leak" \
            "of slvn_leak_probe (exit $probe_status; ASAN_OPTIONS=$ASAN_OPTIONS," \
            "LSAN_OPTIONS=$LSAN_OPTIONS). Its output:" >&2
        echo "$probe_output" >&2
        exit 1
    fi
    echo "Self-check: LeakSanitizer reports a leak of the suite's own."
fi

cmake --build "$build" "${slvn_build_config[@]}" --parallel "$(nproc)"
