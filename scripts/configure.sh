#!/usr/bin/env bash
# Sourced by the scripts that build. slvn_configure BUILD_DIR [CMAKE_OPTIONS...] configures the
# checkout into BUILD_DIR: a folder configured before keeps its generator, since naming another
# one is an error to CMake ("generator does not match"); only a new folder is made with Ninja.
#
# A multi-configuration folder ("Ninja Multi-Config") has no build type of its own: each build,
# installation and test run picks one, and without one CMake builds Debug, `cmake --install`
# fails and CTest runs nothing. There the scripts use the -DCMAKE_BUILD_TYPE among the options
# (Release for the benchmarks), else $slvn_default_config (set before the call; default
# RelWithDebInfo, the type the top CMakeLists.txt gives a single-configuration folder), and pass
# it on through what slvn_configure leaves:
#   slvn_build_config  (--config CONFIG) for `cmake --build` and `cmake --install`
#   slvn_test_config   (-C CONFIG) for ctest
#   slvn_config_dir    /CONFIG, the sub-folder of an output folder that holds its programs
# In a single-configuration folder all three are empty: its type is the one it was made with.
slvn_configure_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

slvn_configure() {
    local build=$1
    shift
    local generator=()
    grep -qs '^CMAKE_GENERATOR:' "$build/CMakeCache.txt" || generator=(-G Ninja)
    cmake -S "$slvn_configure_top" -B "$build" "${generator[@]}" "$@" || return

    slvn_build_config=()
    slvn_test_config=()
    slvn_config_dir=""
    local types
    types=$(sed -n 's/^CMAKE_CONFIGURATION_TYPES:[A-Z]*=//p' "$build/CMakeCache.txt")
    [ -n "$types" ] || return 0
    local config=${slvn_default_config:-RelWithDebInfo} option
    for option in "$@"; do
        case $option in
        -DCMAKE_BUILD_TYPE=* | -DCMAKE_BUILD_TYPE:*=*) config=${option#*=} ;;
        esac
    done
    if ! [[ ";$types;" == *";$config;"* ]]; then
        echo "$build is a multi-configuration folder without the configuration $config" \
            "(it has $types); add it to CMAKE_CONFIGURATION_TYPES or use another folder." >&2
        return 1
    fi
    slvn_build_config=(--config "$config")
    slvn_test_config=(-C "$config")
    slvn_config_dir=/$config
}
