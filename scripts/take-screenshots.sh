#!/usr/bin/env bash
# Takes the pictures of the main window that the README shows: the client, logged in to the demo
# broker, on its workplaces page, once in the light and once in the dark theme, on a private X
# server (Xvfb). For maintainers, when the window changes; CI never runs it.
#   scripts/take-screenshots.sh [--docs] [FOLDER]
#     FOLDER   where the pictures go (default: a new temporary folder, printed at the end)
#     --docs   into docs/images/ of the checkout, the README's pictures
#   SLVN_BUILD_DIR  the build folder with the client and the demo's programs (default: build;
#                   cmake --build build --target selvarine-client slvn_demo_programs)
#   SLVN_BUILD_CONFIG  the configuration they were built in, in a multi-configuration folder
# Writes main-window-light.png and main-window-dark.png. Nothing else of the checkout or of the
# user's own settings is touched: the client runs with settings of its own in a private folder,
# which goes at the end.
set -euo pipefail
umask 077
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

out=""
if [ "${1:-}" = --docs ]; then
    out=$top/docs/images
    shift
fi
if [ $# -gt 1 ] || [ "${1:-}" = -h ] || [ "${1:-}" = --help ]; then
    echo "Usage: scripts/take-screenshots.sh [--docs] [FOLDER]" >&2
    exit 2
fi
[ $# -eq 1 ] && out=$1

build=$(cd "${SLVN_BUILD_DIR:-build}" && pwd)
config_dir=${SLVN_BUILD_CONFIG:+/$SLVN_BUILD_CONFIG}
client=$build/app$config_dir/selvarine-client
broker_program=$build/tests/support/testbrokerprogram$config_dir/test-broker
seed_program=$build/tests/support/demoseed$config_dir/demo-seed
for program in "$client" "$broker_program" "$seed_program"; do
    if [ ! -x "$program" ]; then
        echo "$program is missing: cmake --build $build --target selvarine-client slvn_demo_programs" >&2
        exit 1
    fi
done
for tool in Xvfb xauth xdotool import dbus-daemon; do
    command -v "$tool" >/dev/null || {
        echo "$tool is missing (scripts/packages.txt; run scripts/install-deps.sh)." >&2
        exit 1
    }
done

work=$(mktemp -d)
started=()
cleanup() {
    local pid
    for pid in "${started[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${started[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# The first line that a sed expression prints of a file a program is writing, once there is one;
# nothing when there is none after 10 s.
await_line() {
    local line=""
    for _ in $(seq 100); do
        line=$(sed -n "$2" "$1" 2>/dev/null | head -n 1 || true)
        [ -n "$line" ] && break
        sleep 0.1
    done
    printf '%s' "$line"
}

# ---- a private X server that only this script's programs reach (they hold its cookie)
export XAUTHORITY=$work/xauthority
: >"$XAUTHORITY"
echo "add :0 . $(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" | xauth -q source -
Xvfb -displayfd 3 -auth "$XAUTHORITY" -screen 0 1280x800x24 -nolisten tcp \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
started+=($!)
display=$(await_line "$work/display" 's/^\([0-9][0-9]*\)$/\1/p')
if [ -z "$display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
xauth -q add ":$display" . "$(xauth list :0 | awk '{print $3}')"
export DISPLAY=:$display

# ---- a session bus of its own, for the client's password store
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus-address" \
    >"$work/bus.log" 2>&1 &
started+=($!)
DBUS_SESSION_BUS_ADDRESS=$(await_line "$work/bus-address" '/./p')
export DBUS_SESSION_BUS_ADDRESS

# ---- the demo broker: its workplaces are what the window shows; no desktop is opened
"$broker_program" --profile demo --tls --port 0 >"$work/broker.out" 2>&1 &
started+=($!)
broker_url=$(await_line "$work/broker.out" 's/^READY //p')
if [ -z "$broker_url" ]; then
    echo "The demo broker did not start:" >&2
    cat "$work/broker.out" >&2
    exit 1
fi

mkdir -p "$work/shots"
# Waits until the client's main window shows the workplaces page, then grabs the window.
take() {
    local theme=$1 config=$work/$1/config pid window="" log
    mkdir -p "$config"
    XDG_CONFIG_HOME=$config "$seed_program" >/dev/null
    local ini="$config/VELQA/Selvarine Client.ini"
    # the theme, and no single-instance check, so that a client the user runs is not the one
    # that answers
    sed -i "/^\[Global\]/a Style=$theme\nOneInstance=false" "$ini"
    log="$config/VELQA/logs/Selvarine Client.log"
    XDG_CONFIG_HOME=$config XDG_CACHE_HOME=$work/$theme/cache SLVN_USER_AUTH=Demo \
        SLVN_USER_NAME=demo SLVN_USER_PASSWORD=demo "$client" "$broker_url" \
        >"$work/$theme/client.out" 2>&1 </dev/null &
    pid=$!
    started+=("$pid")
    for _ in $(seq 600); do
        kill -0 "$pid" 2>/dev/null || break
        window=$(xdotool search --onlyvisible --pid "$pid" --name '^Selvarine Client$' 2>/dev/null |
            head -n 1 || true)
        [ -n "$window" ] && grep -qs "Desk RDP" "$log" && break
        window=""
        sleep 0.1
    done
    if [ -z "$window" ]; then
        echo "The client did not show its workplaces ($theme); the end of its log:" >&2
        tail -n 30 "$log" >&2 || true
        exit 1
    fi
    # the workplaces' pictures come after the list
    sleep 3
    import -window "$window" "$work/shots/main-window-$theme.png"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
take light
take dark

[ -n "$out" ] || out=$(mktemp -d)
(umask 022 && mkdir -p "$out")
cp "$work/shots/main-window-light.png" "$work/shots/main-window-dark.png" "$out/"
chmod a+r "$out/main-window-light.png" "$out/main-window-dark.png"
echo "The pictures are in $out: main-window-light.png, main-window-dark.png"
