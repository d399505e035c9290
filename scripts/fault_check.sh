#!/usr/bin/env bash
# Checks that the suite notices faults: puts each fault of a list into the
# code by hand, one at a time, builds, runs the whole default suite, and puts
# the code back. A fault that every test passes is reported as UNCAUGHT.
#   scripts/fault_check.sh [LIST ...]   (default: tests/messaging/planted_faults.tsv)
# Each line of a list: file<TAB>perl substitution<TAB>label, and optionally
# <TAB>a ctest regular expression: the tests run for that fault (the whole
# suite when it is left out; a fault a selection catches, the whole suite
# catches too). "#" begins a comment line.
# Needs a configured build/default; leaves the tree as it found it.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here/.."
[ $# -eq 0 ] && set -- tests/messaging/planted_faults.tsv
saved="$(mktemp)"
log="$(mktemp)"
trap 'rm -f "$saved" "$log"' EXIT
uncaught=0
caught=0
unplanted=0
while IFS=$'\t' read -r file expr label selection; do
  case "$file" in '' | \#*) continue ;; esac
  cp "$file" "$saved"
  perl -0pi -e "$expr" "$file"
  if cmp -s "$file" "$saved"; then
    echo "NOT APPLIED  $label"
    unplanted=$((unplanted + 1))
    continue
  fi
  if ! cmake --build --preset default >"$log" 2>&1; then
    echo "NO BUILD     $label"
    unplanted=$((unplanted + 1))
  elif ctest --preset default -j2 --timeout 120 ${selection:+-R "$selection"} >"$log" 2>&1; then
    echo "UNCAUGHT     $label"
    uncaught=$((uncaught + 1))
  else
    caught=$((caught + 1))
    echo "caught       $label: $(grep -E '^\s+[0-9]+ - ' "$log" | sed -E 's/^\s+[0-9]+ - //; s/ \(.*//' | paste -sd, -)"
  fi
  cp "$saved" "$file"
done < <(cat "$@")
echo "$caught caught, $uncaught uncaught, $unplanted not planted (the list no longer fits the code)"
cmake --build --preset default >/dev/null 2>&1
exit $((uncaught + unplanted > 0))
