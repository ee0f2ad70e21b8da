#!/usr/bin/env python3
"""The manual page and the README list the same messages and the same exit statuses.

    tests/docs_agree.py README.md doc/corvanex.1
"""
import re
import sys


def section(text, start, end):
    begin = text.index(start)
    return text[begin:text.index(end, begin + len(start))]


def readme_lists(path):
    text = open(path, encoding="utf-8").read()
    messages = re.findall(r"^\| `((?:Error|Warning): [^`]*)` \|", section(text, "### stderr", "### Exit"),
                          re.M)
    statuses = re.findall(r"^\| (\d+) \|", section(text, "### Exit status", "\n## "), re.M)
    return messages, statuses


def unroff(text):
    return text.replace("\\e", "\\").replace("\\-", "-").replace("\\(aq", "'")


def manual_lists(path):
    text = open(path, encoding="utf-8").read()
    messages = [unroff(m) for m in
                re.findall(r'^\.TP\n\.B "((?:Error|Warning): [^"]*)"$', section(text, ".SH DIAGNOSTICS", ".SH "),
                           re.M)]
    statuses = re.findall(r"^\.TP\n\.B (\d+)$", section(text, ".SH EXIT STATUS", ".SH DIAG"), re.M)
    return messages, statuses


def main():
    readme, manual = readme_lists(sys.argv[1]), manual_lists(sys.argv[2])
    failed = False
    for what, ours, theirs in (("messages", readme[0], manual[0]),
                               ("exit statuses", readme[1], manual[1])):
        if not ours:
            print("the README lists no %s" % what)
            failed = True
        if ours != theirs:
            failed = True
            print("the %s differ:" % what)
            for item in ours:
                if item not in theirs:
                    print("  only in the README: %s" % item)
            for item in theirs:
                if item not in ours:
                    print("  only in the manual: %s" % item)
            if set(ours) == set(theirs):
                print("  (the same, in another order)")
    if failed:
        sys.exit(1)
    print("%d messages and %d exit statuses agree" % (len(readme[0]), len(readme[1])))


if __name__ == "__main__":
    main()
