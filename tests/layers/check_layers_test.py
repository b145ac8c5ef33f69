#!/usr/bin/env python3
"""The include checker on small engine trees: what it lets pass and what it fails."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import check_layers  # noqa: E402

README = """# Engine

## Layers

1. `low/`: the bottom
2. `high/`: above it
3. `high/top/`: a folder inside it, above it

### Includes that go up

- `low/reader.cc` -> `high/file.h`: why it may
"""


PUBLIC_README = README.replace("## Layers", """## Public headers

| header | what it offers |
|---|---|
| `high/file.h`, `low/base.h` | what the rest of the project uses |

Exempt, as they test the internals: `tests/`

## Layers""")


def write_sources(top, files):
    for path, headers in files.items():
        os.makedirs(os.path.dirname(os.path.join(top, path)), exist_ok=True)
        with open(os.path.join(top, path), "w", encoding="utf-8") as out:
            out.write("".join(f'#include "engine/{h}"\n' for h in headers))
            out.write("#include <vector>\n#include \"tests/engine/other.h\"\n")


def tree(test, files, readme=README, outside=None):
    """A project root, removed after `test`, whose engine/ holds README.md and `files` (path ->
    included headers), and which holds `outside` (path from the root -> included headers)."""
    directory = tempfile.TemporaryDirectory()
    test.addCleanup(directory.cleanup)
    root = directory.name
    engine = os.path.join(root, "engine")
    os.makedirs(engine)
    with open(os.path.join(engine, "README.md"), "w", encoding="utf-8") as out:
        out.write(readme)
    write_sources(engine, files)
    write_sources(root, outside or {})
    return root


ALLOWED = {"low/reader.cc": ["high/file.h"], "high/file.h": [], "low/base.h": []}


class CheckLayers(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (name, files, faults expected, allowed upward includes counted)
            ("downward and allowed includes pass",
             {**ALLOWED, "high/top/view.cc": ["high/file.h", "low/base.h"]}, [], 1),
            ("an upward include fails",
             {**ALLOWED, "low/base.cc": ["high/file.h"]},
             ["engine/low/base.cc: includes engine/high/file.h, of a layer above (high/ over low/)"], 1),
            ("a nested folder is a layer of its own",
             {**ALLOWED, "high/file.cc": ["high/top/view.h"], "high/top/view.h": []},
             ["engine/high/file.cc: includes engine/high/top/view.h, of a layer above (high/top/ over high/)"], 1),
            ("an allowed include that is gone fails",
             {"low/reader.cc": [], "high/file.h": []},
             ["engine/README.md allows engine/low/reader.cc -> engine/high/file.h, which is no upward include"], 0),
            ("a file outside every layer fails",
             {**ALLOWED, "stray/file.h": []},
             ["engine/stray/file.h: lies in no layer folder"], 1),
        ]
        for name, files, faults, upward in cases:
            with self.subTest(name):
                found, counted = check_layers.check(tree(self, files))
                self.assertEqual(found, faults)
                self.assertEqual(counted, upward)

    def test_code_outside_the_engine_includes_only_public_headers(self):
        cases = [
            # (name, engine files, files outside the engine, faults expected)
            ("public headers pass, and an exempt folder or a build tree includes any",
             {**ALLOWED, "low/base.cc": ["low/reader.h"], "low/reader.h": []},
             {"binding/command.cc": ["high/file.h", "low/base.h"], "binding/command.h": ["low/base.h"],
              "tests/engine/reader_test.cc": ["low/reader.h"],
              "build/CMakeCache.txt": [], "build/generated.cc": ["low/reader.h"]},
             []),
            ("a header not listed fails, in a header or a source file, nested or not",
             {**ALLOWED, "low/reader.h": []},
             {"binding/command.cc": ["low/reader.h", "low/base.h"],
              "startup/boot/main.h": ["low/reader.h"]},
             ["binding/command.cc: includes engine/low/reader.h, which is no public header",
              "startup/boot/main.h: includes engine/low/reader.h, which is no public header"]),
            ("a listed public header that is gone fails",
             {"low/reader.cc": ["high/file.h"], "high/file.h": []},
             {"binding/command.cc": ["high/file.h"]},
             ["engine/README.md lists engine/low/base.h as public, which does not exist"]),
        ]
        for name, files, outside, faults in cases:
            with self.subTest(name):
                found, _ = check_layers.check(tree(self, files, PUBLIC_README, outside))
                self.assertEqual(found, faults)

    def test_a_cycle_across_folders_fails_even_through_an_allowed_include(self):
        files = {"low/reader.cc": ["high/file.h"], "low/reader.h": [],
                 "high/file.h": ["low/reader.h"], "low/base.h": []}
        faults, _ = check_layers.check(tree(self, files))
        self.assertEqual(faults, ["include cycle across high/, low/: high/file, low/reader"])

    def test_a_cycle_within_one_folder_passes(self):
        files = {**ALLOWED, "low/base.cc": ["low/other.h"], "low/other.h": [],
                 "low/other.cc": ["low/base.h"]}
        faults, counted = check_layers.check(tree(self, files))
        self.assertEqual(faults, [])
        self.assertEqual(counted, 1)

    def test_a_readme_without_layers_fails(self):
        faults, _ = check_layers.check(tree(self, {}, readme="# Engine\n"))
        self.assertEqual(faults, ["engine/README.md names no layers"])


if __name__ == "__main__":
    unittest.main()
