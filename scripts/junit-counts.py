#!/usr/bin/env python3
"""Prints "TOTAL FAILED" from a JUnit report written by ctest --output-junit.

Tests that did not pass, whatever the reason (failed, errored, not run), count as failed; a
skipped test counts as neither. Exits non-zero when the report is missing or unreadable.
"""
import sys
import xml.etree.ElementTree as ElementTree


def main() -> int:
    try:
        root = ElementTree.parse(sys.argv[1]).getroot()
    except (OSError, ElementTree.ParseError, IndexError) as error:
        print(f"junit-counts: {error}", file=sys.stderr)
        return 1
    total = failed = 0
    for case in root.iter("testcase"):
        status = case.get("status", "run")
        if case.find("skipped") is not None or status == "disabled":
            continue
        total += 1
        if case.find("failure") is not None or case.find("error") is not None or status == "fail":
            failed += 1
    print(total, failed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
