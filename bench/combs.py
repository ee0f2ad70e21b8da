#!/usr/bin/env python3
"""Deep trees and the cold walk, timed side by side with their peers in one run.

    python3 bench/combs.py              # the combs, warm
    python3 bench/combs.py --cold-usr   # and the cold walk of /usr against the listing floor

The combs (bench/memory.py's: at each level nine empty folders and one that goes on, first in
the walk's order) 1,000 and 3,000 deep, gathering `*.jpg` (nothing matches), against
`find -name '*.jpg'` on the same tree, warm: median wall time of a few runs each, taken
alternately, with the CPU time (user + system) beside it, which a loaded machine does not
inflate. Targets: corvanex at most 2 x find's time. The cold walk of /usr (page cache dropped
before each run: root) against bench/list_floor.cpp's 32 listers: at most 1.2 x the floor.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.dont_write_bytecode = True  # no __pycache__ left in bench/
import memory  # noqa: E402  the combs
import run  # noqa: E402  the floors and the cache


def timed(command, cold):
    """Wall and CPU seconds of one run of `command`."""
    if cold:
        run.drop_caches()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    status = subprocess.call(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if status not in (0, 3):
        sys.exit("failed (%d): %s" % (status, " ".join(command)))
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def side_by_side(title, commands, rounds, cold, out, limit):
    walls = {tool: [] for tool in commands}
    cpus = {tool: [] for tool in commands}
    for round_number in range(rounds + (0 if cold else 1)):
        for tool, command in commands.items():
            shutil.rmtree(out, ignore_errors=True)
            wall, cpu = timed(command, cold)
            if cold or round_number > 0:
                walls[tool].append(wall)
                cpus[tool].append(cpu)
    shutil.rmtree(out, ignore_errors=True)
    wall = {tool: statistics.median(values) for tool, values in walls.items()}
    cpu = {tool: statistics.median(values) for tool, values in cpus.items()}
    peer = [tool for tool in commands if tool != "corvanex"][0]
    ratio = wall["corvanex"] / wall[peer]
    print("%-36s %s" % (title, "  ".join("%s %.3fs (cpu %.3fs)" % (tool, wall[tool], cpu[tool])
                                         for tool in commands)))
    print("%-36s corvanex/%s %.2f (cpu %.2f); target at most %.1f: %s"
          % ("", peer, ratio, cpu["corvanex"] / max(cpu[peer], 1e-3), limit,
             "met" if ratio <= limit else "MISSED"))
    return ratio <= limit


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", default="/tmp/corvanex-bench", help="folder for the trees")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--corvanex", default=os.path.join(ROOT, "build/release/corvanex"))
    parser.add_argument("--cold-usr", action="store_true", help="also the cold walk of /usr")
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    out = os.path.join(work, "out-combs")
    table = os.path.join(work, "combs.txt")
    print("load before: %.2f %.2f %.2f; %d hardware threads; %d runs each, medians"
          % (os.getloadavg() + (os.cpu_count(), args.rounds)))
    met = True
    for depth in (1000, 3000):
        tree = os.path.join(work, "comb-%d" % depth)
        memory.comb(tree, depth)
        met &= side_by_side("comb %d deep, %d folders, warm" % (depth, 10 * depth),
                            {"corvanex": [args.corvanex, "*.jpg", tree, out, table],
                             "find": ["find", tree, "-name", "*.jpg"]},
                            args.rounds, False, out, 2.0)
    if args.cold_usr:
        floor = run.build("list_floor", work, "list_floor")
        met &= side_by_side("walk /usr, cold",
                            {"corvanex": [args.corvanex, "*.nomatch", "/usr", out, table],
                             "floor": [floor, "32", "/usr"]},
                            max(3, args.rounds // 2), True, out, 1.2)
    print("load after: %.2f %.2f %.2f" % os.getloadavg())
    print("every target met" if met else "some target MISSED")
    sys.exit(0 if met else 1)


if __name__ == "__main__":
    main()
