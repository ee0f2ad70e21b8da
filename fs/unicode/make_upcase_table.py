#!/usr/bin/env python3
"""Makes upcase_table.cpp: the upper case of every UTF-16 code unit, as NTFS and Windows fold
names when they compare them.

The source is the simple uppercase mapping of the Unicode character database (field 12 of
UnicodeData.txt, Debian's unicode-data package), for code points up to U+FFFF that map to code
points up to U+FFFF. Where Windows folds a code point otherwise (windows_differences.txt, made
with --differences from what the Windows build's dump_windows_upcase.exe prints), Windows wins.

    python3 fs/unicode/make_upcase_table.py                      # writes upcase_table.cpp
    python3 fs/unicode/make_upcase_table.py --check              # fails if it is not up to date
    python3 fs/unicode/make_upcase_table.py --differences DUMP   # rewrites windows_differences.txt
    python3 fs/unicode/make_upcase_table.py --compare DUMP       # fails unless DUMP agrees
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "upcase_table.cpp")
DIFFERENCES = os.path.join(HERE, "windows_differences.txt")
UNICODE_DATA = "/usr/share/unicode/UnicodeData.txt"


def unicode_mapping(path):
    """{code unit: its simple upper case} where that differs, both at most U+FFFF."""
    mapping = {}
    with open(path, encoding="utf-8") as data:
        for line in data:
            fields = line.split(";")
            point = int(fields[0], 16)
            if point > 0xFFFF or not fields[12]:
                continue
            upper = int(fields[12], 16)
            if upper <= 0xFFFF and upper != point:
                mapping[point] = upper
    return mapping


def read_dump(path):
    """What the Windows dump prints: "XXXX YYYY" for each code unit that it folds."""
    mapping = {}
    with open(path, encoding="ascii") as dump:
        for line in dump:
            if line.strip():
                unit, upper = line.split()
                mapping[int(unit, 16)] = int(upper, 16)
    return mapping


def read_differences():
    """{code unit: what Windows folds it to (itself where it does not fold it)}."""
    windows = {}
    with open(DIFFERENCES, encoding="utf-8") as differences:
        for line in differences:
            line = line.split("#")[0].strip()
            if line:
                unit, upper = line.split()[:2]
                windows[int(unit, 16)] = int(upper, 16)
    return windows


def folded(unicode_data):
    mapping = unicode_mapping(unicode_data)
    for unit, upper in read_differences().items():
        if upper == unit:
            mapping.pop(unit, None)
        else:
            mapping[unit] = upper
    return mapping


def source_of(mapping):
    """The C++ table: 256 blocks of 256 code units; blocks with nothing to fold share block 0."""
    blocks = [[0] * 256]
    index = []
    for high in range(256):
        deltas = [(mapping.get(high * 256 + low, high * 256 + low) - (high * 256 + low)) & 0xFFFF
                  for low in range(256)]
        if any(deltas):
            blocks.append(deltas)
            index.append(len(blocks) - 1)
        else:
            index.append(0)
    out = ["// Made by fs/unicode/make_upcase_table.py from the Unicode character database and",
           "// windows_differences.txt: do not edit. %d code units fold." % len(mapping),
           "// clang-format off",
           "#include \"fs/unicode/upcase.h\"",
           "",
           "namespace fs::unicode {",
           "namespace {",
           "",
           "// For each block of 256 code units, the row of the differences that folding adds.",
           "const unsigned char block_of[256] = {"]
    for start in range(0, 256, 16):
        out.append("    " + ", ".join("%d" % i for i in index[start:start + 16]) + ",")
    out.append("};")
    out.append("")
    out.append("const char16_t added[%d][256] = {" % len(blocks))
    for block in blocks:
        out.append("    {")
        for start in range(0, 256, 12):
            out.append("        " + ", ".join("0x%04X" % d for d in block[start:start + 12]) + ",")
        out.append("    },")
    out.append("};")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("char16_t upcase(char16_t unit) {")
    out.append("  return static_cast<char16_t>(unit + added[block_of[unit >> 8]][unit & 0xFF]);")
    out.append("}")
    out.append("")
    out.append("}  // namespace fs::unicode")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--unicode-data", default=UNICODE_DATA)
    parser.add_argument("--check", action="store_true", help="fail if the table is not up to date")
    parser.add_argument("--differences", metavar="DUMP",
                        help="rewrite windows_differences.txt from a Windows dump")
    parser.add_argument("--compare", metavar="DUMP", help="fail unless a Windows dump agrees")
    args = parser.parse_args()
    if not os.path.exists(args.unicode_data):
        sys.exit("%s is missing: apt-get install unicode-data" % args.unicode_data)

    if args.differences:
        unicode = unicode_mapping(args.unicode_data)
        windows = read_dump(args.differences)
        lines = ["# Code units that Windows folds otherwise than Unicode's simple uppercase mapping:",
                 "# the unit, what Windows folds it to (itself: not at all), and Unicode's mapping.",
                 "# Made with make_upcase_table.py --differences from dump_windows_upcase.exe."]
        for unit in sorted(set(unicode) | set(windows)):
            ours, theirs = unicode.get(unit, unit), windows.get(unit, unit)
            if ours != theirs:
                lines.append("%04X %04X  # Unicode: %04X %s" % (unit, theirs, ours, chr(unit)))
        with open(DIFFERENCES, "w", encoding="utf-8") as out:
            out.write("\n".join(lines) + "\n")
        print("%d differences written" % (len(lines) - 3))
        return

    mapping = folded(args.unicode_data)
    if args.compare:
        windows = read_dump(args.compare)
        differing = sorted(u for u in set(mapping) | set(windows)
                           if mapping.get(u, u) != windows.get(u, u))
        if differing:
            sys.exit("the table and Windows differ at %s" %
                     ", ".join("U+%04X" % u for u in differing[:20]))
        print("the table agrees with Windows at every code unit")
        return
    source = source_of(mapping)
    if args.check:
        with open(TABLE, encoding="utf-8") as table:
            if table.read() != source:
                sys.exit("upcase_table.cpp is not what make_upcase_table.py makes: run it")
        print("upcase_table.cpp is up to date")
        return
    with open(TABLE, "w", encoding="utf-8") as out:
        out.write(source)
    print("%d code units fold" % len(mapping))


if __name__ == "__main__":
    main()
