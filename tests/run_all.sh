#!/usr/bin/env bash
# Every check, in order, each a stage (tests/stages.sh): the upcase table against its script;
# the native tests; clang-tidy (tests/tidy.sh); the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer; the copy engine's tests under ThreadSanitizer; each fuzzer for a
# short bounded time (FUZZ_SECONDS, default 20); one run under valgrind's memcheck; the Windows
# build's tests under Wine; the upcase table against what Windows (Wine) folds; one tree of
# awkward names through both builds, tables compared; and the packages. A failing stage does not
# stop the others; the last line is `<N> passed, <M> failed` and the exit status 1 when a stage
# failed (2 when the set-up could not get what the checks need).
set -euo pipefail
cd "$(dirname "$0")/.."

# Set-up: what the checks need (tests/set_up.sh). Where something is missing and this runs as
# root with apt, the missing packages alone are installed first, every package apt will add
# named before, nothing installed changed; otherwise the one command that would install them is
# named, and nothing is built. Each `need` line names one package the checks need.
source tests/set_up.sh
source tests/stages.sh
need g++ command -v g++
need clang command -v clang++
need clang-tidy command -v clang-tidy
need libclang-rt-14-dev compgen -G '/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a'
need cmake command -v cmake
need ninja-build command -v ninja
need libgtest-dev test -f /usr/include/gtest/gtest.h
need googletest test -d /usr/src/googletest/googletest
need util-linux command -v setpriv
need valgrind command -v valgrind
need g++-mingw-w64-x86-64-posix command -v x86_64-w64-mingw32-g++-posix
need wine64 test -x /usr/lib/wine/wine64
need python3 command -v python3
need unicode-data test -f /usr/share/unicode/UnicodeData.txt
need dpkg-dev command -v dpkg-shlibdeps
need gzip command -v gzip
need groff-base command -v groff
need lintian command -v lintian
need libfuse3-dev test -f /usr/include/fuse3/fuse_lowlevel.h
need fuse3 command -v fusermount3
need xfsprogs command -v mkfs.xfs
need exfatprogs command -v mkfs.exfat
need exfat-fuse test -x /sbin/mount.exfat-fuse
stage set-up install_missing
passed set-up > /dev/null || { stages_end || exit 2; }

fuzz_seconds=${FUZZ_SECONDS:-20}
scratch=$(mktemp -d)
cleanup() {
  bash tests/wine_keeper.sh stop "$scratch/wine-keeper" || true
  if [ -e "$scratch/wine-started" ]; then /usr/lib/wine/wineserver -k || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The upcase table is what its script makes from the Unicode data.
stage upcase-table python3 fs/unicode/make_upcase_table.py --check

# Builds and their tests are stages of their own: a stage that needs a build runs where the
# build passed, whatever its tests gave.
release_build() {
  cmake --preset release
  cmake --build --preset release-all
}
stage release-build release_build
release_tests() {
  passed release-build
  ctest --preset release
}
stage release-tests release_tests
tidy() {
  passed release-build
  bash tests/tidy.sh
}
stage tidy tidy
stage asan cmake --workflow --preset asan
stage tsan cmake --workflow --preset tsan

stage fuzz-build cmake --workflow --preset fuzz
fuzz() {  # fuzz <target>
  passed fuzz-build
  mkdir -p "$scratch/$1"
  echo "fuzzing $1 for ${fuzz_seconds}s"
  "build/fuzz/tests/fuzz/$1" -max_total_time="$fuzz_seconds" "$scratch/$1" > "$scratch/$1.log" 2>&1 ||
    { tail -n 40 "$scratch/$1.log"; return 1; }
}
for target in fuzz_match fuzz_extension fuzz_make_path fuzz_table fuzz_table_reader; do
  stage "$target" fuzz "$target"
done

memcheck() {
  passed release-build
  echo "memcheck: one run on examples/"
  valgrind --quiet --error-exitcode=99 --leak-check=full \
    --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
    build/release/corvanex "*" examples "$scratch/valgrind-out" "$scratch/valgrind-table.txt" \
    > /dev/null
}
stage memcheck memcheck

# One Wine prefix and one persistent wineserver for all the Windows tests.
export WINEDEBUG=-all
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$scratch/wine"
  mkdir -p "$WINEPREFIX"
fi
windows_build() {
  cmake --preset windows
  cmake --build --preset windows
}
stage windows-build windows_build
wine_up() {
  # A wineserver already running for the prefix (status 2) is used, and left running. Its
  # services and desktop are started now, with null streams, and kept up between the checks
  # (tests/wine_keeper.sh): started by a check, they would hold its output open.
  local status=0
  /usr/lib/wine/wineserver -p < /dev/null > /dev/null 2>&1 || status=$?
  case $status in
    0) touch "$scratch/wine-started" ;;
    2) echo "a wineserver runs for $WINEPREFIX already: the checks use it" ;;
    *) return "$status" ;;
  esac
  bash tests/wine_keeper.sh start "$scratch/wine-keeper"
}
stage wine wine_up
windows_tests() {
  passed windows-build
  passed wine
  ctest --preset windows
}
stage windows-tests windows_tests

# Windows folds names as the upcase table does, and both builds number one tree alike.
windows_upcase() {
  passed windows-build
  passed wine
  /usr/lib/wine/wine64 build/windows/dump_windows_upcase.exe > "$scratch/windows-upcase.txt"
  python3 fs/unicode/make_upcase_table.py --compare "$scratch/windows-upcase.txt"
}
stage windows-upcase windows_upcase
parity() {
  passed release-build
  passed windows-build
  passed wine
  bash tests/parity.sh build/release/corvanex build/windows/corvanex.exe
}
stage parity parity
# On a console (Wine gives one to a program under a pseudo-terminal) every name shows as it is.
windows_console() {
  passed windows-build
  passed wine
  bash tests/windows_console.sh build/windows/corvanex.exe
}
stage windows-console windows_console

# The .deb and the Windows .zip, unpacked and run as a user would.
package() {
  passed release-build
  passed windows-build
  passed wine
  bash tests/package_test.sh build/release build/windows
}
stage package package

stages_end
