# The set-up of tests/run_all.sh, sourced by it (and by tests/set_up_test.sh): `need` lines
# gather the packages whose check fails; `install_missing` installs those alone.

missing=()
need() {  # need <package> <command that succeeds when it is there>
  local package=$1
  shift
  "$@" > /dev/null 2>&1 || missing+=("$package")
}

# apt-get update, again while another apt holds the lock of the package lists, which
# DPkg::Lock::Timeout does not wait for: every SET_UP_LOCK_POLL seconds (5), ten minutes at most.
apt_update() {  # apt_update <apt-get and its options>
  local deadline=$((SECONDS + 600)) said= errors
  errors=$(mktemp)
  until DEBIAN_FRONTEND=noninteractive LC_ALL=C "$@" update 2> "$errors"; do
    if ! grep -q 'Could not get lock' "$errors" || [ "$SECONDS" -ge "$deadline" ]; then
      cat "$errors" >&2
      rm -f "$errors"
      return 1
    fi
    [ -n "$said" ] || echo "set-up: another apt holds the package lists; waiting for it"
    said=1
    sleep "${SET_UP_LOCK_POLL:-5}"
  done
  cat "$errors" >&2
  rm -f "$errors"
}

# As root with apt: apt's plan for the missing packages is asked first (a simulated install) and
# printed, every package it would install named; where it would upgrade or remove an installed
# package, nothing is installed and the set-up stops (status 2). Otherwise one apt-get install
# of the missing packages, --no-upgrade and without recommends, so that nothing already
# installed changes. Each apt-get waits up to ten minutes for another apt to let go of the
# dpkg lock or the package lists' lock. Not as root or without apt, the command that would
# install them is named, status 2.
install_missing() {
  [ ${#missing[@]} -gt 0 ] || return 0
  local install="apt-get install -y --no-install-recommends --no-upgrade ${missing[*]}"
  if [ "$(id -u)" -ne 0 ] || ! command -v apt-get > /dev/null; then
    echo "tests/run_all.sh needs ${missing[*]}. Install what is missing with:"
    echo "  sudo apt-get update && sudo $install"
    return 2
  fi
  local apt=(apt-get -q -o DPkg::Lock::Timeout=600)
  local options=(-y --no-install-recommends --no-upgrade)
  echo "set-up: missing: ${missing[*]}"
  apt_update "${apt[@]}" || return 1
  local plan
  plan=$(DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -s "${options[@]}" "${missing[@]}") ||
    return 1
  # A simulated install names each package it would install `Inst <name> (...)`, one it would
  # upgrade `Inst <name> [<installed version>] (...)`, one it would remove `Remv <name> ...`.
  local new changed
  new=$(awk '$1 == "Inst" && $3 !~ /^\[/ {print $2}' <<< "$plan" | tr '\n' ' ')
  changed=$(awk '$1 == "Remv" || ($1 == "Inst" && $3 ~ /^\[/) {print $2}' <<< "$plan" | tr '\n' ' ')
  if [ -n "$changed" ]; then
    echo "set-up: installing ${missing[*]} would upgrade or remove installed packages: ${changed% }"
    echo "set-up: nothing installed; install what is missing yourself: $install"
    return 2
  fi
  echo "set-up: installing $(wc -w <<< "$new") packages: ${new% }"
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" install "${options[@]}" "${missing[@]}"
}
