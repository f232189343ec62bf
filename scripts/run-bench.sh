#!/usr/bin/env bash
# Builds the benchmarks optimised and runs each; every one prints the ratio its target names.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
source scripts/configure.sh
slvn_configure build-bench -DCMAKE_BUILD_TYPE=Release -DSLVN_BUILD_TESTS=OFF
cmake --build build-bench "${slvn_build_config[@]}" --parallel "$(nproc)"
for b in "build-bench/bench$slvn_config_dir"/bench_*; do
    # only the programs: the build leaves folders of the same prefix (bench_*_autogen) beside them
    [ -f "$b" ] && [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b"
done
