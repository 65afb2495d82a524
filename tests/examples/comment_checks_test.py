#!/usr/bin/env python3
"""The comment checks find what they are meant to: scripts/lint-names reports names that exist,
but not in the scope a comment puts them in, and scripts/header-examples tells code blocks from
text and list continuations. Run by CTest (examples.CommentChecks)."""
import os
import subprocess
import sys
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def run(*args):
    return subprocess.run([sys.executable, *args], cwd=ROOT, capture_output=True, text=True)


class ScopedNames(unittest.TestCase):
    def test_reports_each_stale_name_and_passes_the_right_ones(self):
        fixture = os.path.join(FIXTURES, "stale_comments.hpp.txt")
        result = run(os.path.join(ROOT, "scripts", "lint-names"), fixture)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        found = {line.split(": ")[1] for line in result.stdout.splitlines() if ": " in line}
        cases = [  # (name as reported, reported)
            ("Stats::nothing_here", True),      # a member the type lacks
            (".ChainMonitoring", True),         # a designated member no type has
            ("`is`", True),                     # not a member of the type it sits in
            ("`mapping`", True),                # not a parameter of the declaration
            ("Stats::dropped_corrupt", False),  # a member of Stats
            ("`.count`", False),
            ("`count`", False),
        ]
        for name, reported in cases:
            with self.subTest(name=name):
                self.assertEqual(name in found, reported, result.stdout)


class ExampleBlocks(unittest.TestCase):
    def test_tells_code_from_text_and_list_continuations(self):
        result = run(os.path.join(ROOT, "scripts", "header-examples"), "--list", ROOT,
                     os.path.relpath(os.path.join(FIXTURES, "blocks.hpp.txt"), ROOT))
        self.assertEqual(result.returncode, 0, result.stderr)
        kinds = [line.split(": ")[1] for line in result.stdout.splitlines()]
        self.assertEqual(kinds, ["code", "text", "list"], result.stdout)


if __name__ == "__main__":
    unittest.main()
