#!/usr/bin/env python3
"""Checks a scenario's output (standard input) against its expected file.

    check.py EXPECTED < output

Each line of EXPECTED is a pattern that must match a whole output line, `*` standing for any text;
the patterns match in their order, other output may come between them. `count N PATTERN` asks
for exactly N output lines that match PATTERN, anywhere. Empty lines and lines starting with "# "
are ignored. The output is echoed; a failure names the first pattern that did not match.
"""
import re
import sys


def pattern(text):
    return re.compile("^" + ".*".join(re.escape(p) for p in text.split("*")) + "$")


def main():
    if len(sys.argv) != 2:
        print("usage: check.py EXPECTED < output", file=sys.stderr)
        return 2
    output = sys.stdin.read().splitlines()
    sys.stdout.write("".join(line + "\n" for line in output))
    with open(sys.argv[1], encoding="utf-8") as f:
        expected = f.read().splitlines()
    at = 0
    failures = []
    for number, line in enumerate(expected, 1):
        if not line.strip() or line.startswith("# "):
            continue
        m = re.match(r"count (\d+) (.*)$", line)
        if m:
            p = pattern(m.group(2))
            n = sum(1 for o in output if p.match(o))
            if n != int(m.group(1)):
                failures.append("%s:%d: %d lines match '%s', expected %s" % (sys.argv[1], number, n, m.group(2),
                                                                             m.group(1)))
            continue
        p = pattern(line)
        while at < len(output) and not p.match(output[at]):
            at += 1
        if at == len(output):
            failures.append("%s:%d: no line (in order) matches '%s'" % (sys.argv[1], number, line))
            break
        at += 1
    for f in failures:
        print("check: " + f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
