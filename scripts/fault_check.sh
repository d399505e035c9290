#!/usr/bin/env bash
# Checks that the suite notices faults: puts each fault of a list into the
# code by hand, one at a time, builds, runs the whole default suite, and puts
# the code back. A fault that every test passes is reported as UNCAUGHT.
#   scripts/fault_check.sh [LIST]   (default: tests/messaging/planted_faults.tsv)
# Each line of the list: file<TAB>perl substitution<TAB>label ("#" comments).
# Needs a configured build/default; leaves the tree as it found it.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here/.."
list="${1:-tests/messaging/planted_faults.tsv}"
saved="$(mktemp)"
log="$(mktemp)"
trap 'rm -f "$saved" "$log"' EXIT
uncaught=0
while IFS=$'\t' read -r file expr label; do
  case "$file" in '' | \#*) continue ;; esac
  cp "$file" "$saved"
  perl -0pi -e "$expr" "$file"
  if cmp -s "$file" "$saved"; then
    echo "NOT APPLIED  $label"
    continue
  fi
  if ! cmake --build --preset default >"$log" 2>&1; then
    echo "NO BUILD     $label"
  elif ctest --preset default -j2 --timeout 120 >"$log" 2>&1; then
    echo "UNCAUGHT     $label"
    uncaught=$((uncaught + 1))
  else
    echo "caught       $label: $(grep -E '^\s+[0-9]+ - ' "$log" | sed -E 's/^\s+[0-9]+ - //; s/ \(.*//' | paste -sd, -)"
  fi
  cp "$saved" "$file"
done <"$list"
cmake --build --preset default >/dev/null 2>&1
exit $((uncaught > 0))
