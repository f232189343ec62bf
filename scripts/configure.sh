#!/usr/bin/env bash
# Sourced by the scripts that build. slvn_configure BUILD_DIR [CMAKE_OPTIONS...] configures the
# checkout into BUILD_DIR: a folder configured before keeps its generator, since naming another
# one is an error to CMake ("generator does not match"); only a new folder is made with Ninja.
slvn_configure_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

slvn_configure() {
    local build=$1
    shift
    local generator=()
    grep -qs '^CMAKE_GENERATOR:' "$build/CMakeCache.txt" || generator=(-G Ninja)
    cmake -S "$slvn_configure_top" -B "$build" "${generator[@]}" "$@"
}
