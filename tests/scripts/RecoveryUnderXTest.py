#!/usr/bin/env python3
"""The road when the stand-in fails and comes back: scripts/run.sh against the road's stand-ins
with a login dropped or answered with garbage for as long as a flag file exists, on the X
display the test runs under (xvfb-run): the game login dropped (the fault game-down) in one run,
the lobby login (lobby-down) in another, and each of them answered with garbage (game-garbage,
lobby-garbage) in two more.

The client logs in with the launcher's tokens (and, for the game login, plays), and that login
fails: it says so and goes back to the login screen. A player then presses the login
screen's button (a real left click made by xdotool on the button of tools/ui_content.py's login
screen): its script logs in to the lobby again with the tokens. While the stand-in is still down
that round ends the same way; once the flag file is gone, the next press takes the client
through the lobby and the game login into the game and its first world frame.

  RecoveryUnderXTest.py CLIENT [unittest arguments]
"""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import RoadUnderXTest as road  # noqa: E402
import ui_content  # noqa: E402
from LobbyPlayUnderXTest import xdotool  # noqa: E402

# How long one failed round (lobby login, play, game login, back) or the round into the game may
# take a sanitizer client.
ROUND_LIMIT = 120
# How long a click beside the button is given to (wrongly) start a login.
BESIDE_WAIT = 5


def button_centre():
    """The login button's middle in canvas units, which are the window's pixels at the run's scale."""
    button = ui_content.login_screen()[ui_content.LOGIN_BUTTON]
    return button["x"] + button["width"] // 2, button["y"] + button["height"] // 2


def wait_for(run, predicate, limit):
    """Polls predicate until it holds, the run ends or limit seconds pass; its last answer."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and run.process.poll() is None:
        if predicate():
            return True
        time.sleep(0.2)
    return predicate()


def status_lines(run):
    return road.read(run.status).splitlines()


def back_on_login_screen(run, errors, kind="game"):
    """The status log has `errors` errors of the `kind` ("game" or "lobby") login that ended (not
    a retry's), and the last mode it says is 10."""
    lines = status_lines(run)
    modes = [line for line in lines if line.startswith("mode ")]
    ended = [line for line in lines if line.startswith("error %s login" % kind) and "trying again" not in line]
    return len(ended) >= errors and modes[-1:] == ["mode 10"]


def lobby_logins(run):
    return sum(1 for line in run.text("game.log").splitlines() if line.startswith("login 19 "))


HAS_XDOTOOL = subprocess.run(["sh", "-c", "command -v xdotool"], capture_output=True).returncode == 0


class RecoveryRun:
    """One run with FAULT while the flag file exists, the button pressed as the module says; KIND
    is the login that fails ("game" or "lobby"), START the game.log event its error is timed from."""
    FAULT = "game-down"
    KIND = "game"
    START = "game connection"
    # Connections the stand-in closed on the failed rounds.
    DROPPED = 2

    @classmethod
    def setUpClass(cls):
        handle, cls.flag = tempfile.mkstemp(prefix="kiln-%s-" % cls.FAULT)
        os.close(handle)
        cls.run_ = road.Run(cls.FAULT, extra_env={"KILN_RUN_ROAD_FAULT_WHILE": cls.flag})
        run = cls.run_
        kind = cls.KIND
        cls.failed = run.watch(lambda r: kind + " error" in r.seen and back_on_login_screen(r, 1, kind))
        cls.lines_failed = status_lines(run)
        cls.window = None
        pid = run.client_pid()
        if cls.failed and pid is not None:
            ids = xdotool("search", "--sync", "--onlyvisible", "--pid", pid).stdout.split()
            cls.window = ids[0] if ids else None
        cls.logins_beside = cls.logins_while_down = cls.logins_after = None
        cls.failed_again = cls.in_game = cls.world_frame = False
        cls.lines_failed_again = []
        if cls.window is not None:
            x, y = button_centre()
            button = ui_content.login_screen()[ui_content.LOGIN_BUTTON]
            xdotool("windowfocus", "--sync", cls.window)
            before = lobby_logins(run)
            # Beside the button (above it, on the second box's field): no login.
            xdotool("mousemove", "--sync", "--window", cls.window, x, button["y"] - 70)
            time.sleep(0.5)
            xdotool("click", "1")
            wait_for(run, lambda: lobby_logins(run) > before, BESIDE_WAIT)
            cls.logins_beside = lobby_logins(run) - before
            # On the button while the stand-in is still down: a new lobby login, and the game
            # login after it fails as the first did.
            xdotool("mousemove", "--sync", "--window", cls.window, x, y)
            # The interfaces look under the pointer once a tick before the click is read.
            time.sleep(0.5)
            xdotool("click", "1")
            cls.failed_again = wait_for(run, lambda: back_on_login_screen(run, 2, kind), ROUND_LIMIT)
            cls.lines_failed_again = status_lines(run)
            cls.logins_while_down = lobby_logins(run) - before
            # The stand-in comes back; the next press goes through into the game.
            os.remove(cls.flag)
            time.sleep(0.5)
            xdotool("click", "1")
            cls.in_game = wait_for(run, lambda: "mode 30" in status_lines(run), ROUND_LIMIT)
            cls.world_frame = wait_for(run, lambda: "frame world" in status_lines(run), ROUND_LIMIT)
            cls.logins_after = lobby_logins(run) - before
        cls.status = run.close()
        cls.detail = road.explain(run)
        cls.lines = status_lines(run)

    @classmethod
    def tearDownClass(cls):
        cls.run_.end()
        if os.path.exists(cls.flag):
            os.remove(cls.flag)

    def test_the_failed_login_is_said_within_30_s_and_the_login_screen_comes_back(self):
        self.assertTrue(self.failed, "no %s login error followed by the login screen%s" % (self.KIND, self.detail))
        self.assertLessEqual(self.run_.seen[self.KIND + " error"] - self.run_.seen[self.START], 30.0, self.detail)
        modes = [int(line.split()[1]) for line in self.lines_failed if line.startswith("mode ")]
        self.assertTrue(road.subsequence(self.FAILED_MODES, modes), "modes %s%s" % (modes, self.detail))
        self.assertEqual(modes.count(20), self.FAILED_MODES.count(20), "modes %s%s" % (modes, self.detail))
        self.assertTrue(re.search(r"^kiln: login: %s login ended with result \d+" % self.KIND,
                                  road.read(self.run_.output), re.M),
                        "the client did not say that the %s login failed%s" % (self.KIND, self.detail))

    def test_a_click_beside_the_button_starts_no_login(self):
        self.assertIsNotNone(self.window, "no client window" + self.detail)
        self.assertEqual(self.logins_beside, 0, self.detail)

    def test_the_button_logs_in_again_and_fails_again_while_the_stand_in_is_down(self):
        self.assertIsNotNone(self.window, "no client window" + self.detail)
        self.assertEqual(self.logins_while_down, 1, self.detail)
        self.assertTrue(self.failed_again, "the second round did not end on the login screen" + self.detail)
        modes = [int(line.split()[1]) for line in self.lines_failed_again if line.startswith("mode ")]
        self.assertEqual(modes.count(20), 2 * self.FAILED_MODES.count(20), "modes %s%s" % (modes, self.detail))

    def test_once_the_stand_in_is_back_the_button_takes_the_client_into_the_game(self):
        self.assertTrue(self.in_game, "the client did not reach the game" + self.detail)
        self.assertTrue(self.world_frame, "no world frame was drawn" + self.detail)
        self.assertEqual(self.logins_after, 2, self.detail)
        modes = [int(line.split()[1]) for line in self.lines if line.startswith("mode ")]
        self.assertTrue(road.subsequence(self.RECOVERED_MODES, modes), "modes %s%s" % (modes, self.detail))
        game = self.run_.text("game.log").splitlines()
        self.assertEqual(game.count("game connection"), self.GAME_CONNECTIONS, self.detail)
        dropped = sum(1 for line in game if line == "dropped" or line.endswith(" dropped"))
        self.assertEqual(dropped, self.DROPPED, self.detail)
        self.assertTrue(any(line.startswith("login 16 ") for line in game), self.detail)

    def test_no_sanitizer_report(self):
        self.assertIsNone(road.SANITIZER.search(road.read(self.run_.output)), self.detail)


@unittest.skipUnless(HAS_XDOTOOL, "needs xdotool")
class RecoveryUnderX(RecoveryRun, unittest.TestCase):
    """The game login dropped: each failed round passes the lobby (20) and the loading (37)."""
    FAILED_MODES = [0, 10, 20, 37, 10]
    RECOVERED_MODES = [0, 10, 20, 37, 10, 20, 37, 10, 20, 37, 30]
    # Two dropped, the last logged in.
    GAME_CONNECTIONS = 3


@unittest.skipUnless(HAS_XDOTOOL, "needs xdotool")
class LobbyRecoveryUnderX(RecoveryRun, unittest.TestCase):
    """The lobby login dropped: no failed round reaches the lobby; only the last one plays."""
    FAULT = "lobby-down"
    KIND = "lobby"
    START = "lobby block"
    FAILED_MODES = [0, 10]
    RECOVERED_MODES = [0, 10, 20, 37, 30]
    GAME_CONNECTIONS = 1


@unittest.skipUnless(HAS_XDOTOOL, "needs xdotool")
class GameGarbageRecoveryUnderX(RecoveryUnderX):
    """The game login answered with bytes that are no login reply: nothing is dropped."""
    FAULT = "game-garbage"
    DROPPED = 0


@unittest.skipUnless(HAS_XDOTOOL, "needs xdotool")
class LobbyGarbageRecoveryUnderX(LobbyRecoveryUnderX):
    """The lobby login answered with bytes that are no login reply: nothing is dropped."""
    FAULT = "lobby-garbage"
    DROPPED = 0


if __name__ == "__main__":
    road.CLIENT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
