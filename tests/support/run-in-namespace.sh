#!/usr/bin/env bash
# Runs one test program in a network and mount namespace of its own: only a loopback interface
# (up), so nothing it does reaches another address, and private mounts over the files and
# folders it names, so it can replace system files such as /etc/resolv.conf for itself alone.
#   run-in-namespace.sh [--file <target> <text>]... [--bind <source> <target>]...
#                       [--tmpfs <target> <size>]... [--] <program> [arguments...]
#   --file   writes <text> (printf escapes such as \n allowed) to a private file bind-mounted
#            over <target>
#   --bind   bind-mounts <source> over <target>
#   --tmpfs  mounts an empty tmpfs of <size> (for example 64k, 2m) on <target>
# Inside, SLVN_TEST_NAMESPACE=1 tells the program where it runs. When the namespace cannot be
# made, the test fails with the reason and the program never runs.
set -u

if [ "${SLVN_TEST_NAMESPACE_INNER:-}" != 1 ]; then
    user_args=()
    # An unprivileged user gets a user namespace in which it is root.
    [ "$(id -u)" -eq 0 ] || user_args=(--user --map-root-user)
    private=$(mktemp -d "${TMPDIR:-/tmp}/slvn-ns.XXXXXX") || {
        echo "FAIL!  : cannot make a temporary folder for the namespace" >&2
        exit 1
    }
    trap 'rm -rf "$private"' EXIT
    if ! error=$(unshare "${user_args[@]}" --net --mount true 2>&1); then
        echo "FAIL!  : this test needs its own network and mount namespace and cannot make one" \
             "(unshare ${user_args[*]} --net --mount): $error" >&2
        exit 1
    fi
    SLVN_TEST_NAMESPACE_INNER=1 SLVN_TEST_NAMESPACE_DIR="$private" \
        unshare "${user_args[@]}" --net --mount --propagation private bash "$0" "$@"
    exit $?
fi

fail() {
    echo "FAIL!  : test namespace: $*" >&2
    exit 1
}

ip link set lo up || fail "cannot bring the loopback interface up"
count=0
while [ $# -gt 0 ]; do
    case "$1" in
    --file)
        [ $# -ge 3 ] || fail "--file needs a target and a text"
        count=$((count + 1))
        file="$SLVN_TEST_NAMESPACE_DIR/file$count"
        printf '%b' "$3" >"$file" || fail "cannot write $file"
        mount --bind "$file" "$2" || fail "cannot bind a private file over $2"
        shift 3
        ;;
    --bind)
        [ $# -ge 3 ] || fail "--bind needs a source and a target"
        mount --bind "$2" "$3" || fail "cannot bind $2 over $3"
        shift 3
        ;;
    --tmpfs)
        [ $# -ge 3 ] || fail "--tmpfs needs a target and a size"
        mkdir -p "$2" || fail "cannot make $2"
        mount -t tmpfs -o "size=$3" slvn-test "$2" || fail "cannot mount a tmpfs of $3 on $2"
        shift 3
        ;;
    --)
        shift
        break
        ;;
    *)
        break
        ;;
    esac
done
[ $# -ge 1 ] || fail "no program to run"
unset SLVN_TEST_NAMESPACE_INNER SLVN_TEST_NAMESPACE_DIR
export SLVN_TEST_NAMESPACE=1
exec "$@"
