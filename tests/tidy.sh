#!/usr/bin/env bash
# clang-tidy over the programs' sources with the checks of .clang-tidy, every finding an error,
# the headers they include among them (reached through the build's room folders).
# The Windows layer is left out: clang-tidy here parses for Linux.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/tidy
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > /dev/null
# What the sources include must be there (generated files among them).
cmake --build "$build" --target corvanex corvanex-table -j 8 > /dev/null

# The header filter must take a header as the sources reach it, through a link in a room's
# folder: a finding planted in such a header is refused, or the gate would pass every header
# unread.
probe="$build/probe"
rm -rf "$probe"
mkdir -p "$probe/rooms/corvanex_probe/own/walk"
{ cat walk/walk.h; echo 'inline int* corvanex_probe() { return 0; }'; } > "$probe/walk.h"
ln -s ../../../../walk.h "$probe/rooms/corvanex_probe/own/walk/walk.h"
echo '#include "walk/walk.h"' > "$probe/probe.cpp"
if clang-tidy --quiet --config-file=.clang-tidy "$probe/probe.cpp" -- -std=c++17 \
     -I"$probe/rooms/corvanex_probe/own" -I. > "$probe/out.txt" 2>&1 ||
   ! grep -q 'walk/walk.h:.*modernize-use-nullptr' "$probe/out.txt"; then
  cat "$probe/out.txt"
  echo "clang-tidy: a finding in a room's header passed the gate" >&2
  exit 1
fi

python3 - "$build/compile_commands.json" > "$build/tidy-files.txt" <<'PY'
import json, sys
files = {entry["file"] for entry in json.load(open(sys.argv[1]))}
print("\n".join(sorted(f for f in files
                       if not any(part in f for part in ("/tests/", "/bench/", "/fs/win32/")))))
PY
xargs -P 8 -n 4 clang-tidy -p "$build" --quiet < "$build/tidy-files.txt" 2>&1 |
  { grep -v ' warnings\? generated\.$' || true; }
[ "${PIPESTATUS[0]}" -eq 0 ]
echo "clang-tidy: $(wc -l < "$build/tidy-files.txt") sources and their headers clean"
