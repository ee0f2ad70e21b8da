#!/usr/bin/env python3
"""The manual pages and the README agree, the README is one a user reads in minutes, and the
pages are laid out as Debian's are.

    tests/docs_agree.py README.md LICENSE doc/corvanex.1 doc/corvanex-table.1

- corvanex's page and the README list the same messages and the same exit statuses;
- corvanex-table's page and the README list the same options;
- the README's contents list names its sections, in their order; every file it links is there,
  and every anchor it links is a heading of that file; it stays within its size;
- each page has the sections Debian's pages name, in their order (man-pages(7)), with the
  copyright line of LICENSE and the maintainer as the build fills it in.
"""
import os
import re
import sys

# What a user reads in five minutes: the details live in doc/ and CONTRIBUTING.md.
README_MOST_BYTES = 23185

# The sections of man-pages(7), in its order, with DIAGNOSTICS after EXIT STATUS as the BSD
# pages have it. A page may add sections of its own between them.
ORDER = ["NAME", "SYNOPSIS", "CONFIGURATION", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "DIAGNOSTICS",
         "RETURN VALUE", "ERRORS", "ENVIRONMENT", "FILES", "ATTRIBUTES", "VERSIONS", "STANDARDS",
         "HISTORY", "NOTES", "CAVEATS", "BUGS", "EXAMPLES", "AUTHORS", "REPORTING BUGS", "COPYRIGHT",
         "SEE ALSO"]
# What every page of this project holds.
REQUIRED = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES",
            "AUTHORS", "REPORTING BUGS", "COPYRIGHT", "SEE ALSO"]
# The maintainer is named in one place, CMake's CORVANEX_MAINTAINER; the pages take it from there.
MAINTAINER = "@CORVANEX_MAINTAINER@"


def section(text, start, end):
    begin = text.index(start)
    return text[begin:text.index(end, begin + len(start))]


def manual_section(text, name):
    """The body of `.SH name`, up to the next section."""
    match = re.search(r"^\.SH %s\n(.*?)(?=^\.SH |\Z)" % re.escape(name), text, re.M | re.S)
    return match.group(1) if match else ""


def readme_lists(text):
    messages = re.findall(r"^\| `((?:Error|Warning): [^`]*)` \|", section(text, "### stderr", "### Exit"),
                          re.M)
    statuses = re.findall(r"^\| (\d+) \|", section(text, "### Exit status", "\n## "), re.M)
    return messages, statuses


def readme_table_options(text):
    return re.findall(r"^\| `(--[a-z]+)` \|", section(text, "## The second program: corvanex-table", "\n## "),
                      re.M)


def unroff(text):
    return text.replace("\\e", "\\").replace("\\-", "-").replace("\\(aq", "'")


def manual_lists(text):
    messages = [unroff(m) for m in
                re.findall(r'^\.TP\n\.B "((?:Error|Warning): [^"]*)"$', section(text, ".SH DIAGNOSTICS", ".SH "),
                           re.M)]
    statuses = re.findall(r"^\.TP\n\.B (\d+)$", section(text, ".SH EXIT STATUS", ".SH DIAG"), re.M)
    return messages, statuses


def manual_options(text):
    return [unroff(o) for o in re.findall(r"^\.TP\n\.B (\\-\\-[a-z]+)$", manual_section(text, "OPTIONS"), re.M)]


def anchor(heading):
    """The anchor a Markdown renderer gives a heading: lower case, punctuation dropped."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def headings(text, level):
    return re.findall(r"^%s (.+)$" % ("#" * level), re.sub(r"^    .*$", "", text, flags=re.M), re.M)


def readme_faults(path, text):
    """What in the README would mislead a reader or send them nowhere."""
    faults = []
    if len(text.encode("utf-8")) > README_MOST_BYTES:
        faults.append("it has %d bytes, more than %d: move details to doc/"
                      % (len(text.encode("utf-8")), README_MOST_BYTES))
    contents = re.search(r"^Contents: (.+?)\n\n", text, re.M | re.S)
    sections = headings(text, 2)
    if not contents:
        faults.append("it has no contents list")
    else:
        listed = re.findall(r"\[([^]]+)\]\(#([^)]+)\)", contents.group(1))
        if [name for name, _ in listed] != sections:
            faults.append("its contents list %s, its sections are %s"
                          % ([name for name, _ in listed], sections))
        for name, target in listed:
            if target != anchor(name):
                faults.append("its contents link %s to #%s, not #%s" % (name, target, anchor(name)))
    top = os.path.dirname(os.path.abspath(path))
    for target in re.findall(r"\]\(([^)]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue
        file, _, fragment = target.partition("#")
        where = os.path.normpath(os.path.join(top, file)) if file else os.path.abspath(path)
        if not os.path.isfile(where):
            faults.append("it links %s, which is not there" % target)
            continue
        linked = open(where, encoding="utf-8").read()
        # A linked page's own links are checked too: doc/ links back to the README.
        inner_links = [] if where == os.path.abspath(path) else re.findall(r"\]\(([^)#:]+)[^)]*\)", linked)
        for inner in inner_links:
            if not os.path.isfile(os.path.normpath(os.path.join(os.path.dirname(where), inner))):
                faults.append("%s links %s, which is not there" % (os.path.relpath(where, top), inner))
        if fragment and fragment not in [anchor(h) for level in range(1, 4) for h in headings(linked, level)]:
            faults.append("it links %s, which is no heading there" % target)
    return ["%s: %s" % (path, fault) for fault in sorted(set(faults), key=faults.index)]


def compare(what, ours, theirs, where):
    """Prints how two lists differ; returns whether they do."""
    if not ours:
        print("the README lists no %s" % what)
        return True
    if ours == theirs:
        return False
    print("the %s differ:" % what)
    for item in ours:
        if item not in theirs:
            print("  only in the README: %s" % item)
    for item in theirs:
        if item not in ours:
            print("  only in %s: %s" % (where, item))
    if set(ours) == set(theirs):
        print("  (the same, in another order)")
    return True


def layout_faults(path, text, copyright_line):
    """What in the page's sections is not as Debian's pages have them."""
    faults = []
    names = re.findall(r"^\.SH (.+)$", text, re.M)
    known = [name for name in names if name in ORDER]
    if known != sorted(known, key=ORDER.index) or len(set(known)) != len(known):
        faults.append("its sections are not in the order of man-pages(7): %s" % ", ".join(known))
    for name in REQUIRED:
        if name not in names:
            faults.append("it has no %s section" % name)
    if "LICENCE" in names or "LICENSE" in names:
        faults.append("its licence is under COPYRIGHT in Debian's pages")
    if copyright_line not in unroff(manual_section(text, "COPYRIGHT")).replace("\\(co", "(c)"):
        faults.append("its COPYRIGHT does not hold LICENSE's line %r" % copyright_line)
    if MAINTAINER not in manual_section(text, "REPORTING BUGS"):
        faults.append("its REPORTING BUGS does not name %s" % MAINTAINER)
    return ["%s: %s" % (path, fault) for fault in faults]


def main():
    readme_path, license_path, corvanex_path, table_path = sys.argv[1:5]
    readme = open(readme_path, encoding="utf-8").read()
    license_text = open(license_path, encoding="utf-8").read()
    copyright_line = re.search(r"^Copyright \(c\) .+$", license_text, re.M).group(0)
    pages = {path: open(path, encoding="utf-8").read() for path in (corvanex_path, table_path)}

    failed = False
    ours, theirs = readme_lists(readme), manual_lists(pages[corvanex_path])
    failed |= compare("messages", ours[0], theirs[0], corvanex_path)
    failed |= compare("exit statuses", ours[1], theirs[1], corvanex_path)
    options = readme_table_options(readme)
    failed |= compare("options of corvanex-table", options, manual_options(pages[table_path]), table_path)
    for fault in readme_faults(readme_path, readme):
        print(fault)
        failed = True
    for path, text in pages.items():
        for fault in layout_faults(path, text, copyright_line):
            print(fault)
            failed = True
    if failed:
        sys.exit(1)
    print("%d messages, %d exit statuses and %d options agree; the README's contents and links hold; "
          "both pages are laid out as Debian's" % (len(ours[0]), len(ours[1]), len(options)))


if __name__ == "__main__":
    main()
