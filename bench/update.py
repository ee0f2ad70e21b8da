#!/usr/bin/env python3
"""Times `corvanex-table update` side by side with a whole new run into the same folder.

    python3 bench/update.py            # or: python3 bench/run.py --update (warm, then 2 cores)
    python3 bench/update.py --cold     # the page cache dropped before every timed run (root)
    python3 bench/update.py --quick    # smaller trees and fewer rounds, to try the script

On the small tree of bench/run.py (20,000 x 4 KiB in 100 folders) and on one of 100,000 files
of 1 KiB in 500 folders (its growth case's), a gather is made once into a pristine folder. Then,
for each change of the tree (nothing changed; every 100th file in walk order given new bytes of
the same size and a time 1 s later; one file added that comes first in walk order, so that
every copy moves up by one), the update and a whole new run into a folder holding the earlier
gather run alternately, each from a real copy of the pristine folder and table made outside its
time (a hard link would let the update's renames reach the pristine copies). A fresh run into
an empty folder is timed beside the first case for reference. Each case is checked once, outside
the timing, against a fresh run of the changed tree: the same table bytes, the same names in
the output folder, the same bytes in the changed copies and in a sample of the others, and no
journal left. Ratios are to the new run into the same folder; targets: nothing changed 0.1,
1 % changed 0.15, a file added at the front 0.25. Beside the case of a file added at the front,
its floor: a bare loop of one rename per copy (each n to n+1, from the free end) in the same
folder, which the kernel serialises; and the dry run (update --plan) of each case.
"""
import glob
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.dont_write_bytecode = True  # no __pycache__ left in bench/
import run  # noqa: E402  the trees, the cache dropping and the timing

ADDED = "0-added.jpg"  # the input folder holds no files of its own: this one comes first


def walk_order(tree):
    paths = []
    for folder, dirs, names in os.walk(tree):
        dirs.sort()
        paths.extend(os.path.join(folder, name) for name in sorted(names))
    return paths


def nothing(tree):
    return [], lambda: None


def one_in_100(tree):
    """Every 100th file gets new bytes of its size and a time 1 s later; the returned undo puts
    back its bytes and times, so that the tree is again the one the pristine gather was made of."""
    saved = []
    for path in walk_order(tree)[50::100]:
        status = os.stat(path)
        with open(path, "rb") as f:
            data = f.read()
        saved.append((path, data, status.st_atime_ns, status.st_mtime_ns))
        with open(path, "wb") as f:
            f.write(os.urandom(len(data)))
        os.utime(path, ns=(status.st_atime_ns, status.st_mtime_ns + 10 ** 9))

    def undo():
        for path, data, atime, mtime in saved:
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, ns=(atime, mtime))

    return [path for path, _, _, _ in saved], undo


def added_first(tree):
    path = os.path.join(tree, ADDED)
    with open(path, "wb") as f:
        f.write(os.urandom(1024))
    return [path], lambda: os.remove(path)


# The floor of a file added at the front: each copy the table names renamed to the next
# number, from the last, one rename each (python's start is in its time, some 20 ms).
RENAMES = r"""
import os, sys
names = [line.rstrip(b"\r\n").split(b"\t")[1].decode() for line in open(sys.argv[1], "rb")]
folder = os.open(sys.argv[2], os.O_RDONLY | os.O_DIRECTORY)
def bumped(name):
    number, dot, extension = name.partition(".")
    return str(int(number) + 1) + dot + extension
for name in sorted(names, key=lambda name: -int(name.partition(".")[0])):
    os.rename(name, bumped(name), src_dir_fd=folder, dst_dir_fd=folder)
"""

CASES = (("nothing changed", nothing, 0.10),
         ("1 % changed", one_in_100, 0.15),
         ("one file added at the front", added_first, 0.25))


class Folders:
    """The work folder's parts: the source tree (a copy of the cached one, which stays as it
    is), the pristine gather and table, the working output folder and table, the expected."""

    def __init__(self, work):
        self.src = os.path.join(work, "update-src")
        self.pristine = os.path.join(work, "update-pristine")
        self.pristine_table = os.path.join(work, "update-pristine.txt")
        self.out = os.path.join(work, "update-out")
        self.table = os.path.join(work, "update-table.txt")
        self.expect = os.path.join(work, "update-expect")
        self.expect_table = os.path.join(work, "update-expect.txt")
        self.trash = os.path.join(work, "update-trash")
        self.thrown = 0

    def throw_out(self, path=None):
        """Moves a folder (the output folder) aside: removing 100,000 files takes far longer
        than copying them on some disks (ext4 mounted with discard), so they are removed
        together later."""
        path = path or self.out
        if os.path.isdir(path):
            os.makedirs(self.trash, exist_ok=True)
            self.thrown += 1
            os.rename(path, os.path.join(self.trash, str(self.thrown)))

    def empty_trash(self):
        """Removes what was moved aside, one rm per folder at once, outside any timing."""
        if os.path.isdir(self.trash):
            removals = [subprocess.Popen(["rm", "-rf", os.path.join(self.trash, name)])
                        for name in os.listdir(self.trash)]
            for removal in removals:
                removal.wait()
            shutil.rmtree(self.trash, ignore_errors=True)

    def restore(self):
        """The output folder and table as the pristine gather left them, on the disk."""
        self.throw_out()
        subprocess.check_call(["cp", "-a", "--reflink=auto", self.pristine, self.out])
        shutil.copyfile(self.pristine_table, self.table)
        for journal in self.journals():  # left by an update that failed
            os.remove(journal)
        os.sync()

    def journals(self):
        return glob.glob(os.path.join(os.path.dirname(self.table), ".cvxj-*"))

    def empty(self):
        self.throw_out()
        if os.path.exists(self.table):
            os.remove(self.table)
        os.sync()

    def clean(self):
        for path in (self.src, self.pristine, self.out, self.expect):
            self.throw_out(path)
        self.empty_trash()
        for path in (self.pristine_table, self.table, self.expect_table):
            if os.path.exists(path):
                os.remove(path)


def quiet(command, work):
    return subprocess.call(command, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wrong(tools, folders, work, changed):
    """What the update gets wrong against a fresh run of the changed tree (None when nothing)."""
    folders.throw_out(folders.expect)
    if quiet([tools["corvanex"], "*", folders.src, folders.expect, folders.expect_table], work):
        return "the fresh run failed"
    folders.restore()
    status = quiet([tools["table"], "update", folders.table, "*", folders.src, folders.out], work)
    if status != 0:
        return "exit status %d" % status
    if folders.journals():
        return "the journal was left"
    with open(folders.table, "rb") as got, open(folders.expect_table, "rb") as expected:
        if got.read() != expected.read():
            return "the table differs from a fresh run's"
    names = sorted(os.listdir(folders.out))
    if names != sorted(os.listdir(folders.expect)):
        return "%d copies, a fresh run makes %d" % (len(names), len(os.listdir(folders.expect)))
    changed = {os.path.relpath(path, folders.src).replace(os.sep, "\\") for path in changed}
    with open(folders.expect_table, "rb") as table:
        lines = [line.rstrip(b"\r\n").split(b"\t") for line in table]
    for number, (path, name) in enumerate(lines):
        if number % 100 == 0 or number == len(lines) - 1 or path.decode() in changed:
            name = name.decode()
            if not filecmp.cmp(os.path.join(folders.out, name),
                               os.path.join(folders.expect, name), shallow=False):
                return "the copy %s differs from a fresh run's" % name
    return None


def alternate(commands, prepare, work, rounds, cold, cores):
    """Median seconds of each command, run alternately, each after its `prepare` outside the
    time; the first round warms the cache and is not counted unless `cold`."""
    times = {tool: [] for tool in commands}
    for round_number in range(rounds + (0 if cold else 1)):
        for tool, command in commands.items():
            prepare[tool]()
            seconds, _ = run.timed((cores or []) + command, work, cold=cold)
            if cold or round_number > 0:
                times[tool].append(seconds)
    return {tool: statistics.median(t) for tool, t in times.items()}


def update_tree(work, tools, tree, label, rounds, cold, cores):
    """Prints the cases of one tree; returns the names of those missed or wrong."""
    folders = Folders(work)
    folders.clean()
    subprocess.check_call(["cp", "-a", tree, folders.src])
    if quiet([tools["corvanex"], "*", folders.src, folders.pristine, folders.pristine_table],
             work):
        sys.exit("the pristine gather of %s failed" % folders.src)
    title = "update %s, %s%s" % (label, "cold" if cold else "warm", " [2 cores]" if cores else "")
    print(title)
    new_run = [tools["corvanex"], "*", folders.src, folders.out, folders.table]
    missed = []
    for number, (case, change, target) in enumerate(CASES):
        changed, undo = change(folders.src)
        try:
            fault = wrong(tools, folders, work, changed)
            commands = {"update": [tools["table"], "update", folders.table, "*", folders.src,
                                   folders.out],
                        "new run": new_run}
            prepare = {"update": folders.restore, "new run": folders.restore}
            commands["plan"] = [tools["table"], "update", "--plan", folders.table, "*",
                                folders.src, folders.out]
            prepare["plan"] = folders.restore
            if change is added_first:
                commands["renames"] = [sys.executable, "-c", RENAMES, folders.pristine_table,
                                       folders.out]
                prepare["renames"] = folders.restore
            if number == 0:
                commands["fresh run"] = new_run
                prepare["fresh run"] = folders.empty
            median = alternate(commands, prepare, work, rounds, cold, cores)
        finally:
            undo()
            folders.empty_trash()
        ratio = median["update"] / median["new run"]
        verdict = "WRONG: " + fault if fault else "met" if ratio <= target else "MISSED"
        if number == 0:
            print("%-34s fresh run %.3fs  new run into the same folder %.3fs  fresh/new run %.2f"
                  % ("  into an empty folder", median["fresh run"], median["new run"],
                     median["fresh run"] / median["new run"]))
        what = case + (" (%d files)" % len(changed) if change is one_in_100 else "")
        print("%-34s update %.3fs  new run into the same folder %.3fs  update/new run %.2f "
              "(target %.2f): %s" % ("  " + what, median["update"], median["new run"], ratio,
                                     target, verdict))
        print("%-34s plan %.3fs  plan/new run %.2f" % ("", median["plan"],
                                                       median["plan"] / median["new run"]))
        if "renames" in median:
            print("%-34s floor: a rename per copy %.3fs  update/floor %.2f  floor/new run %.2f"
                  % ("", median["renames"], median["update"] / median["renames"],
                     median["renames"] / median["new run"]))
        if verdict != "met":
            missed.append("%s, %s" % (title, case))
    folders.clean()
    return missed


def trees(work, quick):
    """The small tree of bench/run.py and its growth case's 100,000 files (smaller with quick)."""
    result = []
    for files, size, folders in ((1000, 4096, 10), (5000, 1024, 25)) if quick else \
            ((20000, 4096, 100), (100000, 1024, 500)):
        name = "tree-%d-%d" % (files, size) if size != 1024 else "tree-%d-1k" % files
        path = os.path.join(work, name)
        run.make_tree(path, files, size, folders)
        result.append((path, "%s x %d KiB, %d folders" % (format(files, ","), size // 1024,
                                                          folders)))
    return result


def run_update(work, tools, rounds, cold, cores, quick=False):
    """Every case on both trees; returns the names of those missed or wrong."""
    for tool in ("corvanex", "table"):
        if not os.access(tools[tool], os.X_OK):
            sys.exit("no %s: build it (cmake --preset release && cmake --build --preset release)"
                     % tools[tool])
    missed = []
    for tree, label in trees(work, quick):
        missed += update_tree(work, tools, tree, label, rounds, cold, cores)
    return missed


def report(work, tools, rounds, cold, quick):
    """Every case on every core and again on two, and what was missed; True when nothing was."""
    os.makedirs(work, exist_ok=True)
    print("machine: %d hardware threads; %s; load %.2f %.2f %.2f; %d rounds, medians"
          % ((os.cpu_count(), os.uname().release) + os.getloadavg() + (rounds,)))
    missed = []
    for cores in (None, run.TWO_CORES):
        missed += run_update(work, tools, rounds, cold, cores, quick)
    print("load at the end %.2f %.2f %.2f" % os.getloadavg())
    print("every target met" if not missed else "%d cases missed or wrong:\n  %s"
          % (len(missed), "\n  ".join(missed)))
    return not missed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", default="/tmp/corvanex-bench", help="folder for the trees")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--cold", action="store_true", help="from an empty page cache (root)")
    parser.add_argument("--quick", action="store_true", help="smaller trees, 2 rounds")
    parser.add_argument("--corvanex", default=os.path.join(ROOT, "build/release/corvanex"))
    args = parser.parse_args()
    if args.cold and (os.geteuid() != 0 or not os.access("/proc/sys/vm/drop_caches", os.W_OK)):
        sys.exit("--cold drops the page cache before each timed run, which needs root")
    corvanex = os.path.abspath(args.corvanex)
    tools = {"corvanex": corvanex,
             "table": os.path.join(os.path.dirname(corvanex), "corvanex-table")}
    rounds = args.rounds or (2 if args.quick else 3 if args.cold else 5)
    sys.exit(0 if report(os.path.abspath(args.work), tools, rounds, args.cold, args.quick) else 1)


if __name__ == "__main__":
    main()
