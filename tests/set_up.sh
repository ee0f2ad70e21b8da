# The set-up of tests/run_all.sh, sourced by it (and by tests/set_up_test.sh): `need` lines
# gather the packages whose check fails; `install_missing` installs those alone.

missing=()
need() {  # need <package> <command that succeeds when it is there>
  local package=$1
  shift
  "$@" > /dev/null 2>&1 || missing+=("$package")
}

# As root with apt: one apt-get install of the missing packages, --no-upgrade, so that nothing
# already installed changes. Otherwise the command that would install them is named, status 2.
install_missing() {
  [ ${#missing[@]} -gt 0 ] || return 0
  local install="apt-get install -y --no-install-recommends --no-upgrade ${missing[*]}"
  if [ "$(id -u)" -eq 0 ] && command -v apt-get > /dev/null; then
    echo "set-up: installing the missing packages: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get update -q || return 1
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends --no-upgrade \
      "${missing[@]}"
  else
    echo "tests/run_all.sh needs ${missing[*]}. Install what is missing with:"
    echo "  sudo apt-get update && sudo $install"
    return 2
  fi
}
