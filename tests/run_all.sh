#!/usr/bin/env bash
# Every check, in order: the upcase table against its script; the native tests; the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer; the copy engine's tests under
# ThreadSanitizer; each fuzzer for a short bounded time (FUZZ_SECONDS, default 20); one run
# under valgrind's memcheck; the Windows build's tests under Wine; the upcase table against
# what Windows (Wine) folds; and one tree of awkward names through both builds, tables compared.
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${FUZZ_SECONDS:-20}
scratch=$(mktemp -d)
wine_started=
cleanup() {
  if [ -n "$wine_started" ]; then /usr/lib/wine/wineserver -k || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The upcase table is what its script makes from the Unicode data.
python3 fs/unicode/make_upcase_table.py --check

cmake --workflow --preset release
cmake --workflow --preset asan
cmake --workflow --preset tsan

cmake --workflow --preset fuzz
for target in fuzz_match fuzz_extension fuzz_make_path fuzz_table; do
  mkdir -p "$scratch/$target"
  echo "fuzzing $target for ${fuzz_seconds}s"
  if ! "build/fuzz/tests/fuzz/$target" -max_total_time="$fuzz_seconds" "$scratch/$target" \
      > "$scratch/$target.log" 2>&1; then
    tail -n 40 "$scratch/$target.log"
    exit 1
  fi
done

echo "memcheck: one run on examples/"
valgrind --quiet --error-exitcode=99 --leak-check=full \
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
  build/release/corvanex "*" examples "$scratch/valgrind-out" "$scratch/valgrind-table.txt" \
  > /dev/null

# One Wine prefix and one persistent wineserver for all the Windows tests.
export WINEDEBUG=-all
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$scratch/wine"
  mkdir -p "$WINEPREFIX"
fi
/usr/lib/wine/wineserver -p
wine_started=1
/usr/lib/wine/wine64 cmd /c exit  # sets the prefix up once, before tests run in parallel
cmake --workflow --preset windows

# Windows folds names as the upcase table does, and both builds number one tree alike.
/usr/lib/wine/wine64 build/windows/dump_windows_upcase.exe > "$scratch/windows-upcase.txt"
python3 fs/unicode/make_upcase_table.py --compare "$scratch/windows-upcase.txt"
bash tests/parity.sh build/release/corvanex build/windows/corvanex.exe
