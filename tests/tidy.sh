#!/usr/bin/env bash
# clang-tidy over the programs' sources with the checks of .clang-tidy, every finding an error.
# The Windows layer is left out: clang-tidy here parses for Linux.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/tidy
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > /dev/null
# What the sources include must be there (generated files among them).
cmake --build "$build" --target corvanex corvanex-table -j 8 > /dev/null
python3 - "$build/compile_commands.json" > "$build/tidy-files.txt" <<'PY'
import json, sys
files = {entry["file"] for entry in json.load(open(sys.argv[1]))}
print("\n".join(sorted(f for f in files
                       if not any(part in f for part in ("/tests/", "/bench/", "/fs/win32/")))))
PY
xargs -P 8 -n 4 clang-tidy -p "$build" --quiet < "$build/tidy-files.txt" 2>&1 |
  { grep -v ' warnings\? generated\.$' || true; }
[ "${PIPESTATUS[0]}" -eq 0 ]
echo "clang-tidy: $(wc -l < "$build/tidy-files.txt") sources clean"
