#!/usr/bin/env python3
"""Plants each fault of tests/faults/faults.txt alone and reports whether its tests catch it.

A scratch copy of the working tree (uncommitted changes included) is built once per build kind;
each fault is then applied to it, the build brought up to date, the fault's tests run, and the
file put back. A fault is caught when at least one of its tests fails. Not part of the default
test command: it builds once per fault.

    python3 tests/faults/replay.py                    # every fault
    python3 tests/faults/replay.py --changed main     # those of files changed since main
    python3 tests/faults/replay.py --only colon       # those whose title holds the text
    python3 tests/faults/replay.py --build windows    # only the Windows faults
    python3 tests/faults/replay.py --list

Windows faults (build: windows) run under Wine, set up as tests/run_all.sh sets it up; they
are left out unless --windows is given. The exit status is 0 when every fault run was caught.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FAULTS = os.path.join(ROOT, "tests", "faults", "faults.txt")


def read_faults(path):
    """The faults of the list, each a dict: title, file, tests, build, find, replace."""
    faults, fault, part = [], None, None
    with open(path, encoding="utf-8") as listing:
        for number, line in enumerate(listing, 1):
            text = line.rstrip("\n")
            if fault is None:
                if text.startswith("=== ") and text.strip() != "===":
                    fault = {"title": text[4:].strip(), "file": None, "tests": [],
                             "build": "native", "find": [], "replace": [], "line": number}
                continue
            if text == "===":
                for key in ("file", "find", "replace"):
                    if not fault[key] and key != "replace":
                        sys.exit("%s:%d: a fault without %s" % (path, fault["line"], key))
                if not fault["tests"]:
                    sys.exit("%s:%d: a fault without a test" % (path, fault["line"]))
                faults.append(fault)
                fault, part = None, None
            elif text == "--- find":
                part = "find"
            elif text == "--- replace":
                part = "replace"
            elif part:
                fault[part].append(text)
            elif text.startswith("file: "):
                fault["file"] = text[6:].strip()
            elif text.startswith("test: "):
                fault["tests"].append(text[6:].strip())
            elif text.startswith("build: "):
                fault["build"] = text[7:].strip()
            elif text.strip():
                sys.exit("%s:%d: not understood: %s" % (path, number, text))
    if fault is not None:
        sys.exit("%s: the last fault has no closing ===" % path)
    for fault in faults:
        fault["find"] = "\n".join(fault["find"]) + "\n"
        fault["replace"] = "\n".join(fault["replace"]) + "\n"
    return faults


def changed_files(base):
    out = subprocess.run(["git", "diff", "--name-only", base], cwd=ROOT, check=True,
                         capture_output=True, text=True).stdout.split()
    out += subprocess.run(["git", "ls-files", "--others", "--exclude-standard"], cwd=ROOT,
                          check=True, capture_output=True, text=True).stdout.split()
    return set(out)


def scratch_copy(scratch):
    """The working tree's tracked and new files, copied to `scratch` (builds kept)."""
    files = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard"],
                           cwd=ROOT, check=True, capture_output=True, text=True).stdout.split("\n")
    for name in filter(None, files):
        source = os.path.join(ROOT, name)
        if not os.path.isfile(source):
            continue
        target = os.path.join(scratch, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if not os.path.exists(target) or open(source, "rb").read() != open(target, "rb").read():
            # A fresh time, so that the build sees the file as changed.
            shutil.copy(source, target)


def run(command, cwd, log):
    with open(log, "a") as out:
        out.write("$ " + " ".join(command) + "\n")
        out.flush()
        return subprocess.call(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--changed", metavar="REV", help="only faults in files changed since REV")
    parser.add_argument("--only", metavar="TEXT", help="only faults whose title holds TEXT")
    parser.add_argument("--windows", action="store_true", help="also the Windows faults")
    parser.add_argument("--build", choices=("native", "windows"),
                        help="only the faults of this build (windows implies --windows)")
    parser.add_argument("--scratch", default="/tmp/corvanex-faults", help="the scratch folder")
    parser.add_argument("--list", action="store_true", help="list the faults and stop")
    options = parser.parse_args()

    faults = read_faults(FAULTS)
    if options.changed:
        touched = changed_files(options.changed)
        faults = [f for f in faults if f["file"] in touched]
    if options.only:
        faults = [f for f in faults if options.only.lower() in f["title"].lower()]
    if options.build:
        faults = [f for f in faults if f["build"] == options.build]
    elif not options.windows:
        faults = [f for f in faults if f["build"] != "windows"]
    if options.list:
        for fault in faults:
            print("%-8s %s (%s)" % (fault["build"], fault["title"], fault["file"]))
        return 0
    if not faults:
        print("no fault to replay")
        return 0

    source = os.path.join(options.scratch, "source")
    os.makedirs(source, exist_ok=True)
    scratch_copy(source)
    log = os.path.join(options.scratch, "replay.log")
    open(log, "w").close()
    # configure and test preset, build preset: the native build preset that builds the tests too
    presets = {"native": "release", "windows": "windows"}
    build_presets = {"release": "release-all", "windows": "windows"}
    configured = set()
    missed, stale = [], []
    for fault in faults:
        preset = presets[fault["build"]]
        build = os.path.join(source, "build", preset)
        if preset not in configured:
            if run(["cmake", "--preset", preset], source, log) != 0 or \
                    run(["cmake", "--build", "--preset", build_presets[preset]], source, log) != 0:
                sys.exit("the scratch build does not build without faults: see " + log)
            configured.add(preset)
        path = os.path.join(source, fault["file"])
        original = open(path, encoding="utf-8").read()
        if original.count(fault["find"]) != 1:
            stale.append(fault)
            print("STALE   %s: its text is not in %s exactly once" % (fault["title"], fault["file"]))
            continue
        try:
            with open(path, "w", encoding="utf-8") as planted:
                planted.write(original.replace(fault["find"], fault["replace"]))
            if run(["cmake", "--build", "--preset", build_presets[preset]], source, log) != 0:
                # A fault must be a program that runs wrongly, not one that does not build.
                stale.append(fault)
                print("BROKEN  %s: it does not build (see %s)" % (fault["title"], log))
                continue
            names = "|".join(re.escape(test) for test in fault["tests"])
            # A test the list names that the build does not have makes the fault stale. The
            # listing adds the fixtures the tests require (Wine's under the Windows build).
            # (Asked up to three times: under Wine a listing now and then ends with no output.)
            def all_listed(listed):
                found = set(re.findall(r"Test +#\d+: (\S+)", listed))
                return all(test in found for test in fault["tests"])
            for _ in range(3):
                listed = subprocess.run(["ctest", "--preset", preset, "-N", "-R",
                                         "^(%s)$" % names],
                                        cwd=source, capture_output=True, text=True).stdout
                if all_listed(listed):
                    break
            if not all_listed(listed):
                stale.append(fault)
                print("STALE   %s: a test it names is not there" % fault["title"])
                continue
            caught = run(["ctest", "--preset", preset, "-R", "^(%s)$" % names,
                          "--timeout", "600"], source, log) != 0
        finally:
            with open(path, "w", encoding="utf-8") as restored:
                restored.write(original)
        print("%s  %s" % ("caught" if caught else "MISSED", fault["title"]))
        if not caught:
            missed.append(fault)
    # The scratch build left as the tree is, for the next replay.
    for preset in configured:
        run(["cmake", "--build", "--preset", build_presets[preset]], source, log)
    print("%d faults: %d caught, %d missed, %d stale" %
          (len(faults), len(faults) - len(missed) - len(stale), len(missed), len(stale)))
    return 1 if missed or stale else 0


if __name__ == "__main__":
    sys.exit(main())
