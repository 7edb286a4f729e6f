#!/usr/bin/env python3
"""The road under scripts/run.sh with SDL's offscreen video driver: no X display, no SDL window
(the driver has no native windows), the client drawing into its main context's pbuffer. The
lobby's own per-tick script must still ask for the world list (request 10), and the road go on
through the Play button's message and the game login into the game, as it does under Xvfb.

  RoadOffscreenTest.py CLIENT [unittest arguments]

Without a window the client still draws its frames, into that surface: the run goes on to the
first world frame, and a world frame captured from the surface shows the world.
"""
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import RoadUnderXTest as road  # noqa: E402
import ui_content  # noqa: E402


class RoadOffscreen(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The client alone gets the offscreen driver; a display the test may run under is kept
        # from it, so that nothing can fall back to X.
        cls.run_ = road.Run(world_frame=road.WORLD_CAPTURE_FRAME, extra_env={"SDL_VIDEODRIVER": "offscreen", "DISPLAY": ""})
        cls.reached = cls.run_.watch(lambda r: "stage passed: first world frame" in road.read(r.output))
        cls.captured = cls.reached and cls.run_.watch(
            lambda r: os.path.exists(r.world_capture) and os.path.exists(r.world_capture + ".camera.json"))
        cls.status = cls.run_.close()
        cls.detail = road.explain(cls.run_)
        cls.lines = road.read(cls.run_.status).splitlines()

    @classmethod
    def tearDownClass(cls):
        cls.run_.end()

    def test_the_lobby_asks_for_the_world_list_and_the_stand_in_serves_it(self):
        game = self.run_.text("game.log").splitlines()
        self.assertTrue(any(line.startswith("10 ") for line in game), "the lobby did not ask for the world list" + self.detail)
        self.assertIn("expect 10 ok", game, self.detail)

    def test_the_road_goes_through_play_and_the_game_login_into_the_game(self):
        self.assertTrue(self.reached, "the road did not reach the first world frame" + self.detail)
        stages = re.findall(r"^run: stage passed: (.*)$", road.read(self.run_.output), re.M)
        self.assertEqual(stages[:10], ["token check", "login screen", "lobby login", "lobby", "world list", "play",
                                       "game login", "in game", "map squares", "first world frame"], self.detail)
        game = self.run_.text("game.log").splitlines()
        play = "53 " + ui_content.lobby_play_body().hex()
        self.assertIn(play, game, self.detail)
        self.assertLess(game.index("expect 10 ok"), game.index(play), self.detail)
        modes = [int(line.split()[1]) for line in self.lines if line.startswith("mode ")]
        self.assertTrue(road.subsequence([0, 10, 20, 37, 30], modes), "modes %s%s" % (modes, self.detail))
        self.assertFalse([line for line in self.lines if line.startswith("error ")], self.detail)
        self.assertIn("frame world", self.lines, self.detail)

    def test_the_world_frame_is_drawn_into_the_windowless_surface_at_the_asked_size(self):
        # The surface has the size the window was asked for; the captured frame and the camera
        # it was drawn with both have it, and the frame shows more than one colour (the ground,
        # the sky and the figures; a surface that was never drawn reads back one colour).
        import json
        self.assertTrue(self.captured, "no world frame was captured" + self.detail)
        width, height, colours = road.png_colours(self.run_.world_capture)
        with open(self.run_.world_capture + ".camera.json", encoding="utf-8") as f:
            camera = json.load(f)
        self.assertEqual((width, height), (camera["width"], camera["height"]), self.detail)
        self.assertEqual((width, height), (1280, 720), self.detail)
        self.assertEqual(colours, 2, "the world frame is one colour" + self.detail)

    def test_no_sanitizer_report_and_the_client_closes_cleanly(self):
        self.assertIsNone(road.SANITIZER.search(road.read(self.run_.output)), self.detail)
        self.assertIn("run: the client ended with exit status 0", road.read(self.run_.output), self.detail)


if __name__ == "__main__":
    road.CLIENT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
