#!/usr/bin/env bash
# The same tree gets the same numbers from the Linux build and from the Windows build: one tree
# of awkward names, both builds on it (the Windows one under Wine), tables compared byte for byte.
#   tests/parity.sh <corvanex> <corvanex.exe>
# Wine is set up by the caller (WINEPREFIX, a running wineserver, WINEDEBUG=-all).
set -euo pipefail
linux=$(realpath "$1")
windows=$(realpath "$2")
wine=${WINE:-/usr/lib/wine/wine64}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Case pairs in several scripts (some in one folder, where Linux can hold both), dotless and
# dotted i, long s, title-case digraphs, ligatures, full-width letters, letters beyond the
# Basic Multilingual Plane, emoji, private-use and replacement characters, and plain names
# to sort among them.
names=(
  a.jpg A.jpg b.txt B.TXT _under -dash '~tilde' 0zero 9nine
  éa.jpg Éb.jpg ä Ä ß ẞ
  Σigma σigma ςigma Ω ω
  Ж ж Ё ё
  Ա ա Ⴀ ⴀ Ꭰ ꭰ
  ı İ i I
  ſ s S
  ﬀ ﬁ Ǆ ǅ ǆ
  Ａ ａ Ｚ
  😀 👍🏽 🙂 𝐀 𐐀 𐐨
  $'\xee\x80\x80' $'\xef\xa3\xbf' $'\xef\xbf\xbd'
  日本 한국 ١٢٣
)
folders=(Éclair éclair Σ ς ſub 😀dir ＦＵＬＬ $'\xee\x80\x80pua' ıdot)

make_files() {
  mkdir -p "$1"
  for name in "${names[@]}"; do printf '%s' "$name" > "$1/$name"; done
}
make_files "$work/tree"
for folder in "${folders[@]}"; do
  make_files "$work/tree/$folder"
  make_files "$work/tree/$folder/${folder}2"
done

status=0
compare() {
  local mask=$1
  (cd "$work" && "$linux" "$mask" tree out-linux linux.txt > linux.out 2>&1) || status=$?
  (cd "$work" && "$wine" "$windows" "$mask" tree out-windows windows.txt > windows.out 2>&1) ||
    status=$?
  if [ "$status" -ne 0 ]; then
    echo "parity: a run with the mask $mask failed ($status)"
    cat "$work/linux.out" "$work/windows.out" | tail -n 20
    exit 1
  fi
  if ! cmp -s "$work/linux.txt" "$work/windows.txt"; then
    echo "parity: the tables differ for the mask $mask:"
    diff <(tr -d '\r' < "$work/linux.txt") <(tr -d '\r' < "$work/windows.txt") | head -n 40
    exit 1
  fi
  echo "parity: mask $mask, $(wc -l < "$work/linux.txt") lines, the same bytes from both builds"
  rm -rf "$work/out-linux" "$work/out-windows"
}
compare '*'
compare 'é*'
compare '?'
compare '*Σ*'
