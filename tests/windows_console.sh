#!/usr/bin/env bash
# On a console the Windows build shows every name as it is, whatever the console's code page
# (Wine's is 437 here): its lines reach the console as UTF-16. A pseudo-terminal makes Wine give
# the program a real console; the terminal then shows what the console shows, as UTF-8.
#   tests/windows_console.sh <corvanex.exe>
# Wine is set up by the caller (WINEPREFIX, a running wineserver, WINEDEBUG=-all).
set -euo pipefail
exe=$(realpath "$1")
wine=${WINE:-/usr/lib/wine/wine64}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out/2.jpg"
printf 'x' > "$work/in/café.jpg"
printf 'x' > "$work/in/Σίσυφος.jpg"
# The second copy fails (its target is a folder), so that an error line names it too.
(cd "$work" && script -qec "'$wine' '$exe' '*.jpg' in out" typescript > /dev/null) || true
# What the terminal shows, without the cursor commands Wine's console sends between characters
# (a skipped blank is "erase, then one to the right").
shown=$(python3 -c '
import re, sys
text = open(sys.argv[1], "rb").read().decode("utf-8", "replace").replace("\r", "")
text = text.replace("\x1b[K\x1b[1C", " ")
print(re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text))' "$work/typescript")
for line in "Processing: café.jpg" "Processing: Σίσυφος.jpg" "Error: cannot copy Σίσυφος.jpg"; do
  if ! grep -qF "$line" <<< "$shown"; then
    echo "console: the console did not show \"$line\"; it showed:"
    grep -a "Processing\|Error" <<< "$shown" | head -n 5
    exit 1
  fi
done
echo "console: names show as they are on a console"
