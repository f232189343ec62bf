#!/usr/bin/env bash
# Runs one test program in a process group of its own and fails when any process of that group
# (a web engine's render process, an X server, a helper daemon) is still running once the
# program has ended; leftovers are listed and killed.
#   run-in-own-group.sh <program> [arguments...]
set -u
[ $# -ge 1 ] || { echo "usage: $0 <program> [arguments...]" >&2; exit 2; }

# Without job control a background child is no group leader, so setsid makes it the leader of
# a new session and group whose id is its own process id.
setsid "$@" &
group=$!
stop() {
    kill -KILL -- "-$group" 2>/dev/null
    exit 124
}
trap stop TERM INT HUP
wait "$group"
status=$?
trap - TERM INT HUP

members() {
    ps -e -o pid=,pgid=,args= | awk -v g="$group" '$2 == g'
}

# Render processes notice the end of their browser process on their own; give them a moment.
left=""
for _ in $(seq 1 50); do
    left=$(members)
    [ -z "$left" ] && break
    sleep 0.1
done
if [ -n "$left" ]; then
    echo "run-in-own-group: processes of the test are still running after it ended:" >&2
    echo "$left" >&2
    kill -KILL -- "-$group" 2>/dev/null
    [ "$status" -eq 0 ] && status=1
fi
exit "$status"
