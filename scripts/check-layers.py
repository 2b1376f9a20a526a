#!/usr/bin/env python3
"""Fails when an include or a link goes against the house's floors.

    python3 scripts/check-layers.py

The house (docs/architecture.md draws it): every folder of C++ code stands on a floor.
A file includes headers of its own folder and of folders on lower floors, never of a
folder beside it on its floor or above; a CMake target links only targets of its own
folder or of lower floors. Every project include is written from the project root
("line/line_poller.h"), which is the one include path (the top CMakeLists.txt).

Each fault is printed as file:line with the two folders; the exit status is then 1.
"""

import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The floors, the lowest first. The one table of the layering: the picture in
# docs/architecture.md shows the same.
FLOORS = [
    ("ground: needs nothing of the project",
     ["device_link", "ledger", "settings", "shared", "terminal"]),
    ("a line's polling and windows, the MQTT link", ["line", "mqtt"]),
    ("the operator dialogs, the reports", ["dialogs", "report"]),
    ("the programs: the station, the collector, the simulator, the test server",
     ["app", "collector", "sim", "test_server"]),
    ("the tests and their helpers", ["tests"]),
    ("the benchmarks and the fuzz targets", ["bench", "fuzz"]),
]
FLOOR = {folder: n for n, (_, folders) in enumerate(FLOORS) for folder in folders}

# The one include root is given here and, for the fuzz targets' own configuration, there.
INCLUDE_ROOT_FILES = {"CMakeLists.txt", "fuzz/CMakeLists.txt"}

SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CMAKE_CALL = re.compile(r"\b(add_library|add_executable|karvel_add_test|target_link_libraries|"
                        r"target_include_directories|include_directories)\s*\(")
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE",
                 "LINK_INTERFACE_LIBRARIES"}
TEST_KEYWORDS = {"SOURCES", "LIBS", "GUI", "BUS", "PROCESS", "SERIAL", "TIMEOUT", "ENV",
                 "EMULATOR"}


def tree_files():
    out = subprocess.run(
        ["git", "ls-files", "--cached", "--others", "--exclude-standard", "-z"],
        cwd=ROOT, check=True, capture_output=True, text=True).stdout
    return sorted(f for f in set(out.split("\0"))
                  if f and os.path.isfile(os.path.join(ROOT, f)))


def folder_of(path):
    return path.split("/", 1)[0]


def below(lower, upper):
    """Whether a file of folder `upper` may use folder `lower`."""
    return lower == upper or FLOOR[lower] < FLOOR[upper]


def describe(folder):
    return f"{folder}/ (floor {FLOOR[folder]})"


def check_includes(files, faults):
    count = 0
    for path in files:
        if not path.endswith(SOURCE_SUFFIXES):
            continue
        here = folder_of(path)
        if "/" not in path or here not in FLOOR:
            faults.append(f"{path}: a C++ file outside the folders of the layer table "
                          f"(scripts/check-layers.py)")
            continue
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            where = f"{path}:{number}"
            if kind == "<":
                if folder_of(name) in FLOOR and os.path.isfile(os.path.join(ROOT, name)):
                    faults.append(f'{where}: project header <{name}>: include it as "{name}"')
                continue
            count += 1
            parts = name.split("/")
            if len(parts) == 1:
                faults.append(f'{where}: bare include "{name}": write it from the project root '
                              f'(python3 scripts/qualify-includes.py)')
                continue
            if name.startswith("/") or any(p in (".", "..", "") for p in parts):
                faults.append(f'{where}: "{name}" is not written from the project root')
                continue
            there = parts[0]
            if there not in FLOOR:
                faults.append(f'{where}: "{name}" names no folder of the layer table '
                              f'(an installed header is included with <...>)')
                continue
            beside = os.path.join(os.path.dirname(path), name)
            if os.path.isfile(os.path.join(ROOT, beside)):
                faults.append(f'{where}: "{name}" is found beside the file first ({beside}), '
                              f'not from the project root')
                continue
            if not below(there, here):
                faults.append(f'{where}: {describe(here)} includes "{name}" of '
                              f'{describe(there)}, which is not below it')
    return count


def cmake_calls(text):
    """(command, arguments, line) of each call the check reads; comments taken out."""
    lines = []
    for line in text.split("\n"):
        quoted = False
        for i, c in enumerate(line):
            if c == '"':
                quoted = not quoted
            elif c == "#" and not quoted:
                line = line[:i]
                break
        lines.append(line)
    text = "\n".join(lines)
    for m in CMAKE_CALL.finditer(text):
        depth, i = 1, m.end()
        while depth and i < len(text):
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        args = re.findall(r'"[^"]*"|[^\s()]+', text[m.end():i - 1])
        yield m.group(1), args, text.count("\n", 0, m.start()) + 1


def check_links(files, faults):
    cmake_files = [f for f in files if f.endswith((".cmake", "CMakeLists.txt"))]
    calls = []
    defined = {}
    for path in cmake_files:
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            for command, args, line in cmake_calls(f.read()):
                calls.append((path, command, args, line))
                if command in ("add_library", "add_executable", "karvel_add_test") and args:
                    defined[args[0]] = (path, line)
    for name, (path, line) in defined.items():
        if folder_of(path) not in FLOOR:
            faults.append(f"{path}:{line}: target {name} outside the folders of the layer table")
    count = 0
    for path, command, args, line in calls:
        where = f"{path}:{line}"
        if command == "target_include_directories" or (
                command == "include_directories" and path not in INCLUDE_ROOT_FILES):
            faults.append(f"{where}: {command}: the project root is the one include path "
                          f"(the top CMakeLists.txt)")
            continue
        if command == "target_link_libraries" and args:
            target, used = args[0], [a for a in args[1:] if a not in LINK_KEYWORDS]
        elif command == "karvel_add_test" and args:
            target, used, in_libs = args[0], [], False
            for a in args[1:]:
                if a in TEST_KEYWORDS:
                    in_libs = a == "LIBS"
                elif in_libs:
                    used.append(a)
        else:
            continue
        if target not in defined or folder_of(defined[target][0]) not in FLOOR:
            continue
        here = folder_of(defined[target][0])
        for lib in used:
            if lib not in defined or folder_of(defined[lib][0]) not in FLOOR:
                continue  # Qt, a package, a generator expression
            count += 1
            there = folder_of(defined[lib][0])
            if not below(there, here):
                faults.append(f"{where}: {target} of {describe(here)} links {lib} of "
                              f"{describe(there)}, which is not below it")
    return count


def main():
    files = tree_files()
    faults = []
    includes = check_includes(files, faults)
    links = check_links(files, faults)
    for fault in faults:
        print(f"check-layers: {fault}", file=sys.stderr)
    if faults:
        print(f"check-layers: {len(faults)} fault(s); the floors are in scripts/check-layers.py "
              f"and docs/architecture.md", file=sys.stderr)
        return 1
    print(f"check-layers: {includes} project includes and {links} links, each from the "
          f"project root and downward")
    return 0


if __name__ == "__main__":
    sys.exit(main())
