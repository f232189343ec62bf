#!/usr/bin/env bash
# Registers an installed client as the handler of "daas" and "daass" links, for the user who
# runs it (XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_DATA_DIRS as the desktop reads them). Safe to
# run again: a second run changes nothing.
#   scripts/register-client.sh [PREFIX]    PREFIX: where the client was installed (default as
#                                          scripts/start-client.sh: /usr/local for root,
#                                          ~/.local otherwise)
set -euo pipefail
entry=selvarine-client.desktop

if [ $# -gt 0 ]; then
    prefix=$1
elif [ "$(id -u)" -eq 0 ]; then
    prefix=/usr/local
else
    prefix=$HOME/.local
fi
prefix=$(cd "$prefix" 2>/dev/null && pwd) || { echo "No installation in ${1:-$prefix}." >&2; exit 1; }
apps=$prefix/share/applications
if [ ! -f "$apps/$entry" ]; then
    echo "No desktop entry $apps/$entry: install the client first." >&2
    exit 1
fi
for tool in update-desktop-database xdg-mime; do
    command -v "$tool" >/dev/null || {
        echo "$tool is missing (packages desktop-file-utils, xdg-utils)." >&2
        exit 1
    }
done

data_home=${XDG_DATA_HOME:-$HOME/.local/share}
update-desktop-database "$apps"

# The desktop finds entries only in its data folders; an entry installed elsewhere is linked
# into the user's own.
found=no
IFS=: read -r -a data_dirs <<<"$data_home:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
for dir in "${data_dirs[@]}"; do
    [ -n "$dir" ] || continue
    if [ -d "$dir/applications" ] && [ "$(cd "$dir/applications" && pwd -P)" = "$(cd "$apps" && pwd -P)" ]; then
        found=yes
        break
    fi
done
if [ "$found" = no ]; then
    mkdir -p "$data_home/applications"
    ln -sfn "$apps/$entry" "$data_home/applications/$entry"
    update-desktop-database "$data_home/applications"
fi

# the user's choice, in $XDG_CONFIG_HOME/mimeapps.list
xdg-mime default "$entry" x-scheme-handler/daas x-scheme-handler/daass
echo "Registered $apps/$entry for daas:// and daass:// links."
