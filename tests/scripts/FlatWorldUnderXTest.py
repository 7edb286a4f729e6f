#!/usr/bin/env python3
"""The running client's frame of the flat world against tools/world_reference.py: scripts/run.sh
serves the road's squares as the flat world (KILN_RUN_FLAT_WORLD=1: level ground of one colour
per square under the flat world's environment record, no scenery or lights), the client plays the
road into it on the X display the test runs under (xvfb-run), and two pictures of one world frame
are compared with the reference drawn with the client's own camera: the main scene target,
captured before the tone curve, with the reference without tone mapping; and the window's frame,
after the post-processing (the look's tone operator with bloom and the adapted luminance, then
sRGB), with the reference through the same curve.

  FlatWorldUnderXTest.py CLIENT [unittest arguments]

The run is RoadUnderXTest.py's (a fresh HOME, its own logs, bounded waits).
"""
import math
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import RoadUnderXTest as road  # noqa: E402
import reference_cache  # noqa: E402
import world_reference  # noqa: E402
from world import models, test_world  # noqa: E402
import standins  # noqa: E402

# A pixel agrees when every channel lies within this many steps of the reference's (see
# test_the_frame_matches_the_reference).
TOLERANCE = 3
# The share of the compared pixels that must agree; the others must lie on the reference's
# triangle edges.
AGREEING = 0.995
# The window's frame has been through depth of field (on by default), which softens the picture
# beyond its far focus; the reference draws no depth of field, so more of the frame's far edges
# differ there (each such pixel must still be explained, as below).
WINDOW_AGREEING = 0.98
# The client's HSL table takes its power at random in [0.685, 0.715) once per process, so the
# reference is drawn at both ends and a pixel may lie anywhere between (every step after the
# table is monotonic in each channel).
POWERS = (0.685, 0.715)
# The window's frame is post-processed with the default look's operator: filmic, Uncharted 2.
LOOK_OPERATOR = 3
# The capture waits until the world's frames since the first main view have stepped the eye
# adaptation on by this long (see test_the_window_frame_matches_the_toned_reference).
SETTLE_MS = 4000


def reference_camera(camera):
    """The reference's camera for the client's capture camera (the column-major view and
    projection it wrote beside the capture): the eye (-R^T t), the view direction (the view's
    z row, the way the projection's w looks), the view's y row as up, the vertical field of view
    and the near and far planes of the projection."""
    v, p = camera["view"], camera["projection"]
    rows = [(v[r], v[4 + r], v[8 + r]) for r in range(3)]
    eye = tuple(-sum(v[4 * k + i] * v[12 + i] for i in range(3)) for k in range(3))
    look = 1.0 if p[11] > 0.0 else -1.0
    forward = tuple(look * c for c in rows[2])
    target = tuple(eye[k] + forward[k] * 1000.0 for k in range(3))
    fov = 2.0 * math.atan(1.0 / abs(p[5]))
    a, b = p[10] * look, p[14]
    near, far = sorted((abs(b / (a + 1.0)) if a != -1.0 else 0.0, abs(b / (a - 1.0)) if a != 1.0 else 0.0))
    return world_reference.Camera(eye, target, fov, near, far, camera["width"], camera["height"], up=rows[1])


def client_window(camera, point):
    """Where the client's view-projection puts a world point: (column, row from the top)."""
    m, x, y, z = camera["viewProjection"], point[0], point[1], point[2]
    c = [x * m[i] + y * m[4 + i] + z * m[8 + i] + m[12 + i] for i in range(4)]
    return (c[0] / c[3] + 1.0) * 0.5 * camera["width"], (1.0 - c[1] / c[3]) * 0.5 * camera["height"]


def turned(camera, degrees):
    """The camera turned about the vertical through the point it looks at on the ground."""
    eye, forward = camera.eye, camera.axes[2]
    t = -eye[1] / forward[1]
    centre = tuple(eye[k] + forward[k] * t for k in range(3))
    a = math.radians(degrees)
    s, c = math.sin(a), math.cos(a)
    dx, dz = eye[0] - centre[0], eye[2] - centre[2]
    moved = (centre[0] + c * dx - s * dz, eye[1], centre[2] + s * dx + c * dz)
    return world_reference.Camera(moved, centre, camera.fov, camera.near, camera.far, camera.width,
                                  camera.height)


def shifted(triangles, tiles_x, tiles_z):
    """The ground moved by whole tiles: the camera over the wrong tiles."""
    dx, dz = tiles_x * world_reference.TILE, tiles_z * world_reference.TILE
    return [(tuple((p[0] + dx, p[1], p[2] + dz) for p in points), albedo) for points, albedo in triangles]


def window_box(camera, corners):
    """The pixel rectangle (x0, y0, x1, y1) round the world points `corners` with two pixels of
    slack, or the whole frame when one lies before the near plane."""
    xs, ys = [], []
    for p in corners:
        clip = camera.to_clip(p)
        if clip[3] <= camera.near:
            return (-2, -2, camera.width + 2, camera.height + 2)
        x, y, _ = camera.to_window(clip)
        xs.append(x)
        ys.append(y)
    return (int(min(xs)) - 2, int(min(ys)) - 2, int(max(xs)) + 2, int(max(ys)) + 2)


def figure_boxes(camera, lighting):
    """The pixel rectangles (x0, y0, x1, y1) where the road's figures may show: the local player,
    the Guard, the second player and the two item stacks each stand on a tile about the centre
    tile (half a tile of slack around it), as tall as the character model at most, with their
    sun shadows on the ground beyond. The reference draws ground alone."""
    centre = test_world.CENTRE[0] * 64 + 32, test_world.CENTRE[1] * 64 + 32
    tiles = [centre, standins.road_guard_tile(centre), standins.road_other_player_tile(centre),
             standins.road_stack_tile(centre), standins.road_bread_tile(centre)]
    tall = max(abs(p[1]) for mesh in models.character()["mesh_parts"] for p in mesh["positions"]) + 64.0
    sun, size = lighting.sun_dir, world_reference.TILE
    boxes = []
    for tx, tz in tiles:
        x0, x1, z0, z1 = (tx - 0.5) * size, (tx + 1.5) * size, (tz - 0.5) * size, (tz + 1.5) * size
        corners = [(x, y, z) for x in (x0, x1) for y in (0.0, tall) for z in (z0, z1)]
        if sun[1] < -0.05:
            corners += [(x - sun[0] * tall / sun[1], 0.0, z - sun[2] * tall / sun[1]) for x in (x0, x1) for z in (z0, z1)]
        boxes.append(window_box(camera, corners))
    return boxes


# Triangles per square as world_reference.builder_ground lists them: two per tile, 64 x 64 tiles,
# row by row of x.
SQUARE_TRIANGLES = 2 * 64 * 64


def on_seam_tile(index):
    """Whether the reference's triangle `index` lies on a tile at a square's border, where the
    client's ground shades from one square's colour into the next across the tile (its corner
    colours are its neighbours'), while the reference draws each tile in its own colour."""
    if index < 0:
        return False
    tile = (index % SQUARE_TRIANGLES) // 2
    return tile // 64 in (0, 63) or tile % 64 in (0, 63)


def score(rows, references, edges, ids, boxes, enough=None):
    """(agreeing, disagreeing, unexplained, compared) over the pixels outside boxes (the figures
    and their shadows, which the reference does not draw): those whose every channel lies within
    TOLERANCE of the span of the references' values, the others, those of the others that lie
    neither on the reference's triangle edges nor on a seam tile, and how many were compared.
    With `enough` the scan stops once more than that many pixels disagree, which is all a wrong
    reference has to show: the counts are then those of the pixels scanned so far."""
    agreeing = disagreeing = unexplained = compared = 0
    for j, row in enumerate(rows):
        spans_x = [(b[0], b[2]) for b in boxes if b[1] <= j <= b[3]]
        edge_row, id_row = edges[j], ids[j]
        for i, (pixel, *refs) in enumerate(zip(row, *[r[j] for r in references])):
            if spans_x and any(x0 <= i <= x1 for x0, x1 in spans_x):
                continue
            compared += 1
            # Within TOLERANCE of the first reference is within it of the span (most pixels of a
            # frame that agrees); the others are measured against the span, channel by channel.
            first = refs[0]
            if (-TOLERANCE <= pixel[0] - first[0] <= TOLERANCE and -TOLERANCE <= pixel[1] - first[1] <= TOLERANCE
                    and -TOLERANCE <= pixel[2] - first[2] <= TOLERANCE) or \
                    all(min(c) - TOLERANCE <= v <= max(c) + TOLERANCE for v, c in zip(pixel, zip(*refs))):
                agreeing += 1
                continue
            disagreeing += 1
            if not (edge_row[i] or on_seam_tile(id_row[i])):
                unexplained += 1
            if enough is not None and disagreeing > enough:
                return agreeing, disagreeing, unexplained, compared
    return agreeing, disagreeing, unexplained, compared


class CapturedWorldRun:
    """One run of the road (RoadUnderXTest.py's Run) with a world frame captured, shared by a test
    case's tests: EXTRA_ENV is added to the run's environment; capture() answers the capture
    camera the client wrote and the scene target's rows."""
    EXTRA_ENV = {}
    # The camera and the decoded scene target, once the first test has read them.
    scene = None

    @classmethod
    def setUpClass(cls):
        cls.run_ = road.Run(world_frame=road.WORLD_CAPTURE_FRAME, extra_env=dict(cls.EXTRA_ENV))
        reached = cls.run_.watch(lambda r: "stage passed: first world frame" in road.read(r.output))
        cls.captured = reached and cls.run_.watch(
            lambda r: os.path.exists(r.scene_capture) and os.path.exists(r.world_capture)
            and os.path.exists(r.world_capture + ".camera.json"))
        cls.frames = {}
        cls.grounds = {}
        cls.scene = None
        cls.status = cls.run_.close()
        cls.detail = road.explain(cls.run_)

    @classmethod
    def tearDownClass(cls):
        cls.run_.end()

    def capture(self):
        import json
        self.assertTrue(self.captured, "no scene target was captured" + self.detail)
        # The capture is decoded once per run for every test that reads it.
        if type(self).scene is None:
            with open(self.run_.world_capture + ".camera.json", encoding="utf-8") as f:
                camera = json.load(f)
            type(self).scene = (camera, road.read_rgba_png(self.run_.scene_capture))
        camera, (width, height, rows) = type(self).scene
        self.assertEqual((width, height), (camera["width"], camera["height"]), self.detail)
        return camera, rows

    def test_the_run_ends_cleanly_without_sanitizer_reports(self):
        self.assertIsNone(road.SANITIZER.search(road.read(self.run_.output)), self.detail)
        self.assertEqual(self.status, 0, self.detail)


class FlatWorldUnderX(CapturedWorldRun, unittest.TestCase):
    """One run into the flat world, compared by each test."""
    EXTRA_ENV = {"KILN_RUN_FLAT_WORLD": "1", "KILN_TEST_CAPTURE_WORLD_SETTLE_MS": str(SETTLE_MS)}

    def linear(self, camera, name, shift=(0, 0)):
        """The reference's linear frames at both ends of the HSL power and its edge mask and
        triangle ids: the served squares drawn, lit by the flat world's record; drawn once per
        run and camera name, for both comparisons, each power's ground listed once per run. The
        powers colour the same triangles, which are rasterised once for both."""
        if name not in self.frames:
            lighting = world_reference.builder_lighting(camera.far, tone=False)

            def render():
                for power in POWERS:
                    if power not in self.grounds:
                        self.grounds[power] = world_reference.builder_ground(test_world.squares(), power=power)
                ground = shifted(self.grounds[POWERS[0]], *shift)
                albedos = [[albedo for _, albedo in self.grounds[power]] for power in POWERS]
                return world_reference.render_linear_sets(ground, albedos, camera, lighting)
            # The offscreen entry captures the same camera: one of the two draws these frames.
            key = (reference_cache.camera_key(camera), reference_cache.lighting_key(lighting), shift, POWERS)
            frames, edges, ids = reference_cache.cached("flat-world-linear", key, render)
            self.frames[name] = (frames, edges, ids, lighting)
        return self.frames[name]

    def draw(self, camera, name="capture", shift=(0, 0), **tone):
        """The reference's 8-bit frames at both ends of the HSL power, without tone mapping unless
        `tone` gives the lighting's tone arguments, with its edge mask, triangle ids and lighting."""
        frames, edges, ids, lighting = self.linear(camera, name, shift)
        output = world_reference.builder_lighting(camera.far, tone=bool(tone), **tone)
        return [world_reference.output_rows(f, output) for f in frames], edges, ids, lighting

    def test_the_capture_camera_turns_into_the_reference_camera(self):
        # The eye, view direction, up, field of view and planes taken from the capture camera put
        # ground points where the client's own view-projection does (to a fiftieth of a pixel).
        captured, _ = self.capture()
        camera = reference_camera(captured)
        checked = 0
        for probe in world_reference.probes(camera):
            mine = camera.to_window(camera.to_clip(probe["world"]))
            theirs = client_window(captured, probe["world"])
            self.assertAlmostEqual(mine[0], theirs[0], delta=0.02, msg="%s%s" % (probe, self.detail))
            self.assertAlmostEqual(mine[1], theirs[1], delta=0.02, msg="%s%s" % (probe, self.detail))
            checked += 1
        self.assertGreaterEqual(checked, 20, self.detail)

    def test_the_frame_matches_the_reference_and_a_wrong_camera_does_not(self):
        # The scene target is the lit, fogged frame written sRGB before the tone curve, as the
        # reference's output without tone mapping. Three steps of 255 cover the 8-bit rounding of
        # both (a step each) and the single-precision light, fog and interpolation of the client's
        # ground program beside the reference's double precision (a step at most on the flat
        # ground's smooth values). Where the road's figures stand, with their sun shadows, the
        # reference has ground alone: those boxes are left out. Of the other pixels at least
        # 99.5 % agree, and every one that does not lies within a pixel of a triangle edge (where
        # the client's rasteriser and the reference's pixel-centre rule may pick different tiles)
        # or on a tile at a square's border (which the client shades into the next square's colour).
        captured, rows = self.capture()
        camera = reference_camera(captured)
        frames, edges, ids, lighting = self.draw(camera)
        boxes = figure_boxes(camera, lighting)
        agreeing, disagreeing, unexplained, compared = score(rows, frames, edges, ids, boxes)
        said = "%d of %d pixels outside the figures within %d of the reference; %d of the %d others unexplained " \
               "(figures at %s)%s" % (agreeing, compared, TOLERANCE, unexplained, disagreeing, boxes, self.detail)
        self.assertGreaterEqual(agreeing, AGREEING * compared, said)
        self.assertEqual(unexplained, 0, said)
        # The same frame against a reference whose camera is turned a quarter about the point it
        # looks at (the far square's colour changes: about 5 % of the frame), or whose tiles lie
        # half a square over (about 43 %), disagrees in more than five times the share allowed
        # above; the frame itself disagrees in about 0.4 %.
        # A wrong reference is scored over the same pixels (the same boxes), so its count is
        # held against the same compared total, and its scan may stop once the count is past it.
        bound = 5 * (1.0 - AGREEING) * compared
        for name, wrong in (("turned", self.draw(turned(camera, 90.0), "turned")),
                            ("shifted", self.draw(camera, "shifted", shift=(32, 0)))):
            with self.subTest(reference=name):
                _, wrong_disagreeing, _, _ = score(rows, wrong[0], wrong[1], wrong[2], boxes, enough=bound)
                self.assertGreater(wrong_disagreeing, bound, "%s reference: %d of %d disagree%s" % (
                    name, wrong_disagreeing, compared, self.detail))

    def test_the_window_frame_matches_the_toned_reference_and_a_wrong_one_does_not(self):
        # The window's frame is the scene target through the look's chain: bloom, the tone
        # operator with the adapted luminance, the clamp and sRGB (the record's colour-remap
        # layers do not reach the composite's tables: it applies the identity alone).
        captured, _ = self.capture()
        width, height, rows = road.read_rgba_png(self.run_.world_capture)
        self.assertEqual((width, height), (captured["width"], captured["height"]), self.detail)
        camera = reference_camera(captured)
        frames, _, _, lighting = self.linear(camera, "capture")
        record = world_reference.builder_record()
        values, speed = tuple(record["RendererValues"][:5]), record["RendererValues"][5]

        # The bloom adds the blurred bright pass, which keeps only texels whose luminance is above
        # the threshold. Nothing the record lights is that bright: an albedo of at most 1 under
        # the ambient and the sun together, or the fog. So the bloom is black.
        ceiling = max(world_reference.luminance(tuple(a + s for a, s in zip(lighting.ambient, lighting.sun))),
                      world_reference.luminance(lighting.fog))
        self.assertLess(ceiling, world_reference.BRIGHTNESS_THRESHOLD)

        # The adapted luminance starts at 1 and moves towards each frame's measured one. Under
        # this record's tone values the filmic exposure factor clamp(k / L_avg, lo, hi) stays at
        # hi for every L_avg below k / hi, and the frame is then the same whatever L_avg is. The
        # measured luminance of the reference's frame is far below that; twice it covers what
        # the reference leaves out (the figures, a few per cent of the frame and lit by the same
        # light) and the measurement's sampling. After SETTLE_MS of frames that never measured
        # more, the adapted value lies below the bound computed here, which must lie below k / hi.
        measured = max(world_reference.measured_luminance(f) for f in frames)
        bound = world_reference.adapted_luminance_bound(2.0 * measured, SETTLE_MS / 1000.0, speed)
        saturated = world_reference.exposure_saturates_below(values)
        self.assertLess(bound, saturated, "measured %.4f" % measured)

        # The same tolerance and share as the scene target's, and the same pixels left out: the
        # figures' boxes; the rest of the disagreeing pixels on triangle edges or seam tiles. The
        # tone curve keeps the client's float colour target's rounding within a step.
        toned = self.draw(camera, avg_luminance=bound, operator=LOOK_OPERATOR)
        boxes = figure_boxes(camera, lighting)
        agreeing, disagreeing, unexplained, compared = score(rows, toned[0], toned[1], toned[2], boxes)
        said = "%d of %d pixels outside the figures within %d of the toned reference; %d of the %d others " \
               "unexplained (measured luminance %.4f, adapted at most %.4f; figures at %s)%s" % (
                   agreeing, compared, TOLERANCE, unexplained, disagreeing, measured, bound, boxes, self.detail)
        self.assertGreaterEqual(agreeing, WINDOW_AGREEING * compared, said)
        self.assertEqual(unexplained, 0, said)

        # A reference through any other operator (each disagrees in about 90 % of the frame),
        # without the exposure at its clamp (the first frame's L_avg of 1), or with a wrong camera
        # disagrees in more than five times the share allowed above.
        wrongs = [("operator %d" % op, lambda op=op: self.draw(camera, avg_luminance=bound, operator=op))
                  for op in range(5) if op != LOOK_OPERATOR]
        wrongs += [("unadapted", lambda: self.draw(camera, avg_luminance=1.0, operator=LOOK_OPERATOR)),
                   ("turned", lambda: self.draw(turned(camera, 90.0), "turned", avg_luminance=bound,
                                                operator=LOOK_OPERATOR)),
                   ("shifted", lambda: self.draw(camera, "shifted", shift=(32, 0), avg_luminance=bound,
                                                 operator=LOOK_OPERATOR))]
        # Each is scored over the same pixels as the toned reference, as the scene target's are.
        bound = 5 * (1.0 - AGREEING) * compared
        for name, make in wrongs:
            with self.subTest(reference=name):
                wrong = make()
                _, wrong_disagreeing, _, _ = score(rows, wrong[0], wrong[1], wrong[2], boxes, enough=bound)
                self.assertGreater(wrong_disagreeing, bound, "%s reference: %d of %d disagree%s" % (
                    name, wrong_disagreeing, compared, self.detail))


if __name__ == "__main__":
    road.CLIENT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
