#!/usr/bin/env bash
# Fails when a C++ file of the tree (tracked, or new and not ignored) is not in the house
# format (.clang-format): a file not yet added is checked before it is committed.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 1; }
bad=$(git ls-files --cached --others --exclude-standard '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | grep -o '^[^:]*:[0-9]*:[0-9]*: warning' | cut -d: -f1 | sort -u || true)
if [ -n "$bad" ]; then
  echo "check-format: not in the house format (run clang-format -i on them):" >&2
  printf '  %s\n' $bad >&2
  exit 1
fi
echo "check-format: every C++ file is in the house format"
