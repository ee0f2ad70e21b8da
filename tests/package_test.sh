#!/usr/bin/env bash
# The packages, made by CPack and used as a user would: the .deb inspected with dpkg and
# lintian and unpacked into a scratch root, its program run on examples/; the Windows .zip
# listed, its programs checked for debug sections, unpacked, and run on examples/ under Wine.
# Both give the table a plain build gives. The .deb is reproducible: made again a second later
# from inputs of other times, it is the same bytes; under another umask, the same files and
# modes. And the maintainer, named once, reaches every file that names it.
#   tests/package_test.sh <native build folder> [<windows build folder>]
# The .zip is checked where a Windows build folder is given; Wine is set up by the caller
# (WINEPREFIX, a running wineserver, WINEDEBUG=-all).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
native=$(realpath "$1")
windows=${2:+$(realpath "$2")}
wine=${WINE:-/usr/lib/wine/wine64}
version=$(sed -n 's/^project(corvanex VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
revision=$(sed -n 's/^set(CORVANEX_DEBIAN_REVISION \([0-9]*\))$/\1/p' "$top/cmake/packaging.cmake")
[ -n "$version" ] && [ -n "$revision" ] || { echo "package: no version or Debian revision"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package: $*"
  exit 1
}

# What a build of the same sources writes for examples/.
(cd "$work" && "$native/corvanex" "*" "$top/examples" expected-out expected.txt > /dev/null)

(cd "$native" && cpack -G DEB > "$work/cpack-deb.log" 2>&1) || { cat "$work/cpack-deb.log"; exit 1; }
deb="$native/packages/corvanex_${version}-${revision}_amd64.deb"
[ -f "$deb" ] || fail "no $deb"
# Reproducible: every time in it is the last commit's (the changelog's outside a checkout),
# every file and folder root's, every .gz without a name or a time of its own.
if epoch=$(git -C "$top" log -1 --format=%ct 2> /dev/null); then :; else
  epoch=$(date -d "$(sed -n 's/^ -- .*  //p' "$top/cmake/debian/changelog.in" | head -n 1)" +%s)
fi
when=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')
tar_listing() {  # tar_listing <deb> <member>: mode owner time name, one a line
  mkdir -p "$work/ar" && (cd "$work/ar" && ar x "$1" "$2")
  TZ=UTC tar -tvf "$work/ar/$2" | awk '{print $1, $2, $4, $5, $6}'
}
for member in control.tar.gz data.tar.gz; do tar_listing "$deb" $member; done > "$work/listing"
if grep -v " root/root $when " "$work/listing" || TZ=UTC LC_ALL=C ar tv "$deb" | grep -v " 0/0 " ||
    [ "$(TZ=UTC LC_ALL=C ar tv "$deb" | awk '{print $4, $5, $6, $7}' | sort -u)" != \
      "$(TZ=UTC LC_ALL=C date -d "@$epoch" '+%b %-d %H:%M %Y')" ]; then
  fail "some file in the package is not root's or not of the last commit's time ($when)"
fi
dpkg-deb -x "$deb" "$work/gz"
while IFS= read -r -d '' gz; do
  # A gzip header: flags (byte 4) with no name, the time (bytes 5 to 8) zero.
  [ "$(od -An -tx1 -j3 -N5 "$gz" | tr -d ' \n')" = 0000000000 ] ||
    fail "${gz#"$work/gz"} carries a name or a time (not gzip -n)"
done < <(find "$work/gz" -name '*.gz' -print0)
rm -rf "$work/gz"
first=$(sha256sum < "$deb")
# Again a second later (the clock moved on), its inputs of another time: the same bytes.
now=$(date +%s)
while [ "$(date +%s)" = "$now" ]; do sleep 0.1; done
find "$native" -maxdepth 2 \( -name '*.gz' -o -name copyright \) -exec touch {} +
(cd "$native" && cpack -G DEB > "$work/cpack-again.log" 2>&1) || { cat "$work/cpack-again.log"; exit 1; }
[ "$(sha256sum < "$deb")" = "$first" ] || fail "the package made again is not the same bytes"
# Under a umask that keeps everything to its owner: the same files with the same modes.
(umask 077 && cd "$native" && cpack -G DEB > "$work/cpack-umask.log" 2>&1) ||
  { cat "$work/cpack-umask.log"; exit 1; }
for member in control.tar.gz data.tar.gz; do tar_listing "$deb" $member; done |
  cmp -s "$work/listing" - || fail "the package made under umask 077 has other modes"
(cd "$native" && cpack -G DEB > "$work/cpack-deb.log" 2>&1) || { cat "$work/cpack-deb.log"; exit 1; }
echo "package: $(basename "$deb") is reproducible: the same bytes when made again, root's files of the last commit's time"

dpkg-deb --info "$deb" > "$work/info"
grep -qx " Package: corvanex" "$work/info" || fail "the package is not named corvanex"
grep -qx " Version: $version-$revision" "$work/info" || fail "the package's version is not $version-$revision"
grep -q "^ Depends: .*libc6" "$work/info" || fail "Depends: does not name libc6"
grep -q "^ Depends: .*libstdc++6" "$work/info" || fail "Depends: does not name libstdc++6"
maintainer=$(sed -n 's/^CORVANEX_MAINTAINER:STRING=//p' "$native/CMakeCache.txt")
grep -qxF " Maintainer: $maintainer" "$work/info" || fail "Maintainer: is not $maintainer"
dpkg-deb --contents "$deb" | awk '{print $6}' > "$work/contents"
for file in ./usr/bin/corvanex ./usr/bin/corvanex-table ./usr/share/man/man1/corvanex.1.gz \
  ./usr/share/man/man1/corvanex-table.1.gz ./usr/share/doc/corvanex/README.md.gz \
  ./usr/share/doc/corvanex/copyright ./usr/share/doc/corvanex/changelog.Debian.gz \
  ./usr/share/bash-completion/completions/corvanex \
  ./usr/share/bash-completion/completions/corvanex-table; do
  grep -qx "$file" "$work/contents" || fail "the package lacks $file"
done

# Debian's checker, at every level it has: nothing to tell but the overrides the package
# carries, each with its reason (cmake/debian/lintian-overrides).
lintian --display-info --pedantic --display-experimental --show-overrides "$deb" > "$work/lintian" \
  2> "$work/lintian.err" || { cat "$work/lintian" "$work/lintian.err"; fail "lintian failed"; }
printf '%s\n' \
  "O: corvanex: initial-upload-closes-no-bugs [usr/share/doc/corvanex/changelog.Debian.gz:1]" \
  > "$work/lintian-expected"
grep -v '^N:' "$work/lintian" | LC_ALL=C sort | cmp -s "$work/lintian-expected" - || {
  grep -v '^N:' "$work/lintian"
  fail "lintian has more to say than the package's overrides"
}
# The fortify override holds while every source of the programs is compiled with the flag.
ninja -C "$native" -t commands corvanex corvanex-table | grep -- ' -c ' > "$work/compiles"
[ -s "$work/compiles" ] || fail "no compile commands of the programs in $native"
if grep -v -- ' -D_FORTIFY_SOURCE=2 ' "$work/compiles"; then
  fail "some source of the programs is compiled without -D_FORTIFY_SOURCE=2"
fi

dpkg-deb -x "$deb" "$work/root"
(cd "$work" && root/usr/bin/corvanex "*" "$top/examples" deb-out deb.txt > deb.stdout) ||
  fail "the installed program failed"
cmp -s "$work/expected.txt" "$work/deb.txt" || fail "the installed program wrote another table"
(cd "$work" && root/usr/bin/corvanex-table verify deb.txt "$top/examples" deb-out > /dev/null) ||
  fail "the installed corvanex-table did not verify the copies"
[ "$("$work/root/usr/bin/corvanex-table" --version 2>&1)" = "corvanex-table (corvanex) $version" ] ||
  fail "the installed corvanex-table --version does not print version $version"
zcat "$work/root/usr/share/man/man1/corvanex.1.gz" | grep -q "^\.TH CORVANEX 1 .*corvanex $version" ||
  fail "the manual page does not carry version $version"
doc="$work/root/usr/share/doc/corvanex"
# Debian keeps documents over 4 kB compressed: the README is there as README.md.gz alone.
zcat "$doc/README.md.gz" | cmp -s - "$top/README.md" || fail "README.md.gz is not the README"
[ ! -e "$doc/README.md" ] || fail "the package holds the README uncompressed too"
zcat "$doc/changelog.Debian.gz" | head -n 1 | grep -q "^corvanex ($version-$revision) " ||
  fail "the changelog's first entry is not for $version-$revision"
# The first entry tells what this version does: every command corvanex-table --help lists.
zcat "$doc/changelog.Debian.gz" | sed '/^ -- /q' | tr -s ' \n' ' ' > "$work/first-entry"
for command in $("$work/root/usr/bin/corvanex-table" --help | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p'); do
  grep -q "corvanex-table $command " "$work/first-entry" ||
    fail "the changelog's first entry does not tell of corvanex-table $command"
done
# The completion, loaded as bash-completion loads it for each program, completes both.
for program in corvanex corvanex-table; do
  bash --norc -c 'source "$1" && complete -p corvanex corvanex-table' _ \
    "$work/root/usr/share/bash-completion/completions/$program" > /dev/null ||
    fail "the installed completion $program does not complete both programs"
done
# The copyright file's licence is LICENSE's text, below its copyright line.
[ "$(head -n 1 "$doc/copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file is not in Debian's machine-readable format"
grep -qxF "Copyright: $(sed -n 's/^Copyright (c) //p' "$top/LICENSE")" "$doc/copyright" ||
  fail "the copyright file does not name LICENSE's holder"
# A field's continuation lines: each indented by one space, an empty one as " .".
sed -n '/^License: Expat$/,$p' "$doc/copyright" | tail -n +2 > "$work/copyright-licence"
tail -n +5 "$top/LICENSE" | sed 's/^$/./; s/^/ /' | cmp -s - "$work/copyright-licence" ||
  fail "the copyright file's licence is not the text of LICENSE"
echo "package: $(basename "$deb"): the files, the version, Depends:, lintian and a run on examples/ are right"

# The maintainer is named once, in a cache variable: set, it reaches every file that names it
# (configured alone, nothing built).
other="Somebody Else <somebody@example.net>"
cmake -S "$top" -B "$work/other" -G Ninja -DCORVANEX_TESTS=OFF "-DCORVANEX_MAINTAINER=$other" \
  > "$work/other.log" 2>&1 || { cat "$work/other.log"; fail "a build with another maintainer did not configure"; }
grep -qxF "set(CPACK_DEBIAN_PACKAGE_MAINTAINER \"$other\")" "$work/other/CPackConfig.cmake" ||
  fail "another maintainer does not reach Maintainer:"
grep -qxF "Upstream-Contact: $other" "$work/other/debian/copyright" ||
  fail "another maintainer does not reach the copyright file"
zcat "$work/other/debian/changelog.Debian.gz" | grep -qF " -- $other  " ||
  fail "another maintainer does not reach the changelog"
for page in corvanex corvanex-table; do
  grep -qF "$other" "$work/other/$page.1" || fail "another maintainer does not reach $page.1"
done
echo "package: a maintainer set in CORVANEX_MAINTAINER reaches the package, the changelog, the copyright file and the manual pages"

[ -n "$windows" ] || exit 0
(cd "$windows" && cpack -G ZIP > "$work/cpack-zip.log" 2>&1) || { cat "$work/cpack-zip.log"; exit 1; }
zip="$windows/packages/corvanex-${version}-windows-x86_64.zip"
[ -f "$zip" ] || fail "no $zip"
python3 -m zipfile -l "$zip" | awk 'NR > 1 {print $1}' | sort > "$work/zip-contents"
printf '%s\n' "corvanex-${version}-windows-x86_64/LICENSE" \
  "corvanex-${version}-windows-x86_64/README.md" \
  "corvanex-${version}-windows-x86_64/corvanex-table.exe" \
  "corvanex-${version}-windows-x86_64/corvanex.exe" > "$work/zip-expected"
cmp -s "$work/zip-contents" "$work/zip-expected" || {
  diff "$work/zip-expected" "$work/zip-contents"
  fail "the .zip holds other files"
}
python3 -m zipfile -e "$zip" "$work/zip"
# The text files as Windows shows them: every line ends in CR LF, and the text is the source's.
for text in README.md LICENSE; do
  unpacked="$work/zip/corvanex-${version}-windows-x86_64/$text"
  [ "$(grep -c $'\r$' "$unpacked")" = "$(wc -l < "$unpacked")" ] &&
    [ "$(tail -c 1 "$unpacked" | od -An -c)" = "  \n" ] || fail "$text in the .zip has a line that does not end in CR LF"
  tr -d '\r' < "$unpacked" | cmp -s - "$top/$text" || fail "$text in the .zip is not the source's text"
done
# Stripped: no debug sections and no symbols.
for exe in corvanex.exe corvanex-table.exe; do
  unpacked="$work/zip/corvanex-${version}-windows-x86_64/$exe"
  if x86_64-w64-mingw32-objdump -h "$unpacked" | awk '{print $2}' | grep -q '^\.debug'; then
    fail "$exe in the .zip has debug sections"
  fi
  [ -z "$(x86_64-w64-mingw32-nm "$unpacked" 2> /dev/null)" ] || fail "$exe in the .zip has symbols"
done
exe="$work/zip/corvanex-${version}-windows-x86_64/corvanex.exe"
cp -r "$top/examples" "$work/examples"
(cd "$work" && "$wine" "$exe" "*" examples zip-out zip.txt > zip.stdout) ||
  fail "the unpacked corvanex.exe failed"
cmp -s "$work/expected.txt" "$work/zip.txt" || fail "the unpacked corvanex.exe wrote another table"
(cd "$work" && "$wine" "${exe%corvanex.exe}corvanex-table.exe" verify zip.txt examples zip-out \
  > /dev/null) || fail "the unpacked corvanex-table.exe did not verify the copies"
[ "$("$wine" "${exe%corvanex.exe}corvanex-table.exe" --version 2>&1)" = \
  "$(printf 'corvanex-table (corvanex) %s\r' "$version")" ] ||
  fail "the unpacked corvanex-table.exe --version does not print version $version"
echo "package: $(basename "$zip"): the files, stripped, the version and a run on examples/ under Wine are right"
