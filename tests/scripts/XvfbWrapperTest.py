#!/usr/bin/env python3
"""Tests of cmake/run-under-xvfb.sh: the command runs on an X server of its own that takes only
the run's cookie, gets the server's arguments, passes its status on, and leaves no server
behind; runs started side by side each get a display of their own."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WRAPPER = os.path.join(CHECKOUT, 'cmake', 'run-under-xvfb.sh')

# What a command tells of its display: the DISPLAY it got, whether a client with the run's
# XAUTHORITY and one without any cookie get in, the screen's size and the server's process (a
# child of the wrapper, the command's parent).
REPORT = r'''
echo "display $DISPLAY"
echo "auth $XAUTHORITY"
xdpyinfo > /dev/null 2>&1 && echo "cookie accepted"
XAUTHORITY=/dev/null xdpyinfo > /dev/null 2>&1 || echo "no cookie refused"
xdpyinfo | sed -n 's/^ *dimensions: *\([0-9x]*\) pixels.*/size \1/p'
echo "server $(pgrep -x -P $PPID Xvfb)"
'''


def values(out, key):
    return [line[len(key) + 1:] for line in out.splitlines() if line.startswith(key + ' ')]


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


@unittest.skipUnless(shutil.which('Xvfb') and shutil.which('xauth') and shutil.which('xdpyinfo'),
                     'needs Xvfb, xauth and xdpyinfo')
class XvfbWrapperTest(unittest.TestCase):
    def test_the_command_runs_on_a_display_of_its_own_and_its_status_passes_on(self):
        done = subprocess.run([WRAPPER, '-s', '-screen 0 640x480x24', 'bash', '-c', REPORT + 'exit 5'],
                              capture_output=True, text=True, timeout=120)
        said = done.stdout + done.stderr
        self.assertEqual(done.returncode, 5, said)
        self.assertRegex(values(done.stdout, 'display')[0], r'^:[0-9]+$', said)
        self.assertIn('cookie accepted', done.stdout, said)
        self.assertIn('no cookie refused', done.stdout, said)
        self.assertEqual(values(done.stdout, 'size'), ['640x480'], said)
        # The server and the run's folder (with its cookie) are gone once the wrapper has ended.
        server = int(values(done.stdout, 'server')[0])
        self.assertFalse(alive(server), said)
        self.assertFalse(os.path.exists(values(done.stdout, 'auth')[0]), said)

    def test_a_passing_command_passes(self):
        done = subprocess.run([WRAPPER, 'true'], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_runs_started_together_get_displays_of_their_own(self):
        # Every run holds its display until all of them have one, so they overlap for certain.
        folder = tempfile.mkdtemp(prefix='kiln-xvfb-test-')
        self.addCleanup(shutil.rmtree, folder, True)
        go = os.path.join(folder, 'go')
        script = REPORT + 'touch "%s/$$"; for _ in $(seq 600); do [ -e "%s" ] && exit 0; sleep 0.1; done; exit 9' % (
            folder, go)
        runs = [subprocess.Popen([WRAPPER, 'bash', '-c', script], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 text=True) for _ in range(6)]
        try:
            deadline = time.monotonic() + 60
            while len(os.listdir(folder)) < len(runs) and time.monotonic() < deadline:
                time.sleep(0.05)
            holding = len(os.listdir(folder))
        finally:
            open(go, 'w').close()
            outs = [run.communicate(timeout=120)[0] for run in runs]
        said = '\n'.join(outs)
        self.assertEqual(holding, len(runs), said)
        self.assertEqual([run.returncode for run in runs], [0] * len(runs), said)
        displays = [values(out, 'display')[0] for out in outs]
        self.assertEqual(len(set(displays)), len(runs), said)
        self.assertEqual(sum(out.count('cookie accepted') for out in outs), len(runs), said)

    def test_a_server_that_cannot_start_fails_the_run_without_running_the_command(self):
        folder = tempfile.mkdtemp(prefix='kiln-xvfb-test-')
        self.addCleanup(shutil.rmtree, folder, True)
        marker = os.path.join(folder, 'ran')
        done = subprocess.run([WRAPPER, '-s', '-no-such-option', 'touch', marker], capture_output=True, text=True,
                              timeout=120)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn('Xvfb gave no display number', done.stderr)
        self.assertFalse(os.path.exists(marker))


if __name__ == '__main__':
    unittest.main()
