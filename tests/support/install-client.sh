#!/usr/bin/env bash
# The installed client of the process tests: installs the build into PREFIX (emptied first, so
# nothing of an older installation remains) and registers it as a user would, against data and
# configuration folders of the prefix's own.
#   tests/support/install-client.sh BUILD_DIR PREFIX [CONFIG]
# CONFIG: the configuration under test, in a multi-configuration build folder
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
prefix=$2
config=()
[ -z "${3:-}" ] || config=(--config "$3")

rm -rf "$prefix"
mkdir -p "$prefix/user/home"
cmake --install "$build" "${config[@]}" --prefix "$prefix"
HOME=$prefix/user/home XDG_DATA_HOME=$prefix/user/data XDG_CONFIG_HOME=$prefix/user/config \
    XDG_DATA_DIRS=/usr/share XDG_CURRENT_DESKTOP= \
    bash "$here/../../scripts/register-client.sh" "$prefix"
