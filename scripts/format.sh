#!/usr/bin/env bash
# Formats the tracked C++ files with the tree's .clang-format.
#   --check  change nothing; list the files that differ and fail when there are any
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
[ "${1:-}" = --check ] && check=1

mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.c' '*.cc')
if [ "$check" = 0 ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -r -n 50 -P "$(nproc)" clang-format -i
    exit 0
fi

differ=()
for f in "${files[@]}"; do
    [ -f "$f" ] || continue
    clang-format "$f" | cmp -s - "$f" || differ+=("$f")
done
if [ ${#differ[@]} -gt 0 ]; then
    echo "format.sh: these files differ from .clang-format (run scripts/format.sh):"
    printf '  %s\n' "${differ[@]}"
    exit 1
fi
echo "format.sh: ${#files[@]} files formatted as .clang-format says"
