#!/usr/bin/env python3
"""Tests of scripts/check-type-names.py on small made-up source trees and on the real one."""

import importlib.util
import io
import os
import tempfile
import unittest

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(CHECKOUT, 'scripts', 'check-type-names.py')

spec = importlib.util.spec_from_file_location('check_type_names', SCRIPT)
check_type_names = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_type_names)

RECT_A = 'namespace hvn {\nstruct Rect {\n    float x0 = 0;\n};\n}\n'
RECT_B = 'namespace hvn {\nstruct Rect {\n    int left = -1;\n};\n}\n'

# (what, files under src/, names the check must report)
CASES = [
    ('one name in two libraries', {'a/Rect.h': RECT_A, 'b/Rect.h': RECT_B}, ['hvn::Rect']),
    ('a class and a struct of one name',
     {'a/A.h': 'namespace hvn { class Probe final : public Base { int x; }; }',
      'b/B.cpp': 'namespace hvn {\nstruct Probe {};\n}'}, ['hvn::Probe']),
    ('nested namespace written in one go',
     {'a/A.h': 'namespace hvn::test { struct Fake {}; }',
      'b/B.h': 'namespace hvn {\nnamespace test {\nstruct Fake { int y; };\n}\n}'}, ['hvn::test::Fake']),
    ('one name in two namespaces',
     {'a/A.h': RECT_A, 'b/B.h': 'namespace hvn::canvas {\nstruct Rect {};\n}\n'}, []),
    ('private classes of two files',
     {'a/A.cpp': 'namespace hvn {\nnamespace {\nstruct Rect {};\n}\n}\n',
      'b/B.cpp': 'namespace {\nstruct Rect {};\n}\n'}, []),
    ('declarations beside the definition',
     {'a/Rect.h': RECT_A, 'b/Use.h': 'namespace hvn {\nstruct Rect;\nenum class Mode : uint8_t;\n}\n',
      'b/Mode.h': 'namespace hvn {\nenum class Mode : uint8_t { On };\n}\n'}, []),
    ('a member class defined out of its class',
     {'a/Rect.h': RECT_A, 'a/Rect.cpp': 'namespace hvn {\nstruct Rect::Impl {\n    int z;\n};\n}\n'}, []),
    ('classes inside classes and functions',
     {'a/Rect.h': RECT_A,
      'b/Box.h': 'namespace hvn {\nclass Box {\n    struct Rect { int w; };\n};\n'
                 'inline int F() { struct Rect { int h; } r {}; return r.h; }\n}\n'}, []),
    ('names in comments and texts',
     {'a/Rect.h': RECT_A,
      'b/Doc.h': 'namespace hvn {\n// struct Rect { int q; };\nconst char* kText = "struct Rect {";\n}\n'}, []),
]


class CheckTypeNamesTest(unittest.TestCase):
    def run_check(self, files):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                full = os.path.join(root, 'src', path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, 'w') as f:
                    f.write(text)
            out = io.StringIO()
            faults = check_type_names.check(root, out)
            return faults, out.getvalue()

    def test_cases(self):
        for what, files, expected in CASES:
            with self.subTest(what):
                faults, report = self.run_check(files)
                reported = [line.split(' is defined in ')[0] for line in report.splitlines()]
                self.assertEqual(reported, expected, report)
                self.assertEqual(faults, len(expected))

    def test_report_names_both_files(self):
        _, report = self.run_check({'a/Rect.h': RECT_A, 'b/Rect.h': RECT_B})
        self.assertEqual(report, 'hvn::Rect is defined in src/a/Rect.h, src/b/Rect.h\n')

    def test_the_checkout_defines_every_class_once(self):
        out = io.StringIO()
        self.assertEqual(check_type_names.check(CHECKOUT, out), 0, out.getvalue())


if __name__ == '__main__':
    unittest.main()
