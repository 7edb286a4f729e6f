#!/usr/bin/env python3
"""Tests of tools/world_reference.py: small hand-made scenes whose pixels are worked out here
from the projection, lighting, fog, tone and sRGB formulas, the PNG files it writes, and its
command line on the test world."""

import importlib.util
import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(CHECKOUT, 'tools', 'world_reference.py')

found = importlib.util.spec_from_file_location('world_reference', SCRIPT)
wr = importlib.util.module_from_spec(found)
found.loader.exec_module(wr)

SIZE = 64
HEIGHT = 1000.0


def srgb(v):
    """The sRGB encoding of a linear value in [0, 1], as an 8-bit value."""
    v = min(1.0, max(0.0, v))
    if v < 0.0031308:
        return round(12.92 * v * 255.0)
    return round((1.055 * math.pow(v, 1.0 / 2.4) - 0.055) * 255.0)


def reinhard(c, avg):
    lum = max(0.2125 * c[0] + 0.7154 * c[1] + 0.0721 * c[2] + 0.0001, 0.0001)
    l = min(3.0, max(0.0, max(lum - 0.01, 0.0) * 0.55 / avg))
    return [v * l * (1.0 + l / 2.25) / (1.0 + l) for v in c]


def down_camera(size=SIZE, height=HEIGHT):
    """Straight down from (0, height, 0) with a 90-degree view: world x grows to the right and
    world z upwards in the image, one unit of NDC per `height` units on the ground."""
    return wr.Camera((0.0, height, 0.0), (0.0, 0.0, 0.0), math.pi / 2, 10.0, 10000.0, size, size,
                     up=(0.0, 0.0, 1.0))


def square(x0, x1, z0, z1, y, albedo):
    a, b, c, d = (x0, y, z0), (x1, y, z0), (x1, y, z1), (x0, y, z1)
    return [((a, b, c), albedo), ((a, c, d), albedo)]


def no_fog(**kw):
    values = dict(sun_dir=(0.0, -1.0, 0.0), sun=(0.6, 0.6, 0.6), ambient=(0.2, 0.2, 0.2),
                  fog=(0.0, 0.0, 0.0), fog_start=1e7, fog_end=2e7, tone=False)
    values.update(kw)
    return wr.Lighting(**values)


def window_of(x, z, size=SIZE, height=HEIGHT):
    """The window column and row (from the top) of ground point (x, 0, z) under down_camera."""
    return (x / height + 1.0) * 0.5 * size, (1.0 - z / height) * 0.5 * size


class ShadingTest(unittest.TestCase):
    def test_flat_square_fills_its_pixels_with_the_lit_colour(self):
        albedo = (0.5, 0.25, 0.125)
        s = 1.0 / math.sqrt(2.0)
        # (sun direction, cosine of the sun on the ground, tone on, average luminance)
        cases = [((0.0, -1.0, 0.0), 1.0, False, 0.5),
                 ((0.0, -s, -s), s, False, 0.5),
                 ((0.3, 0.0, -1.0), 0.0, False, 0.5),
                 ((0.0, -1.0, 0.0), 1.0, True, 0.5),
                 ((0.0, -1.0, 0.0), 1.0, True, 0.2)]
        for sun_dir, cosine, tone, avg in cases:
            with self.subTest(sun=sun_dir, tone=tone, avg=avg):
                lighting = no_fog(sun_dir=sun_dir, tone=tone, avg_luminance=avg)
                pixels, _, ids = wr.render(square(-100.0, 100.0, -100.0, 100.0, 0.0, albedo), down_camera(), lighting)
                linear = [a * (0.2 + 0.6 * cosine) for a in albedo]
                if tone:
                    linear = reinhard(linear, avg)
                expected = tuple(srgb(v) for v in linear)
                # x and z in [-100, 100] cover window [28.8, 35.2]: centres of pixels 29..34.
                self.assertEqual(window_of(-100.0, 100.0), (28.8, 28.8))
                for j in range(SIZE):
                    for i in range(SIZE):
                        inside = 29 <= i <= 34 and 29 <= j <= 34
                        self.assertEqual(ids[j][i] >= 0, inside, (i, j))
                        if inside:
                            self.assertEqual(pixels[j][i], expected, (i, j))
                        else:
                            self.assertEqual(pixels[j][i], (0, 0, 0), (i, j))

    def test_the_image_is_not_mirrored(self):
        # A square right of and above the centre lands right of and above the image centre.
        pixels, _, ids = wr.render(square(300.0, 500.0, 300.0, 500.0, 0.0, (1.0, 1.0, 1.0)), down_camera(), no_fog())
        covered = [(i, j) for j in range(SIZE) for i in range(SIZE) if ids[j][i] >= 0]
        self.assertEqual(min(covered), (42, 16))
        self.assertEqual(max(covered), (47, 21))

    def test_the_nearer_surface_wins(self):
        near = square(-100.0, 100.0, -100.0, 100.0, 200.0, (1.0, 0.0, 0.0))
        far = square(-100.0, 100.0, -100.0, 100.0, 0.0, (0.0, 0.0, 1.0))
        for triangles in (near + far, far + near):
            pixels, _, _ = wr.render(triangles, down_camera(), no_fog())
            self.assertEqual(pixels[32][32], (srgb(0.8), 0, 0))


class FogTest(unittest.TestCase):
    def test_fog_mixes_by_eye_distance(self):
        fog = (0.9, 0.8, 0.7)
        albedo = (0.25, 0.5, 0.75)
        lighting = no_fog(fog=fog, fog_start=500.0, fog_end=1500.0)
        triangles = square(-100.0, 100.0, -100.0, 100.0, 0.0, albedo)
        triangles += square(300.0, 500.0, -100.0, 100.0, -300.0, albedo)
        pixels, _, _ = wr.render(triangles, down_camera(), lighting)
        # Pixel (32, 32) looks at the near square at ground point (x, 0, z) with window column
        # and row 32.5: x = (32.5 / 32 - 1) x 1000, z = -x.
        x = (32.5 / 32.0 - 1.0) * HEIGHT
        distance = math.sqrt(x * x + x * x + HEIGHT * HEIGHT)
        f = (distance - 500.0) / 1000.0
        self.assertAlmostEqual(f, 0.500244, places=6)
        lit = [a * 0.8 for a in albedo]
        expected = tuple(srgb(c * (1.0 - f) + g * f) for c, g in zip(lit, fog))
        self.assertEqual(pixels[32][32], expected)
        # The lower square, 1300 units below the eye, lies deeper in the fog.
        near_pixel, far_pixel = pixels[32][32], pixels[32][45]
        target = tuple(srgb(g) for g in fog)
        self.assertNotEqual(far_pixel, near_pixel)
        for k in range(3):
            self.assertLess(abs(far_pixel[k] - target[k]), abs(near_pixel[k] - target[k]))

    def test_fog_distance_is_perspective_correct_on_a_slanted_view(self):
        eye, target = (0.0, 500.0, -1000.0), (0.0, 0.0, 0.0)
        width, height, fov = 64, 36, math.radians(60.0)
        camera = wr.Camera(eye, target, fov, 10.0, 10000.0, width, height)
        lighting = no_fog(fog=(1.0, 1.0, 1.0), fog_start=0.0, fog_end=4000.0)
        # One large square reaching behind the eye: it is clipped at the near plane.
        pixels, _, _ = wr.render(square(-5000.0, 5000.0, -5000.0, 5000.0, 0.0, (0.5, 0.5, 0.5)), camera, lighting)
        length = math.sqrt(500.0 ** 2 + 1000.0 ** 2)
        forward = (0.0, -500.0 / length, 1000.0 / length)
        side = (1.0, 0.0, 0.0)  # (0, 1, 0) x forward, normalised
        up = (0.0, forward[2], -forward[1])  # forward x side
        spread = math.tan(fov / 2.0)
        for i, j in [(2, 35), (32, 30), (60, 20), (10, 26), (40, 33)]:
            with self.subTest(pixel=(i, j)):
                nx = ((i + 0.5) / width * 2.0 - 1.0) * spread * width / height
                ny = (1.0 - (j + 0.5) / height * 2.0) * spread
                ray = [forward[k] + nx * side[k] + ny * up[k] for k in range(3)]
                t = -eye[1] / ray[1]
                distance = t * math.sqrt(sum(r * r for r in ray))
                f = distance / 4000.0
                expected = srgb(0.4 * (1.0 - f) + f)
                for channel in pixels[j][i]:
                    self.assertLessEqual(abs(channel - expected), 1)

    def test_fog_amount_and_range(self):
        lighting = no_fog(fog_start=100.0, fog_end=300.0)
        for distance, amount in [(0.0, 0.0), (100.0, 0.0), (150.0, 0.25), (299.0, 0.995), (300.0, 1.0), (1e6, 1.0)]:
            with self.subTest(distance=distance):
                self.assertAlmostEqual(lighting.fog_amount(distance), amount)
        sharp = no_fog(fog_start=100.0, fog_end=100.0)
        self.assertEqual([sharp.fog_amount(d) for d in (50.0, 99.9, 100.0, 150.0)], [0.0, 0.0, 1.0, 1.0])
        k = struct.unpack('<f', struct.pack('<f', 6.7367284e-05))[0]
        # (record distance, offset, view distance) -> (start, end)
        for fog_distance, offset, view, end in [(1234.0, 0, 5000.0, 1234.0), (0.0, 0, 5000.0, 5000.0),
                                                 (20000.0, 5, 10000.0, 10000.0), (800.0, 3456, 5000.0, 800.0)]:
            with self.subTest(fog_distance=fog_distance, offset=offset):
                start, got_end = wr.fog_range(fog_distance, offset, view)
                self.assertEqual(got_end, end)
                self.assertAlmostEqual(start, max(0.0, (1.0 - (offset * 4 + 1024) * k) * end), places=6)
        self.assertAlmostEqual(wr.fog_range(14844.0, 0, 20000.0)[0], 14844.0 - 1024.0, places=1)
        self.assertEqual(wr.fog_range(800.0, 3456, 5000.0)[0], 0.0)


class PngTest(unittest.TestCase):
    def test_png_round_trips_through_zlib(self):
        rows = [[((i * 37) & 0xFF, (j * 91) & 0xFF, (i ^ j) & 0xFF) for i in range(5)] for j in range(3)]
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, 'image.png')
            wr.write_png(path, rows, 3)
            with open(path, 'rb') as f:
                data = f.read()
            self.assertEqual(data[:8], b'\x89PNG\r\n\x1a\n')
            at, chunks = 8, {}
            while at < len(data):
                length, kind = struct.unpack('>I4s', data[at:at + 8])
                body = data[at + 8:at + 8 + length]
                crc = struct.unpack('>I', data[at + 8 + length:at + 12 + length])[0]
                self.assertEqual(crc, zlib.crc32(kind + body) & 0xFFFFFFFF)
                chunks[kind] = chunks.get(kind, b'') + body
                at += 12 + length
            self.assertEqual(struct.unpack('>IIBBBBB', chunks[b'IHDR']), (5, 3, 8, 2, 0, 0, 0))
            raw = zlib.decompress(chunks[b'IDAT'])
            self.assertEqual(len(raw), 3 * (1 + 5 * 3))
            # Row 2, pixel 4, filter byte first in each row.
            line = raw[2 * 16:3 * 16]
            self.assertEqual(line[0], 0)
            self.assertEqual(tuple(line[1 + 4 * 3:1 + 5 * 3]), ((4 * 37) & 0xFF, (2 * 91) & 0xFF, 4 ^ 2))
            self.assertEqual(wr.read_png(path), (5, 3, 3, rows))
            grey = [[(i * 50 + j) & 0xFF for i in range(4)] for j in range(2)]
            wr.write_png(path, grey, 1)
            self.assertEqual(wr.read_png(path), (4, 2, 1, [[(v,) for v in row] for row in grey]))

    def test_the_capture_reader_undoes_every_row_filter(self):
        # The client's captures are written by libpng, which picks a filter per row. Rows of
        # noise filtered here with each of the five filters in turn (a row after each kind, the
        # average and Paeth over rows filtered otherwise), RGBA and RGB, read back as written.
        sys.path.insert(0, os.path.join(CHECKOUT, 'tests', 'scripts'))
        import RoadUnderXTest as road

        def paeth(left, up, corner):
            p = left + up - corner
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
            return left if pa <= pb and pa <= pc else up if pb <= pc else corner

        def chunk(kind, body):
            return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF)

        width, height, order = 7, 12, [0, 1, 2, 3, 4, 3, 2, 4, 1, 4, 0, 3]
        for channels in (4, 3):
            with self.subTest(channels=channels):
                stride = width * channels
                lines = [bytes((i * 73 + j * 151 + (i * j) % 29) & 0xFF for i in range(stride)) for j in range(height)]
                raw, previous = b'', bytes(stride)
                for line, kind in zip(lines, order):
                    filtered = bytearray()
                    for x in range(stride):
                        left = line[x - channels] if x >= channels else 0
                        corner = previous[x - channels] if x >= channels else 0
                        up = previous[x]
                        predictor = (0, left, up, (left + up) // 2, paeth(left, up, corner))[kind]
                        filtered.append((line[x] - predictor) & 0xFF)
                    raw += bytes([kind]) + bytes(filtered)
                    previous = line
                header = struct.pack('>IIBBBBB', width, height, 8, 6 if channels == 4 else 2, 0, 0, 0)
                expected = [[tuple(line[x:x + 3]) for x in range(0, stride, channels)] for line in lines]
                with tempfile.TemporaryDirectory() as folder:
                    path = os.path.join(folder, 'capture.png')
                    with open(path, 'wb') as f:
                        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw)) +
                                chunk(b'IEND', b''))
                    self.assertEqual(road.read_rgba_png(path), (width, height, expected))


class EdgeMaskTest(unittest.TestCase):
    def test_mask_marks_the_boundary_between_two_tiles(self):
        left = square(-400.0, 0.0, -400.0, 400.0, 0.0, (0.8, 0.1, 0.1))
        right = square(0.0, 400.0, -400.0, 400.0, 0.0, (0.1, 0.1, 0.8))
        pixels, mask, _ = wr.render(left + right, down_camera(), no_fog())
        # The tiles meet at window column 32; they cover columns and rows 19.2 .. 44.8.
        self.assertEqual(window_of(-400.0, 400.0), (19.2, 19.2))
        for j in range(20, 45):
            self.assertEqual((mask[j][31], mask[j][32]), (1, 1), j)
            self.assertNotEqual(pixels[j][31], pixels[j][32], j)
        # Inside the left tile, more than a pixel from its sides and from its diagonal, which
        # runs from window (19.2, 44.8) to (32, 19.2), in both of its triangles.
        for i, j in [(22, 24), (29, 41)]:
            self.assertEqual(mask[j][i], 0, (i, j))
            self.assertEqual(pixels[j][i], tuple(srgb(v * 0.8) for v in (0.8, 0.1, 0.1)))
        # The outer border is an edge on both sides, the background far from it is not.
        self.assertEqual((mask[32][18], mask[32][19], mask[32][45]), (1, 1, 1))
        self.assertEqual((mask[32][3], mask[3][32]), (0, 0))

    def test_mask_leaves_out_hidden_edges(self):
        hidden = square(-100.0, 100.0, -100.0, 100.0, 0.0, (0.0, 1.0, 0.0))
        cover = square(-400.0, 400.0, -400.0, 400.0, 100.0, (1.0, 1.0, 1.0))
        for triangles in (hidden + cover, cover + hidden):
            _, mask, _ = wr.render(triangles, down_camera(), no_fog())
            # The hidden square's border runs through window column 28.8 and 35.2; the cover's
            # own diagonal passes through the image centre.
            self.assertEqual([mask[30][i] for i in (27, 28, 29, 35, 36)], [0, 0, 0, 0, 0])
            self.assertEqual(mask[32][32], 1)

    def test_near_plane_cuts_away_what_lies_before_it(self):
        camera = wr.Camera((0.0, 1000.0, 0.0), (0.0, 0.0, 0.0), math.pi / 2, 990.0, 10000.0, SIZE, SIZE,
                           up=(0.0, 0.0, 1.0))
        before = square(-100.0, 100.0, -100.0, 100.0, 20.0, (1.0, 0.0, 0.0))
        after = square(-100.0, 100.0, -100.0, 100.0, 5.0, (0.0, 0.0, 1.0))
        pixels, _, _ = wr.render(before + after, camera, no_fog())
        self.assertEqual(pixels[32][32], (0, 0, srgb(0.8)))
        pixels, _, ids = wr.render(before, camera, no_fog())
        self.assertTrue(all(i == -1 for row in ids for i in row))

    def test_mask_marks_a_sliver_between_pixel_centres(self):
        # Ground x in [-665.6, -659.4] lies at window columns 10.7 .. 10.9: no pixel centre is
        # covered, yet columns 10 and 11 have their centres within one pixel of its edges.
        sliver = square(-665.625, -659.375, -500.0, 500.0, 0.0, (1.0, 1.0, 1.0))
        self.assertEqual(window_of(-665.625, 0.0)[0], 10.7)
        pixels, mask, ids = wr.render(sliver, down_camera(), no_fog())
        self.assertTrue(all(i == -1 for row in ids for i in row))
        for j in range(18, 46):
            self.assertEqual([mask[j][i] for i in (8, 9, 10, 11, 12)], [0, 0, 1, 1, 0], j)
        self.assertEqual(mask[5][10], 0)


class BuilderGroundTest(unittest.TestCase):
    def test_ground_covers_the_three_by_three_squares(self):
        triangles = wr.builder_ground()
        self.assertEqual(len(triangles), 9 * 64 * 64 * 2)
        xs = [p[0] for points, _ in triangles for p in points]
        zs = [p[2] for points, _ in triangles for p in points]
        self.assertEqual((min(xs), max(xs)), (11 * 64 * 512, 14 * 64 * 512))
        self.assertEqual((min(zs), max(zs)), (11 * 64 * 512, 14 * 64 * 512))
        # Every tile is two triangles over its own four corners, sharing a diagonal.
        for k in range(0, len(triangles), 2):
            a, b = set(triangles[k][0]), set(triangles[k + 1][0])
            self.assertEqual(len(a | b), 4)
            self.assertEqual(len(a & b), 2)
            self.assertEqual(triangles[k][1], triangles[k + 1][1])


    def test_flat_world_is_level_ground_in_one_colour_per_square(self):
        from world import test_world
        colours = {}
        for points, albedo in wr.builder_ground(gamma=False):
            self.assertEqual({p[1] for p in points}, {0.0})
            square = (int(min(p[0] for p in points)) // (64 * 512), int(min(p[2] for p in points)) // (64 * 512))
            colours.setdefault(square, set()).add(albedo)
        self.assertEqual(sorted(colours), sorted(test_world.flat_squares()))
        for square, seen in colours.items():
            self.assertEqual(seen, {wr.tile_albedo(test_world.flat_colour(*square), gamma=False)}, square)
        self.assertEqual(len({next(iter(seen)) for seen in colours.values()}), 9, "neighbours differ")

    def test_triangle_file_holds_the_ground_as_drawn(self):
        triangles = wr.builder_ground(squares=[(12, 12)], gamma=False)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, 'ground.bin')
            wr.write_triangles(path, triangles)
            with open(path, 'rb') as f:
                data = f.read()
        self.assertEqual(len(data), 39 * len(triangles))
        for k in (0, 1, len(triangles) - 1):
            record = data[39 * k:39 * (k + 1)]
            points, albedo = triangles[k]
            self.assertEqual(struct.unpack('<9f', record[:36]), tuple(v for p in points for v in p))
            self.assertEqual(tuple(record[36:]), tuple(round(v * 255.0) for v in albedo))

    def test_tile_colour_scales_the_lightness_by_74_of_127(self):
        from world import model_edits
        # (tile HSL code, the code whose builder colour it takes)
        # Each colour at the builder's power and at both ends of the client's, with and without
        # the gamma: the answers are kept per colour, power and gamma, so no pair may take
        # another's.
        for code, scaled in [(0x007F, 0x004A), (0xABFF, 0xABCA), (0x1234, 0x121E), (0x0000, 0x0000)]:
            for power in (None, 0.685, 0.715):
                with self.subTest(code=hex(code), power=power):
                    rgb = model_edits.hsl_rgb(scaled, model_edits.HSL_POWER if power is None else power)
                    self.assertEqual(wr.tile_albedo(code, gamma=False, power=power),
                                     tuple(min(255, v) / 255.0 for v in rgb))
                    self.assertEqual(wr.tile_albedo(code, power=power),
                                     tuple((min(255, v) / 255.0) ** 2.2 for v in rgb))

    def test_scenery_colours_scale_their_lightness_by_the_objects_factor(self):
        # (factor, face colour, scaled): the lightness (low 7 bits) times factor / 128, at most
        # 127; hue and saturation kept, the no-colour value included.
        for factor, colour, scaled in [(64, 0xFFFF, 0xFFBF), (64, 0x1234, 0x121A), (128, 0x5A3C, 0x5A3C),
                                       (255, 0x0064, 0x007F), (255, 0x0001, 0x0001), (0, 0xABFF, 0xAB80)]:
            with self.subTest(factor=factor, colour=hex(colour)):
                self.assertEqual(wr.scaled_lightness(colour, factor), scaled)

    def test_lighting_comes_from_the_centre_square_record(self):
        # The centre square's record: sun colour 0x8080CC at scales 1, direction (-100, 200, 300),
        # fog colour 0x010203 with the fog switched off (its distance is the largest float).
        lighting = wr.builder_lighting(8000.0)
        sun = ((128 / 255.0) ** 2.2, (128 / 255.0) ** 2.2, (204 / 255.0) ** 2.2)
        for got, want in zip(lighting.sun + lighting.ambient, sun + sun):
            self.assertAlmostEqual(got, want, places=12)
        length = math.sqrt(100.0 ** 2 + 200.0 ** 2 + 300.0 ** 2)
        for got, want in zip(lighting.sun_dir, (100.0 / length, -200.0 / length, -300.0 / length)):
            self.assertAlmostEqual(got, want, places=12)
        for got, want in zip(lighting.fog, [0.5 * (v / 255.0) ** 2.2 for v in (1, 2, 3)]):
            self.assertAlmostEqual(got, want, places=15)
        self.assertEqual(lighting.fog_end, 8000.0)
        self.assertAlmostEqual(lighting.fog_start, 8000.0 * (1.0 - 1024.0 / 14844.0), places=2)
        # The flat world's record carries the default tone values, read as single floats.
        for got, want in zip(lighting.tone_values, (0.01, 1.5, 0.55, 0.0, 3.0)):
            self.assertAlmostEqual(got, want, places=6)


class ServedGroundTest(unittest.TestCase):
    """The served world's smooth ground: corner normals, corner colours and heights, which tiles
    are predicted, and the interpolating rasteriser."""

    def cells(self, heights):
        """66 x 66 cells in use, all at height 0 but for {(x, z): height}."""
        grid = [[{"inUse": 1, "height": 0} for _ in range(66)] for _ in range(66)]
        for (x, z), h in heights.items():
            grid[x][z]["height"] = h
        return grid

    def test_corner_normals_are_the_height_differences_over_twice_the_tile_stored_in_bytes(self):
        # (heights, corner, normal): the cells either side along x and z, (a - b, 1024, c - d)
        # normalised, times 127 truncated, over 127; none across the first and last corner lines.
        unit = 1.0 / 127.0
        for heights, corner, want in [
                ({}, (10, 10), (0.0, 1.0, 0.0)),
                ({(9, 10): 256}, (10, 10), (30 * unit, 123 * unit, 0.0)),
                ({(11, 10): 256}, (10, 10), (-30 * unit, 123 * unit, 0.0)),
                ({(10, 9): 1024, (10, 11): 0}, (10, 10), (0.0, 89 * unit, 89 * unit)),
                ({(0, 10): 256}, (1, 10), (0.0, 1.0, 0.0)),
                ({(64, 10): 256}, (65, 10), (0.0, 1.0, 0.0)),
                ({(63, 10): 256}, (64, 10), (30 * unit, 123 * unit, 0.0))]:
            with self.subTest(heights=heights, corner=corner):
                got = wr.cell_corner_normal(self.cells(heights), *corner)
                for g, w in zip(got, want):
                    self.assertAlmostEqual(g, w, places=12)

    def test_corners_stand_at_the_surface_in_the_colour_of_their_own_cell(self):
        from world import test_world
        sx, sz = test_world.CENTRE
        ground = wr.served_ground(squares=[(sx, sz)], power=0.7)
        self.assertEqual(len(ground), 64 * 64 * 2)
        surface = wr.served_level(sx, sz)["surface"]
        heights = set()
        for k in (2 * (40 * 64 + 40), 2 * (40 * 64 + 40) + 1, 2 * (25 * 64 + 47)):
            points, colours, normals, _ = ground[k]
            for p, c in zip(points, colours):
                cx, cz = int(p[0]) // 512 - sx * 64 + 1, int(p[2]) // 512 - sz * 64 + 1
                self.assertEqual(p[1], float(surface[cx][cz]))
                heights.add(p[1])
                self.assertEqual(c, wr.tile_albedo(test_world.world_tile(sx, sz, cx, cz)["colour"], True, 0.7))
        self.assertGreater(len(heights), 1, "the tiles checked lie on a slope")
        # Tiles with a layer (file tile x or z a multiple of 11: square tiles 10, 21, ... and the
        # file's border before tile 0), under water (square tiles x < 11) and their neighbours are
        # not predicted; a tile clear of both by a tile is.
        predicted = {(k // 2 // 64, k // 2 % 64): t[3] for k, t in enumerate(ground)}
        for tile, want in [((40, 0), False), ((40, 1), True), ((9, 40), False), ((11, 40), False), ((12, 40), True),
                           ((21, 5), False), ((22, 5), False), ((23, 5), True), ((40, 40), True)]:
            with self.subTest(tile=tile):
                self.assertEqual(predicted[tile], want)

    def quad(self, colours, normals):
        a, b, c, d = (-500.0, 0.0, -500.0), (500.0, 0.0, -500.0), (500.0, 0.0, 500.0), (-500.0, 0.0, 500.0)
        return [((a, b, c), (colours[0], colours[1], colours[2]), (normals[0], normals[1], normals[2]), True),
                ((a, c, d), (colours[0], colours[2], colours[3]), (normals[0], normals[2], normals[3]), True)]

    def test_colours_are_interpolated_across_the_triangles(self):
        # West corners 0.2, east corners 0.8 in every channel, lit by the sun from straight above
        # alone: each pixel's centre takes the linear blend at its x.
        up = (0.0, 1.0, 0.0)
        dark, light = (0.2, 0.2, 0.2), (0.8, 0.8, 0.8)
        lighting = no_fog(sun=(1.0, 1.0, 1.0), ambient=(0.0, 0.0, 0.0))
        pixels, _, ids = wr.render_smooth(self.quad((dark, light, light, dark), (up,) * 4), down_camera(), lighting)
        for i, j in ((16, 16), (24, 40), (47, 20), (31, 31)):
            x = ((i + 0.5) / SIZE * 2.0 - 1.0) * HEIGHT
            want = 0.2 + 0.6 * (x + 500.0) / 1000.0
            self.assertGreaterEqual(ids[j][i], 0)
            for v in pixels[j][i]:
                self.assertAlmostEqual(v, want, places=9)

    def test_normals_are_interpolated_then_normalised_per_pixel(self):
        # Up at the west corners, 45 degrees east at the east ones: half-way the blend points
        # 22.5 degrees east, so the sun from above lights it by cos 22.5 (0.9239), not by the
        # unnormalised blend's height (0.8536).
        up, east = (0.0, 1.0, 0.0), (math.sqrt(0.5), math.sqrt(0.5), 0.0)
        white = (1.0, 1.0, 1.0)
        lighting = no_fog(sun=white, ambient=(0.0, 0.0, 0.0))
        pixels, _, _ = wr.render_smooth(self.quad((white,) * 4, (up, east, east, up)), down_camera(), lighting)
        # Column 31's centre lies 1/64 of the way west of the middle; the blend there is taken exactly.
        x = ((31 + 0.5) / SIZE * 2.0 - 1.0) * HEIGHT
        t = (x + 500.0) / 1000.0
        n = (t * east[0], (1.0 - t) + t * east[1], 0.0)
        self.assertAlmostEqual(pixels[20][31][0], n[1] / math.hypot(n[0], n[1]), places=9)
        self.assertAlmostEqual(pixels[20][31][0], math.cos(math.radians(22.5)), places=2)

    def test_several_colourings_draw_as_each_alone_and_other_ground_is_refused(self):
        # One ground in two colourings, drawn at once, gives each the frame, edges and ids it gets
        # drawn alone, to the bit: slanted normals, a sun from the side and fog that ramps across
        # the quad (its points lie 1000 to 1225 units from the eye) keep every term in play.
        up, east = (0.0, 1.0, 0.0), (math.sqrt(0.5), math.sqrt(0.5), 0.0)
        normals = (up, east, east, up)
        first = self.quad(((0.2, 0.3, 0.4), (0.8, 0.1, 0.5), (0.6, 0.6, 0.1), (0.1, 0.9, 0.3)), normals)
        second = self.quad(((0.7, 0.2, 0.2), (0.3, 0.3, 0.9), (0.5, 0.8, 0.4), (0.9, 0.1, 0.6)), normals)
        lighting = wr.Lighting((0.5, -0.7, 0.2), (0.9, 0.8, 0.7), (0.2, 0.25, 0.3), (0.4, 0.5, 0.6), 1050.0,
                               1200.0, tone=False)
        frames, mask, ids = wr.render_smooth_sets([first, second], down_camera(), lighting)
        for frame, ground in zip(frames, (first, second)):
            alone = wr.render_smooth(ground, down_camera(), lighting)
            self.assertEqual((frame, mask, ids), alone)
        self.assertNotEqual(frames[0], frames[1])
        fogged = [lighting.fog_amount(math.dist((0.0, HEIGHT, 0.0), (x, 0.0, z)))
                  for x in (-500.0, 0.0, 500.0) for z in (-500.0, 0.0, 500.0)]
        self.assertTrue(0.0 in fogged and 1.0 in fogged and any(0.0 < f < 1.0 for f in fogged), fogged)
        # Triangles of other points or other normals are no colouring of the same ground.
        for other in (self.quad(((0.5, 0.5, 0.5),) * 4, (up,) * 4),
                      [((tuple((x + 1.0, y, z) for x, y, z in t[0])),) + t[1:] for t in first]):
            with self.assertRaises(ValueError):
                wr.render_smooth_sets([first, other], down_camera(), lighting)

    def test_the_served_record_lights_the_world_without_scattering(self):
        # The centre square's record: scattering switched by a value other than 1 (off), the fog
        # off (its range the view distance's), the sun's colour 0x8080CC at both scales 1.
        record = wr.served_record()
        self.assertFalse(record["ScatteringEnabled"])
        self.assertEqual(record["ScatteringParams"][0], 0.0)
        lighting = wr.served_lighting(20000.0)
        self.assertEqual(lighting.fog_end, 20000.0)
        sun = ((128 / 255.0) ** 2.2, (128 / 255.0) ** 2.2, (204 / 255.0) ** 2.2)
        for got, want in zip(lighting.sun + lighting.ambient, sun + sun):
            self.assertAlmostEqual(got, want, places=12)
        self.assertFalse(lighting.tone)


def served_group_files(tree, archive, group):
    """{file id: bytes} of a group as the archive stand-in serves it: the ids from the archive's
    index, the bytes from the group's gzip container (one file plain, several in the transfer
    layout: each file cut into slices laid out chunk by chunk, a table of per-file size deltas
    per chunk, the chunk count last)."""
    from world import test_world
    with open(os.path.join(tree, 'defs', '255', str(archive)), 'rb') as f:
        _, groups = test_world.read_index(f.read())
    ids = next(g.file_ids for g in groups if g.group_id == group)
    with open(os.path.join(tree, 'defs', str(archive), str(group)), 'rb') as f:
        data = test_world._unpack_container(f.read())
    if len(ids) == 1:
        return {ids[0]: data}
    chunks = data[-1]
    table_at = len(data) - 1 - 4 * chunks * len(ids)
    files, at = [b''] * len(ids), 0
    for k in range(chunks):
        size = 0
        for i in range(len(ids)):
            size += struct.unpack_from('>i', data, table_at + 4 * (k * len(ids) + i))[0]
            files[i] += data[at:at + size]
            at += size
    return dict(zip(ids, files))


class ServedTileDefinitionsTest(unittest.TestCase):
    """The terrain build dresses a tile only when the base and layer definitions it names are
    served: a tile naming a missing one is left without colour, a hole in the ground."""

    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.join(CHECKOUT, 'tools'))
        import archive_fixtures as af
        import store_fixtures as sf
        from world import test_world
        cls.folder = tempfile.TemporaryDirectory()
        tree = sf.Tree()
        # A login tree's placeholder records: an empty one and one with an op no type knows.
        for group in (1, 4):
            tree.add_group(2, group, [b'\x00', b'\xc8\x00'], 'gzip', 1)
        key_path = os.path.join(CHECKOUT, 'tools', 'keys', 'master-index-standin.pem')
        tree.write(cls.folder.name, 'defs', af.RsaKey.load_or_generate(key_path))
        test_world.build(cls.folder.name, key_path)
        cls.bases = served_group_files(cls.folder.name, 2, 1)
        cls.layers = served_group_files(cls.folder.name, 2, 4)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_every_base_and_layer_a_tile_names_is_served_and_coloured(self):
        from world import test_world
        bases, layers = set(), set()
        for sx, sz in test_world.squares():
            for x in range(64):
                for z in range(64):
                    t = test_world.world_tile(sx, sz, x, z)
                    bases.update(v for v in (t['base'], t['altbase']) if v != -1)
                    layers.update(v for v in (t['layer'], t['alt']) if v != -1)
        self.assertEqual(bases, {0, 1, 2})
        self.assertEqual(layers, {1, 2, 3})
        for base in sorted(bases):
            with self.subTest(base=base):
                self.assertIn(base, self.bases)
                # Plain: no material, so the tile's own colour shows.
                self.assertEqual(wr.decode_tile_definition(self.bases[base], wr.BASE_OPERANDS),
                                 {'material': -1, 'colour': None})
        colours = {}
        for layer in sorted(layers):
            with self.subTest(layer=layer):
                self.assertIn(layer, self.layers)
                decoded = wr.decode_tile_definition(self.layers[layer], wr.LAYER_OPERANDS)
                self.assertEqual(decoded['material'], -1)
                self.assertIsNotNone(decoded['colour'])
                colours[layer] = decoded['colour']
        self.assertEqual(colours.get(3), 0x3060A0, 'the water layer is blue')
        self.assertEqual(len(set(colours.values())), 3, 'each layer has a colour of its own')

    def test_other_records_of_the_groups_are_kept_and_the_reference_reads_the_served_ones(self):
        self.assertEqual(self.layers[0], b'\x00')
        self.assertEqual(sorted(self.bases), [0, 1, 2])
        self.assertEqual(sorted(self.layers), [0, 1, 2, 3])
        bases, layers = wr.builder_tile_definitions()
        self.assertEqual(bases, {k: wr.decode_tile_definition(v, wr.BASE_OPERANDS)
                                 for k, v in self.bases.items()})
        self.assertEqual(layers, {k: wr.decode_tile_definition(v, wr.LAYER_OPERANDS)
                                  for k, v in self.layers.items() if k != 0})

    def test_tile_definition_records_decode_as_written(self):
        # (record, operands, decoded)
        cases = [(b'\x00',                             wr.BASE_OPERANDS,  {'material': -1, 'colour': None}),
                 (b'\x02\x00\x14\x00',                 wr.BASE_OPERANDS,  {'material': 20, 'colour': None}),
                 (b'\x01\x00\x00\x02\x02\xff\xff\x04\x00', wr.BASE_OPERANDS,  {'material': -1, 'colour': None}),
                 (b'\x01\x30\x60\xa0\x00',             wr.LAYER_OPERANDS, {'material': -1, 'colour': 0x3060A0}),
                 (b'\x01\xff\x00\xff\x03\x00\x0b\x00',   wr.LAYER_OPERANDS, {'material': 11, 'colour': None}),
                 (b'\x02\x07\x0a\x0b\x05\x00',          wr.LAYER_OPERANDS, {'material': 7, 'colour': None})]
        for record, operands, decoded in cases:
            with self.subTest(record=record.hex()):
                self.assertEqual(wr.decode_tile_definition(record, operands), decoded)
        for record in (b'', b'\x01\x30', b'\xc8\x00'):
            with self.subTest(bad=record.hex()):
                with self.assertRaises(ValueError):
                    wr.decode_tile_definition(record, wr.LAYER_OPERANDS)


class CommandLineTest(unittest.TestCase):
    def test_test_world_frame_is_written(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, 'out')
            result = subprocess.run([sys.executable, SCRIPT, out, '--width', '120', '--height', '72'],
                                    capture_output=True, text=True, timeout=300)
            self.assertEqual(result.returncode, 0, result.stderr)
            w, h, channels, rows = wr.read_png(os.path.join(out, 'reference.png'))
            self.assertEqual((w, h, channels), (120, 72, 3))
            mw, mh, mchannels, mask = wr.read_png(os.path.join(out, 'edges.png'))
            self.assertEqual((mw, mh, mchannels), (120, 72, 1))
            self.assertTrue({v[0] for row in mask for v in row} <= {0, 255})
            # The files hold what the rasteriser makes of the builder's ground, and the default
            # camera looks down at it: the lower half of the frame is all ground. The frame is
            # large enough for the flat world's tiles to span more than their edge band.
            camera = wr.default_camera(120, 72)
            lighting = wr.builder_lighting(camera.far)
            pixels, edges, ids = wr.render(wr.builder_ground(), camera, lighting)
            self.assertEqual(rows, pixels)
            self.assertEqual(mask, [[(255 * v,) for v in row] for row in edges])
            self.assertTrue(all(i >= 0 for row in ids[36:] for i in row))
            self.assertIn(0, {v for row in edges for v in row})
            # albedo.png: the unlit tile colour of the winning triangle, magenta where no ground is.
            aw, ah, achannels, albedo = wr.read_png(os.path.join(out, 'albedo.png'))
            self.assertEqual((aw, ah, achannels), (120, 72, 3))
            plain = wr.builder_ground(gamma=False)
            for j in range(72):
                for i in range(120):
                    want = (255, 0, 255) if ids[j][i] < 0 else tuple(round(v * 255.0) for v in plain[ids[j][i]][1])
                    self.assertEqual(albedo[j][i], want, (i, j))

class MinimapPictureTest(unittest.TestCase):
    """The top-down tile picture the minimap is held against."""

    def test_pixel_offsets_put_north_up_and_east_right_and_a_half_turn_turns_both(self):
        # (yaw, pixel, expected (east, north) in pixels) on a 10 x 10 picture, 1 unit a pixel:
        # pixel centres lie half a pixel off the picture's centre.
        cases = [
            (0.0, (9, 4), (4.5, 0.5)),      # right of the centre: east
            (0.0, (4, 0), (-0.5, 4.5)),     # above the centre: north
            (0.0, (0, 9), (-4.5, -4.5)),    # bottom-left corner: south-west
            (math.pi, (9, 4), (-4.5, -0.5)),
            (math.pi, (4, 0), (0.5, -4.5)),
        ]
        for yaw, (i, j), expected in cases:
            with self.subTest(yaw=yaw, pixel=(i, j)):
                got = wr.minimap_offset(i, j, 10, 10, yaw, 1.0)
                self.assertAlmostEqual(got[0], expected[0], places=6)
                self.assertAlmostEqual(got[1], expected[1], places=6)

    def test_tiles_under_water_layers_or_off_the_world_have_no_plain_colour(self):
        from world import test_world
        cx, cz = test_world.CENTRE
        # The centre square's first 12 columns lie under water; a tile whose file position
        # (local + 1) has x z divisible by 11 carries a layer.
        cases = [
            ("under water", (cx * 64 + 3, cz * 64 + 40)),
            ("under a layer", (cx * 64 + 21, cz * 64 + 40)),
            ("off the world", ((test_world.FIRST_SQUARE + test_world.SIDE) * 64, cz * 64)),
        ]
        for name, tile in cases:
            with self.subTest(name):
                self.assertEqual(wr.minimap_tile_colour(*tile), (None, False))

    def test_a_plain_tile_is_its_base_colour_in_the_map_tint(self):
        from world import test_world
        cx, cz = test_world.CENTRE
        tile = (cx * 64 + 40, cz * 64 + 40)
        served = test_world.world_tile(cx, cz, 41, 41)
        self.assertEqual((served["layer"], served["f"] & 0x10), (-1, 0))
        base = wr.tile_albedo(served["colour"], gamma=False)
        colour, _ = wr.minimap_tile_colour(*tile)
        self.assertEqual(colour, tuple(round(round(b * 255.0) * t / 255.0) for b, t in zip(base, (221, 206, 187))))

    def test_the_picture_lays_the_tiles_out_north_up_and_east_right(self):
        from world import test_world
        cx, cz = test_world.CENTRE
        tx, tz = cx * 64 + 40, cz * 64 + 40
        # Centred on a tile corner at 4 pixels a tile: the four tiles around it fill a quarter
        # each.
        rows, mask = wr.minimap_rows(tx * wr.TILE, tz * wr.TILE, 8, 8, 0.0, wr.TILE / 4.0)
        quarters = {(0, 0): (tx - 1, tz), (7, 0): (tx, tz), (0, 7): (tx - 1, tz - 1), (7, 7): (tx, tz - 1)}
        colours = {corner: wr.minimap_tile_colour(*t)[0] for corner, t in quarters.items()}
        self.assertEqual(len(set(colours.values())), 4, "the four tiles must differ for the check to see a turn")
        for (i, j), colour in colours.items():
            with self.subTest(pixel=(i, j)):
                self.assertEqual(rows[j][i], colour)
                self.assertEqual(rows[j][i], rows[3 if j < 4 else 4][3 if i < 4 else 4])

    def test_the_command_line_writes_the_picture_and_its_mask(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, 'out')
            result = subprocess.run([sys.executable, SCRIPT, out, '--minimap', '--width', '40', '--height', '30'],
                                    capture_output=True, text=True, timeout=300)
            self.assertEqual(result.returncode, 0, result.stderr)
            w, h, channels, rows = wr.read_png(os.path.join(out, 'minimap.png'))
            mw, mh, mchannels, mask = wr.read_png(os.path.join(out, 'minimap-mask.png'))
            self.assertEqual((w, h, channels, mw, mh, mchannels), (40, 30, 3, 40, 30, 1))
            from world import test_world
            centre = [(test_world.CENTRE[k] * 64 + 32.5) * wr.TILE for k in range(2)]
            want, want_mask = wr.minimap_rows(centre[0], centre[1], 40, 30)
            self.assertEqual(rows, want)
            self.assertEqual(mask, [[(v,) for v in row] for row in want_mask])
            # Around the centre tile lie both plain tiles and the layers' lines.
            self.assertEqual({v[0] for row in mask for v in row}, {0, 255})


class PostProcessingTest(unittest.TestCase):
    TONE = (0.01, 1.5, 0.55, 0.0, 3.0)

    def test_filmic_operators_map_the_white_point_to_one_less_the_black_point(self):
        # At an exposure factor of 1 (L_avg = k) a colour at the white point w gives
        # F(w) / F(w) - F(b): 1 - F(b), each curve worked out here by hand.
        def uncharted(x, a, b, c, d, e, f):
            return (x * (a * x + c * b) + d * e) / (x * (a * x + b) + d * f) - e / f

        def hejl(x):
            y = max(0.0, x - 0.004)
            v = y * (6.2 * y + 0.5) / (y * (6.2 * y + 1.7) + 0.06)
            return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
        # (operator, F(b) for b = 0.01)
        cases = [
            (2, hejl(0.01)),
            (3, uncharted(0.01, 0.22, 0.3, 0.1, 0.2, 0.01, 0.3)),
            (4, uncharted(0.01, 0.15, 0.5, 0.1, 0.2, 0.02, 0.3)),
        ]
        for operator, black in cases:
            with self.subTest(operator=operator):
                got = wr.tone_map((1.5, 1.5, 1.5), 0.55, operator, self.TONE)
                for v in got:
                    self.assertAlmostEqual(v, 1.0 - black, places=12)

    def test_filmic_exposure_saturates_at_the_highest_auto_exposure(self):
        # clamp(0.55 / L_avg, 0, 3): every L_avg below 0.55 / 3 gives the same colour, one above
        # it a darker one.
        self.assertAlmostEqual(wr.exposure_saturates_below(self.TONE), 0.55 / 3.0)
        c = (0.05, 0.1, 0.02)
        for operator in (2, 3, 4):
            with self.subTest(operator=operator):
                low = wr.tone_map(c, 0.01, operator, self.TONE)
                self.assertEqual(low, wr.tone_map(c, 0.18, operator, self.TONE))
                brighter = wr.tone_map(c, 0.3, operator, self.TONE)
                self.assertTrue(all(b < l for b, l in zip(brighter, low)))

    def test_reinhard_on_luminance_keeps_the_colours_proportions(self):
        c = (0.4, 0.2, 0.1)
        lum = 0.2125 * 0.4 + 0.7154 * 0.2 + 0.0721 * 0.1 + 0.0001
        l = max(min(3.0, lum * 0.55 / 0.2) - 0.01, 0.0)
        want = [v / lum * l * (1.0 + l / 2.25) / (1.0 + l) for v in c]
        for got, expected in zip(wr.tone_map(c, 0.2, 1, self.TONE), want):
            self.assertAlmostEqual(got, expected, places=12)
        with self.assertRaises(ValueError):
            wr.tone_map(c, 0.2, 5, self.TONE)

    def test_a_level_of_an_exact_half_is_the_mean_of_two_by_two(self):
        rows = [[(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.2, 0.2, 0.2), (0.2, 0.2, 0.2)],
                [(0.0, 1.0, 0.0), (0.0, 0.0, 1.0), (0.6, 0.6, 0.6), (0.2, 0.2, 0.2)]]
        level = wr.half_level(rows)
        self.assertEqual(len(level), 1)
        for got, want in zip(level[0], [(0.25, 0.25, 0.25), (0.3, 0.3, 0.3)]):
            for g, w in zip(got, want):
                self.assertAlmostEqual(g, w, places=12)

    def test_measured_luminance_is_the_geometric_mean(self):
        grey = (0.3, 0.3, 0.3)
        self.assertAlmostEqual(wr.measured_luminance([[grey] * 256 for _ in range(128)]), wr.luminance(grey),
                               places=9)
        # Left half at luminance 0.01, right half at 1: the geometric mean is 0.1 (the arithmetic
        # one about 0.5); only the taps across the seam mix the two.
        dark, bright = (0.01, 0.01, 0.01), (1.0, 1.0, 1.0)
        rows = [[dark] * 128 + [bright] * 128 for _ in range(128)]
        expected = math.sqrt(wr.luminance(dark) * wr.luminance(bright))
        self.assertAlmostEqual(wr.measured_luminance(rows) / expected, 1.0, delta=0.05)

    def test_adaptation_time_constants_at_exposure_speed_one_half(self):
        # (measured luminance, tau in seconds)
        cases = [(1e6, 0.8), (0.0, 0.4), (0.04, 0.6)]
        for measured, tau in cases:
            with self.subTest(measured=measured):
                self.assertAlmostEqual(wr.adaptation_time_constant(measured, 0.5), tau, places=5)

    def test_the_adaptation_bound_is_what_frame_by_frame_adaptation_reaches(self):
        # Frame by frame from 1.0 towards a steady measurement (r = 0.04 / (0.04 + m), tau, and
        # adapted = p + (m - p)(1 - exp(-dt / tau))) meets the bound after the same time; frames
        # that measure less end lower.
        speed, seconds = 0.5, 1.5
        for measured, frames in ((0.08, 90), (0.08, 7), (0.5, 45)):
            with self.subTest(measured=measured, frames=frames):
                dt = seconds / frames
                p = 1.0
                lower = 1.0
                for _ in range(frames):
                    r = 0.04 / (0.04 + measured)
                    p = p + (measured - p) * (1.0 - math.exp(-dt / ((0.2 * r + 0.4 * (1.0 - r)) / speed)))
                    r = 0.04 / (0.04 + measured / 2)
                    lower = lower + (measured / 2 - lower) * (
                        1.0 - math.exp(-dt / ((0.2 * r + 0.4 * (1.0 - r)) / speed)))
                bound = wr.adapted_luminance_bound(measured, seconds, speed)
                self.assertAlmostEqual(p, bound, places=9)
                self.assertLess(lower, bound)
        self.assertEqual(wr.adapted_luminance_bound(0.08, 0.0, 0.5), 1.0)


if __name__ == '__main__':
    unittest.main()
