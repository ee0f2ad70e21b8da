#!/usr/bin/env python3
"""Times `corvanex-table restore` and `verify` side by side with their peers and floors.

    python3 bench/restore.py            # warm, on every core and again on two (the last two it may use)
    python3 bench/restore.py --cold     # the page cache dropped before every timed run (root)
    python3 bench/restore.py --quick    # the small tree alone, 2 rounds, to try the script

The trees are bench/run.py's: the small one (20,000 x 4 KiB in 100 folders) and 200,000 x 1 KiB
in 1,000 folders, each gathered once outside the timing. Every timed restore writes into a tree
folder that is not there, and is on the disk when it ends, as restore promises; so are its
peers':
  restore        corvanex-table restore <table> <copies> <tree>
  cp -r && sync  cp -r of the source tree, then sync -f on what it made
  floor && sync  bench/floor.cpp (the fastest of 1-16 threads) copying the same files into one
                 folder, then sync -f
  verify         corvanex-table verify <table> <sources> <copies>
  verify floor   bench/verify_floor.cpp: each copy and its source read whole and compared, with
                 verify's 8 threads
  gather         corvanex of the small tree, against floor && sync (the gather's flush is one
                 syncfs too)
Targets (ratio to the peer): restore of the small tree <= 1.0 x cp -r && sync, warm and cold;
of 200,000 files <= 1.2 x; verify <= 1.3 x its floor; on two cores the gather <= 1.15 x
floor && sync.
"""
import argparse
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.dont_write_bytecode = True  # no __pycache__ left in bench/
import run  # noqa: E402  the trees, the cache dropping and the timing

VERIFY_THREADS = 8  # as table_tool/verify.cpp asks for
TRASH = []  # the folder that outputs are moved to between runs, once known
TRASH_KEPT = 4  # outputs moved there before they are removed


def set_aside(path):
    """An output folder moved out of the way, then the disks synced: removing 20,000 files takes
    far longer than copying them where ext4 is mounted with discard, so they are removed
    together, outside the timing (empty_trash)."""
    if os.path.isdir(path):
        os.makedirs(TRASH[0], exist_ok=True)
        os.rename(path, os.path.join(TRASH[0], str(len(os.listdir(TRASH[0])))))
        if len(os.listdir(TRASH[0])) > TRASH_KEPT:  # a small place is not filled by them
            empty_trash()
    os.sync()


def empty_trash():
    if TRASH and os.path.isdir(TRASH[0]):
        removals = [subprocess.Popen(["rm", "-rf", os.path.join(TRASH[0], name)])
                    for name in os.listdir(TRASH[0])]
        for removal in removals:
            removal.wait()
        os.sync()


def gathered(work, tools, tree, name):
    """The copies and table of one gather of `tree`, made once."""
    out = os.path.join(work, name + "-copies")
    table = os.path.join(work, name + "-table.txt")
    if not os.path.exists(table):
        run.sync_clean(out)
        if subprocess.call([tools["corvanex"], "*", tree, out, table], stdout=subprocess.DEVNULL):
            sys.exit("the gather of %s failed" % tree)
    return out, table


def synced(command, target):
    """`command`, then sync -f on what it made, as one timed command."""
    return ["sh", "-c", '"$@" && sync -f "%s"' % target, "sh"] + command


def case(title, commands, outputs, target, peer, work, rounds, cold, cores):
    median = run.side_by_side(title, commands, work, rounds, cold=cold, outputs=outputs,
                              cores=cores)
    empty_trash()
    ratio = median["corvanex"] / median[peer]
    verdict = "met" if ratio <= target else "MISSED"
    print("%-58s corvanex/%s %.2f, target %.2f: %s" % ("", peer, ratio, target, verdict))
    return [] if verdict == "met" else ["%s%s: %.2f (target %.2f)"
                                        % (title, " [2 cores]" if cores else "", ratio, target)]


def restore_case(work, tools, tree, label, target, rounds, cold, cores):
    name = os.path.basename(tree)
    copies, table = gathered(work, tools, tree, name)
    listing = os.path.join(work, name + ".list")
    run.file_list(tree, listing)
    outs = {"corvanex": os.path.join(work, "out-restored"), "cp -r && sync": os.path.join(work, "out-cp-sync"),
            "floor && sync": os.path.join(work, "out-floor-sync")}
    threads = run.best_floor_threads(tools["floor"], listing, work)
    commands = {
        "corvanex": [tools["table"], "restore", table, copies, outs["corvanex"]],
        "cp -r && sync": synced(["cp", "-r", tree, outs["cp -r && sync"]], outs["cp -r && sync"]),
        "floor && sync": synced([tools["floor"], str(threads), listing, outs["floor && sync"]],
                                outs["floor && sync"]),
    }
    title = "restore %s, %s (floor %d threads)" % (label, "cold" if cold else "warm", threads)
    return case(title, commands, outs, target, "cp -r && sync", work, rounds, cold, cores)


def verify_case(work, tools, tree, label, rounds, cold, cores):
    name = os.path.basename(tree)
    copies, table = gathered(work, tools, tree, name)
    pairs = os.path.join(work, name + ".pairs")
    with open(table, "rb") as lines, open(pairs, "wb") as out:
        for line in lines:
            path, copy = line.rstrip(b"\r\n").split(b"\t")
            out.write(os.path.join(copies.encode(), copy) + b"\t" +
                      os.path.join(tree.encode(), path.replace(b"\\", b"/")) + b"\n")
    commands = {"corvanex": [tools["table"], "verify", table, tree, copies],
                "verify floor": [tools["verify_floor"], str(VERIFY_THREADS), pairs]}
    title = "verify %s, %s" % (label, "cold" if cold else "warm")
    return case(title, commands, {}, 1.3, "verify floor", work, rounds, cold, cores)


def gather_case(work, tools, tree, label, rounds, cold, cores):
    listing = os.path.join(work, "gather.list")
    run.file_list(tree, listing)
    outs = {"corvanex": os.path.join(work, "out-gathered"), "floor && sync": os.path.join(work, "out-floor-sync")}
    threads = run.best_floor_threads(tools["floor"], listing, work)
    commands = {
        "corvanex": [tools["corvanex"], "*", tree, outs["corvanex"],
                     os.path.join(work, "gathered.txt")],
        "floor && sync": synced([tools["floor"], str(threads), listing, outs["floor && sync"]],
                                outs["floor && sync"]),
    }
    title = "gather %s, %s (floor %d threads)" % (label, "cold" if cold else "warm", threads)
    return case(title, commands, outs, 1.15, "floor && sync", work, rounds, cold, cores)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", default="/tmp/corvanex-bench", help="folder for the trees")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--cold", action="store_true", help="from an empty page cache (root)")
    parser.add_argument("--quick", action="store_true", help="the small tree alone, 2 rounds")
    parser.add_argument("--corvanex", default=os.path.join(ROOT, "build/release/corvanex"))
    args = parser.parse_args()
    if args.cold and (os.geteuid() != 0 or not os.access("/proc/sys/vm/drop_caches", os.W_OK)):
        sys.exit("--cold drops the page cache before each timed run, which needs root")
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    TRASH.append(os.path.join(work, "trash"))
    run.sync_clean = set_aside  # the timing helpers' clean-up, by moving aside
    corvanex = os.path.abspath(args.corvanex)
    tools = {"corvanex": corvanex,
             "table": os.path.join(os.path.dirname(corvanex), "corvanex-table"),
             "floor": run.build("floor", work, "floor"),
             "verify_floor": run.build("verify_floor", work, "verify_floor")}
    rounds = args.rounds or (2 if args.quick else 3 if args.cold else 5)
    small = os.path.join(work, "tree-20000-4096")
    run.make_tree(small, 20000, 4096, 100)
    print("machine: %d hardware threads; %s; load %.2f %.2f %.2f; %d rounds, medians"
          % ((os.cpu_count(), os.uname().release) + os.getloadavg() + (rounds,)))
    missed = []
    for cores in (None, run.TWO_CORES):
        missed += restore_case(work, tools, small, "20,000 x 4 KiB", 1.0, rounds, args.cold, cores)
        missed += verify_case(work, tools, small, "20,000 x 4 KiB", rounds, args.cold, cores)
        if cores:
            missed += gather_case(work, tools, small, "20,000 x 4 KiB", rounds, args.cold, cores)
        if not args.quick and not cores:
            large = os.path.join(work, "tree-200000-1k")
            run.make_tree(large, 200000, 1024, 1000)
            missed += restore_case(work, tools, large, "200,000 x 1 KiB", 1.2, max(1, rounds - 2),
                                   args.cold, cores)
    print("load at the end %.2f %.2f %.2f" % os.getloadavg())
    print("every target met" if not missed else "%d cases missed:\n  %s"
          % (len(missed), "\n  ".join(missed)))
    sys.exit(0 if not missed else 1)


if __name__ == "__main__":
    main()
