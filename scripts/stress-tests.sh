#!/usr/bin/env bash
# Runs the whole test suite ROUNDS times (default 3) as a slow machine would: CTest and every test
# pinned to cores 0 and 1, two tests at a time, while a CPU hog keeps those two cores busy.
# Prints, per failed test, in how many rounds it failed and the lines of its first failure, and
# exits non-zero when any test failed in any round. The logs stay in <build>/stress/.
#   SLVN_SANITIZE, SLVN_BUILD_DIR  as for scripts/run-tests.sh
set -euo pipefail
rounds=${1:-3}
if ! [[ "$rounds" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [ROUNDS]   (ROUNDS: a whole number of at least 1, default 3)" >&2
    exit 2
fi
source "$(dirname "$0")/build-tests.sh"

cd "$build"
out=$(pwd)/stress
rm -rf "$out"
mkdir -p "$out"

stress-ng --cpu 2 --taskset 0,1 --quiet &
hog=$!
trap 'kill "$hog" 2>/dev/null || true; wait "$hog" 2>/dev/null || true' EXIT

for round in $(seq 1 "$rounds"); do
    echo "== round $round of $rounds"
    log=$out/round-$round.log
    taskset -c 0,1 ctest "${slvn_test_config[@]}" --output-on-failure --parallel 2 >"$log" 2>&1 || true
    grep -E '^[0-9]+% tests passed' "$log" || echo "CTest ended without a summary; see $log"
    # With --output-on-failure CTest prints a failed test's output right after its result line,
    # up to the next test's start or result line.
    mkdir -p "$out/round-$round"
    awk -v dir="$out/round-$round" '
        /^ *Start +[0-9]+: / || /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / || /^[0-9]+% tests passed/ {
            if (file != "") close(file)
            file = ""
        }
        /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / && /\*\*\*/ {
            name = $0
            sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", name)
            sub(/ .*/, "", name)
            file = dir "/" name ".log"
        }
        file != "" { print > file }
    ' "$log"
done

failed=0
echo
echo "== failures over $rounds round(s) on two busy cores"
while read -r name; do
    [ -n "$name" ] || continue
    failed=1
    count=$(find "$out" -name "$name.log" | wc -l)
    first=$(find "$out" -name "$name.log" | sort -V | head -n 1)
    echo
    echo "$name: failed in $count of $rounds round(s); first failure ($first):"
    lines=$(grep -E -A1 'FAIL!|\*\*\*' "$first" | head -n 20 || true)
    [ -n "$lines" ] || lines=$(tail -n 20 "$first")
    echo "$lines" | sed 's/^/    /'
done < <(find "$out" -name '*.log' -path '*/round-*/*' -printf '%f\n' | sed 's/\.log$//' | sort -u)
if [ "$failed" = 0 ]; then
    echo "none"
fi
exit "$failed"
