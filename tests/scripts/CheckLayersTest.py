#!/usr/bin/env python3
"""Tests of scripts/check-layers.py on small made-up checkouts and on the real one."""

import importlib.util
import io
import os
import subprocess
import sys
import tempfile
import unittest

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(CHECKOUT, 'scripts', 'check-layers.py')

spec = importlib.util.spec_from_file_location('check_layers', SCRIPT)
check_layers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_layers)

# A sound little tree: net hands core on to its users, settings keeps core to itself.
FOLDERS = 'core net settings app'
LIBRARIES = {
    'core': 'kiln_library(core PUBLIC_LINKS Threads::Threads)',
    'net': '# The socket layer.\nkiln_library(net PUBLIC_LINKS kiln_core LINKS CURL::libcurl)',
    'settings': 'kiln_library(settings LINKS kiln_core)',
    'app': 'kiln_library(app\n  PUBLIC_LINKS kiln_net\n  LINKS kiln_settings PkgConfig::SDL2)',
}
SOURCES = {
    'core/String.h': '#pragma once\n',
    'net/Socket.h': '#pragma once\n#include "core/String.h"\n',
    'settings/Store.cpp': '#include "core/String.h"\n#include <sqlite3.h>\n',
    # core comes through net's public link.
    'app/Main.cpp': '#include "net/Socket.h"\n#include "settings/Store.h"\n#include "core/String.h"\n',
}


class FakeCheckout:
    """Writes a checkout into a temporary folder, with per-test changes applied."""

    def __init__(self, folders=FOLDERS, libraries=None, sources=None):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        with open(os.path.join(self.root, 'CMakeLists.txt'), 'w') as f:
            f.write('project(Fake)\n# bottom-up\nset(KILN_FOLDERS %s)\nadd_subdirectory(src)\n' % folders)
        merged_libraries = dict(LIBRARIES, **(libraries or {}))
        for folder, text in merged_libraries.items():
            os.makedirs(os.path.join(self.root, 'src', folder), exist_ok=True)
            with open(os.path.join(self.root, 'src', folder, 'CMakeLists.txt'), 'w') as f:
                f.write(text + '\n')
        for path, text in dict(SOURCES, **(sources or {})).items():
            full = os.path.join(self.root, 'src', path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w') as f:
                f.write(text)

    def check(self):
        out = io.StringIO()
        faults = check_layers.check(self.root, out)
        return faults, out.getvalue()

    def close(self):
        self.tmp.cleanup()


class CheckLayersTest(unittest.TestCase):
    def run_fake(self, **changes):
        tree = FakeCheckout(**changes)
        self.addCleanup(tree.close)
        return tree.check()

    def test_sound_tree_passes_and_prints_graph(self):
        faults, out = self.run_fake()
        self.assertEqual(faults, [])
        self.assertIn('app          -> net* settings', out)
        self.assertIn('settings     -> core\n', out)
        self.assertTrue(out.rstrip().endswith('check-layers: ok'))

    def test_faults(self):
        # (what is wrong, changes to the sound tree, text every fault list must hold)
        cases = [
            ('back-edge from core up to app',
             dict(libraries={'core': 'kiln_library(core PUBLIC_LINKS kiln_app)'}),
             ['cycle: ', 'core -> app', 'not bottom-up: core links app']),
            ('back-edge through target_link_libraries',
             dict(libraries={'settings': 'kiln_library(settings LINKS kiln_core)\n'
                                         'target_link_libraries(kiln_settings PRIVATE kiln_app)'}),
             ['cycle: ', 'not bottom-up: settings links app']),
            ('include without any link line',
             dict(sources={'settings/Net.cpp': '#include "net/Socket.h"\n'}),
             ['src/settings/Net.cpp: includes "net/..." but kiln_settings does not link kiln_net']),
            ('include reached only through a private link',
             dict(libraries={'app': 'kiln_library(app LINKS kiln_settings)'},
                  sources={'app/Main.cpp': '#include "core/String.h"\n'}),
             ['src/app/Main.cpp: includes "core/..." but kiln_app does not link kiln_core']),
            ('include in a header of a subfolder',
             dict(sources={'core/detail/Wire.h': '#  include "net/Socket.h"\n'}),
             ['src/core/detail/Wire.h: includes "net/..."']),
            ('folder list not bottom-up',
             dict(folders='core settings app net'),
             ['not bottom-up: app links net']),
            ('library folder left out of the list',
             dict(folders='core net app'),
             ['does not list the library folder settings']),
            ('link to something that is no library',
             dict(libraries={'net': 'kiln_library(net PUBLIC_LINKS kiln_core kiln_sockets)'}),
             ['links kiln_sockets, which is no library folder']),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                faults, out = self.run_fake(**changes)
                joined = '\n'.join(faults)
                for text in expected:
                    self.assertIn(text, joined)
                self.assertIn('fault(s)', out)

    def test_includes_of_non_library_folders_and_system_headers_are_ignored(self):
        faults, _ = self.run_fake(sources={
            'core/Gl.h': '#include <GL/glew.h>\n#include "glad/gl.h"\n#include "Local.h"\n'})
        self.assertEqual(faults, [])

    def test_exit_status(self):
        for name, changes, status in [
                ('sound', {}, 0),
                ('back-edge', dict(libraries={'net': 'kiln_library(net PUBLIC_LINKS kiln_core kiln_app)'}), 1)]:
            with self.subTest(name):
                tree = FakeCheckout(**changes)
                self.addCleanup(tree.close)
                result = subprocess.run([sys.executable, SCRIPT, '--root', tree.root],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)

    def test_real_checkout_passes(self):
        result = subprocess.run([sys.executable, SCRIPT], capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn('core         -> (nothing)', result.stdout)


if __name__ == '__main__':
    unittest.main()
