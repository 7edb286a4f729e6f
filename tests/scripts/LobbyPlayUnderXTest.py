#!/usr/bin/env python3
"""The lobby's Play button pressed by a player: scripts/run.sh with KILN_RUN_STAY_IN_LOBBY=1 (the
client does not press it itself) against the road's stand-ins, on the X display the test runs
under (xvfb-run). Once the lobby's own per-tick script has asked for the world list and the
stand-in has served it, a real left click made by xdotool on the button of tools/ui_content.py's
lobby screen goes through SDL into the interfaces: the button's operation runs its script, which
sends the texts of the Play message (53); the stand-in answers with the world hop (141) to itself,
and the client goes through mode 37 and the game login into the game (mode 30).

A click beside the button first must send nothing.

  LobbyPlayUnderXTest.py CLIENT [unittest arguments]
"""
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import RoadUnderXTest as road  # noqa: E402
import ui_content  # noqa: E402

XDOTOOL_LIMIT = 30
# How long the client may take from the click into the game (the game login and the first scene).
GAME_LIMIT = 120
# How long a click beside the button is given to (wrongly) send the Play message.
BESIDE_WAIT = 5


def xdotool(*words):
    return subprocess.run(["xdotool"] + [str(w) for w in words], capture_output=True, text=True,
                          timeout=XDOTOOL_LIMIT)


def wait_for(predicate, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return predicate()


def play_button_centre():
    """The button's middle in canvas units, which are the window's pixels at the run's scale."""
    button = ui_content.lobby_screen()[ui_content.LOBBY_PLAY_BUTTON]
    return button["x"] + button["width"] // 2, button["y"] + button["height"] // 2


@unittest.skipUnless(subprocess.run(["sh", "-c", "command -v xdotool"], capture_output=True).returncode == 0,
                     "needs xdotool")
class LobbyPlayUnderX(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.run_ = road.Run(extra_env={"KILN_RUN_STAY_IN_LOBBY": "1"})
        play = "53 " + ui_content.lobby_play_body().hex()
        cls.sent = lambda: [line for line in cls.run_.text("game.log").splitlines() if line.startswith("53 ")]
        cls.listed = cls.run_.watch(lambda r: "expect 10 ok" in r.text("game.log").splitlines()
                                    and "mode 20" in road.read(r.status).splitlines())
        cls.window = None
        pid = cls.run_.client_pid()
        if cls.listed and pid is not None:
            ids = xdotool("search", "--sync", "--onlyvisible", "--pid", pid).stdout.split()
            cls.window = ids[0] if ids else None
        cls.sent_beside = None
        cls.sent_on_click = None
        cls.in_game = False
        if cls.window is not None:
            xdotool("windowfocus", "--sync", cls.window)
            x, y = play_button_centre()
            button = ui_content.lobby_screen()[ui_content.LOBBY_PLAY_BUTTON]
            xdotool("mousemove", "--sync", "--window", cls.window, x, button["y"] - 40)
            time.sleep(0.5)
            xdotool("click", "1")
            wait_for(lambda: bool(cls.sent()), BESIDE_WAIT)
            cls.sent_beside = cls.sent()
            xdotool("mousemove", "--sync", "--window", cls.window, x, y)
            # The interfaces look under the pointer once a tick before the click is read.
            time.sleep(0.5)
            xdotool("click", "1")
            wait_for(lambda: play in cls.sent(), GAME_LIMIT)
            cls.sent_on_click = cls.sent()
            cls.in_game = wait_for(lambda: "mode 30" in road.read(cls.run_.status).splitlines(), GAME_LIMIT)
        cls.status = cls.run_.close()
        cls.detail = road.explain(cls.run_)
        cls.play = play

    @classmethod
    def tearDownClass(cls):
        cls.run_.end()

    def test_the_lobby_asked_for_the_world_list_itself(self):
        self.assertTrue(self.listed, "the world list was not asked for and served in the lobby" + self.detail)

    def test_a_click_beside_the_button_sends_nothing(self):
        self.assertIsNotNone(self.window, "no client window" + self.detail)
        self.assertEqual(self.sent_beside, [], self.detail)

    def test_a_click_on_the_button_sends_the_play_message_once(self):
        self.assertIsNotNone(self.window, "no client window" + self.detail)
        self.assertEqual(self.sent_on_click, [self.play], self.detail)

    def test_the_world_hop_takes_the_client_through_the_game_login_into_the_game(self):
        self.assertTrue(self.in_game, "the client did not reach the game" + self.detail)
        modes = [int(line.split()[1]) for line in road.read(self.run_.status).splitlines() if line.startswith("mode ")]
        self.assertTrue(road.subsequence([0, 10, 20, 37, 30], modes), "modes %s%s" % (modes, self.detail))
        game = self.run_.text("game.log").splitlines()
        self.assertIn("expect 53 ok", game, self.detail)
        self.assertLess(game.index("expect 53 ok"), game.index("game connection"), self.detail)
        self.assertIsNone(road.SANITIZER.search(road.read(self.run_.output)), self.detail)


if __name__ == "__main__":
    road.CLIENT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
