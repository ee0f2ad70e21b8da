# The stages of tests/run_all.sh, sourced by it (and by tests/stages_test.sh). Each stage runs
# in a shell of its own with errexit on, so that the first failing command ends that stage
# alone; the next stage still runs. `stages_end` prints the closing line, `<N> passed, <M>
# failed`, and returns 1 when a stage failed.
#
# A stage must not be run where its status is tested (`stage ... || ...`, `if stage ...`): bash
# turns errexit off inside such a command, and a failing command in the middle of a stage would
# go unnoticed.

stages_passed=0
stages_failed=0
stages_passed_names=()
stages_failed_names=()

stage() {  # stage <name> <command...>
  local name=$1 status errexit=
  shift
  echo "=== $name"
  case $- in *e*) errexit=1 ;; esac
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  [ -z "$errexit" ] || set -e
  if [ "$status" -eq 0 ]; then
    stages_passed=$((stages_passed + 1))
    stages_passed_names+=("$name")
  else
    echo "=== $name: FAILED (exit status $status)"
    stages_failed=$((stages_failed + 1))
    stages_failed_names+=("$name")
  fi
  return 0
}

passed() {  # passed <stage name>: whether that stage ran and passed
  local name
  for name in "${stages_passed_names[@]}"; do
    [ "$name" != "$1" ] || return 0
  done
  echo "$1 did not pass"
  return 1
}

stages_end() {
  [ "$stages_failed" -eq 0 ] || echo "failed: ${stages_failed_names[*]}"
  echo "$stages_passed passed, $stages_failed failed"
  [ "$stages_failed" -eq 0 ]
}
