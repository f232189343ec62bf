#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
#   SLVN_SANITIZE=1  build and test with AddressSanitizer and UndefinedBehaviorSanitizer
#   SLVN_BUILD_DIR   build folder (default: build, or build-asan with the sanitizers)
set -euo pipefail
source "$(dirname "$0")/build-tests.sh"
jobs=$(nproc)

cd "$build"
status=0
ctest "${slvn_test_config[@]}" --output-on-failure --parallel "$jobs" 2>&1 | tee ctest.log || status=$?
# CTest prints the list of failed tests and the total time after its summary; repeat the
# summary so that it is the last line of the run.
summary=$(grep -E '^[0-9]+% tests passed' ctest.log | tail -n 1 || true)
# Window tests leave screenshots for review there.
echo
echo "Screenshots: $(pwd)/test-artifacts/screenshots"
[ -n "$summary" ] && { echo; echo "$summary"; }
exit "$status"
