#!/usr/bin/env bash
# The Windows build under Wine reads a table piped to it by a program of the host's (a pipe that
# Wine cannot look into before reading), as "-", whole, and tells a copy that changed.
#   tests/host_pipe_test.sh <corvanex.exe> <corvanex-table.exe> <wine>
# Wine is set up by the caller (WINEPREFIX, a running wineserver, WINEDEBUG=-all).
set -euo pipefail
corvanex=$(realpath "$1")
table_tool=$(realpath "$2")
wine=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p in/sub
for name in a.txt b.txt sub/c.txt; do printf '%s' "$name" > "in/$name"; done
"$wine" "$corvanex" '*' in out t.txt > /dev/null

failed=0
# `expected` status and stdout (without its CRs) of a verify reading the table through a pipe.
expect() {
  local what=$1 expected_status=$2 expected_out=$3 status=0
  # Written in two parts by a shell of the host's, so that the program reads more than once.
  { head -c 7 t.txt; tail -c +8 t.txt; } | "$wine" "$table_tool" verify - in out > out.txt \
    2> err.txt || status=$?
  if [ "$status" -ne "$expected_status" ] || [ "$(tr -d '\r' < out.txt)" != "$expected_out" ]; then
    echo "host_pipe_test: $what: status $status (expected $expected_status)"
    cat out.txt err.txt
    failed=1
  fi
}
expect "a sound table" 0 $'Checked: 3\nDiffering: 0\nMissing: 0'
printf 'changed' > out/2.txt
expect "a copy changed" 3 $'Checked: 3\nDiffering: 1\nMissing: 0'
exit "$failed"
