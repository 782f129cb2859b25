#!/usr/bin/env python3
"""CHANGELOG.md's entries, as scripts/release reads them (tools/changelog.py):
the project's version has its entry, dated, and each broken changelog below
is refused with a message that says what to write.

    check_changelog.py CHANGELOG.md CMAKELISTS.txt
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import changelog  # noqa: E402

GOOD = "# Changelog\n\n## Unreleased\n\n- a\n\n## 2.1.0 - 2027-01-05\n\n- b\n\n" \
       "## 2.0.0 - 2026-12-18\n\n- c\n"

# Each case: a changelog, the version released, and a part of the message
# it must give (None: no fault).
CASES = [
    ("in order", GOOD, "2.1.0", None),
    ("an older version with its entry", GOOD, "2.0.0", None),
    ("no Unreleased", GOOD.replace("## Unreleased\n\n- a\n\n", ""), "2.1.0", None),
    ("the version without an entry", GOOD, "2.2.0", "version 2.2.0 has no entry"),
    ("the version undated", GOOD.replace("## 2.1.0 - 2027-01-05", "## 2.1.0"), "2.1.0",
     "the entry \"## 2.1.0\" has no date"),
    ("an older version undated", GOOD.replace("## 2.0.0 - 2026-12-18", "## 2.0.0"), "2.1.0",
     "the entry \"## 2.0.0\" has no date"),
    ("a date that is none", GOOD.replace("2027-01-05", "2027-02-30"), "2.1.0",
     "2027-02-30 is no date"),
    ("Unreleased below a version",
     GOOD.replace("## Unreleased\n\n- a\n\n", "") + "\n## Unreleased\n", "2.1.0",
     "may only be the first entry"),
    ("versions out of order",
     GOOD.replace("2.1.0 - 2027-01-05", "1.9.0 - 2027-01-05"), "1.9.0",
     "is listed below a version that is not newer"),
    ("a version twice", GOOD + "\n## 2.0.0 - 2026-12-01\n", "2.1.0", "has an entry on line"),
    ("a heading of another form", GOOD.replace("## 2.1.0 - 2027-01-05", "## Version 2.1"),
     "2.0.0", "is neither"),
]


def main():
    failures = []
    for what, text, version, expected in CASES:
        found = changelog.problems(text, version)
        if expected is None and found:
            failures.append(f"{what}: refused: {found}")
        elif expected is not None and not any(expected in p for p in found):
            failures.append(f"{what}: expected a fault with {expected!r}, got {found or 'none'}")
    # The project's own: the version CMakeLists.txt sets has its dated entry.
    with open(sys.argv[1], encoding="utf-8") as f:
        found = changelog.problems(f.read(), changelog.project_version(sys.argv[2]))
    failures += [f"CHANGELOG.md: {p}" for p in found]
    for failure in failures:
        print(failure, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
