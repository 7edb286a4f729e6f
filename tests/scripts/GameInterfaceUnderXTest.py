#!/usr/bin/env python3
"""The in-game interface on the road under scripts/run.sh: once the world is entered, the game
stand-in sets the in-game root interface of tools/ui_content.py, places an item stack beside the
player and opens the root's pack sub-interface attached to that stack. The client loads the root and draws it over the world. A
frame drawn in game with that root is captured (KILN_TEST_CAPTURE_IN_GAME) and must show the
root's chat area and title bar, and the pack in the side frame (its stack is in the world, so
its link stays open), in their own colours, at their place on the canvas.

  GameInterfaceUnderXTest.py CLIENT [unittest arguments]
"""
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools"))

import RoadUnderXTest as road  # noqa: E402
import ui_content  # noqa: E402

INTERFACE_COLOURS = (ui_content.GAME_CHAT_COLOUR, ui_content.GAME_TITLE_COLOUR, ui_content.GAME_PACK_COLOUR)
# The frame captured: a few frames after the root has loaded, so that its layout has settled and
# the pack, opened once the root is there, is in it.
CAPTURE_FRAME = 5


def rgb(colour):
    return (colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF


class InGameCapture(unittest.TestCase):
    """A road run that captures the in-game frame FRAME to NAME in a folder of its own; the
    client closes itself once the frame is written."""
    FRAME = CAPTURE_FRAME
    NAME = "in-game.png"

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kiln-game-ui-")
        cls.capture = os.path.join(cls.folder, cls.NAME)
        cls.run_ = road.Run(extra_env={"KILN_TEST_CAPTURE_FRAME": str(cls.FRAME), "KILN_TEST_CAPTURE_IN_GAME": "1",
                                       "KILN_TEST_CAPTURE_PATH": cls.capture})
        cls.run_.watch(lambda r: r.process.poll() is not None)
        cls.status = cls.run_.close()
        cls.detail = road.explain(cls.run_)

    @classmethod
    def tearDownClass(cls):
        cls.run_.end()
        shutil.rmtree(cls.folder, ignore_errors=True)


class GameInterfaceUnderX(InGameCapture):

    def test_the_client_reached_the_game_and_reported_no_sanitizer_fault(self):
        modes = [int(line.split()[1]) for line in road.read(self.run_.status).splitlines() if line.startswith("mode ")]
        self.assertIn(30, modes, self.detail)
        self.assertIsNone(road.SANITIZER.search(road.read(self.run_.output)), self.detail)

    def test_a_frame_in_game_shows_the_root_interface_over_the_world(self):
        self.assertTrue(os.path.exists(self.capture), "no in-game frame was captured" + self.detail)
        width, height, rows = road.read_rgba_png(self.capture)
        self.assertGreater(len({pixel for row in rows for pixel in row}), 1, "the frame is uniform" + self.detail)
        # The canvas is the window, one unit a pixel, unless the window is smaller than the
        # 800 x 600 units the canvas keeps at least; it is then scaled down to the window. The
        # middles of the chat area and of its title bar are away from every text and edge, so
        # they are exact whatever the scale.
        scale = min(1.0, width / 800.0, height / 600.0)
        cases = [
            ("chat area", 250, 560, ui_content.GAME_CHAT_COLOUR),
            ("title bar", 400, 455, ui_content.GAME_TITLE_COLOUR),
            # The pack fills the side frame (600, 100, 180 x 300); its title is at the top.
            ("pack", 690, 250, ui_content.GAME_PACK_COLOUR),
            # Outside the root's rectangles the world shows through the root's container.
            ("world", 700, 50, None),
        ]
        for name, x, y, colour in cases:
            with self.subTest(name=name):
                px, py = int(x * scale), int(y * scale)
                where = "%s at (%d, %d) of %dx%d%s" % (name, px, py, width, height, self.detail)
                if colour is None:
                    self.assertNotIn(rows[py][px], [rgb(c) for c in INTERFACE_COLOURS], where)
                else:
                    self.assertEqual(rows[py][px], rgb(colour), where)


# A later frame, once the minimap's squares are drawn and its zoom has settled.
MINIMAP_FRAME = 60


class GameMinimapUnderX(InGameCapture):
    """The root's minimap (ui_content.GAME_MINIMAP_RECT) shows the map buffer's ground, not the
    black it is cleared to: its area is neither uniform nor mostly black."""

    FRAME = MINIMAP_FRAME
    NAME = "minimap.png"

    def test_the_minimap_area_is_neither_uniform_nor_black(self):
        self.assertTrue(os.path.exists(self.capture), "no in-game frame was captured" + self.detail)
        width, height, rows = road.read_rgba_png(self.capture)
        scale = min(1.0, width / 800.0, height / 600.0)
        x, y, w, h = ui_content.GAME_MINIMAP_RECT
        area = [rows[int(py * scale)][int(px * scale)] for py in range(y, y + h) for px in range(x, x + w)]
        self.assertGreater(len(set(area)), 8, "the minimap area is uniform" + self.detail)
        black = sum(1 for pixel in area if pixel == (0, 0, 0))
        self.assertLess(black, len(area) // 2, "%d of %d minimap pixels are black%s" % (black, len(area), self.detail))


if __name__ == "__main__":
    road.CLIENT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
