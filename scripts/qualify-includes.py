#!/usr/bin/env python3
"""Writes every project include as its path from the project root.

    python3 scripts/qualify-includes.py [--check] [--no-format]

For each C++ file of the tree (tracked, or new and not ignored: the build folders and
anything else .gitignore names stay out), `#include "name.h"` becomes
`#include "folder/name.h"`. A name is looked for as the compiler looks for it: first
beside the including file (so `"../line/x.h"` and a bare name of the same folder resolve
there), then from the project root; a bare name found in neither is looked for across the
tree and must be there exactly once. A name found twice is an error: qualify that include
by hand, the script never guesses.

Left alone:
  - `#include <...>`: system, Qt and other installed headers;
  - a quoted path with a folder that names no file of the tree: a header the build
    generates, which is included by its folder like a source header ("app/x.h" for a file
    configured into the build folder's app/), the build folder being on the include root.

Runs again without changing anything. The changed lines' include blocks are sorted by
clang-format (the house format), nothing else of a file is touched. With --check nothing
is written; the exit status is 1 when a file would change. Any error (a name found twice,
a bare name found nowhere) is reported with its file and line, and nothing is written.
"""

import argparse
import collections
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx")
INCLUDE = re.compile(r'^(\s*#\s*include\s*")([^"]+)(".*)$')


def project_files():
    """The C++ files of the tree, as paths from the root, sorted."""
    out = subprocess.run(
        ["git", "ls-files", "--cached", "--others", "--exclude-standard", "-z"],
        cwd=ROOT, check=True, capture_output=True, text=True).stdout
    files = {f for f in out.split("\0") if f.endswith(SOURCE_SUFFIXES)}
    return sorted(f for f in files if os.path.isfile(os.path.join(ROOT, f)))


def is_plain_path(path):
    """A path without '.' or '..' parts and not absolute."""
    return not path.startswith("/") and all(p not in (".", "..", "") for p in path.split("/"))


class Resolver:
    def __init__(self, files):
        self.files = set(files)
        self.by_name = collections.defaultdict(list)
        for f in files:
            self.by_name[os.path.basename(f)].append(f)

    def resolve(self, including, name):
        """(path from the root or None, error text or None)."""
        beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
        if beside in self.files:
            return beside, None
        if "/" in name:
            if is_plain_path(name):
                return None, None  # from the root already, or generated in the build folder
            return None, f'"{name}" names no file of the tree'
        found = self.by_name.get(name, [])
        if len(found) == 1:
            return found[0], None
        if not found:
            return None, (f'"{name}" is no header of the tree: a system header is included '
                          f'with <...>, a generated one by its folder ("folder/{name}")')
        return None, (f'"{name}" is ambiguous ({", ".join(sorted(found))}): '
                      f'qualify it by hand')


def rewrite(path, resolver, errors):
    """The file's new text and the numbers (1-based) of its changed lines."""
    with open(os.path.join(ROOT, path), encoding="utf-8", newline="") as f:
        lines = f.read().split("\n")
    changed = []
    for i, line in enumerate(lines):
        m = INCLUDE.match(line)
        if not m:
            continue
        target, error = resolver.resolve(path, m.group(2))
        if error:
            errors.append(f"{path}:{i + 1}: {error}")
        elif target and target != m.group(2):
            lines[i] = m.group(1) + target + m.group(3)
            changed.append(i + 1)
    return "\n".join(lines), changed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="write nothing; exit 1 when a file would change")
    parser.add_argument("--no-format", action="store_true",
                        help="do not sort the changed include blocks with clang-format")
    args = parser.parse_args()

    files = project_files()
    resolver = Resolver(files)
    errors = []
    results = {}
    for path in files:
        text, changed = rewrite(path, resolver, errors)
        if changed:
            results[path] = (text, changed)
    for error in errors:
        print(f"qualify-includes: {error}", file=sys.stderr)
    if errors:
        print(f"qualify-includes: {len(errors)} error(s), nothing written", file=sys.stderr)
        return 1
    if args.check:
        for path, (_, changed) in results.items():
            print(f"qualify-includes: would change {path} (lines {', '.join(map(str, changed))})")
        return 1 if results else 0

    clang_format = None
    if results and not args.no_format:
        clang_format = shutil.which("clang-format")
        if not clang_format:
            print("qualify-includes: clang-format is not installed (or pass --no-format)",
                  file=sys.stderr)
            return 1
    for path, (text, changed) in results.items():
        full = os.path.join(ROOT, path)
        with open(full, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        if clang_format:
            # Only the changed lines: clang-format sorts the include blocks they are in.
            ranges = [f"--lines={n}:{n}" for n in changed]
            subprocess.run([clang_format, "-i", *ranges, full], cwd=ROOT, check=True)
    lines = sum(len(c) for _, c in results.values())
    print(f"qualify-includes: {lines} include(s) in {len(results)} file(s) written from the root")
    return 0


if __name__ == "__main__":
    sys.exit(main())
