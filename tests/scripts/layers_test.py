#!/usr/bin/env python3
"""The include rewrite (scripts/qualify-includes.py) and the layer check
(scripts/check-layers.py), each run on a small tree of its own: a git checkout in a
temporary folder with the project's folder names, the two scripts and the house format.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

PROJECT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HAVE_CLANG_FORMAT = shutil.which("clang-format") is not None


class TTree:
    """A throw-away project tree: files given as {path: text}."""

    def __init__(self, files):
        self.dir = tempfile.mkdtemp(prefix="karvel-layers-")
        subprocess.run(["git", "init", "-q", self.dir], check=True)
        os.makedirs(os.path.join(self.dir, "scripts"))
        for script in ("qualify-includes.py", "check-layers.py"):
            shutil.copy(os.path.join(PROJECT, "scripts", script),
                        os.path.join(self.dir, "scripts", script))
        shutil.copy(os.path.join(PROJECT, ".clang-format"), self.dir)
        for path, text in files.items():
            self.write(path, text)

    def write(self, path, text):
        full = os.path.join(self.dir, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(text))

    def read(self, path):
        with open(os.path.join(self.dir, path), encoding="utf-8") as f:
            return f.read()

    def run(self, script, *args):
        return subprocess.run([sys.executable, os.path.join("scripts", script), *args],
                              cwd=self.dir, capture_output=True, text=True)

    def remove(self):
        shutil.rmtree(self.dir)


def includes(text):
    return [line for line in text.splitlines() if line.startswith("#include")]


# The files of a small tree that follows the house rules, before its includes are qualified.
BARE_TREE = {
    "terminal/slot.h": "#pragma once\n",
    "line/poller.h": '#pragma once\n#include "slot.h"\n',
    "line/poller.cpp": '#include "poller.h"\n\n#include <QString>\n',
    "app/main_window.h": '#pragma once\n#include "poller.h"\n',
    "app/main.cpp": '#include "main_window.h"\n',
    "test_server/main_window.h": "#pragma once\n",
    "test_server/main.cpp": '#include "main_window.h"\n',
    "tests/line/fixture.h": '#pragma once\n#include "poller.h"\n',
    "tests/dialogs/round_test.cpp": '#include "../line/fixture.h"\n#include <gtest/gtest.h>\n',
    "app/about.cpp": '#include "app/version.h"\n#include <sqlite3.h>\n',
}


class QualifyIncludesTest(unittest.TestCase):
    def setUp(self):
        self.tree = TTree(BARE_TREE)

    def tearDown(self):
        self.tree.remove()

    def test_each_name_is_written_from_the_root(self):
        result = self.tree.run("qualify-includes.py", "--no-format")
        self.assertEqual(result.returncode, 0, result.stderr)
        cases = [
            # beside the including file, even where the name is found elsewhere as well
            ("app/main.cpp", ['#include "app/main_window.h"']),
            ("test_server/main.cpp", ['#include "test_server/main_window.h"']),
            ("line/poller.cpp", ['#include "line/poller.h"', "#include <QString>"]),
            # found once across the tree
            ("line/poller.h", ['#include "terminal/slot.h"']),
            ("app/main_window.h", ['#include "line/poller.h"']),
            ("tests/line/fixture.h", ['#include "line/poller.h"']),
            # a path beside the file; an installed header stays
            ("tests/dialogs/round_test.cpp",
             ['#include "tests/line/fixture.h"', "#include <gtest/gtest.h>"]),
            # a generated header by its folder, and an installed one, stay as they are
            ("app/about.cpp", ['#include "app/version.h"', "#include <sqlite3.h>"]),
        ]
        for path, expected in cases:
            with self.subTest(path=path):
                self.assertEqual(includes(self.tree.read(path)), expected)

    def test_a_second_run_changes_nothing(self):
        self.assertEqual(self.tree.run("qualify-includes.py", "--no-format").returncode, 0)
        before = {path: self.tree.read(path) for path in BARE_TREE}
        check = self.tree.run("qualify-includes.py", "--check")
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        again = self.tree.run("qualify-includes.py")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual({path: self.tree.read(path) for path in BARE_TREE}, before)

    def test_check_names_what_would_change_and_writes_nothing(self):
        result = self.tree.run("qualify-includes.py", "--check")
        self.assertEqual(result.returncode, 1)
        self.assertIn("app/main.cpp", result.stdout)
        self.assertEqual(self.tree.read("app/main.cpp"), BARE_TREE["app/main.cpp"])

    def test_a_name_found_twice_or_nowhere_is_an_error_and_nothing_is_written(self):
        cases = [
            ("tests/windows/window_test.cpp", '#include "main_window.h"\n',
             ["app/main_window.h", "test_server/main_window.h", "by hand"]),
            ("tests/windows/other_test.cpp", '#include "version.h"\n', ['"version.h"']),
        ]
        for path, text, words in cases:
            with self.subTest(path=path):
                self.tree.write(path, text)
                result = self.tree.run("qualify-includes.py", "--no-format")
                self.assertEqual(result.returncode, 1)
                self.assertIn(f"{path}:1:", result.stderr)
                for word in words:
                    self.assertIn(word, result.stderr)
                for other in BARE_TREE:
                    self.assertEqual(self.tree.read(other), BARE_TREE[other], other)
                os.remove(os.path.join(self.tree.dir, path))

    @unittest.skipUnless(HAVE_CLANG_FORMAT, "clang-format is not installed")
    def test_the_changed_blocks_are_sorted_as_the_house_format_wants(self):
        self.tree.write("app/core.cpp", """\
            #include "core.h"

            #include "slot.h"
            #include "poller.h"
            #include "about.h"

            int  untouched;
            """)
        self.tree.write("app/core.h", "#pragma once\n")
        self.tree.write("app/about.h", "#pragma once\n")
        result = self.tree.run("qualify-includes.py")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.tree.read("app/core.cpp"), textwrap.dedent("""\
            #include "app/core.h"

            #include "app/about.h"
            #include "line/poller.h"
            #include "terminal/slot.h"

            int  untouched;
            """))


# A tree that keeps every rule of the house.
GOOD_TREE = {
    "terminal/slot.h": "#pragma once\n#include <string>\n",
    "line/poller.h": '#pragma once\n#include "terminal/slot.h"\n',
    "dialogs/show.h": '#pragma once\n#include "line/poller.h"\n',
    "app/main.cpp": '#include "dialogs/show.h"\n#include "app/version.h"\n',
    "tests/line/fixture.h": '#pragma once\n#include "app/main.h"\n',
    "bench/polling/bench.cpp": '#include "tests/line/fixture.h"\n',
    "CMakeLists.txt": "include_directories(${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})\n",
    "terminal/CMakeLists.txt": "add_library(karvel_terminal STATIC slot.h)\n",
    "line/CMakeLists.txt": textwrap.dedent("""\
        add_library(karvel_line_core STATIC poller.h)
        target_link_libraries(karvel_line_core PUBLIC Qt6::Core # never karvel_app_core
          karvel_terminal)
        """),
    "app/CMakeLists.txt": textwrap.dedent("""\
        add_library(karvel_app_core STATIC main.cpp)
        target_link_libraries(karvel_app_core PRIVATE karvel_line_core)
        """),
    "tests/CMakeLists.txt":
        "karvel_add_test(line_tests SOURCES t.cpp LIBS karvel_app_core karvel_line_core GUI)\n",
}


class CheckLayersTest(unittest.TestCase):
    def check(self, changes):
        tree = TTree({**GOOD_TREE, **changes})
        try:
            return tree.run("check-layers.py")
        finally:
            tree.remove()

    def test_a_tree_that_keeps_the_rules_passes(self):
        result = self.check({})
        self.assertEqual(result.returncode, 0, result.stderr)
        # line_core: terminal; app_core: line_core; the test: app_core and line_core. Qt and
        # the name in the comment are no links of the project.
        self.assertIn("4 links", result.stdout)

    def test_each_fault_is_named_with_its_place_and_folders(self):
        cases = [
            ("bare include", {"line/poller.cpp": '#include "poller.h"\n'},
             ["line/poller.cpp:1:", "bare include", "qualify-includes.py"]),
            ("upward include", {"line/window.cpp": '\n#include "dialogs/show.h"\n'},
             ["line/window.cpp:2:", "line/ (floor 1)", "dialogs/ (floor 2)"]),
            ("include beside on the same floor", {"report/form.cpp": '#include "dialogs/show.h"\n'},
             ["report/form.cpp:1:", "report/ (floor 2)", "dialogs/ (floor 2)"]),
            ("the tests from the product", {"app/x.cpp": '#include "tests/line/fixture.h"\n'},
             ["app/x.cpp:1:", "app/ (floor 3)", "tests/ (floor 4)"]),
            ("a path from the file's folder", {"tests/dialogs/t.cpp": '#include "../line/fixture.h"\n'},
             ["tests/dialogs/t.cpp:1:", "not written from the project root"]),
            ("a project header in <>", {"app/y.cpp": "#include <line/poller.h>\n"},
             ["app/y.cpp:1:", "<line/poller.h>"]),
            ("a path found beside the file first",
             {"tests/a/t.cpp": '#include "line/poller.h"\n', "tests/a/line/poller.h": ""},
             ["tests/a/t.cpp:1:", "tests/a/line/poller.h"]),
            ("a folder outside the table", {"tools/x.cpp": "int x;\n"},
             ["tools/x.cpp", "outside the folders"]),
            ("an upward link", {"terminal/CMakeLists.txt": textwrap.dedent("""\
                add_library(karvel_terminal STATIC slot.h)

                target_link_libraries(karvel_terminal
                  PRIVATE karvel_line_core)
                """)},
             ["terminal/CMakeLists.txt:3:", "karvel_terminal", "karvel_line_core",
              "terminal/ (floor 0)", "line/ (floor 1)"]),
            ("a test linking a benchmark's library",
             {"bench/CMakeLists.txt": "add_library(bench_parts STATIC b.cpp)\n",
              "tests/CMakeLists.txt": "karvel_add_test(t SOURCES t.cpp LIBS bench_parts BUS)\n"},
             ["tests/CMakeLists.txt:1:", "bench_parts", "bench/ (floor 5)"]),
            ("a folder's own include path", {"line/CMakeLists.txt": textwrap.dedent("""\
                add_library(karvel_line_core STATIC poller.h)
                target_include_directories(karvel_line_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
                """)},
             ["line/CMakeLists.txt:2:", "one include path"]),
        ]
        for name, changes, words in cases:
            with self.subTest(name):
                result = self.check(changes)
                self.assertEqual(result.returncode, 1, result.stdout)
                for word in words:
                    self.assertIn(word, result.stderr)


if __name__ == "__main__":
    unittest.main()
