#!/usr/bin/env bash
# The demo, started by `scripts/start-client.sh --demo` once the client is installed: a demo
# broker on loopback over HTTPS (test-broker --profile demo), real RDP and SPICE desktops on
# loopback, Debian's websockify as the broker's WebSocket proxy in front of the RDP desktop, the
# stand-ins for the programs that are not part of this repository, private settings, data and
# cache folders, and the client against the demo broker. Log in with "demo" / "demo".
#   scripts/start-demo.sh CLIENT [ARGUMENTS...]   CLIENT: the installed selvarine-client
#   SLVN_BUILD_DIR  the build folder with the demo's programs (default: build)
#   SLVN_BUILD_CONFIG  the configuration they were built in, in a multi-configuration build folder
#   SLVN_DEMO_DIR   the demo's private folder (default: .demo in the checkout)
# While a client of the user runs, whose box about another instance would be all that the demo's
# client shows, it starts nothing, says so and ends with code 1 (a client started with
# --workplace-name runs beside another, and so does that demo).
# Everything it started ends once the client has exited and every viewer it started has ended,
# or at Ctrl+C. Without a D-Bus session bus (DBUS_SESSION_BUS_ADDRESS unset) the demo starts one
# of its own, which ends with it.
set -euo pipefail
# The demo's folder holds the desks' passwords, the broker's record of every login and the
# desktop's X cookie: whatever the demo makes is its user's alone.
umask 077
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

if [ $# -lt 1 ] || [ ! -x "$1" ]; then
    echo "Usage: scripts/start-demo.sh CLIENT [ARGUMENTS...] (CLIENT: the installed selvarine-client)" >&2
    exit 2
fi
client=$1
shift
build=$(cd "${SLVN_BUILD_DIR:-build}" && pwd)
demo=${SLVN_DEMO_DIR:-$top/.demo}
config_dir=${SLVN_BUILD_CONFIG:+/$SLVN_BUILD_CONFIG}
broker_program=$build/tests/support/testbrokerprogram$config_dir/test-broker
seed_program=$build/tests/support/demoseed$config_dir/demo-seed
fake_program=$build/tests/support/fakeviewer$config_dir/fakeviewer
for program in "$broker_program" "$seed_program" "$fake_program"; do
    if [ ! -x "$program" ]; then
        echo "The demo needs $program: build the tree first (scripts/start-client.sh --demo)." >&2
        exit 1
    fi
done
missing=()
for tool in Xvfb freerdp-shadow-cli qemu-system-x86_64 display xmessage xfreerdp remote-viewer \
    websockify openssl xauth python3; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "The demo desktops need ${missing[*]} (scripts/packages.txt; run scripts/install-deps.sh)." >&2
    exit 1
fi

# A client of the user's that runs already would keep the demo's client from running: it would
# only show its box about another instance, with every server of the demo started for nothing.
if running=$(python3 "$top/scripts/running-client.py" "$@"); then
    echo "A Selvarine Client of yours is running ($running): quit it, then start the demo again." >&2
    exit 1
fi

mkdir -p "$demo"
demo=$(cd "$demo" && pwd)
rm -rf "$demo/run" "$demo/bin"
mkdir -p "$demo/run" "$demo/bin" "$demo/viewer-runs" "$demo/config" "$demo/data" "$demo/cache"
# also what an older run made under a wider mask
chmod -R go= "$demo"
# The demo's settings, data and cache folders for everything it starts, its servers too:
# FreeRDP's shadow server keeps its certificate and key in the settings folder, which must not
# take the place of the user's own, and the viewers write their recently used files (a bookmark
# of each connection file), dconf's and GStreamer's caches, none of which belongs among the
# user's.
export XDG_CONFIG_HOME=$demo/config XDG_DATA_HOME=$demo/data XDG_CACHE_HOME=$demo/cache

started=()
cleanup() {
    local pid child
    for pid in "${started[@]}"; do
        # websockify serves every connection from a process of its own
        for child in $(cat "/proc/$pid/task/$pid/children" 2>/dev/null); do
            kill "$child" 2>/dev/null || true
        done
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${started[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    started=()
}
client_pid=""
stop_demo() {
    [ -z "$client_pid" ] || kill "$client_pid" 2>/dev/null || true
    echo
    echo "Demo stopped."
    exit 130
}
trap cleanup EXIT
trap stop_demo INT TERM

port_is_free() {
    ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
# Below Linux's ephemeral range (32768 and up), so that no outgoing connection of another
# program takes the port between the check and the server's bind.
free_port() {
    local port
    for _ in $(seq 200); do
        port=$((20000 + RANDOM % 12000))
        if port_is_free "$port"; then
            echo "$port"
            return 0
        fi
    done
    return 1
}
# Starts a server on a free port and waits until it listens there, while it still runs; a port
# taken between the check and the server's bind gets another try, up to three in all.
#   start_listening_server VARIABLE WHAT LOG SECONDS COMMAND
# COMMAND gets the port and execs the server, so that the pid kept is the server's own.
start_listening_server() {
    local variable=$1 what=$2 log=$3 seconds=$4 command=$5 port pid
    for _ in 1 2 3; do
        port=$(free_port)
        "$command" "$port" >"$log" 2>&1 &
        pid=$!
        started+=("$pid")
        for _ in $(seq $((seconds * 10))); do
            if ! port_is_free "$port"; then
                printf -v "$variable" '%s' "$port"
                return 0
            fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill "$pid" 2>/dev/null || true
    done
    echo "The demo's $what did not start; its output:" >&2
    tail -n 20 "$log" >&2 || true
    exit 1
}

# ---- the RDP desktop: FreeRDP's shadow server sharing a private X display
# Only the demo's own programs may reach the desktop: they hold its cookie, which reaches xauth
# on its standard input, never on a command line. Xvfb reads it from the file for whichever
# display it gets; the demo's programs find it there under that display once Xvfb named it.
xauthority=$demo/run/xauthority
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
: >"$xauthority"
echo "add :0 . $cookie" | xauth -q -f "$xauthority" source -
# Xvfb picks a display nobody holds (lock file, socket in /tmp/.X11-unix, abstract socket) and
# names it once it accepts clients. A display the demo chose itself could be another user's
# server by then, which would show the demo's desktop and take its RDP server's screen.
# -noreset: the desktop must not reset (and refuse the RDP server) when the painter leaves
display_file=$demo/run/xvfb-display
: >"$display_file"
Xvfb -displayfd 3 -auth "$xauthority" -screen 0 1024x768x24 -nolisten tcp -noreset \
    3>"$display_file" >"$demo/run/xvfb.log" 2>&1 &
xvfb_pid=$!
started+=("$xvfb_pid")
display_number=""
for _ in $(seq 200); do
    display_number=$(sed -n 's/^\([0-9][0-9]*\)$/\1/p' "$display_file")
    [ -n "$display_number" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$display_number" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "The demo's X display for its RDP desktop (Xvfb) did not start; its output:" >&2
    tail -n 20 "$demo/run/xvfb.log" >&2 || true
    exit 1
fi
echo "add :$display_number . $cookie" | xauth -q -f "$xauthority" source -
[ "$display_number" = 0 ] || xauth -q -f "$xauthority" remove :0
unset cookie
# a plain blue desktop (ImageMagick paints the root window, and says 1 even when it did)
DISPLAY=":$display_number" XAUTHORITY=$xauthority display -size 1024x768 -window root \
    'xc:#1f5f8b' || true
DISPLAY=":$display_number" XAUTHORITY=$xauthority xmessage -geometry +80+80 -buttons "" \
    "Selvarine demo desktop: Desk RDP (FreeRDP shadow server on 127.0.0.1)" \
    >"$demo/run/label.log" 2>&1 &
started+=($!)

rdp_user=demo
# the client hands the viewer the password of the login, which the session keeps
rdp_password=demo
# The SPICE desktop's password is new at each run, so that an earlier run's password does not
# open the desk; the broker hands it to the client (to anyone on loopback: the demo is for one's
# own machine).
spice_password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# the passwords reach their programs through files of the demo's folder, never a command line
printf '%s' "$rdp_password" >"$demo/run/rdp-password"
printf '%s' "$spice_password" >"$demo/run/spice-password"
unset spice_password
"$seed_program" --sam-file "$demo/run/rdp.sam" --rdp-user "$rdp_user" \
    --rdp-password-file "$demo/run/rdp-password" >/dev/null
start_rdp_server() {
    DISPLAY=":$display_number" XAUTHORITY=$xauthority exec freerdp-shadow-cli \
        /bind-address:127.0.0.1 "/port:$1" +auth "/sam-file:$demo/run/rdp.sam" /sec:nla
}
start_listening_server rdp_port "RDP server (freerdp-shadow-cli)" "$demo/run/rdp-server.log" 30 \
    start_rdp_server

# ---- the broker's WebSocket proxy in front of the RDP desktop, over TLS with a certificate of
# its own (the demo's settings accept self-signed certificates, as for the broker)
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
    -subj "/O=Selvarine Demo Proxy/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
    -keyout "$demo/run/rdp-proxy.key" -out "$demo/run/rdp-proxy.crt" >"$demo/run/openssl.log" 2>&1
start_rdp_proxy() {
    exec websockify --verbose "--cert=$demo/run/rdp-proxy.crt" "--key=$demo/run/rdp-proxy.key" \
        --ssl-only "127.0.0.1:$1" "127.0.0.1:$rdp_port"
}
start_listening_server rdp_proxy_port "WebSocket proxy (websockify)" "$demo/run/rdp-proxy.log" 30 \
    start_rdp_proxy

# ---- the SPICE desktop: QEMU with an empty virtual machine; its screen shows the BIOS text
start_spice_server() {
    exec qemu-system-x86_64 -machine pc -m 64 -vga qxl -nodefaults -display none -name selvarine-demo \
        -object "secret,id=spicepw,file=$demo/run/spice-password" \
        -spice "port=$1,addr=127.0.0.1,password-secret=spicepw"
}
start_listening_server spice_port "SPICE server (qemu-system-x86_64)" "$demo/run/spice-server.log" \
    60 start_spice_server

# ---- the demo broker
# made before the broker starts: the shell in the background may not have made it yet when the
# wait below first reads it, which would end the demo
: >"$demo/run/broker.out"
"$broker_program" --profile demo --tls --port 0 --record "$demo/run/broker-requests.jsonl" \
    --rdp-port "$rdp_port" --spice-port "$spice_port" --rdp-proxy-port "$rdp_proxy_port" \
    --spice-password-file "$demo/run/spice-password" \
    >"$demo/run/broker.out" 2>&1 &
broker_pid=$!
started+=("$broker_pid")
broker_url=""
for _ in $(seq 200); do
    broker_url=$(sed -n 's/^READY //p' "$demo/run/broker.out")
    [ -n "$broker_url" ] && break
    kill -0 "$broker_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$broker_url" ]; then
    echo "The demo broker did not start:" >&2
    cat "$demo/run/broker.out" >&2
    exit 1
fi

# ---- a session bus of the demo's own when none is given (a bare X server, ssh): the client's
# secret storage would otherwise have one launched for it, which carries the demo's mark and
# outlives the client, so that the demo would never end
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    command -v dbus-daemon >/dev/null || {
        echo "There is no D-Bus session bus and no dbus-daemon to start one (package dbus)." >&2
        exit 1
    }
    dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$demo/run/bus-address" \
        >"$demo/run/bus.log" 2>&1 &
    started+=($!)
    for _ in $(seq 100); do
        [ -s "$demo/run/bus-address" ] && break
        kill -0 "${started[-1]}" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -s "$demo/run/bus-address" ]; then
        echo "The demo's D-Bus session bus did not start; its output:" >&2
        tail -n 20 "$demo/run/bus.log" >&2 || true
        exit 1
    fi
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$demo/run/bus-address")
    export DBUS_SESSION_BUS_ADDRESS
fi

# ---- the private settings and the stand-ins
"$seed_program" >/dev/null
cp "$fake_program" "$demo/bin/vendrix-client"
cat >"$demo/fakeviewer.json" <<JSON
{
  "recordDir": "$demo/viewer-runs",
  "programs": {
    "vendrix-client": {}
  }
}
JSON
export FAKEVIEWER_CONF=$demo/fakeviewer.json
export PATH=$demo/bin:$PATH

# what the demo started, for whoever checks that it all ended
printf '%s\n' "${started[@]}" >"$demo/run/pids"

log="$XDG_CONFIG_HOME/VELQA/logs/Selvarine Client.log"
cat <<TEXT

Selvarine Client demo
  broker:      $broker_url
  login:       demo / demo (authenticator "Demo")
  workplaces:  "Desk RDP", "Desk SPICE", "Desk VOKA", "Desk via proxy" (through the WebSocket
               proxy websockify) and "Desk by script" (remote-viewer, named by the broker's
               transport script) open real desktops; "Streaming desk" ends at a recording
               stand-in
  client log:  $log
  stand-ins record what they received in: $demo/viewer-runs

TEXT

# Every process the client starts, detached or not, carries this mark in its environment; the
# demo ends once none is left.
mark="SLVN_DEMO_RUN=$$-$RANDOM"
# In the background, so that Ctrl+C or SIGTERM reach the script's trap while the client runs.
env "$mark" "$client" "$broker_url" "$@" </dev/null &
client_pid=$!
status=0
wait "$client_pid" || status=$?
client_pid=""
marked() {
    grep -lsz -- "^$mark\$" /proc/[0-9]*/environ 2>/dev/null | grep -v "^/proc/$$/" || true
}
if [ -n "$(marked)" ]; then
    echo "The client has exited ($status); the demo ends once its viewers are closed."
    while [ -n "$(marked)" ]; do
        sleep 1
    done
fi
exit "$status"
