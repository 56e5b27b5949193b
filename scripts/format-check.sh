#!/usr/bin/env bash
# Fails when a C++ source of the tree differs from what .clang-format makes of it.
#   scripts/format-check.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests bench tools -name '*.cpp' -o -name '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! clang-format --dry-run -Werror "${files[@]}" 2>"$report"; then
  grep -E '^[^ ].*(warning|error):' "$report" | cut -d: -f1 | sort -u |
    sed 's/^/format-check: differs from .clang-format: /' >&2
  echo "format-check: run 'make format' to apply it" >&2
  exit 1
fi
echo "format-check: ${#files[@]} files as .clang-format makes them"
