#!/usr/bin/env bash
# tests/run_all.sh's set-up installs only the packages whose check fails, with --no-upgrade and
# no recommends, waiting for the dpkg lock, and says first every package it will install;
# nothing when none is missing or when apt would change an installed package; not as root, it
# names the command and installs nothing. Run with stand-ins for id and apt-get that record
# what they were asked (the stand-in apt-get answers a simulated install with $FAKE_PLAN).
set -euo pipefail
cd "$(dirname "$0")/.."
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
# An update fails as apt's does while another holds the lists' lock, as many times as the file
# $FAKE_LOCKED holds lines, or fails for another reason where $FAKE_UPDATE_FAILS is set.
cat > "$fake/apt-get" <<'FAKE'
#!/bin/sh
echo "apt-get $*" >> "$FAKE_LOG"
case " $* " in
  *" -s "*) printf '%s\n' "$FAKE_PLAN" ;;
  *" update "*)
    if [ -s "$FAKE_LOCKED" ]; then
      sed -i 1d "$FAKE_LOCKED"
      echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" >&2
      exit 100
    fi
    if [ -n "${FAKE_UPDATE_FAILS:-}" ]; then
      echo "E: Failed to fetch http://deb.example/dists/InRelease" >&2
      exit 100
    fi
    ;;
esac
FAKE
printf '#!/bin/sh\necho "$FAKE_UID"\n' > "$fake/id"
chmod +x "$fake/apt-get" "$fake/id"
export FAKE_LOG="$fake/calls" FAKE_LOCKED="$fake/locked" SET_UP_LOCK_POLL=0
failed=0
lock="-q -o DPkg::Lock::Timeout=600"
options="-y --no-install-recommends --no-upgrade"
two_new="Inst missing-one (1.0 Debian:12 [amd64])
Inst libdependency1 (2.1 Debian:12 [amd64])
Conf missing-one (1.0 Debian:12 [amd64])
Inst missing-two (3.0 Debian:12 [amd64])"
an_upgrade="Inst missing-one (1.0 Debian:12 [amd64])
Inst perl-base [5.36.0-7] (5.36.0-7+deb12u1 Debian:12 [amd64])"
a_removal="Remv old-tool [1.0]
Inst missing-one (1.0 Debian:12 [amd64])"

# expect <title> <uid> <plan> <expected status> <expected calls> <expected output> <need lines...>
# The output is compared whole where one is given; "-" leaves it out.
expect() {
  local title=$1 uid=$2 plan=$3 status=$4 calls=$5 output=$6
  shift 6
  rm -f "$FAKE_LOG"
  touch "$FAKE_LOG"
  local got=0
  (
    source tests/set_up.sh
    for line in "$@"; do eval "need $line"; done
    FAKE_UID=$uid FAKE_PLAN=$plan PATH="$fake:$PATH" install_missing > "$fake/out" 2> "$fake/errors"
  ) || got=$?
  if [ "$got" != "$status" ] || [ "$(cat "$FAKE_LOG")" != "$calls" ] ||
      { [ "$output" != "-" ] && [ "$(cat "$fake/out")" != "$output" ]; }; then
    echo "FAILED: $title: status $got (wanted $status), calls:"
    cat "$FAKE_LOG"
    echo "wanted:"
    echo "$calls"
    echo "output:"
    cat "$fake/out"
    [ "$output" = "-" ] || printf 'wanted:\n%s\n' "$output"
    failed=1
  fi
}

expect "two missing of four, as root" 0 "$two_new" 0 \
  "apt-get $lock update
apt-get $lock install -s $options missing-one missing-two
apt-get $lock install $options missing-one missing-two" \
  "set-up: missing: missing-one missing-two
set-up: installing 3 packages: missing-one libdependency1 missing-two" \
  "here true" "missing-one false" "here-too test -d /" "missing-two test -f /nowhere/at/all"
for plan in "$an_upgrade" "$a_removal"; do
  changed=$(awk '$1 == "Remv" || $3 ~ /^\[/ {print $2}' <<< "$plan")
  expect "apt would change the installed $changed" 0 "$plan" 2 \
    "apt-get $lock update
apt-get $lock install -s $options missing-one" \
    "set-up: missing: missing-one
set-up: installing missing-one would upgrade or remove installed packages: $changed
set-up: nothing installed; install what is missing yourself: apt-get install $options missing-one" \
    "here true" "missing-one false"
done
printf 'locked\nlocked\n' > "$FAKE_LOCKED"
expect "another apt holds the package lists twice" 0 "$two_new" 0 \
  "apt-get $lock update
apt-get $lock update
apt-get $lock update
apt-get $lock install -s $options missing-one missing-two
apt-get $lock install $options missing-one missing-two" \
  "set-up: missing: missing-one missing-two
set-up: another apt holds the package lists; waiting for it
set-up: installing 3 packages: missing-one libdependency1 missing-two" \
  "missing-one false" "missing-two false"
FAKE_UPDATE_FAILS=1 expect "the update fails otherwise" 0 "$two_new" 1 "apt-get $lock update" \
  "set-up: missing: missing-one" "missing-one false"
expect "none missing" 0 "" 0 "" "" "here true" "here-too true"
expect "missing, not root" 1000 "" 2 "" \
  "tests/run_all.sh needs missing-one. Install what is missing with:
  sudo apt-get update && sudo apt-get install $options missing-one" \
  "here true" "missing-one false"
[ "$failed" = 0 ] &&
  echo "the set-up says what it installs, installs only what is missing and changes nothing installed"
exit "$failed"
