#!/usr/bin/env bash
# tests/run_all.sh's stages: each is counted, a command failing in the middle of one ends that
# stage as failed (errexit holds inside it) and the next stage still runs; the closing line is
# `<N> passed, <M> failed` and the status is 1 when one failed; a stage that needs one that
# failed fails too.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp)
driver=$(mktemp)
trap 'rm -f "$out" "$driver"' EXIT
failed=0
# The stages run in a script of their own, as in tests/run_all.sh: here, inside the test's
# `|| got=$?`, bash would keep errexit off in them.
cat > "$driver" <<'DRIVER'
set -euo pipefail
source tests/stages.sh
ok() { echo "ran $1"; }
fails_midway() {
  echo "ran $1"
  false
  echo "unreached"
}
needs() {
  passed "$1"
  echo "unreached"
}
for entry in "$@"; do stage "${entry%%:*}" ${entry#*:}; done
stages_end
DRIVER

# expect <title> <expected status> <expected last line> <expected lines, in order> <stages...>
# Each stage is given as `name:command`; the lines the stages print are checked in order, and
# no line "unreached" may be printed.
expect() {
  local title=$1 status=$2 last=$3 lines=$4 got=0
  shift 4
  bash "$driver" "$@" > "$out" 2>&1 || got=$?
  if [ "$got" != "$status" ] || [ "$(tail -n 1 "$out")" != "$last" ] ||
      [ "$(grep '^ran ' "$out")" != "$lines" ] || grep -q unreached "$out"; then
    echo "FAILED: $title: status $got (wanted $status), wanted last line '$last' after:"
    echo "$lines"
    echo "got:"
    cat "$out"
    failed=1
  fi
}

expect "all pass" 0 "3 passed, 0 failed" "ran a
ran b
ran c" "a:ok a" "b:ok b" "c:ok c"
expect "one fails midway, the next runs" 1 "2 passed, 1 failed" "ran a
ran b
ran c" "a:ok a" "b:fails_midway b" "c:ok c"
expect "one needs a stage that failed" 1 "1 passed, 2 failed" "ran a
ran c" \
  "a:fails_midway a" "b:needs a" "c:ok c"
expect "one needs a stage that never ran" 1 "0 passed, 1 failed" "" "b:needs elsewhere"
[ "$failed" = 0 ] && echo "each stage is counted, and a failing one is counted failed"
exit "$failed"
