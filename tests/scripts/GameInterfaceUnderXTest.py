#!/usr/bin/env python3
"""The in-game interface on the road under scripts/run.sh: once the world is entered, the game
stand-in sets the in-game root interface of tools/ui_content.py, places an item stack beside the
player and opens the root's pack sub-interface attached to that stack. The client loads the root and draws it over the world. A
frame drawn in game with that root is captured (KILN_TEST_CAPTURE_IN_GAME) and must show the
root's chat area and title bar, and the pack in the side frame (its stack is in the world, so
its link stays open), in their own colours, at their place on the canvas. A later frame's
minimap must show the served tiles around the player the way tools/world_reference.py's minimap
picture does: north up and east right at the road's yaw of 0, in the tiles' colours; its compass
must show the served needle as tools/world_reference.py turns it at that yaw. In a third run
the stand-in turns the camera a quarter with the camera-angles message: the minimap and the
compass must turn by the heading tools/world_reference.py works out for those angles, and the
world frame's camera must look the way the reference's turned orbit does.

  GameInterfaceUnderXTest.py CLIENT [unittest arguments]
"""
import math
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools"))

import FlatWorldUnderXTest as flat  # noqa: E402
import RoadUnderXTest as road  # noqa: E402
import ui_content  # noqa: E402
import world_reference  # noqa: E402
from world import test_world  # noqa: E402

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
    EXTRA_ENV = {}
    # With a settle time, the world frame is captured too (with its camera) once that many ms
    # have passed since the first world view.
    WORLD_SETTLE_MS = 0
    # With one, the in-game frame is taken no earlier than that many ms of the world's own time
    # since its first view (the frame steps the client hands its world), however slowly frames come.
    CAPTURE_SETTLE_MS = 0

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kiln-game-ui-")
        cls.capture = os.path.join(cls.folder, cls.NAME)
        cls.world_capture = os.path.join(cls.folder, "world.png")
        env = dict(cls.EXTRA_ENV, KILN_TEST_CAPTURE_FRAME=str(cls.FRAME), KILN_TEST_CAPTURE_IN_GAME="1",
                   KILN_TEST_CAPTURE_PATH=cls.capture)
        if cls.CAPTURE_SETTLE_MS:
            env.update(KILN_TEST_CAPTURE_SETTLE_MS=str(cls.CAPTURE_SETTLE_MS))
        if cls.WORLD_SETTLE_MS:
            env.update(KILN_TEST_CAPTURE_WORLD_FRAME="1", KILN_TEST_CAPTURE_WORLD_PATH=cls.world_capture,
                       KILN_TEST_CAPTURE_WORLD_SETTLE_MS=str(cls.WORLD_SETTLE_MS))
        cls.run_ = road.Run(extra_env=env)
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
MINIMAP_X, MINIMAP_Y, MINIMAP_W, MINIMAP_H = ui_content.GAME_MINIMAP_RECT
# The road's player stands in the middle of the centre tile the builder names; the camera looks
# at it with a yaw of 0, so the minimap centres there, north up.
MINIMAP_CENTRE = tuple((test_world.CENTRE[k] * 64 + 32 + 0.5) * world_reference.TILE for k in range(2))
# The minimap's tiles hold the map's sun-lit ground colours, so pixels are compared by their
# chromaticity (each channel over the sum): the map's sun, second and ambient colours are one tint,
# so the slope of a tile scales its channels alike and leaves that unchanged. What remains: the
# map buffer's 5-6-5 bits (up to 4 of 255 a channel, hence no pixel darker than a channel sum of
# MINIMAP_DARKEST, where that step is more than 4 % of the sum), the colour table's power, which
# the client draws once per process in [0.685, 0.715) against the reference's 0.7 (about 2 % a
# channel), and filtering, kept out by comparing only pixels whose point lies in the middle half
# of a tile whose neighbours are plain too. A median of per-pixel errors (sum over channels of the
# difference, 0 to 2) of at most 0.06 allows for those (forty runs of the road measured 0.036 to
# 0.043); a mirrored or turned picture lies at 0.15 or more on this ground, and each of the seven
# must be at least twice the upright one.
MINIMAP_TOLERANCE = 0.06
MINIMAP_DARKEST = 96
MINIMAP_MIN_SAMPLES = 200
# The compass's comparable pixels (world_reference.compass_picture's solid ones) and how far a
# channel may be off: the needle's inside is one colour, so only a blend with its outline or the
# world behind it would move it.
COMPASS_MIN_SAMPLES = 40
COMPASS_TOLERANCE = 8
# The seven other ways to lay the tiles on the minimap, each as (east, north) -> (east, north).
MINIMAP_TURNS = {
    "as served": lambda e, n: (e, n),
    "mirrored east-west": lambda e, n: (-e, n),
    "mirrored north-south": lambda e, n: (e, -n),
    "turned half way": lambda e, n: (-e, -n),
    "turned a quarter left": lambda e, n: (-n, e),
    "turned a quarter right": lambda e, n: (n, -e),
    "transposed": lambda e, n: (n, e),
    "transposed the other way": lambda e, n: (-n, -e),
}
_MINIMAP_TILES = {}


def minimap_expected(east, north):
    """The reference colour of the tile at (east, north) world units from the minimap's centre,
    or None when the point is within a quarter tile of the tile's edge or the tile is not
    comparable."""
    x, z = MINIMAP_CENTRE[0] + east, MINIMAP_CENTRE[1] + north
    fx, fz = (x / world_reference.TILE) % 1.0, (z / world_reference.TILE) % 1.0
    if not (0.25 <= fx <= 0.75 and 0.25 <= fz <= 0.75):
        return None
    key = (int(x // world_reference.TILE), int(z // world_reference.TILE))
    if key not in _MINIMAP_TILES:
        _MINIMAP_TILES[key] = world_reference.minimap_tile_colour(*key)
    colour, comparable = _MINIMAP_TILES[key]
    return colour if comparable else None


def minimap_samples(rows, scale):
    """(i, j, pixel) of the minimap's pixels, every second one each way, that are bright enough to
    compare; the canvas is drawn at `scale` pixels a unit."""
    for j in range(0, MINIMAP_H, 2):
        for i in range(0, MINIMAP_W, 2):
            pixel = rows[int((MINIMAP_Y + j) * scale)][int((MINIMAP_X + i) * scale)]
            if sum(pixel) >= MINIMAP_DARKEST:
                yield i, j, pixel


def chromaticity_error(expected, observed):
    a, b = float(sum(expected)) or 1.0, float(sum(observed)) or 1.0
    return sum(abs(expected[k] / a - observed[k] / b) for k in range(3))


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def minimap_local_square(width, height, zoom=1.0):
    """The component pixels (left, top, right, bottom; right and bottom excluded) of the local
    player's white square: a square of side round(4t) about the middle of the compose target,
    t = (zoom - 1) / 3 + 1, the target being the component's larger side rounded up to a power of
    two and shown centred in the component."""
    compose = 1
    while compose < max(width, height):
        compose *= 2
    t = (zoom - 1.0) / 3.0 + 1.0
    corner, side = int(compose / 2.0 - 2.0 * t + 0.5), int(4.0 * t + 0.5)
    left, top = corner - (compose - width) // 2, corner - (compose - height) // 2
    return left, top, left + side, top + side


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

    def test_the_local_player_is_a_white_square_in_the_middle(self):
        self.assertTrue(os.path.exists(self.capture), "no in-game frame was captured" + self.detail)
        width, height, rows = road.read_rgba_png(self.capture)
        scale = min(1.0, width / 800.0, height / 600.0)
        left, top, right, bottom = minimap_local_square(MINIMAP_W, MINIMAP_H)

        def pixel(i, j):
            return rows[int((MINIMAP_Y + j) * scale)][int((MINIMAP_X + i) * scale)]

        def white(p):
            return min(p) >= 240

        inside = [pixel(i, j) for j in range(top + 1, bottom - 1) for i in range(left + 1, right - 1)]
        self.assertTrue(inside and all(white(p) for p in inside),
                        "the middle of the minimap %s is not the white square%s" % (inside, self.detail))
        # Two pixels beyond each side the map shows again.
        ring = [pixel(i, j) for i, j in ((left - 2, (top + bottom) // 2), (right + 1, (top + bottom) // 2),
                                         ((left + right) // 2, top - 2), ((left + right) // 2, bottom + 1))]
        self.assertFalse(any(white(p) for p in ring),
                         "the white square is larger than its side %d: %s%s" % (right - left, ring, self.detail))

    # The camera's heading in radians: the road's yaw of 0.
    HEADING = 0.0

    def test_the_minimap_shows_the_served_tiles_north_up_and_east_right(self):
        self.check_minimap_turned_by(self.HEADING)

    def check_minimap_turned_by(self, heading):
        """The minimap's comparable pixels against world_reference's minimap picture turned by
        heading; each of the seven other layings of the tiles about the centre must match at
        least twice as badly."""
        self.assertTrue(os.path.exists(self.capture), "no in-game frame was captured" + self.detail)
        width, height, rows = road.read_rgba_png(self.capture)
        scale = min(1.0, width / 800.0, height / 600.0)
        errors = {name: [] for name in MINIMAP_TURNS}
        for i, j, observed in minimap_samples(rows, scale):
            east, north = world_reference.minimap_offset(i, j, MINIMAP_W, MINIMAP_H, heading,
                                                         world_reference.MINIMAP_UNITS_PER_PIXEL)
            for name, turn in MINIMAP_TURNS.items():
                expected = minimap_expected(*turn(east, north))
                if expected is not None:
                    errors[name].append(chromaticity_error(expected, observed))
        upright = errors["as served"]
        self.assertGreaterEqual(len(upright), MINIMAP_MIN_SAMPLES,
                                "too few minimap pixels away from tile edges, layers and shade%s" % self.detail)
        medians = {name: median(values) for name, values in errors.items() if values}
        where = " (medians %s)%s" % (", ".join("%s %.3f" % m for m in sorted(medians.items())), self.detail)
        self.assertLessEqual(medians["as served"], MINIMAP_TOLERANCE, "the minimap's colours are not the tiles'" + where)
        for name, value in medians.items():
            if name != "as served":
                self.assertGreaterEqual(value, 2.0 * medians["as served"],
                                        "the minimap matches the tiles %s as well as upright%s" % (name, where))

    def test_the_compass_shows_its_needle_upright_at_yaw_0(self):
        """The root's compass (ui_content.GAME_COMPASS_RECT) draws the served needle as
        world_reference.compass_picture turns it at the road's yaw of 0: north half red above,
        south half white below, 6 pixels past the component's edges. Only pixels whose texel is
        surrounded by its own colour are compared, within COMPASS_TOLERANCE a channel (the
        sampler filters at the needle's outline)."""
        self.check_compass_turned_by(self.HEADING)

    def check_compass_turned_by(self, heading):
        self.assertTrue(os.path.exists(self.capture), "no in-game frame was captured" + self.detail)
        width, height, rows = road.read_rgba_png(self.capture)
        scale = min(1.0, width / 800.0, height / 600.0)
        x, y, w, h = ui_content.GAME_COMPASS_RECT
        pixels, solid = world_reference.compass_picture(ui_content.compass_frame(), w, h, heading)
        self.assertGreaterEqual(len(solid), COMPASS_MIN_SAMPLES)
        wrong = []
        for i, j in sorted(solid):
            observed = rows[int((y + j) * scale)][int((x + i) * scale)]
            expected = pixels[(i, j)]
            if max(abs(a - b) for a, b in zip(observed, expected)) > COMPASS_TOLERANCE:
                wrong.append(((i, j), expected, observed))
        self.assertEqual(wrong, [], "%d of %d compass pixels differ from the reference%s" % (
            len(wrong), len(solid), self.detail))



# The quarter turn: the road's camera-angles message with the follow camera's own pitch (128 of
# 2,048 units a turn) and a yaw of a quarter turn; a world frame (with its camera) some seconds
# into the world, and the in-game frame a second after it, late enough for the orbit to have
# settled on the last of the messages (sent a second apart once the root is on its way). Both are
# taken by the world's own time, not by a count of frames: under load frames come slowly, and a
# frame count then reaches into another part of the run.
TURNED_CAMERA = (128, 512)
TURNED_WORLD_SETTLE_MS = 5000
TURNED_SETTLE_MS = 6000
# How far, in degrees, the world camera's horizontal view direction may lie from the reference's.
TURNED_VIEW_TOLERANCE = 1.0


class GameMinimapTurnedUnderX(InGameCapture):
    """The same minimap and compass once the server has turned the camera a quarter: both turn
    by the heading world_reference.orbit_heading_after_angles gives for the message's angles, and
    the minimap still centres on the player."""

    NAME = "minimap-turned.png"
    CAPTURE_SETTLE_MS = TURNED_SETTLE_MS
    EXTRA_ENV = {"KILN_RUN_ROAD_CAMERA": "%d %d" % TURNED_CAMERA}
    WORLD_SETTLE_MS = TURNED_WORLD_SETTLE_MS
    HEADING = world_reference.orbit_heading_after_angles(*TURNED_CAMERA)
    check_minimap_turned_by = GameMinimapUnderX.check_minimap_turned_by
    check_compass_turned_by = GameMinimapUnderX.check_compass_turned_by
    test_the_local_player_is_a_white_square_in_the_middle = \
        GameMinimapUnderX.test_the_local_player_is_a_white_square_in_the_middle

    def test_the_heading_is_a_quarter_turn(self):
        self.assertAlmostEqual(self.HEADING, math.pi / 2.0, places=9)

    def test_the_minimap_shows_the_served_tiles_turned_with_the_camera(self):
        self.check_minimap_turned_by(self.HEADING)

    def test_the_compass_turns_its_needle_with_the_camera(self):
        self.check_compass_turned_by(self.HEADING)

    def test_the_world_view_looks_the_way_the_turned_orbit_does(self):
        """The world frame's camera (the view it wrote beside its capture) looks across the ground
        from the eye toward the player, the reverse of the orbit's turned eye offset
        (world_reference.orbit_eye_offset_after_angles), within TURNED_VIEW_TOLERANCE degrees."""
        import json
        path = self.world_capture + ".camera.json"
        self.assertTrue(os.path.exists(path), "no world frame was captured" + self.detail)
        with open(path, encoding="utf-8") as f:
            camera = flat.reference_camera(json.load(f))
        forward = [camera.target[k] - camera.eye[k] for k in range(3)]
        offset = world_reference.orbit_eye_offset_after_angles(*TURNED_CAMERA)
        observed = math.degrees(math.atan2(forward[0], forward[2]))
        expected = math.degrees(math.atan2(-offset[0], -offset[2]))
        difference = (observed - expected + 180.0) % 360.0 - 180.0
        self.assertLessEqual(abs(difference), TURNED_VIEW_TOLERANCE,
                             "the world camera looks at %.2f degrees, the turned orbit at %.2f%s" % (
                                 observed, expected, self.detail))


if __name__ == "__main__":
    road.CLIENT = os.path.abspath(sys.argv.pop(1))
    road.main()
