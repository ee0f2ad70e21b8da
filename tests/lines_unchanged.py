#!/usr/bin/env python3
"""corvanex's command line, lines and exit status stay what scripts read: one table of cases run
with an earlier build and with this one, each in a fresh folder of the same files, and compared
whole (stdout, stderr, exit status, the table's bytes, what the output folder holds). A check
for a change on the main program's side, against a build of the last release:

    tests/lines_unchanged.py <earlier corvanex> <this corvanex> [wrapper ...]

A wrapper (`/usr/lib/wine/wine64`) runs Windows builds; the names Windows cannot hold and pipes
are then left out. Paths of the temporary folder are compared as ROOT. Exit status 0 when every
case is the same.
"""
import os
import shutil
import subprocess
import sys
import tempfile


def write(root, path, data=b"x"):
    with open(os.path.join(root, os.fsdecode(path)), "wb") as file:
        file.write(data)


def plain(root):
    os.makedirs(os.path.join(root, "in/sub"))
    for path, data in (("in/a.jpg", b"aaa"), ("in/b.txt", b"bb"), ("in/sub/c.jpg", b"c"),
                       ("in/sub/D.JPG", b"dd")):
        write(root, path, data)


def odd_names(root):
    plain(root)
    for name in (b"in/tab\there.jpg", b"in/nl\nx.jpg", b"in/bad\xff.jpg", b"in/esc\x1b[2J.jpg"):
        write(root, name)


def a_pipe(root):
    plain(root)
    os.mkfifo(os.path.join(root, "in/p.jpg"))


def output_a_file(root):
    plain(root)
    write(root, "out", b"file")


def folder_at_a_number(root):
    plain(root)
    os.makedirs(os.path.join(root, "out/1.jpg"))


def old_table(root):
    plain(root)
    write(root, "t.txt", b"old\r\n")


def empty(root):
    os.makedirs(os.path.join(root, "in"))


# What, the files, the arguments; those that Windows cannot have are marked.
CASES = [
    ("no arguments", plain, []),
    ("two arguments", plain, ["*.jpg", "in"]),
    ("six arguments", plain, ["*.jpg", "in", "out", "t.txt", "x", "y"]),
    ("a lone --help", plain, ["--help"]),
    ("-h as the mask", plain, ["-h", "in", "out"]),
    ("the default table", plain, ["*.jpg", "in", "out"]),
    ("a named table", plain, ["*", "in", "out", "t.txt"]),
    ("a mask with a folder", plain, ["sub/*.jpg", "in", "out"]),
    ("an input that is not there", plain, ["*", "nothere", "out"]),
    ("the input as output", plain, ["*", "in", "in"]),
    ("the output in the input", plain, ["*", "in", "in/sub/out"]),
    ("names a line cannot hold", odd_names, ["*", "in", "out", "t.txt"]),
    ("a pipe", a_pipe, ["*", "in", "out", "t.txt"]),
    ("an output that is a file", output_a_file, ["*", "in", "out"]),
    ("a folder at a number", folder_at_a_number, ["*.jpg", "in", "out", "t.txt"]),
    ("an old table", old_table, ["*.jpg", "in", "out", "t.txt"]),
    ("the table on stdout", plain, ["*.jpg", "in", "out", "-"]),
    ("an empty input", empty, ["*", "in", "out", "t.txt"]),
    ("the table in the input", plain, ["*", "in", "out", "in/t.txt"]),
    ("the table a folder", plain, ["*", "in", "out", "in"]),
    ("a mask of ?", plain, ["?.jpg", "in", "out", "t.txt"]),
    ("an empty mask", plain, ["", "in", "out", "t.txt"]),
]
POSIX_ONLY = (odd_names, a_pipe)


def outcome(program, wrapper, files, arguments):
    root = tempfile.mkdtemp(prefix="lines-")
    try:
        files(root)
        result = subprocess.run(wrapper + [program] + arguments, cwd=root, capture_output=True,
                                stdin=subprocess.DEVNULL, check=False)
        tables = b""
        for name in ("t.txt", "filetable.txt", "in/t.txt"):
            path = os.path.join(root, name)
            if os.path.isfile(path):
                with open(path, "rb") as file:
                    tables += name.encode() + b": " + file.read()
        out = os.path.join(root, "out")
        listing = sorted(os.listdir(out)) if os.path.isdir(out) else None
        forms = (root.encode(), ("Z:" + root.replace("/", "\\")).encode())

        def relative(text):
            for form in forms:
                text = text.replace(form, b"ROOT")
            return text
        return {"exit status": result.returncode, "stdout": relative(result.stdout),
                "stderr": relative(result.stderr), "table": tables, "output folder": listing}
    finally:
        shutil.rmtree(root)


def main():
    earlier, this = (os.path.realpath(path) for path in sys.argv[1:3])
    wrapper = sys.argv[3:]
    differ = 0
    cases = [case for case in CASES if not (wrapper and case[1] in POSIX_ONLY)]
    for what, files, arguments in cases:
        before = outcome(earlier, wrapper, files, arguments)
        now = outcome(this, wrapper, files, arguments)
        if before == now:
            continue
        differ += 1
        print("differs: %s (corvanex %s)" % (what, " ".join(arguments)))
        for key, value in before.items():
            if now[key] != value:
                print("  %s was %r\n  %s now %r" % (key, value, " " * len(key), now[key]))
    print("%d of %d cases the same" % (len(cases) - differ, len(cases)))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
