#!/usr/bin/env python3
"""Peak resident memory of corvanex runs with the walk's look-ahead and without it.

    python3 bench/memory.py             # or: python3 bench/run.py --memory

The program has no switch for the look-ahead, so both runs go through the tests' launcher,
build/release/tests/corvanex_workers (`cmake --build build/release --target corvanex_workers`),
with the same 4 copy workers: "4" and "4,no-look-ahead". The shipped program's own peak is
printed beside them. Each peak is the median of a few runs, taken alternately, as GNU time
reports it (/usr/bin/time, Debian's package time). The masks take few files or none, so that what is measured is the walk's memory and
not that of the table or the copies.

Targets: with the look-ahead, at most 1.3 x the peak without it plus 8 MiB on the combs, the
flat tree and the 1,000,000-file tree; in the one folder of 1,000,005 entries, at most 64 MB.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 1 << 20


def built(path, fill):
    """Makes the tree at `path` once: `fill` builds it in a folder beside it (given open), which
    then takes the name, so that a run stopped half way leaves no half-made tree."""
    if os.path.isdir(path):
        return
    tmp = path + ".part"
    shutil.rmtree(tmp, ignore_errors=True)
    os.mkdir(tmp)
    here = os.open(tmp, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fill(here)
    finally:
        os.close(here)
    os.rename(tmp, path)


def comb(path, depth, width=10):
    """`depth` levels of `width` folders: at each level `width - 1` empty folders and one that
    goes on. The one that goes on comes first in the walk's order ("a", then "b", "c", ...), so
    that every level's empty folders are still to come while the walk is below them. Built
    through open folders: the paths are far longer than one system call takes."""
    names = [chr(ord("a") + i) for i in range(width)]

    def fill(top):
        here = os.dup(top)
        for _ in range(depth):
            for name in names:
                os.mkdir(name, dir_fd=here)
            below = os.open(names[0], os.O_RDONLY | os.O_DIRECTORY, dir_fd=here)
            os.close(here)
            here = below
        os.close(here)

    built(path, fill)


def flat(path, folders):
    """One folder holding `folders` empty folders."""
    built(path, lambda here: [os.mkdir("d%06d" % i, dir_fd=here) for i in range(folders)])


def crowded(path, others, wanted):
    """One folder of `others` empty f*.dat files and `wanted` empty *.jpg files."""
    names = ["f%07d.dat" % i for i in range(others)] + ["p%d.jpg" % i for i in range(wanted)]

    def fill(here):
        for name in names:
            os.close(os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=here))

    built(path, fill)


def peak_mib(command, cwd, out):
    """Peak resident MiB of one run, from an output folder made afresh, as GNU time reports it.
    Not wait4 from here: the child's peak would start at this interpreter's, which the kernel
    keeps across the exec."""
    shutil.rmtree(out, ignore_errors=True)
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, cwd=cwd,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit("failed (%d): %s" % (result.returncode, " ".join(command)))
    shutil.rmtree(out, ignore_errors=True)
    return int(result.stderr.strip().splitlines()[-1]) / 1024


def measure(name, tree, mask, work, tools, rounds, limit_mb=None):
    """Prints the peaks of one tree and whether the look-ahead keeps within its target; returns
    True where it does."""
    out = os.path.join(work, "out-memory")
    table = os.path.join(work, "table-memory.txt")
    arguments = [mask, tree, out, table]
    commands = {"with": [tools["workers"], "4"] + arguments,
                "without": [tools["workers"], "4,no-look-ahead"] + arguments,
                "corvanex": [tools["corvanex"]] + arguments}
    peaks = {kind: [] for kind in commands}
    for _ in range(rounds):
        for kind, command in commands.items():
            peaks[kind].append(peak_mib(command, work, out))
    median = {kind: statistics.median(values) for kind, values in peaks.items()}
    taken = sum(1 for line in open(table, "rb"))
    print("%-44s mask %-14s takes %7d  peak with look-ahead %6.1f MiB  without %6.1f MiB  "
          "shipped program %6.1f MiB" % (name, mask, taken, median["with"], median["without"],
                                         median["corvanex"]))
    if limit_mb is None:
        limit = 1.3 * median["without"] + 8
        print("%-44s with / without %.2f; target at most 1.3 x without + 8 MiB = %.1f MiB: %s"
              % ("", median["with"] / median["without"], limit,
                 "met" if median["with"] <= limit else "MISSED"))
    else:
        limit = limit_mb * 1e6 / MIB
        print("%-44s with / without %.2f; target at most %d MB = %.1f MiB: %s"
              % ("", median["with"] / median["without"], limit_mb, limit,
                 "met" if median["with"] <= limit else "MISSED"))
    return median["with"] <= limit


def run_memory(work, corvanex, workers, rounds):
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("no /usr/bin/time: apt-get install time")
    for tool in (corvanex, workers):
        if not os.access(tool, os.X_OK):
            sys.exit("no %s: build it (cmake --preset release && cmake --build --preset release "
                     "&& cmake --build build/release --target corvanex_workers)" % tool)
    tools = {"corvanex": corvanex, "workers": workers}
    os.makedirs(work, exist_ok=True)
    sys.path.insert(0, os.path.join(ROOT, "bench"))
    sys.dont_write_bytecode = True  # no __pycache__ left in bench/
    import run  # the 1,000,000-file tree of --scale
    print("load before: %.2f %.2f %.2f; %d hardware threads; %d runs each, medians"
          % (os.getloadavg() + (os.cpu_count(), rounds)))
    cases = []
    for depth in (1000, 3000):
        tree = os.path.join(work, "comb-%d" % depth)
        comb(tree, depth)
        cases.append(("comb %d deep, %d folders" % (depth, 10 * depth), tree, "*.jpg", None))
    tree = os.path.join(work, "flat-100000")
    flat(tree, 100000)
    cases.append(("100,000 folders in one", tree, "*.jpg", None))
    tree = os.path.join(work, "scale-1000x1000")
    run.scale_tree(tree, 1000, 1000)
    # One file in each folder of 1,000: the names end _10000 only there.
    cases.append(("1,000,000 files in 1,000 folders", tree, "*_10000.JPEG", None))
    tree = os.path.join(work, "crowded-1000005")
    crowded(tree, 1000000, 5)
    cases.append(("one folder of 1,000,005 entries", tree, "*.jpg", 64))
    missed = [name for name, tree, mask, limit in cases
              if not measure(name, tree, mask, work, tools, rounds, limit)]
    print("load after: %.2f %.2f %.2f" % os.getloadavg())
    print("every target met" if not missed else "missed: " + "; ".join(missed))
    return not missed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", default="/tmp/corvanex-bench", help="folder for the trees")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--corvanex", default=os.path.join(ROOT, "build/release/corvanex"))
    parser.add_argument("--workers",
                        default=os.path.join(ROOT, "build/release/tests/corvanex_workers"))
    args = parser.parse_args()
    ok = run_memory(os.path.abspath(args.work), os.path.abspath(args.corvanex),
                    os.path.abspath(args.workers), args.rounds)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
