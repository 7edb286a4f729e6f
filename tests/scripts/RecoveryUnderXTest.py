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


def back_on_login_screen(run, errors, error="error game login"):
    """The status log has `errors` lines starting with `error` (not a login retry's), and the last
    mode it says is 10."""
    lines = status_lines(run)
    modes = [line for line in lines if line.startswith("mode ")]
    ended = [line for line in lines if line.startswith(error) and "trying again" not in line]
    return len(ended) >= errors and modes[-1:] == ["mode 10"]


def lobby_logins(run):
    return sum(1 for line in run.text("game.log").splitlines() if line.startswith("login 19 "))


HAS_XDOTOOL = subprocess.run(["sh", "-c", "command -v xdotool"], capture_output=True).returncode == 0


class RecoveryRun:
    """One run with FAULT while the flag file exists, the button pressed as the module says: ERROR
    starts the status log's line of each failed round, timed from the run's first event START
    (a key of the run's seen events); SAID is what the client prints on the first."""
    FAULT = "game-down"
    ERROR = "error game login"
    START = "game connection"
    SAID = r"^kiln: login: game login ended with result \d+"
    # Connections the stand-in closed on the failed rounds.
    DROPPED = 2

    @classmethod
    def setUpClass(cls):
        handle, cls.flag = tempfile.mkstemp(prefix="kiln-%s-" % cls.FAULT)
        os.close(handle)
        cls.run_ = road.Run(cls.FAULT, extra_env={"KILN_RUN_ROAD_FAULT_WHILE": cls.flag})
        run = cls.run_
        error = cls.ERROR
        cls.error_at = None

        def failed(r):
            if cls.error_at is None and any(line.startswith(error) for line in status_lines(r)):
                cls.error_at = time.monotonic()
            return cls.error_at is not None and back_on_login_screen(r, 1, error)
        cls.failed = run.watch(failed)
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
            cls.failed_again = wait_for(run, lambda: back_on_login_screen(run, 2, error), ROUND_LIMIT)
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
        self.assertTrue(self.failed, "no %r line followed by the login screen%s" % (self.ERROR, self.detail))
        self.assertLessEqual(self.error_at - self.run_.seen[self.START], 30.0, self.detail)
        modes = [int(line.split()[1]) for line in self.lines_failed if line.startswith("mode ")]
        self.assertTrue(road.subsequence(self.FAILED_MODES, modes), "modes %s%s" % (modes, self.detail))
        self.assertEqual(modes.count(20), self.FAILED_MODES.count(20), "modes %s%s" % (modes, self.detail))
        self.assertTrue(re.search(self.SAID, road.read(self.run_.output), re.M),
                        "the client did not say %r%s" % (self.SAID, self.detail))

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
    ERROR = "error lobby login"
    START = "lobby block"
    SAID = r"^kiln: login: lobby login ended with result \d+"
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


@unittest.skipUnless(HAS_XDOTOOL, "needs xdotool")
class WorldListRecoveryUnderX(RecoveryRun, unittest.TestCase):
    """The lobby connection closed when the lobby asks for the world list: the client says the
    connection was lost and goes back to the login screen; each round reaches the lobby."""
    FAULT = "world-list-down"
    ERROR = "error lobby connection lost"
    START = "lobby"
    SAID = r"^kiln: lobby connection lost$"
    FAILED_MODES = [0, 10, 20, 10]
    RECOVERED_MODES = [0, 10, 20, 10, 20, 10, 20, 37, 30]
    GAME_CONNECTIONS = 1
    DROPPED = 0


class GameConnectionRecoveryUnderX(unittest.TestCase):
    """The game connection closed after each game login, before the first scene (world-down): the
    client says the connection was lost and reconnects (modes 35, 36) on its own, and once the
    stand-in is back a reconnection's first scene takes it on to the map squares."""

    @classmethod
    def setUpClass(cls):
        handle, cls.flag = tempfile.mkstemp(prefix="kiln-world-down-")
        os.close(handle)
        cls.run_ = road.Run("world-down", extra_env={"KILN_RUN_ROAD_FAULT_WHILE": cls.flag})
        run = cls.run_
        cls.error_at = None

        def lost(r):
            if any(line == "error game connection lost" for line in status_lines(r)):
                cls.error_at = time.monotonic()
                return True
            return False
        cls.lost = run.watch(lost)
        cls.lines_lost = status_lines(run)
        cls.squares_while_down = "squares ready" in cls.lines_lost
        cls.squares = False
        if cls.lost:
            os.remove(cls.flag)
            cls.squares = wait_for(run, lambda: "squares ready" in status_lines(run), ROUND_LIMIT)
        cls.status = run.close()
        cls.detail = road.explain(run)
        cls.lines = status_lines(run)

    @classmethod
    def tearDownClass(cls):
        cls.run_.end()
        if os.path.exists(cls.flag):
            os.remove(cls.flag)

    def test_the_lost_connection_is_said_within_30_s_of_entering_the_game(self):
        self.assertTrue(self.lost, "no 'error game connection lost' in the status log" + self.detail)
        self.assertLessEqual(self.error_at - self.run_.seen["in game"], 30.0, self.detail)
        self.assertRegex(road.read(self.run_.output), r"(?m)^kiln: game connection lost$", self.detail)
        self.assertFalse(self.squares_while_down, self.detail)
        modes = [int(line.split()[1]) for line in self.lines_lost if line.startswith("mode ")]
        self.assertTrue(road.subsequence([0, 10, 20, 37, 30, 35], modes), "modes %s%s" % (modes, self.detail))

    def test_once_the_stand_in_is_back_a_reconnection_loads_the_squares(self):
        self.assertTrue(self.squares, "the squares did not load after the stand-in came back" + self.detail)
        modes = [int(line.split()[1]) for line in self.lines if line.startswith("mode ")]
        self.assertTrue(road.subsequence([0, 10, 20, 37, 30, 35, 36, 30], modes), "modes %s%s" % (modes, self.detail))
        self.assertEqual(modes[-1], 30, "modes %s%s" % (modes, self.detail))
        game = self.run_.text("game.log").splitlines()
        self.assertGreaterEqual(game.count("game connection"), 2, self.detail)
        self.assertRegex(self.run_.text("archive.log"), r'"archive": 5,', self.detail)

    def test_no_sanitizer_report_and_the_run_ends_cleanly(self):
        self.assertIsNone(road.SANITIZER.search(road.read(self.run_.output)), self.detail)
        self.assertEqual(self.status, 0, self.detail)


if __name__ == "__main__":
    road.CLIENT = os.path.abspath(sys.argv.pop(1))
    road.main()
