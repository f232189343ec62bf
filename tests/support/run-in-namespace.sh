#!/usr/bin/env bash
# Runs one test program in a network and mount namespace of its own: only a loopback interface
# (up), so nothing it does reaches another address, and private mounts over the files and
# folders it names, so it can replace system files such as /etc/resolv.conf for itself alone.
#   run-in-namespace.sh [--keep <folder>]... [--keep-read-only <folder>]...
#                       [--file <target> <text>]... [--bind <source> <target>]...
#                       [--tmpfs <target> <size>]... [--] <program> [arguments...]
#   --keep   keeps <folder> reachable at its path through every later --tmpfs whose <target>
#            holds it: the tests name the build folder, which may lie under the /tmp a test gets
#            of its own
#   --keep-read-only
#            the same, but <folder> is kept read-only there, folders kept with --keep inside it
#            writable: the tests name the checkout, which a test that empties its /tmp must not
#            empty with it
#   --file   writes <text> (printf escapes such as \n allowed) to a private file bind-mounted
#            over <target>
#   --bind   bind-mounts <source> over <target>
#   --tmpfs  mounts an empty tmpfs of <size> (for example 64k, 2m) on <target>, but for the
#            kept folders under <target>, which stay as they are, with what is mounted in them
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

# keep_under <staging> <target> <folder> <ro|rw>: when <folder> lies under <target>, makes its path
# in the tmpfs at <staging> that goes to <target>, each folder on the way with the mode and owner of
# the one it covers (other users the tests run as must pass through them as before), and binds the
# folder there with what is mounted in it, read-only with "ro". Both its spelling and the path it
# resolves to, as programs reach it by either.
keep_under() {
    local staging=$1 target=${2%/} folder=$3 access=$4 real spelling relative made covered part parts
    real=$(realpath -e "$folder") || fail "cannot keep $folder: it does not exist"
    [ -d "$real" ] || fail "cannot keep $folder: not a folder"
    for spelling in "$folder" "$real"; do
        spelling=${spelling%/}
        [ "$spelling" != "$target" ] || fail "--tmpfs $target would cover the kept $folder"
        case "$spelling" in
        "$target"/*) relative=${spelling#"$target"/} ;;
        *) continue ;;
        esac
        # a folder within one kept before is there already, but for a writable one within a
        # read-only one
        [ "$staging/$relative" -ef "$real" ] && { [ "$access" = ro ] || [ -w "$staging/$relative" ]; } &&
            continue
        made=$staging
        covered=$target
        IFS=/ read -ra parts <<<"$relative"
        for part in "${parts[@]}"; do
            [ -n "$part" ] || continue
            made=$made/$part
            covered=$covered/$part
            [ -d "$made" ] && continue
            mkdir "$made" || fail "cannot make $made"
            chmod --reference="$covered" "$made" || fail "cannot give $made the mode of $covered"
            # A user namespace maps only the user running the tests: a folder of another user's
            # keeps the namespace's owner then, which its mode does not depend on.
            chown --reference="$covered" "$made" 2>/dev/null || true
        done
        mount --rbind "$real" "$made" || fail "cannot keep $folder under $target"
        if [ "$access" = ro ]; then
            mount -o remount,bind,ro "$made" || fail "cannot make the kept $folder read-only"
        fi
    done
}

ip link set lo up || fail "cannot bring the loopback interface up"
count=0
kept_read_only=()
kept=()
while [ $# -gt 0 ]; do
    case "$1" in
    --keep)
        [ $# -ge 2 ] || fail "--keep needs a folder"
        kept+=("$2")
        shift 2
        ;;
    --keep-read-only)
        [ $# -ge 2 ] || fail "--keep-read-only needs a folder"
        kept_read_only+=("$2")
        shift 2
        ;;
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
        # Made aside while <target> still shows what the kept folders are bound from, then moved
        # over <target> whole.
        count=$((count + 1))
        staging="$SLVN_TEST_NAMESPACE_DIR/tmpfs$count"
        mkdir "$staging" || fail "cannot make $staging"
        mount -t tmpfs -o "size=$3" slvn-test "$staging" || fail "cannot mount a tmpfs of $3"
        # the read-only ones first, so that a writable one inside is bound over them
        for folder in "${kept_read_only[@]}"; do
            keep_under "$staging" "$(realpath -e "$2")" "$folder" ro
        done
        for folder in "${kept[@]}"; do
            keep_under "$staging" "$(realpath -e "$2")" "$folder" rw
        done
        # without a line in the system's table of mounts (/run/mount/utab), which only root
        # outside may write: the mount is the namespace's alone
        mount --no-mtab --move "$staging" "$2" || fail "cannot move the tmpfs of $3 onto $2"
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
