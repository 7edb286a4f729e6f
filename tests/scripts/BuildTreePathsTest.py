#!/usr/bin/env python3
"""Checks a configured build tree for the checkout's own paths inside its compiles: a batch file
that includes its sources by absolute paths, or a definition whose value names the source or
build tree, makes every object compiled with it differ from one checkout to the next, and the
compiler cache then serves nothing to a fresh clone in another folder.
Run as: BuildTreePathsTest.py <build tree> [unittest arguments]."""

import json
import os
import re
import shlex
import sys
import tempfile
import unittest

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_TREE = None

# Definitions that hold a tree's path on purpose: the one file of a program told where the trees
# are (tests/support/TreePaths.cpp), the benchmarks that name the source tree, and the client
# program some benchmarks start.
TREE_NAMING_MACROS = {'KILN_SOURCE_DIR', 'KILN_BINARY_DIR', 'KILN_CLIENT_PATH'}
BATCH_FILE = re.compile(r'_batches/batch_[0-9]+\.(cxx|c)$')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def compile_commands(tree):
    with open(os.path.join(tree, 'compile_commands.json')) as database:
        return json.load(database)


def words(entry):
    if 'arguments' in entry:
        return entry['arguments']
    return shlex.split(entry['command'])


def tree_definitions(entry, trees):
    """The -D definitions of one compile whose value holds one of <trees>, as 'NAME=value'."""
    found = []
    arguments = words(entry)
    for index, word in enumerate(arguments):
        if word == '-D' and index + 1 < len(arguments):
            definition = arguments[index + 1]
        elif word.startswith('-D'):
            definition = word[2:]
        else:
            continue
        if any(tree in definition for tree in trees):
            found.append(definition)
    return found


def batch_include_faults(path, trees):
    """What is wrong with one batch file's includes: absolute paths, or paths leaving the trees."""
    faults = []
    with open(path, encoding='utf-8', errors='replace') as batch:
        names = INCLUDE.findall(batch.read())
    if not names:
        faults.append(f'{path}: includes nothing')
    for name in names:
        if os.path.isabs(name):
            faults.append(f'{path}: includes {name} by its absolute path')
            continue
        included = os.path.normpath(os.path.join(os.path.dirname(path), name))
        if not any(included.startswith(tree + os.sep) for tree in trees):
            faults.append(f'{path}: includes {name}, outside the source and build trees')
    return faults


class BuildTreePathsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.trees = [os.path.realpath(CHECKOUT), os.path.realpath(BUILD_TREE)]
        cls.entries = compile_commands(BUILD_TREE)

    def test_definitions_name_no_tree(self):
        faults = []
        for entry in self.entries:
            for definition in tree_definitions(entry, self.trees):
                name = definition.split('=', 1)[0]
                if name not in TREE_NAMING_MACROS:
                    faults.append(f'{entry["file"]}: -D{definition}')
        self.assertEqual(faults, [], '\n'.join(faults[:20]))

    def test_batches_include_their_files_by_relative_paths(self):
        batches = [entry['file'] for entry in self.entries if BATCH_FILE.search(entry['file'])]
        # The tree builds its test programs and most libraries in batches: none at all means the
        # batches are made some other way, which this test no longer sees.
        self.assertGreater(len(batches), 20)
        faults = []
        for path in batches:
            faults.extend(batch_include_faults(path, self.trees))
        self.assertEqual(faults, [], '\n'.join(faults[:20]))

    def test_only_batch_files_include_sources(self):
        # A compile of a .cpp that CMake's own unity build made would hold absolute paths again.
        unity = [entry['file'] for entry in self.entries if '/Unity/unity_' in entry['file']]
        self.assertEqual(unity, [])


class CheckFunctionsTest(unittest.TestCase):
    """The checks themselves, on made-up compiles and batch files."""

    TREES = ['/clone/one', '/clone/one/build/asan']

    def test_tree_definitions(self):
        # As the compile database writes them: the value's quotes escaped for the shell.
        cases = [
            ('-DKILN_FIXTURES=\\"/clone/one/build/asan/tests/core/x\\"', ['KILN_FIXTURES']),
            ('-D KILN_TOOL=\\"/clone/one/tools/a.py\\"', ['KILN_TOOL']),
            ('-DKILN_FIXTURES="::hvn::test::BinaryPath(\\"tests/core/x\\")"', []),
            ('-DKILN_PYTHON3=\\"/usr/bin/python3\\"', []),
            ('-I/clone/one/src', []),
        ]
        for flags, expected in cases:
            with self.subTest(flags=flags):
                entry = {'command': f'clang++ {flags} -c /clone/one/tests/core/A.cpp'}
                found = tree_definitions(entry, self.TREES)
                self.assertEqual([definition.split('=', 1)[0] for definition in found], expected)

    def test_batch_include_faults(self):
        with tempfile.TemporaryDirectory() as top:
            top = os.path.realpath(top)
            batch_dir = os.path.join(top, 'build', 'tests', 'core', 'kiln_core_tests_batches')
            os.makedirs(batch_dir)
            trees = [top, os.path.join(top, 'build')]
            cases = [
                ('#include "../../../../tests/core/A.cpp"\n', 0),
                ('#include "../EmbeddedFiles.cpp"\n', 0),
                (f'#include "{top}/tests/core/A.cpp"\n', 1),
                ('#include "../../../../../elsewhere/A.cpp"\n', 1),
                ('', 1),
            ]
            for text, fault_count in cases:
                with self.subTest(text=text):
                    path = os.path.join(batch_dir, 'batch_0.cxx')
                    with open(path, 'w') as batch:
                        batch.write(text)
                    self.assertEqual(len(batch_include_faults(path, trees)), fault_count)


if __name__ == '__main__':
    if len(sys.argv) < 2:
        sys.exit('usage: BuildTreePathsTest.py <build tree> [unittest arguments]')
    BUILD_TREE = sys.argv.pop(1)
    unittest.main()
