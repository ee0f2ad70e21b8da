#!/usr/bin/env bash
# tests/run_all.sh's set-up installs only the packages whose check fails, with --no-upgrade, and
# nothing when none is missing; not as root, it names the command and installs nothing. Run with
# stand-ins for id and apt-get that record what they were asked.
set -euo pipefail
cd "$(dirname "$0")/.."
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
cat > "$fake/apt-get" <<'FAKE'
#!/bin/sh
echo "apt-get $*" >> "$FAKE_LOG"
FAKE
printf '#!/bin/sh\necho "$FAKE_UID"\n' > "$fake/id"
chmod +x "$fake/apt-get" "$fake/id"
export FAKE_LOG="$fake/calls"
failed=0

# expect <title> <uid> <expected status> <expected calls> <need lines...>
expect() {
  local title=$1 uid=$2 status=$3 calls=$4
  shift 4
  rm -f "$FAKE_LOG"
  touch "$FAKE_LOG"
  local got=0
  (
    source tests/set_up.sh
    for line in "$@"; do eval "need $line"; done
    FAKE_UID=$uid PATH="$fake:$PATH" install_missing > "$fake/out"
  ) || got=$?
  if [ "$got" != "$status" ] || [ "$(cat "$FAKE_LOG")" != "$calls" ]; then
    echo "FAILED: $title: status $got (wanted $status), calls:"
    cat "$FAKE_LOG"
    echo "wanted:"
    echo "$calls"
    failed=1
  fi
}

expect "two missing of four, as root" 0 0 \
  "apt-get update -q
apt-get install -y -q --no-install-recommends --no-upgrade missing-one missing-two" \
  "here true" "missing-one false" "here-too test -d /" "missing-two test -f /nowhere/at/all"
expect "none missing" 0 0 "" "here true" "here-too true"
expect "missing, not root" 1000 2 "" "here true" "missing-one false"
if [ "$failed" = 0 ] && ! grep -q "apt-get install -y --no-install-recommends --no-upgrade missing-one" "$fake/out"; then
  echo "FAILED: not as root, the command to run is not named:"
  cat "$fake/out"
  failed=1
fi
[ "$failed" = 0 ] && echo "the set-up installs only what is missing, with --no-upgrade"
exit "$failed"
