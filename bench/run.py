#!/usr/bin/env python3
"""Times corvanex side by side with its peers and with floors on generated trees.

Each tool runs alternately on the same tree, several rounds; the script prints median wall times
and the ratios, each case on every core and again on two (the last two it may use). Run by hand, not by
CI:

    python3 bench/run.py            # warm cache: copies against `cp -r` and a bare copier, the
                                    # walk against `find` (several minutes)
    python3 bench/run.py --quick    # smaller trees, fewer rounds, under a minute; no share case
    python3 bench/run.py --cold     # the page cache dropped before every timed run (root):
                                    # copies against `cp -r` and a 64-reader read floor, walks
                                    # against `find` and a 32-lister floor
    python3 bench/run.py --scale    # 1,000,000 files against a 4-thread copier, and the peak
                                    # memory against the table's bytes
    python3 bench/run.py --share    # *.jpg gathered from a FUSE mount (bench/slow_share.cpp)
                                    # that answers every request after 1 ms, then 5 ms, mounted
                                    # afresh for every run: against `find -exec cp` and a floor
                                    # of 32 listers and 64 readers (bench/share_floor.cpp), with
                                    # the most requests in flight of each (several minutes; the
                                    # whole run has it too where /dev/fuse, fuse3 and
                                    # libfuse3-dev are there, and says so where not)
    python3 bench/run.py --copies   # only the two copy cases (small and large files), warm,
                                    # or cold with --cold
    python3 bench/run.py --memory   # peak memory with the walk's look-ahead and without it
                                    # (bench/memory.py)
    python3 bench/run.py --update   # `corvanex-table update` against a whole new run into the
                                    # same folder, warm, or cold with --cold, smaller trees with
                                    # --quick (bench/update.py; the whole run and the whole
                                    # --cold run have it too, --quick leaves it out)
    --baseline PATH                 # the same cases with another build of corvanex beside it
"""
import argparse
import os
import re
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


# Two of the cores this script may run on (the last two), so that a run confined to cores kept
# for benchmarks stays on them.
TWO_CORES = ["taskset", "-c", ",".join(str(core) for core in sorted(os.sched_getaffinity(0))[-2:])]


def drop_caches():
    """Empties the page cache, so that the next run reads from the disk."""
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as caches:
        caches.write("3\n")


def timed(command, cwd, cold=False, ok=(0,)):
    """Wall seconds of one run; with `cold`, from an empty page cache."""
    if cold:
        drop_caches()
    start = time.perf_counter()
    status = subprocess.call(command, cwd=cwd, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if status not in ok:
        sys.exit("failed (%d): %s" % (status, " ".join(command)))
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


def compare(name, tree, work, tools, rounds, cores=None):
    listing = os.path.join(work, name + ".list")
    file_list(tree, listing)
    threads = best_floor_threads(tools["floor"], listing, work)
    prefix = cores or []
    commands = {
        "corvanex": [tools["corvanex"], "*", tree, os.path.join(work, "out-corvanex"),
                     os.path.join(work, "table.txt")],
        "cp -r": ["cp", "-r", tree, os.path.join(work, "out-cp")],
        "floor": [tools["floor"], str(threads), listing, os.path.join(work, "out-floor")],
    }
    if "baseline" in tools:
        commands["baseline"] = [tools["baseline"], "*", tree, os.path.join(work, "out-baseline"),
                                os.path.join(work, "table-baseline.txt")]
    times = {tool: [] for tool in commands}
    for _ in range(rounds + 1):  # the first round warms the cache and is not counted
        for tool, command in commands.items():
            out = command[3] if tool in ("corvanex", "baseline") else command[-1]
            sync_clean(out)
            seconds, _ = timed(prefix + command, work)
            times[tool].append(seconds)
    sync_clean(commands["corvanex"][3])
    peak = peak_memory(prefix + commands["corvanex"], work)
    median = {tool: statistics.median(t[1:]) for tool, t in times.items()}
    print("%-28s corvanex %7.3fs  cp -r %7.3fs  floor(%2d threads) %7.3fs  "
          "corvanex/cp %.2f  corvanex/floor %.2f  peak %.1f MiB"
          % (name + (" [2 cores]" if cores else ""), median["corvanex"], median["cp -r"], threads,
             median["floor"], median["corvanex"] / median["cp -r"],
             median["corvanex"] / median["floor"], peak))
    if "baseline" in median:
        print("%-28s baseline %7.3fs  corvanex/baseline %.2f"
              % ("", median["baseline"], median["corvanex"] / median["baseline"]))
    for tool in commands:
        sync_clean(commands[tool][3] if tool in ("corvanex", "baseline") else commands[tool][-1])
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


def side_by_side(title, commands, cwd, rounds, cold=False, outputs=None, cores=None):
    """Runs the commands alternately, `rounds` times each (a first round that warms the cache is
    not counted unless `cold`), and prints each median and its ratio to corvanex's."""
    outputs = outputs or {}
    prefix = cores or []
    times = {tool: [] for tool in commands}
    for round_number in range(rounds + (0 if cold else 1)):
        for tool, command in commands.items():
            if tool in outputs:
                sync_clean(outputs[tool])
            seconds, _ = timed(prefix + command, cwd, cold=cold, ok=(0, 3))
            if cold or round_number > 0:
                times[tool].append(seconds)
    for path in outputs.values():
        sync_clean(path)
    median = {tool: statistics.median(t) for tool, t in times.items()}
    ours = median["corvanex"]
    print("%-58s %s" % (title + (" [2 cores]" if cores else ""),
                        "  ".join("%s %.3fs" % (tool, value) for tool, value in median.items())))
    for tool, value in median.items():
        if tool != "corvanex":
            print("%-58s corvanex/%s %.2f" % ("", tool, ours / value))
    return median


def walk_tree_for_bench(path, folders, files_per_folder):
    """`folders` folders two deep, each with `files_per_folder` empty files."""
    if os.path.isdir(path):
        return
    tmp = path + ".part"
    shutil.rmtree(tmp, ignore_errors=True)
    per_top = max(1, int(folders ** 0.5))
    for folder in range(folders):
        d = os.path.join(tmp, "t%03d" % (folder % per_top), "f%05d" % folder)
        os.makedirs(d, exist_ok=True)
        for i in range(files_per_folder):
            open(os.path.join(d, "p%06d.jpg" % i), "w").close()
    os.rename(tmp, path)


def scale_tree(path, folders, per_folder):
    """Empty files named like an image data set's: n01440764_10026.JPEG."""
    if os.path.isdir(path):
        return
    tmp = path + ".part"
    shutil.rmtree(tmp, ignore_errors=True)
    for folder in range(folders):
        d = os.path.join(tmp, "n%08d" % (1440764 + folder))
        os.makedirs(d)
        for i in range(per_folder):
            open(os.path.join(d, "n%08d_%d.JPEG" % (1440764 + folder, 10000 + i * 7)), "w").close()
    os.rename(tmp, path)


def walks(work, tools, tree, label, rounds, cold, cores):
    commands = {"corvanex": [tools["corvanex"], "*.nomatch", tree, os.path.join(work, "out-walk"),
                             os.path.join(work, "walk.txt")],
                "find": ["find", tree, "-name", "*.nomatch"],
                "floor": [tools["list_floor"], "32", tree]}
    if "baseline" in tools:
        commands["baseline"] = [tools["baseline"]] + commands["corvanex"][1:]
    side_by_side("walk %s, %s" % (label, "cold" if cold else "warm"), commands, work, rounds,
                 cold=cold, cores=cores)


def cold_copy(work, tools, tree, label, rounds, cores):
    listing = os.path.join(work, "cold.list")
    file_list(tree, listing)
    outs = {"corvanex": os.path.join(work, "out-corvanex"), "cp -r": os.path.join(work, "out-cp")}
    commands = {"corvanex": [tools["corvanex"], "*", tree, outs["corvanex"],
                             os.path.join(work, "table.txt")],
                "cp -r": ["cp", "-r", tree, outs["cp -r"]],
                "read floor": [tools["read_floor"], "64", listing]}
    if "baseline" in tools:
        outs["baseline"] = os.path.join(work, "out-baseline")
        commands["baseline"] = [tools["baseline"], "*", tree, outs["baseline"],
                                os.path.join(work, "table-baseline.txt")]
    side_by_side("copy %s, cold" % label, commands, work, rounds, cold=True, outputs=outs,
                 cores=cores)


def scale(work, tools, rounds, cores):
    tree = os.path.join(work, "scale-1000x1000")
    scale_tree(tree, 1000, 1000)
    listing = os.path.join(work, "scale.list")
    file_list(tree, listing)
    outs = {"corvanex": os.path.join(work, "out-corvanex"), "floor": os.path.join(work, "out-floor")}
    table = os.path.join(work, "table.txt")
    commands = {"corvanex": [tools["corvanex"], "*", tree, outs["corvanex"], table],
                "floor": [tools["floor"], "4", listing, outs["floor"]]}
    side_by_side("1,000,000 empty files in 1000 folders, warm", commands, work, rounds,
                 outputs=outs, cores=cores)
    sync_clean(outs["corvanex"])
    peak = peak_memory((cores or []) + commands["corvanex"], work)
    table_mib = os.path.getsize(table) / (1 << 20)
    print("%-58s peak %.1f MiB for a table of %.1f MiB = 1.3 x table + %.1f MiB "
          "(target: at most 1.3 x table + 16 MiB)" % ("", peak, table_mib, peak - 1.3 * table_mib))
    sync_clean(outs["corvanex"])

SHARE_DELAYS_MS = (1, 5)
SHARE_PEER = "find -exec cp"


def share_missing():
    """What the share case lacks on this machine (None when nothing): the kernel's FUSE device,
    fusermount3 (Debian's fuse3) and libfuse3's headers (libfuse3-dev)."""
    if not os.path.exists("/dev/fuse") or not os.access("/dev/fuse", os.R_OK | os.W_OK):
        return "no usable /dev/fuse (the kernel's FUSE)"
    if shutil.which("fusermount3") is None:
        return "no fusermount3 (apt-get install fuse3)"
    if not os.path.exists("/usr/include/fuse3/fuse_lowlevel.h"):
        return "no libfuse3 headers (apt-get install libfuse3-dev)"
    return None


def fuse_flags():
    try:
        return subprocess.check_output(["pkg-config", "--cflags", "--libs", "fuse3"],
                                       text=True).split()
    except (OSError, subprocess.CalledProcessError):
        return ["-I/usr/include/fuse3", "-lfuse3"]


def share_tree(path):
    """220 folders (10, each with 21 below it), 2,000 .jpg files of 8 KiB and 2,000 .txt files
    of 1 KiB spread over them; the same names recur from folder to folder, as a camera's do."""
    if os.path.isdir(path):
        return
    tmp = path + ".part"
    shutil.rmtree(tmp, ignore_errors=True)
    folders = []
    for top in range(10):
        folders.append(os.path.join(tmp, "album%02d" % top))
        folders.extend(os.path.join(folders[-1], "day%02d" % day) for day in range(21))
    for folder in folders:
        os.makedirs(folder)
    block = os.urandom(8192)
    for i in range(2000):
        folder, k = folders[i % len(folders)], i // len(folders)
        with open(os.path.join(folder, "IMG_%04d.jpg" % k), "wb") as f:
            f.write(block[i % 97:] + block[: i % 97])
        with open(os.path.join(folder, "note_%04d.txt" % k), "wb") as f:
            f.write(block[i % 89:][:1024])
    os.rename(tmp, path)


def unmount(mount, lazy=False):
    return subprocess.call(["fusermount3", "-u"] + (["-z"] if lazy else []) + [mount],
                           stderr=subprocess.DEVNULL)


def on_share(command, cwd, tools, tree, mount, delay_ms):
    """Wall seconds of one run over a fresh mount of `tree` that delays every request, the most
    requests that were in flight at once, and the requests served."""
    with open("/proc/mounts") as mounts:
        if any(line.split()[1] == mount for line in mounts):
            unmount(mount, lazy=True)  # left by a run that was stopped
    os.makedirs(mount, exist_ok=True)
    share = subprocess.Popen([tools["slow_share"], "--delay", "%g" % delay_ms, "--stats", tree,
                              mount], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if share.stdout.readline().strip() != "mounted":
        share.wait()
        sys.exit("slow_share could not mount %s: %s" % (mount, share.stderr.read().strip()))
    try:
        seconds, _ = timed(command, cwd)
    finally:
        for _ in range(100):  # a process that used the mount may hold it a moment longer
            if unmount(mount) == 0:
                break
            time.sleep(0.05)
        else:
            unmount(mount, lazy=True)
        _, stats = share.communicate(timeout=60)
    found = re.search(r"peak in flight (\d+); requests (\d+)", stats)
    if found is None:
        sys.exit("slow_share gave no counts: %s" % stats.strip())
    return seconds, int(found.group(1)), int(found.group(2))


def share(work, tools, rounds, cores):
    """Gathers *.jpg from a FUSE mount that answers every request after 1 ms, and after 5 ms,
    mounted afresh for every run: corvanex, `find -exec cp` and a floor of 32 listers and 64
    readers, alternately. The peer is serial and takes about 50 s a run at 5 ms, so it gets
    fewer rounds. The file system itself is never pinned to the two cores: it stands for the
    server and the network."""
    tree = os.path.join(work, "share-220x2000")
    share_tree(tree)
    for folder, _, names in os.walk(tree):  # the local side in the page cache before any timing
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                f.read()
    mount = os.path.join(work, "share-mount")
    outs = {"corvanex": os.path.join(work, "out-corvanex"),
            SHARE_PEER: os.path.join(work, "out-cp"), "floor": os.path.join(work, "out-floor")}
    commands = {"corvanex": [tools["corvanex"], "*.jpg", mount, outs["corvanex"],
                             os.path.join(work, "table.txt")],
                SHARE_PEER: ["find", mount, "-name", "*.jpg", "-exec", "cp", "--backup=numbered",
                             "-t", outs[SHARE_PEER], "{}", "+"],
                "floor": [tools["share_floor"], "32", "64", mount, ".jpg", outs["floor"]]}
    if "baseline" in tools:
        outs["baseline"] = os.path.join(work, "out-baseline")
        commands["baseline"] = [tools["baseline"], "*.jpg", mount, outs["baseline"],
                                os.path.join(work, "table-baseline.txt")]
    prefix = cores or []
    for delay_ms in SHARE_DELAYS_MS:
        peer_rounds = min(rounds, 3) if delay_ms < 5 else 1
        times = {tool: [] for tool in commands}
        peaks = {tool: [] for tool in commands}
        requests = {tool: [] for tool in commands}
        for round_number in range(rounds):
            for tool, command in commands.items():
                if tool == SHARE_PEER and round_number >= peer_rounds:
                    continue
                sync_clean(outs[tool])
                os.makedirs(outs[tool])  # cp -t wants it there; the others would make it
                seconds, peak, served = on_share(prefix + command, work, tools, tree, mount,
                                                 delay_ms)
                copies = len(os.listdir(outs[tool]))
                if copies != 2000:
                    sys.exit("%s made %d copies, not 2000" % (tool, copies))
                times[tool].append(seconds)
                peaks[tool].append(peak)
                requests[tool].append(served)
        for path in outs.values():
            sync_clean(path)
        median = {tool: statistics.median(t) for tool, t in times.items()}
        title = ("share %g ms a request: 2,000 x 8 KiB *.jpg among 2,000 .txt, 220 folders"
                 % delay_ms + (" [2 cores]" if cores else ""))
        print("%s\n%-58s %s" % (title, "", "  ".join("%s %.3fs" % (tool, value)
                                                     for tool, value in median.items())))
        print("%-58s corvanex/floor %.2f  corvanex/%s %.2f"
              % ("", median["corvanex"] / median["floor"], SHARE_PEER,
                 median["corvanex"] / median[SHARE_PEER])
              + ("  corvanex/baseline %.2f" % (median["corvanex"] / median["baseline"])
                 if "baseline" in median else ""))
        # Requests times the delay over the wall time: how many waited at once on average.
        print("%-58s requests in flight, most (average): %s"
              % ("", ", ".join("%s %d (%.0f)" % (tool, max(peaks[tool]),
                                                 statistics.median(requests[tool]) * delay_ms
                                                 / 1000 / median[tool])
                              for tool in commands)))
        print("%-58s requests a run: %s; rounds: %s"
              % ("", ", ".join("%s %d" % (tool, statistics.median(requests[tool]))
                               for tool in commands),
                 ", ".join("%s %d" % (tool, len(times[tool])) for tool in commands)))


def build(tool, work, name, flags=()):
    out = os.path.join(work, name)
    subprocess.check_call(["g++", "-O2", "-std=c++17", "-pthread",
                           os.path.join(ROOT, "bench/%s.cpp" % tool), "-o", out] + list(flags))
    return out


def update_tools(args):
    return {"corvanex": args.corvanex,
            "table": os.path.join(os.path.dirname(args.corvanex), "corvanex-table")}


def update_cases(args, rounds, cores):
    """The cases of bench/update.py on these cores; returns those missed or wrong."""
    sys.dont_write_bytecode = True  # no __pycache__ left in bench/
    import update
    return update.run_update(args.work, update_tools(args), rounds, args.cold, cores, args.quick)


def main():
    started = time.perf_counter()
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="smaller trees, under a minute")
    parser.add_argument("--cold", action="store_true", help="from an empty page cache (root)")
    parser.add_argument("--scale", action="store_true", help="1,000,000 files, and peak memory")
    parser.add_argument("--share", action="store_true",
                        help="only the share case: a FUSE mount that delays every request")
    parser.add_argument("--copies", action="store_true",
                        help="only the copy cases: small files and large files")
    parser.add_argument("--memory", action="store_true",
                        help="only peak memory with the look-ahead and without (bench/memory.py)")
    parser.add_argument("--update", action="store_true",
                        help="only the update cases against a new run (bench/update.py)")
    parser.add_argument("--work", default="/tmp/corvanex-bench", help="folder for trees and copies")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--corvanex", default=os.path.join(ROOT, "build/release/corvanex"))
    parser.add_argument("--baseline", help="another build of corvanex, timed beside it")
    parser.add_argument("--usr", default="/usr", help="a real tree for the walks")
    args = parser.parse_args()
    # Every tool runs from the work folder: paths given relative to where the script started
    # are made absolute before that.
    args.corvanex = os.path.abspath(args.corvanex)
    if args.baseline:
        args.baseline = os.path.abspath(args.baseline)
    args.work = os.path.abspath(args.work)
    args.usr = os.path.abspath(args.usr)
    if not os.access(args.corvanex, os.X_OK):
        sys.exit("no corvanex at %s: build it (cmake --preset release && cmake --build --preset "
                 "release) or name it with --corvanex" % args.corvanex)
    if args.cold and (os.geteuid() != 0 or not os.access("/proc/sys/vm/drop_caches", os.W_OK)):
        sys.exit("--cold drops the page cache before each timed run, which needs root: run it as "
                 "root (sudo python3 bench/run.py --cold)")
    os.makedirs(args.work, exist_ok=True)
    if args.memory:
        sys.dont_write_bytecode = True  # no __pycache__ left in bench/
        import memory
        workers = os.path.join(os.path.dirname(args.corvanex), "tests", "corvanex_workers")
        sys.exit(0 if memory.run_memory(args.work, args.corvanex, workers, 3) else 1)
    if args.update:
        sys.dont_write_bytecode = True
        import update
        rounds = 2 if args.quick else 3 if args.cold else args.rounds
        sys.exit(0 if update.report(args.work, update_tools(args), rounds, args.cold, args.quick)
                 else 1)
    tools = {"corvanex": args.corvanex, "floor": build("floor", args.work, "floor"),
             "read_floor": build("read_floor", args.work, "read_floor"),
             "list_floor": build("list_floor", args.work, "list_floor")}
    if args.baseline:
        tools["baseline"] = args.baseline
    # The share case is part of the whole run, and all of --share; --quick, --cold and --scale
    # leave it out.
    with_share = args.share or not (args.quick or args.cold or args.scale or args.copies)
    missing = share_missing() if with_share else None
    if args.share and missing:
        sys.exit("--share mounts a FUSE file system, and this machine has %s" % missing)
    if with_share and not missing:
        tools["slow_share"] = build("slow_share", args.work, "slow_share", fuse_flags())
        tools["share_floor"] = build("share_floor", args.work, "share_floor")
    # --quick keeps every case of the run it shortens, with smaller trees and fewer rounds, so
    # that it ends in under a minute (about half of it on a 15-thread machine whose disk is busy
    # with other work).
    rounds = 2 if args.quick else 3 if args.cold or args.scale or args.share else args.rounds
    print("machine: %d hardware threads; %s; load %.2f %.2f %.2f"
          % ((os.cpu_count(), os.uname().release) + os.getloadavg()))
    if with_share and missing:
        print("share case skipped: %s" % missing)
    elif args.quick:
        print("share case left out of --quick (it takes minutes): run --share")
    if args.quick and not (args.copies or args.scale or args.share):
        print("update case left out of --quick (it takes minutes): run --update --quick")
    missed_updates = []
    for cores in (None, TWO_CORES):
        if args.share:
            share(args.work, tools, rounds, cores)
            continue
        if args.scale:
            scale(args.work, tools, rounds, cores)
            continue
        small = (1000, 4096, 10) if args.quick else (20000, 4096, 100)
        tree = os.path.join(args.work, "tree-%d-%d" % (small[0], small[1]))
        make_tree(tree, *small)
        label = "%d x %d KiB, %d folders" % (small[0], small[1] // 1024, small[2])
        walk_tree = os.path.join(args.work, "walk-20000x10")
        if not args.quick:
            walk_tree_for_bench(walk_tree, 20000, 10)
        large = (8, 16 << 20, 2) if args.quick else (48, 16 << 20, 4)
        if args.cold:
            cold_copy(args.work, tools, tree, label, rounds, cores)
            # The large files too: what the flush before the table costs where the disk reads.
            large_tree = os.path.join(args.work, "tree-%d-%d" % (large[0], large[1]))
            make_tree(large_tree, *large)
            cold_copy(args.work, tools, large_tree,
                      "%d x %d KiB, %d folders" % (large[0], large[1] // 1024, large[2]), rounds,
                      cores)
            if args.copies:
                continue
            if not args.quick:
                walks(args.work, tools, walk_tree, "20,000 folders, 200,000 files", rounds, True,
                      cores)
            walks(args.work, tools, args.usr, args.usr, rounds, True, cores)
            if not args.quick:
                missed_updates += update_cases(args, rounds, cores)
            continue
        for name, (files, size, folders) in (("small", small), ("large", large)):
            case_tree = os.path.join(args.work, "tree-%d-%d" % (files, size))
            make_tree(case_tree, files, size, folders)
            compare("%d x %d KiB, %d folders" % (files, size // 1024, folders), case_tree,
                    args.work, tools, rounds, cores)
        if args.copies:
            continue
        if not args.quick:
            walks(args.work, tools, walk_tree, "20,000 folders, 200,000 files", rounds, False,
                  cores)
        walks(args.work, tools, args.usr, args.usr, rounds, False, cores)
        if cores is None:
            growth_counts = (500, 5000) if args.quick else (10000, 100000)
            growth(args.work, tools, growth_counts[0], growth_counts[1], rounds)
        if with_share and not missing:
            share(args.work, tools, rounds, cores)
        if not args.quick:
            missed_updates += update_cases(args, rounds, cores)
    if missed_updates:
        print("update cases missed or wrong:\n  " + "\n  ".join(missed_updates))
    print("took %.0f s in all; load at the end %.2f %.2f %.2f"
          % ((time.perf_counter() - started,) + os.getloadavg()))


if __name__ == "__main__":
    main()
