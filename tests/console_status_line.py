#!/usr/bin/env python3
"""The Windows build's status line on a console, as a user sees it. A gather, a verify and a
restore each run under Wine in a pseudo-terminal of 40, then 200 columns (Wine gives a program
there a console, which it draws on the terminal), stdout to a file: the line is drawn, never as
wide as the window, and once the run has ended the screen holds exactly what the same run
leaves where stderr is a file (its error line, wrapped as the window wraps it), nothing of the
line. While one large file is copied, the line tells its bytes so far. Wine's console keeps
the size it started with when the terminal is resized, so a resize is the native test's alone.

    tests/console_status_line.py <corvanex.exe> <corvanex-table.exe> [wine]

Wine is set up by the caller (WINEPREFIX, WINEDEBUG=-all). With nothing to slow a Windows
program, the tree grows until a run lasts long enough to draw its line: the check holds however
fast or loaded the machine is.
"""
import fcntl
import os
import pty
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import termios

ROWS = 24
FIRST_FILES = 1000
MOST_FILES = 64000
FIRST_BYTES = 128 << 20
MOST_BYTES = 4 << 30
# What the console may send besides text: the cursor shown and hidden, colours, a window title.
IGNORED = re.compile(r"\x1b\[\?[0-9;]*[hl]|\x1b\[[0-9;]*m|\x1b\][^\x07]*\x07")
CSI = re.compile(r"\x1b\[([0-9;]*)([A-Za-z@])")


def screen(data, columns):
    """What a terminal `columns` wide and ROWS high holds once `data` is written to it, the rows
    scrolled off the top included: text, carriage returns, line feeds and the cursor and erase
    sequences a console sends, a character past the last column on a row of its own (as a
    terminal wraps), trailing blanks left out. A sequence it does not know fails the test."""
    history, rows = [], [[] for _ in range(ROWS)]
    row = column = 0

    def line_feed():
        nonlocal row
        row += 1
        if row == ROWS:
            history.append(rows.pop(0))
            rows.append([])
            row = ROWS - 1

    def put(char):
        nonlocal column
        if column >= columns:
            line_feed()
            column = 0
        cells = rows[row]
        cells.extend(" " * (column + 1 - len(cells)))
        cells[column] = char
        column += 1

    text = IGNORED.sub("", data.decode("utf-8", "replace"))
    i = 0
    while i < len(text):
        char = text[i]
        if char == "\x1b":
            match = CSI.match(text, i)
            if match is None:
                raise AssertionError("an escape the test does not know: %r" % text[i:i + 12])
            numbers = [int(n) if n else 0 for n in match.group(1).split(";")]
            final = match.group(2)
            count = max(numbers[0], 1)
            if final == "K":
                cells = rows[row]
                if numbers[0] == 0:
                    del cells[column:]
                elif numbers[0] == 2:
                    cells[:] = []
                else:
                    cells[:column + 1] = " " * min(column + 1, len(cells))
            elif final == "C":
                column = min(column + count, columns - 1)
            elif final == "D":
                column = max(column - count, 0)
            elif final == "A":
                row = max(row - count, 0)
            elif final == "B":
                row = min(row + count, ROWS - 1)
            elif final in "Hf":
                row = min(max(numbers[0], 1), ROWS) - 1
                column = min(max(numbers[1] if len(numbers) > 1 else 1, 1), columns) - 1
            elif final == "J" and numbers[0] == 2:
                rows = [[] for _ in range(ROWS)]
            elif final == "J" and numbers[0] == 0:
                del rows[row][column:]
                for below in range(row + 1, ROWS):
                    rows[below] = []
            elif final == "X":
                cells = rows[row]
                for at in range(column, min(column + count, len(cells))):
                    cells[at] = " "
            else:
                raise AssertionError("an escape the test does not know: %r" % match.group(0))
            i = match.end()
            continue
        if char == "\r":
            column = 0
        elif char == "\n":
            line_feed()
            column = 0
        elif char == "\b":
            column = max(column - 1, 0)
        elif char >= " ":
            put(char)
        i += 1
    shown = ["".join(cells).rstrip() for cells in history + rows]
    while shown and not shown[-1]:
        shown.pop()
    return shown


def on_terminal(command, folder, columns, out_file):
    """Runs `command` in `folder` with stdin and stderr a pseudo-terminal `columns` wide and
    stdout `out_file`; what the terminal was sent, and the exit status."""
    pid, master = pty.fork()
    if pid == 0:
        try:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, columns, 0, 0))
            os.chdir(folder)
            out = os.open(out_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.dup2(out, 1)
            os.environ["TERM"] = "xterm"
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    sent = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        sent += chunk
    os.close(master)
    _, status = os.waitpid(pid, 0)
    return sent, os.waitstatus_to_exitcode(status)


class Tree:
    """`count` files to gather, one of which cannot be copied (a folder stands at its number),
    so that an error line is told while the line is drawn."""

    def __init__(self, root, count):
        self.folder = os.path.join(root, str(count))
        self.failing = count // 2
        if os.path.isdir(self.folder):
            return
        os.makedirs(os.path.join(self.folder, "in"))
        for i in range(1, count + 1):
            with open(os.path.join(self.folder, "in", "f%06d.txt" % i), "w") as file:
                file.write(str(i))

    def fresh_output(self):
        shutil.rmtree(os.path.join(self.folder, "out"), ignore_errors=True)
        os.makedirs(os.path.join(self.folder, "out", "%d.txt" % self.failing))

    def copy_gone(self):
        """A copy the table names, gone: the verify's error line."""
        gone = os.path.join(self.folder, "out", "%d.txt" % (self.failing + 1))
        if os.path.exists(gone):
            os.remove(gone)

    def copy_gone_and_no_tree(self):
        """The same, and no tree restored yet."""
        self.copy_gone()
        shutil.rmtree(os.path.join(self.folder, "tree"), ignore_errors=True)


def drawn_lines(sent, first):
    """Each status line the console drew, as it drew it."""
    text = IGNORED.sub("", sent.decode("utf-8", "replace"))
    return [line for line in re.split(r"[\r\n]|\x1b\[[0-9;]*[A-Za-z]", text) if line.startswith(first)]


def check(what, command, tree, columns, first, wine, prepare):
    """The failures of one program at one width, or none; None where no line was drawn."""
    failures = []
    prepare()
    plain = subprocess.run([wine] + command, cwd=tree.folder, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    prepare()
    sent, status = on_terminal([wine] + command, tree.folder, columns,
                               os.path.join(tree.folder, "stdout.txt"))
    drawn = drawn_lines(sent, first)
    if not drawn:
        return None
    name = "%s at %d columns" % (what, columns)
    if status != plain.returncode:
        failures.append("%s: exit status %d, %d where stderr is a file" % (name, status, plain.returncode))
    for line in drawn:
        if len(line) >= columns:
            failures.append("%s: a line as wide as the window: %r" % (name, line))
            break
    expected = screen(plain.stderr, columns)
    if not expected:
        failures.append("%s: no error line to see: %r" % (name, plain.stderr))
    shown = screen(sent, columns)
    if shown != expected:
        failures.append("%s: the screen holds\n  %s\nwhere without the line it holds\n  %s"
                        % (name, "\n  ".join(shown), "\n  ".join(expected)))
    return failures


def large_file_counted(root, corvanex, wine):
    """The failure, or none: while one large file is copied (made sparse, so that only its copy
    takes room), a line tells the bytes copied so far, before the copy is made."""
    size = FIRST_BYTES
    while size <= MOST_BYTES:
        folder = os.path.join(root, "large")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "in"))
        with open(os.path.join(folder, "in", "large.bin"), "wb") as file:
            file.truncate(size)
        sent, status = on_terminal([wine, corvanex, "*", "in", "out", "t.txt"], folder, 200,
                                   os.path.join(folder, "stdout.txt"))
        shutil.rmtree(folder)
        drawn = drawn_lines(sent, "Taken up: ")
        if status != 0:
            return "a large file: exit status %d" % status
        if drawn:
            if any(re.match(r"Taken up: 1, copied: 0, [1-9]", line) for line in drawn):
                return None
            return "a large file: no line told its bytes while it was copied: %r" % drawn
        size *= 2
    return "a large file: no status line drawn while %d bytes were copied" % (size // 2)


def main():
    corvanex, table_tool = (os.path.realpath(path) for path in sys.argv[1:3])
    wine = sys.argv[3] if len(sys.argv) > 3 else "/usr/lib/wine/wine64"
    root = tempfile.mkdtemp()
    try:
        failures = []
        for columns in (40, 200):
            count = FIRST_FILES
            while True:
                tree = Tree(root, count)
                # A gather, then a verify and a restore of what it gathered, one copy gone.
                steps = [("corvanex", [corvanex, "*", "in", "out", "t.txt"], "Taken up: ",
                          tree.fresh_output),
                         ("corvanex-table verify", [table_tool, "verify", "t.txt", "in", "out"],
                          "Checked: ", tree.copy_gone),
                         ("corvanex-table restore", [table_tool, "restore", "t.txt", "out", "tree"],
                          "Taken up: ", tree.copy_gone_and_no_tree)]
                found = []
                for what, command, first, prepare in steps:
                    told = check(what, command, tree, columns, first, wine, prepare)
                    if told is None:
                        break
                    found += told
                else:
                    failures += found
                    break
                count *= 2
                if count > MOST_FILES:
                    failures.append("at %d columns: no status line drawn in a run of %d files"
                                    % (columns, count // 2))
                    break
        counted = large_file_counted(root, corvanex, wine)
        if counted is not None:
            failures.append(counted)
        for failure in failures:
            print("console: " + failure)
        if not failures:
            print("console: the status line fits 40 and 200 columns, leaves the screen as "
                  "without it, and tells a large file's bytes as they are copied")
        return 1 if failures else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
