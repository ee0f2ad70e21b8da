#!/usr/bin/env bash
# The packages, made by CPack and used as a user would: the .deb inspected with dpkg and
# unpacked into a scratch root, its program run on examples/; the Windows .zip listed,
# unpacked, and its program run on examples/ under Wine. Both give the table a plain build
# gives.
#   tests/package_test.sh <native build folder> <windows build folder>
# Wine is set up by the caller (WINEPREFIX, a running wineserver, WINEDEBUG=-all).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
native=$(realpath "$1")
windows=$(realpath "$2")
wine=${WINE:-/usr/lib/wine/wine64}
version=$(sed -n 's/^project(corvanex VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package: $*"
  exit 1
}

# What a build of the same sources writes for examples/.
(cd "$work" && "$native/corvanex" "*" "$top/examples" expected-out expected.txt > /dev/null)

(cd "$native" && cpack -G DEB > "$work/cpack-deb.log" 2>&1) || { cat "$work/cpack-deb.log"; exit 1; }
deb="$native/packages/corvanex_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $deb"
dpkg-deb --info "$deb" > "$work/info"
grep -qx " Package: corvanex" "$work/info" || fail "the package is not named corvanex"
grep -qx " Version: $version" "$work/info" || fail "the package's version is not $version"
grep -q "^ Depends: .*libc6" "$work/info" || fail "Depends: does not name libc6"
grep -q "^ Depends: .*libstdc++6" "$work/info" || fail "Depends: does not name libstdc++6"
dpkg-deb --contents "$deb" | awk '{print $6}' > "$work/contents"
for file in ./usr/bin/corvanex ./usr/bin/corvanex-table ./usr/share/man/man1/corvanex.1.gz \
  ./usr/share/man/man1/corvanex-table.1.gz \
  ./usr/share/doc/corvanex/README.md ./usr/share/doc/corvanex/LICENSE; do
  grep -qx "$file" "$work/contents" || fail "the package lacks $file"
done
dpkg-deb -x "$deb" "$work/root"
(cd "$work" && root/usr/bin/corvanex "*" "$top/examples" deb-out deb.txt > deb.stdout) ||
  fail "the installed program failed"
cmp -s "$work/expected.txt" "$work/deb.txt" || fail "the installed program wrote another table"
(cd "$work" && root/usr/bin/corvanex-table verify deb.txt "$top/examples" deb-out > /dev/null) ||
  fail "the installed corvanex-table did not verify the copies"
zcat "$work/root/usr/share/man/man1/corvanex.1.gz" | grep -q "^\.TH CORVANEX 1 .*corvanex $version" ||
  fail "the manual page does not carry version $version"
grep -q "MIT License" "$work/root/usr/share/doc/corvanex/LICENSE" || fail "no MIT licence"
echo "package: $(basename "$deb"): the files, the version, Depends: and a run on examples/ are right"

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
exe="$work/zip/corvanex-${version}-windows-x86_64/corvanex.exe"
cp -r "$top/examples" "$work/examples"
(cd "$work" && "$wine" "$exe" "*" examples zip-out zip.txt > zip.stdout) ||
  fail "the unpacked corvanex.exe failed"
cmp -s "$work/expected.txt" "$work/zip.txt" || fail "the unpacked corvanex.exe wrote another table"
(cd "$work" && "$wine" "${exe%corvanex.exe}corvanex-table.exe" verify zip.txt examples zip-out \
  > /dev/null) || fail "the unpacked corvanex-table.exe did not verify the copies"
echo "package: $(basename "$zip"): the files and a run on examples/ under Wine are right"
