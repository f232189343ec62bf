#!/usr/bin/env bash
# Installs what is missing, builds the client and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build --parallel "$(nproc)"

client=build/app/selvarine-client
if [ ! -x "$client" ]; then
    echo "The build did not make $client." >&2
    exit 1
fi
exec "$client" "$@"
