#!/usr/bin/env bash
# Installs what is missing, builds the client, installs it with its desktop entry and link
# handlers, and starts the installed client with this script's arguments. It builds only what the
# installation holds (with --demo also the demo's programs), not the test suite:
# scripts/run-tests.sh builds the rest in the same folder.
#   scripts/start-client.sh [ARGUMENTS...]         the client, with its arguments
#   scripts/start-client.sh --demo [ARGUMENTS...]  the same, against the demo broker
#                                                  (scripts/start-demo.sh); while a client of
#                                                  the user runs, it ends with code 1 before it
#                                                  installs (when python3 is there) or starts
#                                                  anything
#   PREFIX          where to install (default: /usr/local as root, ~/.local otherwise)
#   SLVN_BUILD_DIR  build folder (default: build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

demo=no
if [ "${1:-}" = --demo ]; then
    demo=yes
    shift
fi
if [ -z "${PREFIX:-}" ]; then
    if [ "$(id -u)" -eq 0 ]; then PREFIX=/usr/local; else PREFIX=$HOME/.local; fi
fi
build=${SLVN_BUILD_DIR:-build}

# the targets of the top CMakeLists.txt and tests/support/CMakeLists.txt
targets=(slvn_installation)
options=()
if [ "$demo" = yes ]; then
    targets+=(slvn_demo_programs)
    # the demo's broker and stand-ins are programs of the test suite's folder
    options+=(-DSLVN_BUILD_TESTS=ON)
fi

# before the installation and the build: the demo would end at once (scripts/start-demo.sh)
if [ "$demo" = yes ] && command -v python3 >/dev/null \
    && running=$(python3 scripts/running-client.py "$@"); then
    echo "A Selvarine Client of yours is running ($running): quit it, then start the demo again." >&2
    exit 1
fi
bash scripts/install-deps.sh
source scripts/configure.sh
slvn_configure "$build" "${options[@]}"
cmake --build "$build" "${slvn_build_config[@]}" --parallel "$(nproc)" --target "${targets[@]}"
cmake --install "$build" "${slvn_build_config[@]}" --prefix "$PREFIX"
bash scripts/register-client.sh "$PREFIX"

client=$(cd "$PREFIX" && pwd)/bin/selvarine-client
if [ ! -x "$client" ]; then
    echo "The installation did not put $client in place." >&2
    exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "There is no display (DISPLAY and WAYLAND_DISPLAY are unset), so the client cannot" \
         "start. It is installed as $client; start it from a desktop session." >&2
    exit 2
fi
if [ "$demo" = yes ]; then
    export SLVN_BUILD_DIR=$build SLVN_BUILD_CONFIG=${slvn_config_dir#/}
    exec bash scripts/start-demo.sh "$client" "$@"
fi
exec "$client" "$@"
