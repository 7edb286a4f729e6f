#!/usr/bin/env python3
"""Tests of cmake/sanitizer/run-test.sh: only a run whose tests all passed and whose one failure is
a crash of LeakSanitizer's exit scan becomes a skip; every other status is passed on unchanged."""

import os
import select
import signal
import subprocess
import time
import unittest

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUNNER = os.path.join(CHECKOUT, 'cmake', 'sanitizer', 'run-test.sh')
PASSED = 'echo "[  PASSED  ] 3 tests."'
TRACER = 'echo "Tracer caught signal 11: addr=0x1870 pc=0x7f sp=0x7f" >&2'


def run(script):
    done = subprocess.run([RUNNER, 'bash', '-c', script], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout


class RunTestWrapperTest(unittest.TestCase):
    def test_statuses(self):
        cases = [
            ('plain pass', PASSED + '; exit 0', 0),
            ('scan crashed after a pass', PASSED + '; ' + TRACER + '; exit 1', 77),
            ('a failed test as well', 'echo "[  FAILED  ] A.B"; ' + PASSED + '; ' + TRACER + '; exit 1', 1),
            ('a finding as well', PASSED + '; echo "ERROR: AddressSanitizer: heap-use-after-free"; '
             + TRACER + '; exit 1', 1),
            ('leaks found', PASSED + '; echo "ERROR: LeakSanitizer: detected memory leaks"; exit 23', 23),
            ('undefined behaviour', PASSED + '; echo "x.cpp:3:1: runtime error: shift"; ' + TRACER + '; exit 1', 1),
            ('crash without a pass', TRACER + '; exit 1', 1),
            ('ordinary failure', PASSED + '; exit 3', 3),
        ]
        for name, script, expected in cases:
            with self.subTest(name):
                status, _ = run(script)
                self.assertEqual(status, expected)

    def test_output_and_arguments_pass_through(self):
        status, out = run('printf "%s|" "$0" one; echo; echo "to stderr" >&2')
        self.assertEqual(status, 0)
        self.assertIn('to stderr', out)

    def test_a_run_killed_from_outside_has_shown_its_output_so_far(self):
        # CTest ends a run past its time limit with SIGKILL to the whole group: what the program
        # printed until then must already have gone out.
        wrapper = subprocess.Popen([RUNNER, 'bash', '-c', 'echo "[ RUN      ] Store.Hangs"; sleep 120'],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        seen = b''
        try:
            # Bounded: a wrapper that holds the output back never shows the line.
            deadline = time.monotonic() + 30
            while b'Store.Hangs' not in seen and time.monotonic() < deadline:
                ready, _, _ = select.select([wrapper.stdout], [], [], 0.5)
                if ready:
                    chunk = os.read(wrapper.stdout.fileno(), 4096)
                    if not chunk:
                        break
                    seen += chunk
        finally:
            os.killpg(wrapper.pid, signal.SIGKILL)
            wrapper.wait(timeout=60)
            wrapper.stdout.close()
        self.assertIn(b'[ RUN      ] Store.Hangs', seen)
        self.assertEqual(wrapper.returncode, -signal.SIGKILL)


if __name__ == '__main__':
    unittest.main()
