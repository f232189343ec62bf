#!/usr/bin/env bash
# Builds the fuzz harnesses of fuzz/ with clang, libFuzzer and the sanitizers into build-fuzz and
# runs each for SECONDS (default 600) on its seed corpus and regressions.
#   scripts/run-fuzz.sh [SECONDS [HARNESS...]]
#   SLVN_FUZZ_JOBS  harnesses run side by side (default 1)
# Inputs that crash, hang (over 10 s) or need over 2 GiB land in build-fuzz/crashes/<harness>/;
# the inputs a run finds worth keeping grow build-fuzz/corpus/<harness>/. Each harness's log is
# build-fuzz/logs/<harness>.log, and the last lines give its executions per second and coverage.
set -euo pipefail

# One function, read whole before it runs, so that editing the script during a long run is safe.
main() {
    top=$(cd "$(dirname "$0")/.." && pwd)
    cd "$top"

    seconds=${1:-600}
    shift || true

    bash scripts/install-deps.sh
    missing=()
    for package in clang-14 libfuzzer-14-dev; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$package")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q \
            --no-install-recommends "${missing[@]}"
    fi

    build=build-fuzz
    source scripts/configure.sh
    # A multi-configuration folder builds Debug, whose flags add nothing to the harnesses' own:
    # the others would define NDEBUG and compile the assertions out.
    slvn_default_config=Debug
    slvn_configure "$build" -DSLVN_FUZZ=ON -DSLVN_BUILD_TESTS=OFF -DSLVN_BUILD_BENCH=OFF \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
    cmake --build "$build" "${slvn_build_config[@]}" --parallel "$(nproc)"
    harness_dir=$build/fuzz$slvn_config_dir

    if [ $# -gt 0 ]; then
        harnesses=("$@")
    else
        harnesses=()
        for source in fuzz/fuzz_*.cpp; do
            harnesses+=("$(basename "$source" .cpp)")
        done
    fi

    # Leaks count as faults; the rest of the sanitizers' reports end the run at once.
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/fuzz/lsan.supp:print_suppressions=0}
    export QT_QPA_PLATFORM=offscreen

    run_one() {
        local name=$1
        local corpus="$build/corpus/$name" crashes="$build/crashes/$name"
        mkdir -p "$corpus" "$crashes" "$build/logs"
        local seeds=("fuzz/corpus/$name")
        [ -d "fuzz/regressions/$name" ] && seeds+=("fuzz/regressions/$name")
        local status=0
        "$harness_dir/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" "${seeds[@]}" \
            >"$build/logs/$name.log" 2>&1 || status=$?
        echo "$status" >"$build/logs/$name.status"
    }

    jobs=${SLVN_FUZZ_JOBS:-1}
    for name in "${harnesses[@]}"; do
        [ -x "$harness_dir/$name" ] || { echo "no harness $name" >&2; exit 2; }
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
            wait -n || true
        done
        echo "== $name: $seconds s"
        run_one "$name" &
    done
    wait

    failed=0
    echo
    for name in "${harnesses[@]}"; do
        log="$build/logs/$name.log"
        status=$(cat "$build/logs/$name.status")
        # "#123456 DONE cov: 1234 ft: 5678 corp: ... exec/s: 4321 rss: 80Mb"
        done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)
        cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$done_line")
        execs=$(sed -nE 's/.* exec\/s: ([0-9]+).*/\1/p' <<<"$done_line")
        if [ "$status" = 0 ]; then
            printf '%-24s exec/s: %-8s cov: %s\n' "$name" "${execs:-?}" "${cov:-?}"
        else
            failed=1
            printf '%-24s FAILED (exit %s), see %s and %s/crashes/%s/\n' "$name" "$status" "$log" \
                "$build" "$name"
        fi
    done
    exit "$failed"
}

main "$@"
