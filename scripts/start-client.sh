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
    echo "The libraries are built; the client's entry point does not exist yet, so there is nothing to start."
    exit 0
fi
exec "$client" "$@"
