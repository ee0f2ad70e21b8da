#!/usr/bin/env bash
# The bash completion of both programs, driven as bash drives it: the function `complete -p`
# names for each program is called with COMP_WORDS and COMP_CWORD as a line typed so far gives
# them, in a folder of files and folders; what it offers is compared whole (a file operand is
# offered the folders too, on the way to a file). The commands it offers are those
# `corvanex-table --help` lists, and each command's options those of the options --help names
# that the program takes with that command.
#   tests/completion_test.sh <completion script> <corvanex-table program>
set -euo pipefail
script=$(realpath "$1")
table_program=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir photos photos2 "two words"
touch table.txt pics.txt photos/in.jpg
failed=0

# offered <program> <words typed, the last the one completed>: the offers, sorted, one a line.
offered() {
  local program=$1
  shift
  bash --norc --noprofile -c '
    set -f
    source "$0"
    function=$(complete -p "$1" | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
    [ -n "$function" ] || { echo "no completion for $1"; exit 1; }
    program=$1
    shift
    COMP_WORDS=("$program" "$@")
    COMP_CWORD=$#
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    "$function" "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' "$script" "$program" "$@"
}

# expect <program> <words, space-separated; a trailing space completes an empty word> <offers>
expect() {
  local program=$1 line=$2 wanted=$3 got
  local -a words
  set -f
  read -r -a words <<< "$line"
  set +f
  [ "${line% }" = "$line" ] || words+=("")
  got=$(offered "$program" "${words[@]}" 2>&1) || true
  if [ "$got" != "$wanted" ]; then
    printf 'FAILED: %s %s| offers:\n%s\nwanted:\n%s\n' "$program" "$line" "$got" "$wanted"
    echo "(a new command or option: add it to doc/bash-completion/corvanex, as --help lists it)"
    failed=1
  fi
}

# The commands and options --help lists, and `--`: the options of every command (a line of
# their own), and every option it names anywhere, with -0.
help=$("$table_program" --help)
commands=$(sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p' <<< "$help" | LC_ALL=C sort)
options=$({ sed -n 's/^  \(--[a-z][a-z-]*\) .*/\1/p' <<< "$help"; echo --; } | LC_ALL=C sort)
named=$({ grep -o -- '--[a-z][a-z-]*' <<< "$help"; grep -o -- ' -0' <<< "$help" | tr -d ' '; } |
  LC_ALL=C sort -u)
[ -n "$commands" ] && [ -n "$options" ] || { echo "FAILED: --help lists no commands"; exit 1; }
grep -qx -- -0 <<< "$named" || { echo "FAILED: --help names no -0"; exit 1; }
# options_of <command>: the options of every command, and each one --help names that the
# program takes with the command (one it does not take it refuses by name), sorted.
options_of() {
  local option said
  { echo "$options"
    for option in $named; do
      said=$("$table_program" "$1" "$option" 2>&1 > /dev/null) || true
      case $said in *"no option"* | *"unknown option"*) ;; *) echo "$option" ;; esac
    done
  } | LC_ALL=C sort -u
}

while IFS='|' read -r program line wanted; do
  expect "$program" "$line" "$(printf '%b' "$wanted")"
done <<'CASES'
corvanex| |
corvanex|*.jpg p|photos\nphotos2
corvanex|*.jpg photos p|photos\nphotos2
corvanex|*.jpg photos two|two words
corvanex|*.jpg photos out t|table.txt\ntwo words
corvanex|*.jpg photos out table.txt |
corvanex-table|ve|verify
corvanex-table|--v|--version
corvanex-table|verify t|table.txt\ntwo words
corvanex-table|verify table.txt p|photos\nphotos2
corvanex-table|verify table.txt photos p|photos\nphotos2
corvanex-table|verify table.txt photos photos2 |
corvanex-table|restore t|table.txt\ntwo words
corvanex-table|restore table.txt photos p|photos\nphotos2
corvanex-table|plan p|
corvanex-table|plan *.jpg p|photos\nphotos2
corvanex-table|update p|photos\nphotos2\npics.txt
corvanex-table|update table.txt p|
corvanex-table|update table.txt *.jpg p|photos\nphotos2
corvanex-table|update table.txt *.jpg photos p|photos\nphotos2
corvanex-table|verify table.txt --version p|photos\nphotos2
corvanex-table|update table.txt --version p|
corvanex-table|update --plan t|table.txt\ntwo words
corvanex-table|verify - p|photos\nphotos2
corvanex-table|verify -- - p|photos\nphotos2
corvanex-table|plan -- -x*.jpg p|photos\nphotos2
corvanex-table|verify -- -|
corvanex-table|frobnicate p|
CASES
expect corvanex-table " " "$commands"
expect corvanex-table "-" ""
expect corvanex-table "--" "$(grep -x -- '--.*' <<< "$options")"
for command in $commands; do
  own=$(options_of "$command")
  expect corvanex-table "$command table.txt --" "$(grep -x -- '--.*' <<< "$own")"
  expect corvanex-table "$command table.txt -0" "$(grep -x -- -0 <<< "$own" || true)"
done
# What the program takes, for the test's own sake: a command without the forms is refused them.
grep -qx -- --json <<< "$(options_of plan)" && ! grep -qx -- --json <<< "$(options_of restore)" ||
  { echo "FAILED: the program's options are not told apart"; failed=1; }
[ "$failed" = 0 ] && echo "the completion offers each program's commands, options, folders and files where they go"
exit "$failed"
