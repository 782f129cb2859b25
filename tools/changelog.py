#!/usr/bin/env python3
"""Checks CHANGELOG.md against the version a release would carry.

    changelog.py check CHANGELOG.md VERSION
        exits 0 when the changelog is in order and VERSION has its entry, dated;
        otherwise prints what is wrong (one line each) and exits 1
    changelog.py version CMAKELISTS.txt
        prints the version of project(... VERSION X.Y.Z ...)

In order means: the entries are level-two headings, "## Unreleased" (which may
only come first) or "## X.Y.Z - YYYY-MM-DD" with a real date; versions and
dates run from the newest down, and no version comes twice.
"""
import datetime
import re
import sys

VERSION = r"\d+\.\d+\.\d+"
HEADING = re.compile(r"## (.*)\Z")
DATED = re.compile(rf"({VERSION}) - (\d{{4}}-\d\d-\d\d)\Z")


def entries(text):
    """(line number, heading text) of every level-two heading."""
    out = []
    for number, line in enumerate(text.splitlines(), 1):
        m = HEADING.match(line.rstrip())
        if m:
            out.append((number, m.group(1).strip()))
    return out


def problems(text, version):
    found = []
    seen = {}
    previous = None
    for index, (line, heading) in enumerate(entries(text)):
        if heading == "Unreleased":
            if index != 0:
                found.append(f"line {line}: \"## Unreleased\" may only be the first entry")
            continue
        m = DATED.match(heading)
        if not m:
            if re.match(rf"{VERSION}\b", heading):
                found.append(f"line {line}: the entry \"## {heading}\" has no date: write it "
                             f"\"## {heading.split()[0]} - YYYY-MM-DD\", the day of its release")
            else:
                found.append(f"line {line}: \"## {heading}\" is neither \"## Unreleased\" nor "
                             "\"## X.Y.Z - YYYY-MM-DD\"")
            continue
        number, date = m.group(1), m.group(2)
        try:
            day = datetime.date.fromisoformat(date)
        except ValueError:
            found.append(f"line {line}: {date} is no date")
            continue
        key = tuple(int(x) for x in number.split("."))
        if number in seen:
            found.append(f"line {line}: version {number} has an entry on line {seen[number]} too")
        seen[number] = line
        if previous and (key >= previous[0] or day > previous[1]):
            found.append(f"line {line}: {number} ({date}) is listed below a version that is not "
                         "newer than it")
        previous = (key, day)
    if version not in seen:
        found.append(f"version {version} has no entry \"## {version} - YYYY-MM-DD\": add what "
                     "it changes for a user, under the day of its release")
    return found


def project_version(path):
    with open(path, encoding="utf-8") as f:
        m = re.search(rf"project\(\s*\S+\s+VERSION\s+({VERSION})\b", f.read())
    if not m:
        sys.exit(f"{path}: no project(NAME VERSION X.Y.Z ...)")
    return m.group(1)


def main():
    args = sys.argv[1:]
    if len(args) == 3 and args[0] == "check":
        try:
            with open(args[1], encoding="utf-8") as f:
                text = f.read()
        except OSError as e:
            sys.exit(f"cannot read {args[1]}: {e.strerror}")
        found = problems(text, args[2])
        for p in found:
            print(f"{args[1]}: {p}", file=sys.stderr)
        sys.exit(1 if found else 0)
    if len(args) == 2 and args[0] == "version":
        print(project_version(args[1]))
        return
    sys.exit(__doc__)


if __name__ == "__main__":
    main()
