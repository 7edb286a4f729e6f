#!/usr/bin/env python3
"""The running client's frame of the world scripts/run.sh serves (the 5 x 5 squares of hills,
layers and water of tools/world/test_world.py) against tools/world_reference.py: the client
plays the road into it on the X display the test runs under (xvfb-run), and the main scene
target, captured before the tone curve, is compared with the reference's smooth ground drawn
with the client's own camera and lit by the centre square's record.

  ServedWorldUnderXTest.py CLIENT [unittest arguments]

The run is RoadUnderXTest.py's (a fresh HOME, its own logs, bounded waits); the camera
conversion and the scoring are FlatWorldUnderXTest.py's.
"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import RoadUnderXTest as road  # noqa: E402
import reference_cache  # noqa: E402
import FlatWorldUnderXTest as flat  # noqa: E402
import world_reference  # noqa: E402
from world import models, test_world  # noqa: E402
import standins  # noqa: E402

# The tolerance, as the flat world's: every channel within 3 steps of the span of the
# references at both ends of the client's HSL power, in at least 99.5 % of the compared pixels.
TOLERANCE = flat.TOLERANCE
AGREEING = flat.AGREEING
POWERS = flat.POWERS
# The compared pixels must cover at least this share of the frame: the tiles the reference
# cannot predict (layers, water and their neighbours) and the figures' boxes take the rest.
COMPARED_SHARE = 0.25


def footprints():
    """(tile x, tile z, size x, size z) of everything but ground the road's frame shows about the
    centre tile: the placed scenery (turned footprints swapped), the local player, the Guard, the
    second player and the two item stacks."""
    sx, sz = test_world.CENTRE
    sizes = {o[0]: (o[3], o[4]) for o in test_world.SCENERY_OBJECTS}
    out = []
    for name, _level, x, z, rotation in test_world.SCENERY_PLACEMENTS:
        size_x, size_z = sizes.get(name, (1, 1))
        if rotation & 1:
            size_x, size_z = size_z, size_x
        out.append((sx * 64 + x, sz * 64 + z, size_x, size_z))
    centre = sx * 64 + 32, sz * 64 + 32
    for tile in (centre, standins.road_guard_tile(centre), standins.road_other_player_tile(centre),
                 standins.road_stack_tile(centre), standins.road_bread_tile(centre)):
        out.append((tile[0], tile[1], 1, 1))
    return out


def figure_boxes(camera, lighting):
    """The pixel rectangles (x0, y0, x1, y1) where something other than ground may show: each
    footprint with a quarter of a tile of slack around it (a figure sways about its tile's
    centre, well inside its tile), from its lowest ground up to the tallest model of the world
    above its highest, and the sun shadows of those corners on the ground as low as the lowest
    (the reference draws ground alone)."""
    tall = max(max(abs(p[1]) for mesh in make()["mesh_parts"] for p in mesh["positions"])
               for make in (models.character, models.rock, models.cube, models.wall)) + 64.0
    sun, size = lighting.sun_dir, world_reference.TILE
    boxes = []
    for tx, tz, wx, wz in footprints():
        x0, x1, z0, z1 = (tx - 0.25) * size, (tx + wx + 0.25) * size, (tz - 0.25) * size, (tz + wz + 0.25) * size
        heights = [world_reference.served_ground_height(int(x), int(z), surface=True)
                   for x in (x0, (x0 + x1) / 2, x1) for z in (z0, (z0 + z1) / 2, z1)]
        low, high = float(min(heights)), float(max(heights)) + tall
        corners = [(x, y, z) for x in (x0, x1) for y in (low, high) for z in (z0, z1)]
        if sun[1] < -0.05:
            drop = (high - low) / -sun[1]
            corners += [(x + sun[0] * drop, low, z + sun[2] * drop) for x in (x0, x1) for z in (z0, z1)]
        boxes.append(flat.window_box(camera, corners))
    return boxes


def score(rows, references, edges, ids, predicted, boxes):
    """(agreeing, disagreeing, unexplained, compared) over the pixels whose reference triangle is
    predicted, outside boxes: those within TOLERANCE of the span of the references' values, the
    others, those of the others off the reference's triangle edges, and how many were compared."""
    agreeing = disagreeing = unexplained = compared = 0
    for j, row in enumerate(rows):
        spans_x = [(b[0], b[2]) for b in boxes if b[1] <= j <= b[3]]
        for i, pixel in enumerate(row):
            index = ids[j][i]
            if index < 0 or not predicted[index] or any(x0 <= i <= x1 for x0, x1 in spans_x):
                continue
            compared += 1
            if all(min(r[j][i][k] for r in references) - TOLERANCE <= pixel[k]
                   <= max(r[j][i][k] for r in references) + TOLERANCE for k in range(3)):
                agreeing += 1
                continue
            disagreeing += 1
            if not edges[j][i]:
                unexplained += 1
    return agreeing, disagreeing, unexplained, compared


def level_ground(ground):
    """The ground with every corner at the centre tile's height: the tiles' colours where level
    ground would put them."""
    sx, sz = test_world.CENTRE
    y = float(world_reference.served_ground_height((sx * 64 + 32) * 512, (sz * 64 + 32) * 512, surface=True))
    return [(tuple((p[0], y, p[2]) for p in points), colours, normals, predicted)
            for points, colours, normals, predicted in ground]


def own_tile_colours(ground):
    """The ground with each triangle in the colour of its first corner alone: the tiles drawn
    without the blend at their corners."""
    return [(points, (colours[0],) * 3, normals, predicted) for points, colours, normals, predicted in ground]


class ServedWorldUnderX(flat.CapturedWorldRun, unittest.TestCase):
    """One run into the served world, compared by each test."""

    def camera_and_rows(self):
        camera, rows = self.capture()
        return flat.reference_camera(camera), rows

    def linear(self, camera, lighting, change=None, powers=POWERS):
        """The reference's linear frames (one per HSL power), its edge mask and triangle ids, and
        which triangles it predicts; `change` alters the ground before it is drawn (into a new
        list: each power's ground is listed once per run). The unchanged ground is drawn once per
        run."""
        key = (change, powers)
        if key not in self.frames:
            def render():
                grounds = []
                for power in powers:
                    if power not in self.grounds:
                        self.grounds[power] = world_reference.served_ground(power=power)
                    ground = self.grounds[power]
                    grounds.append(change(ground) if change else ground)
                # The powers colour the same triangles, which are rasterised once for all of them.
                frames, edges, ids = world_reference.render_smooth_sets(grounds, camera, lighting)
                return frames, edges, ids, [t[3] for t in grounds[-1]]
            # The offscreen entry captures the same camera: one of the two draws these frames.
            drawn = (reference_cache.camera_key(camera), reference_cache.lighting_key(lighting),
                     change.__name__ if change else None, powers)
            self.frames[key] = reference_cache.cached("served-world-linear", drawn, render)
        return self.frames[key]

    def draw(self, camera, lighting, change=None, powers=POWERS):
        """linear's frames in 8 bits through `lighting`'s output step, with the same edge mask,
        triangle ids and predicted triangles."""
        frames, edges, ids, predicted = self.linear(camera, lighting, change, powers)
        return [world_reference.output_rows(f, lighting) for f in frames], edges, ids, predicted

    def test_the_ground_matches_the_reference_and_wrong_ones_do_not(self):
        # The scene target is the lit, fogged frame written sRGB before the tone curve (the
        # served record's black point would take the darker tiles to black after it, and the
        # exposure adapts). The reference draws the tiles it can predict, those that with their
        # eight neighbours are plain base tiles: corner colours blended from the tiles about each
        # corner, smooth corner normals, the record's sun, ambient and fog. Of those pixels, away
        # from the figures and their shadows, at least 99.5 % agree within 3 steps, and every one
        # that does not lies within a pixel of a triangle edge.
        camera, rows = self.camera_and_rows()
        lighting = world_reference.served_lighting(camera.far)
        frames, edges, ids, predicted = self.draw(camera, lighting)
        boxes = figure_boxes(camera, lighting)
        agreeing, disagreeing, unexplained, compared = score(rows, frames, edges, ids, predicted, boxes)
        said = "%d of %d predicted pixels outside the figures within %d of the reference; %d of the %d others " \
               "unexplained (figures at %s)%s" % (agreeing, compared, TOLERANCE, unexplained, disagreeing, boxes,
                                                   self.detail)
        self.assertGreaterEqual(compared, COMPARED_SHARE * camera.width * camera.height, said)
        self.assertGreaterEqual(agreeing, AGREEING * compared, said)
        self.assertEqual(unexplained, 0, said)
        # A reference that lays the tiles on level ground, or draws each tile in one colour
        # without the blend at its corners, disagrees in more than five times the share allowed.
        # (The hills are gentle, a few degrees of slope: lit with level normals the frame moves
        # by less than the tolerance in most pixels, so that is no test of this frame.)
        for name, change in (("level ground", level_ground), ("own tile colours", own_tile_colours)):
            with self.subTest(reference=name):
                wrong = self.draw(camera, lighting, change, powers=(0.7,))
                _, wrong_disagreeing, _, wrong_compared = score(rows, *wrong, boxes)
                self.assertGreater(wrong_disagreeing, 5 * (1.0 - AGREEING) * wrong_compared,
                                   "%s reference: %d of %d disagree%s" % (name, wrong_disagreeing, wrong_compared,
                                                                          self.detail))


if __name__ == "__main__":
    road.CLIENT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
