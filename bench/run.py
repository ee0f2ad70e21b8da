#!/usr/bin/env python3
"""Times corvanex side by side with `cp -r` and a bare copy floor on generated trees.

Each tool runs alternately on the same tree (warm cache, output on the same file system), several
rounds; the script prints median wall times and the ratios. Run by hand, not by CI:

    python3 bench/run.py            # the full trees (several minutes)
    python3 bench/run.py --quick    # smaller trees, under a minute
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_tree(path, files, size, folders):
    """`files` files of `size` bytes spread over `folders` folders nested two deep."""
    if os.path.isdir(path):
        return
    tmp = path + ".part"
    shutil.rmtree(tmp, ignore_errors=True)
    per_top = max(1, int(folders ** 0.5))
    block = os.urandom(size)
    for i in range(files):
        folder = i % folders
        d = os.path.join(tmp, "top%02d" % (folder % per_top), "sub%03d" % folder)
        if i < folders:
            os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%06d.jpg" % i), "wb") as f:
            f.write(block[i % 97:] + block[: i % 97])
    os.rename(tmp, path)


def timed(command, cwd):
    """Wall seconds of one run."""
    start = time.perf_counter()
    status = subprocess.call(command, cwd=cwd, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit("failed: %s" % " ".join(command))
    return elapsed, 0


def peak_memory(command, cwd):
    """Peak resident MiB of one run, as GNU time reports it (0 where it is missing)."""
    if not os.path.exists("/usr/bin/time"):
        return 0.0
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, cwd=cwd,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(result.stderr.strip().splitlines()[-1]) / 1024


def sync_clean(path):
    shutil.rmtree(path, ignore_errors=True)
    os.sync()


def file_list(tree, listing):
    with open(listing, "w") as out:
        for folder, dirs, names in os.walk(tree):
            dirs.sort()
            for name in sorted(names):
                out.write(os.path.join(folder, name) + "\n")


def best_floor_threads(floor, listing, work):
    best = None
    for threads in (1, 2, 4, 8, 16):
        out = os.path.join(work, "out-floor")
        sync_clean(out)
        seconds, _ = timed([floor, str(threads), listing, out], work)
        if best is None or seconds < best[1]:
            best = (threads, seconds)
    return best[0]


def compare(name, tree, work, tools, rounds):
    listing = os.path.join(work, name + ".list")
    file_list(tree, listing)
    threads = best_floor_threads(tools["floor"], listing, work)
    commands = {
        "corvanex": [tools["corvanex"], "*", tree, os.path.join(work, "out-corvanex"),
                     os.path.join(work, "table.txt")],
        "cp -r": ["cp", "-r", tree, os.path.join(work, "out-cp")],
        "floor": [tools["floor"], str(threads), listing, os.path.join(work, "out-floor")],
    }
    times = {tool: [] for tool in commands}
    for _ in range(rounds + 1):  # the first round warms the cache and is not counted
        for tool, command in commands.items():
            out = command[3] if tool == "corvanex" else command[-1]
            sync_clean(out)
            seconds, _ = timed(command, work)
            times[tool].append(seconds)
    sync_clean(commands["corvanex"][3])
    peak = peak_memory(commands["corvanex"], work)
    median = {tool: statistics.median(t[1:]) for tool, t in times.items()}
    print("%-28s corvanex %7.3fs  cp -r %7.3fs  floor(%2d threads) %7.3fs  "
          "corvanex/cp %.2f  corvanex/floor %.2f  peak %.1f MiB"
          % (name, median["corvanex"], median["cp -r"], threads, median["floor"],
             median["corvanex"] / median["cp -r"], median["corvanex"] / median["floor"], peak))
    for tool in commands:
        sync_clean(commands[tool][3] if tool == "corvanex" else commands[tool][-1])
    return median["corvanex"], peak


def growth(work, tools, small, large, rounds):
    results = {}
    for files in (small, large):
        tree = os.path.join(work, "tree-%d-1k" % files)
        make_tree(tree, files, 1024, max(10, files // 200))
        out = os.path.join(work, "out-growth")
        command = [tools["corvanex"], "*", tree, out, os.path.join(work, "table.txt")]
        runs = []
        for _ in range(rounds + 1):
            sync_clean(out)
            seconds, _ = timed(command, work)
            runs.append(seconds)
        sync_clean(out)
        peak = peak_memory(command, work)
        sync_clean(out)
        results[files] = (statistics.median(runs[1:]), peak)
    (t_small, _), (t_large, peak_large) = results[small], results[large]
    print("growth %d -> %d files: %.3fs -> %.3fs, ratio %.2f (limit %.1f); peak at %d files %.1f MiB"
          % (small, large, t_small, t_large, t_large / t_small, 1.1 * large / small, large,
             peak_large))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="smaller trees, under a minute")
    parser.add_argument("--work", default="/tmp/corvanex-bench", help="folder for trees and copies")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--corvanex", default=os.path.join(ROOT, "build/release/corvanex"))
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    floor = os.path.join(args.work, "floor")
    subprocess.check_call(["g++", "-O2", "-std=c++17", "-pthread",
                           os.path.join(ROOT, "bench/floor.cpp"), "-o", floor])
    tools = {"corvanex": args.corvanex, "floor": floor}
    rounds = 3 if args.quick else args.rounds
    print("machine: %d hardware threads; %s" % (os.cpu_count(), os.uname().release))
    if args.quick:
        small = (2000, 4096, 20)
        large = (8, 16 << 20, 2)
        growth_counts = (2000, 20000)
    else:
        small = (20000, 4096, 100)
        large = (48, 16 << 20, 4)
        growth_counts = (10000, 100000)
    for name, (files, size, folders) in (("small", small), ("large", large)):
        tree = os.path.join(args.work, "tree-%d-%d" % (files, size))
        make_tree(tree, files, size, folders)
        compare("%d x %d KiB, %d folders" % (files, size // 1024, folders), tree, args.work,
                tools, rounds)
    growth(args.work, tools, growth_counts[0], growth_counts[1], rounds)


if __name__ == "__main__":
    main()
