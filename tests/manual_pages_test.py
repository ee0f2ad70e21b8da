#!/usr/bin/env python3
"""The manual pages read right as man shows them and say what the programs print.

    tests/manual_pages_test.py [corvanex-table]

- each page renders with groff without a warning, and no word is glued to a closing
  parenthesis (a macro line whose arguments run on: `corvanex(1)).Aline`);
- each page has its EXIT STATUS and FILES sections, and FILES names the table (`filetable.txt`)
  and the update's journal (its name as table_tool/update_journal.cpp makes it);
- every line of the summaries corvanex-table prints (verify's and restore's, read from their
  sources) is in corvanex-table's page;
- the mask is spelled as the README's command line spells it, in both pages;
- given the built corvanex-table: each wrong command line of a table of them gets a first line
  of a form the DIAGNOSTICS list of its page gives, and each form listed is one some case gets.
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGES = {"corvanex": "doc/corvanex.1", "corvanex-table": "doc/corvanex-table.1"}
# Where the name of update's journal is made: `journal_name` returns a literal and more.
JOURNAL = "table_tool/update_journal.cpp"
# The sources whose summary lines corvanex-table's page must show.
SUMMARIES = ["table_tool/verify.cpp", "table_tool/restore.cpp"]


def render(path):
    """The page as man shows it, plain text, and groff's warnings."""
    done = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-P-cbou", path], cwd=ROOT,
                          capture_output=True, text=True,
                          env=dict(os.environ, LC_ALL="C.UTF-8"))
    return done.stdout, done.stderr


def rendered_section(text, name):
    match = re.search(r"^%s\n(.*?)(?=^\S)" % re.escape(name), text, re.M | re.S)
    return match.group(1) if match else None


def summary_labels(path):
    """The labels of the summary lines a source builds: `Checked: `, `Interrupted`, ..."""
    text = open(os.path.join(ROOT, path), encoding="utf-8").read()
    labels = []
    for statement in re.findall(r"\bsummary \+?= ([^;]*);", text):
        for literal in re.findall(r'"((?:[^"\\]|\\.)*)"', statement):
            for piece in literal.split("\\n"):
                match = re.match(r"^([A-Z][A-Za-z ]*[A-Za-z])(: |!)?$", piece)
                if match:
                    labels.append(match.group(1) + (match.group(2) or "").strip())
    # The counts given to driver::print_counts: {"Label", "key", value...}, printed "Label: n",
    # and the "Interrupted" it ends with.
    counts = re.findall(r'\{"([A-Z][A-Za-z ]*)", "[a-z_]+",', text)
    labels += [label + ":" for label in counts]
    if counts:
        labels.append("Interrupted")
    return labels


def journal_prefix():
    """The fixed part of the journal's name, from the function that makes it."""
    text = open(os.path.join(ROOT, JOURNAL), encoding="utf-8").read()
    match = re.search(r"\bjournal_name\([^)]*\)\s*\{.*?return ([^;]*);", text, re.S)
    literal = re.search(r'"([^"]+)"', match.group(1)) if match else None
    return literal.group(1) if literal else None


def readme_mask():
    readme = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    match = re.search(r"^ +corvanex <([^>]*[Mm]ask[^>]*)>", readme, re.M)
    return match.group(1) if match else None


# Wrong command lines, one or more of each kind the program tells apart.
WRONG_COMMAND_LINES = [
    [], ["verfy", "t.txt", "in", "out"], ["-q"], ["verify", "--bogus", "t.txt", "in", "out"],
    ["verify", "t.txt", "in"], ["restore"], ["plan", "*", "in", "out"],
    ["verify", "--changed", "t.txt", "in", "out"], ["restore", "--json", "t.txt", "out", "tree"],
    ["plan", "--drop-unmatched", "*", "in"], ["verify", "--json", "-0", "t.txt", "in", "out"],
    ["update", "--null", "--plan", "--json", "t.txt", "*", "in", "out"],
]


def unroff(text):
    return text.replace("\\e", "\\").replace("\\-", "-").replace("\\(aq", "'")


def usage_error_forms(path):
    """The forms DIAGNOSTICS lists for a wrong command line's first line, as expressions: the
    lines of the no-fill block after "The first line is one of", an italic word standing for
    any text."""
    body = open(os.path.join(ROOT, path), encoding="utf-8").read()
    match = re.search(r"^The first line is one of.*?^\.nf\n(.*?)^\.fi$", body, re.M | re.S)
    forms = []
    for line in (match.group(1).splitlines() if match else []):
        pieces = re.split(r"\\fI.*?\\fP", unroff(line))
        forms.append((line, re.compile(".+".join(re.escape(piece) for piece in pieces) + "$")))
    return forms


def usage_error_faults(tool, path):
    """How the wrong command lines' first lines and the page's list of their forms disagree."""
    forms = usage_error_forms(path)
    if not forms:
        return ["%s: DIAGNOSTICS lists no forms of a wrong command line" % path]
    faults, met = [], set()
    with tempfile.TemporaryDirectory() as folder:
        for arguments in WRONG_COMMAND_LINES:
            done = subprocess.run([tool] + arguments, cwd=folder, capture_output=True, text=True,
                                  stdin=subprocess.DEVNULL)
            lines = done.stderr.splitlines()
            said = lines[0][len("corvanex-table: "):] if lines else ""
            hits = [line for line, form in forms if form.match(said)]
            if (done.returncode != 1 or done.stdout or len(lines) != 2 or
                    not lines[0].startswith("corvanex-table: ") or
                    lines[1] != "Try 'corvanex-table --help'."):
                faults.append("corvanex-table %s: exit status %d, stdout %r, stderr %r: not a wrong "
                              "command line's two lines" % (" ".join(arguments), done.returncode,
                                                            done.stdout, done.stderr))
            elif not hits:
                faults.append("corvanex-table %s says %r, a form %s does not list" %
                              (" ".join(arguments), said, path))
            met.update(hits)
    for line, _ in forms:
        if line not in met:
            faults.append("%s lists %r, which no wrong command line here gets" % (path, line))
    return faults


def main():
    faults = []
    if len(sys.argv) > 1:
        faults += usage_error_faults(os.path.abspath(sys.argv[1]), PAGES["corvanex-table"])
    mask = readme_mask()
    journal = journal_prefix()
    if not journal:
        faults.append("%s: no journal_name returning a name (\"...\" + ...)" % JOURNAL)
    if not mask:
        faults.append("README.md: no command line `corvanex <...mask...>` to take the mask's spelling from")
    for page, path in PAGES.items():
        text, warnings = render(path)
        if warnings:
            faults.append("%s: groff warns: %s" % (path, warnings.strip()))
        # A line as man shows it joins words of one paragraph: a word right after a closing
        # parenthesis (or after its full stop or comma) is text a macro line ran on.
        for glued in re.findall(r"\S*\)[).,;:]*[A-Za-z]\S*", text):
            faults.append("%s: renders %r" % (path, glued))
        for name in ("EXIT STATUS", "FILES"):
            if rendered_section(text, name) is None:
                faults.append("%s: no %s section" % (path, name))
        files = rendered_section(text, "FILES") or ""
        for name in ["filetable.txt"] + ([journal] if journal else []):
            if name not in files:
                faults.append("%s: FILES does not name %s" % (path, name))
        source = open(os.path.join(ROOT, path), encoding="utf-8").read()
        for spelling in sorted(set(re.findall(r"file(?:\\-|-)?mask", source, re.I))):
            if mask and spelling != mask:
                faults.append("%s: the mask is written %s, the README writes %s" %
                              (path, spelling, mask))
    table_text = render(PAGES["corvanex-table"])[0]
    for source in SUMMARIES:
        labels = summary_labels(source)
        if not labels:
            faults.append("%s: no summary line found (`summary += \"...\"`)" % source)
        for label in labels:
            if not re.search(r"(?<![\w-])%s(?![\w])" % re.escape(label), table_text):
                faults.append("%s: %s prints %r, the page does not say it" %
                              (PAGES["corvanex-table"], source, label))
    for fault in faults:
        print(fault)
    if not faults:
        print("both pages render cleanly, have EXIT STATUS and FILES, spell the mask as the "
              "README and show every summary line%s" %
              (" and every form of a wrong command line" if len(sys.argv) > 1 else ""))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
