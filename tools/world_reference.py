#!/usr/bin/env python3
"""Reference rasteriser for the small test world: draws the world builder's ground triangles
(tools/world/test_world.py and the terrain modules it uses) the way the client's frame should
look with shadows, occlusion, volumetrics and bloom off, so that a rendered frame can be
compared with it pixel by pixel.

    world_reference.py OUT_DIR [--width 320] [--height 180] [--eye X Y Z] [--target X Y Z]
                       [--fov DEGREES] [--near N] [--far F] [--up X Y Z] [--avg-luminance L] [--no-tone]
                       [--operator 0..4]

writes OUT_DIR/reference.png (RGB, 8 bits) and OUT_DIR/edges.png (grey: 255 on pixels within
one pixel of a visible triangle edge, else 0), OUT_DIR/albedo.png (RGB: the 8-bit tile colour of
the triangle each pixel shows, unlit, unfogged and untoned, ALBEDO_BACKGROUND where no ground is:
where the ground lies and which tile wins each pixel, whatever the lighting) and
OUT_DIR/reference.json (camera and lighting used, and "probes": ground tile corners around the
target in the frame with their window position and depth).

With --scenery X Z the test world's batched placements stand on square (X, Z) of the flat
ground (builder_placed_scenery), drawn with the model programs' lighting (render_scene); the
frame's JSON lists them under "scenery" and OUT_DIR/objects.png (grey: 255 where a placed copy's
face is the nearest) marks the pixels they decide.

What it computes, per pixel centre (i + 0.5, j + 0.5) of the viewport:

  projection  view space from eye, target and up (by default (0, 1, 0)): forward = target - eye,
              side = up x forward, up' = forward x side (each normalised); x = side, y = up',
              z = forward, so view space looks along +z. Clip = (c / aspect x, c y,
              (n + f) / (f - n) z - 2 f n / (f - n), z) with c = 1 / tan(fov / 2); depth -1..+1;
              triangles are clipped against the near plane; NDC y = +1 is the top image row.
  depth       the nearest triangle wins (depth interpolated linearly in screen space).
  shading     colour = albedo x (ambient + sun x max(0, n . -sunDir)), n the triangle's face
              normal turned upwards (ground is lit from above).
  fog         f = clamp((d - start) / (end - start), 0, 1), d the eye distance of the point
              (perspective-correct); colour = colour x (1 - f) + fog x f. Background pixels
              hold the fog colour (the scene's clear colour).
  tone        one of five operators (by default 0), with L(c) = max(c . (0.2125, 0.7154,
              0.0721) + 0.0001, 0.0001):
                0 advanced Reinhard on RGB: l = clamp(max(L(c) - b, 0) k / L_avg, lo, hi);
                  c = c l (1 + l / w^2) / (1 + l);
                1 advanced Reinhard on luminance: l = max(clamp(L(c) k / L_avg, lo, hi) - b, 0);
                  c = c / L(c) l (1 + l / w^2) / (1 + l);
                2, 3, 4 filmic: e = c clamp(k / L_avg, lo, hi); c = F(e) / F(w) - F(b), F the
                  Hejl-Dawson curve (through the sRGB-to-linear curve), Uncharted 2's (A 0.22,
                  B 0.3, C 0.1, D 0.2, E 0.01, F 0.3) or Hable's (0.15, 0.5, 0.1, 0.2, 0.02, 0.3)
                  with F(x) = (x(Ax + CB) + DE) / (x(Ax + B) + DF) - E/F;
              then clamp to [0, 1]. b, w, k, lo, hi are the record's first five tone values (the
              flat world's are the defaults 0.01, 1.5, 0.55, 0.0, 3.0); L_avg is an input (the
              client adapts it over time; see measured_luminance and adapted_luminance_bound for
              what a comparison can know of it). No bloom is added: a frame whose every texel
              lies at or below the bright pass's threshold (brightest_luminance) has none.
  output      the sRGB encoding (12.92 c below 0.0031308, else 1.055 c^(1/2.4) - 0.055),
              rounded to the nearest of 0..255.

Lighting from the flat world's environment record (the centre square's, without scattering,
default tone values) as the builder decodes it: colours / 255,
raised to 2.2 (linear inputs); sun colour = colour x second scale, ambient = colour x first
scale (no brightness boost); the sun travels along -SunDirection; fog colour = fog colour x 0.5, fog end = the record's
distance when it lies in (0, view distance], else the view distance, fog start = max(0, (1 -
(4 offset + 1024) k) end) with k = 6.7367284e-05.

Ground: the builder's flat 3 x 3 world (tools/world/test_world.py --flat-ground: level ground,
one base without a material, one colour per square, no layers, shapes or water), from the same
tile function the builder writes its terrain files with and the tile definitions (bases and
layers) it serves, decoded from their records here: the level-0 surface corner heights the
terrain fill gives for each square, 512 units to a tile, y up; each tile two triangles split
along its filled diagonal; the tile's flat colour is its 16-bit HSL base colour with the
lightness scaled by 74 / 127, through the builder's HSL-to-RGB conversion. Layers, shapes and
water surfaces are not drawn: the comparison frame is of flat-coloured tiles.

With --triangles it also writes OUT/ground.bin, the ground triangles as drawn: per triangle
nine little-endian float32 (three corners x, y, z in world units) and three bytes, the tile
colour's 8-bit red, green and blue before the linear conversion.

Default camera: target the centre of the centre tile the builder names, at height 0; eye 3,072
units above it and 3,072 units towards -z; 60 degrees; near 64, far 16,384 (also the view
distance the fog range is taken from).

Assumptions to hold the client's frame against (each checked only where a test says so):
  - the tile colours are those of HSL power 0.7; the client draws its colour table's power at
    random in [0.685, 0.715) once per process, so a comparison fixes the client's table at 0.7
    (the ground triangles and their corner colours are checked against the client's terrain
    build that way);
  - the tile colour is raised to 2.2 like the record's colours; the client's ground program does
    the same to its vertex colour under GAMMA_CORRECT_INPUTS (a start-up effect);
  - distance fog from the record's fog range, linear from its start to its end and worked out
    per pixel, as the client's ground program does under FOG_DISTANCE; the record's fog density
    is not applied (the flat world's record switches the scattering off, and its fog starts
    beyond the default camera's ground: a camera high above the centre sees its whole range);
  - tone values from the record; the client's environment hands them to the current look, whose
    tone operator stays the default look's 3 (with bloom and eye adaptation); the client's
    frame reaches the window through that look's tone mapping and sRGB conversion, so a
    comparison of the window's frame draws the reference with operator 3 and an L_avg it can
    bound (the measured luminance and the adaptation's time constant, below).

The post-processing's luminance: measured_luminance is the geometric mean of the frame's
luminance as the client measures it (colour levels at half and quarter size, nine taps per texel
of a 64 x 64 target, the log average, its exponential); the adapted value moves towards it each
frame by 1 - exp(-dt / tau), tau = (0.2 r + 0.4 (1 - r)) / speed, r = 0.04 / (0.04 + measured),
speed the record's sixth tone value, from 1.0 at the first frame (adapted_luminance_bound).

The served world's ground (served_ground, served_lighting, render_smooth; the 5 x 5 squares
scripts/run.sh serves, tools/world/test_world.py's own tiles): level 0 of each square as the
terrain fill leaves it, two triangles a tile along the filled diagonal, each corner at the
surface height in the colour of the cell whose lowest corner it is (the ground blends the tiles'
colours at their corners, and with every tile's priority equal a corner keeps its own cell's)
and with the normal the terrain build stores there (the height differences of the cells either
side over twice the tile, in signed bytes); the colours made linear per corner and, with the
normals, interpolated perspective-correctly, the normal normalised per pixel; lit by the centre
square's record (its scattering is switched off, so the air is the distance fog alone). Only
tiles that with their eight neighbours are plain base tiles are predicted: the shapes of the
layers, their corner contests and the water surfaces are not drawn here.

With --minimap it writes instead OUT/minimap.png and OUT/minimap-mask.png: the served test
world (the 5 x 5 squares scripts/run.sh serves, tools/world/test_world.py's own tiles) seen from
straight above the way the client's minimap shows it, --width x --height pixels around the world
point --centre X Z at --units-per-pixel world units a pixel (128: the minimap at its default
zoom, 4 pixels a tile), turned by --yaw radians. Pixel (i, j), rows from the top, shows the
world point at the pixel offset (u, v) = (i + 0.5 - width / 2, j + 0.5 - height / 2) turned
with s = sin(-yaw), c = cos(-yaw): east (x) = (c u - s v) units, north (z) = -(c v + s u)
units, so at yaw 0 north is up and east right. Its colour is the tile's base colour (the same
HSL conversion as the ground above) times the tint of the map's own sun, 221:206:187, at full
strength: the map lights the ground with that sun, an ambient and a second colour that are all
that one tint scaled, so a slope changes a tile's brightness but not the proportions of its
channels. The mask is 255 where the tile and its eight neighbours are plain base tiles of a
square the world serves, else 0: tiles under a layer (whose shape covers part of the tile),
under water (drawn by the water pass, not the ground's) or off the world are not one known
colour, and a neighbour's colour can bleed into a tile's edge.

Python 3 standard library only.
"""
import argparse
import json
import math
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

TILE = 512
FOG_K = 6.7367284e-05
TONE_DEFAULTS = (0.01, 1.5, 0.55, 0.0, 3.0)  # b, w, k, lo, hi
LUMINANCE = (0.2125, 0.7154, 0.0721)
# albedo.png's pixels without ground: magenta, which no tile of the test world has.
ALBEDO_BACKGROUND = (255, 0, 255)


# ---- vectors ------------------------------------------------------------------------------------

def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def normalised(v):
    n = math.sqrt(dot(v, v))
    return (0.0, 0.0, 0.0) if n == 0.0 or n != n else (v[0] / n, v[1] / n, v[2] / n)


# ---- camera -------------------------------------------------------------------------------------

class Camera:
    def __init__(self, eye, target, fov, near, far, width, height, up=(0.0, 1.0, 0.0)):
        self.eye = tuple(float(v) for v in eye)
        self.target = tuple(float(v) for v in target)
        self.fov, self.near, self.far = float(fov), float(near), float(far)
        self.width, self.height = int(width), int(height)
        forward = normalised(sub(self.target, self.eye))
        side = normalised(cross(up, forward))
        self.axes = (side, cross(forward, side), forward)

    def to_clip(self, p):
        d = sub(p, self.eye)
        x, y, z = (dot(a, d) for a in self.axes)
        c = 1.0 / math.tan(self.fov * 0.5)
        n, f = self.near, self.far
        return (c / (self.width / self.height) * x, c * y,
                (n + f) / (f - n) * z - 2.0 * f * n / (f - n), z)

    def to_window(self, clip):
        """Clip coordinates to (column, row from the top, NDC depth)."""
        x, y, z, w = clip
        return ((x / w + 1.0) * 0.5 * self.width, (1.0 - y / w) * 0.5 * self.height, z / w)

    def as_json(self):
        return {"eye": self.eye, "target": self.target, "fovRadians": self.fov, "near": self.near,
                "far": self.far, "width": self.width, "height": self.height}


# ---- lighting -----------------------------------------------------------------------------------

class Lighting:
    def __init__(self, sun_dir, sun, ambient, fog, fog_start, fog_end, tone=True, avg_luminance=0.5,
                 tone_values=TONE_DEFAULTS, operator=0):
        self.sun_dir = normalised(tuple(float(v) for v in sun_dir))
        self.sun, self.ambient, self.fog = tuple(sun), tuple(ambient), tuple(fog)
        self.fog_start, self.fog_end = float(fog_start), float(fog_end)
        self.tone, self.avg_luminance, self.tone_values = tone, float(avg_luminance), tuple(tone_values)
        self.operator = int(operator)

    def shade(self, albedo, normal):
        lit = max(0.0, -dot(normal, self.sun_dir))
        return tuple(albedo[i] * (self.ambient[i] + self.sun[i] * lit) for i in range(3))

    def fog_amount(self, distance):
        if not self.fog_end > self.fog_start:
            return 0.0 if distance < self.fog_end else 1.0
        return min(1.0, max(0.0, (distance - self.fog_start) / (self.fog_end - self.fog_start)))

    def fogged(self, colour, distance):
        return self.fog_blend()(colour, distance)

    def fog_blend(self):
        """fogged as a function of (colour, distance) for the fill loops, which call it once a
        pixel: fog_amount's clamp and the blend written out, the same arithmetic without the
        method calls."""
        start, end = self.fog_start, self.fog_end
        f0, f1, f2 = self.fog
        if end > start:
            span = end - start

            def blend(colour, distance):
                f = (distance - start) / span
                f = f if f > 0.0 else 0.0
                f = f if f < 1.0 else 1.0
                g = 1.0 - f
                return (colour[0] * g + f0 * f, colour[1] * g + f1 * f, colour[2] * g + f2 * f)
        else:
            def blend(colour, distance):
                f = 0.0 if distance < end else 1.0
                g = 1.0 - f
                return (colour[0] * g + f0 * f, colour[1] * g + f1 * f, colour[2] * g + f2 * f)
        return blend

    def output(self, colour):
        """The tone operator (when tone mapping is on), clamp and sRGB: the 8-bit pixel."""
        c = colour
        if self.tone:
            c = tone_map(c, self.avg_luminance, self.operator, self.tone_values)
        return srgb_byte(c[0]), srgb_byte(c[1]), srgb_byte(c[2])

    def as_json(self):
        return {"sunDirection": self.sun_dir, "sunColour": self.sun, "ambientColour": self.ambient,
                "fogColour": self.fog, "fogStart": self.fog_start, "fogEnd": self.fog_end,
                "toneOperator": self.operator if self.tone else None, "averageLuminance": self.avg_luminance,
                "toneValues": self.tone_values}


def luminance(c):
    return max(dot(c, LUMINANCE) + 0.0001, 0.0001)


def tone_reinhard_rgb(c, avg, b, w, k, lo, hi):
    l = min(hi, max(lo, max(luminance(c) - b, 0.0) * k / avg))
    scale = l * (1.0 + l / (w * w)) / (1.0 + l)
    return tuple(v * scale for v in c)


def tone_reinhard_luminance(c, avg, b, w, k, lo, hi):
    lum = luminance(c)
    l = max(min(hi, max(lo, lum * k / avg)) - b, 0.0)
    scale = l * (1.0 + l / (w * w)) / (1.0 + l) / lum
    return tuple(v * scale for v in c)


# The filmic curves' constants (A, B, C, D, E, F) of operators 3 and 4.
FILMIC_CONSTANTS = {3: (0.22, 0.3, 0.1, 0.2, 0.01, 0.3), 4: (0.15, 0.5, 0.1, 0.2, 0.02, 0.3)}


def srgb_to_linear(v):
    v = max(v, 0.0)
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def filmic_curve(x, operator):
    if operator == 2:
        y = max(0.0, x - 0.004)
        return srgb_to_linear(y * (6.2 * y + 0.5) / (y * (6.2 * y + 1.7) + 0.06))
    a, b, c, d, e, f = FILMIC_CONSTANTS[operator]
    return (x * (a * x + c * b) + d * e) / (x * (a * x + b) + d * f) - e / f


def tone_filmic(c, avg, b, w, k, lo, hi, operator):
    exposure = min(hi, max(lo, k / avg))
    white, black = filmic_curve(w, operator), filmic_curve(b, operator)
    return tuple(filmic_curve(v * exposure, operator) / white - black for v in c)


def tone_map(c, avg, operator, values):
    """One of the five tone operators over a linear colour, with the average luminance avg and the
    tone values (b, w, k, lo, hi); not clamped."""
    if operator == 0:
        return tone_reinhard_rgb(c, avg, *values)
    if operator == 1:
        return tone_reinhard_luminance(c, avg, *values)
    if operator in (2, 3, 4):
        return tone_filmic(c, avg, *values, operator)
    raise ValueError("no tone operator %r" % (operator,))


def exposure_saturates_below(values):
    """The average luminance below which the filmic operators' exposure factor clamp(k / L_avg,
    lo, hi) stays at hi: k / hi (0 when hi is not positive)."""
    _b, _w, k, _lo, hi = values
    return k / hi if hi > 0.0 else 0.0


def srgb_byte(v):
    # Clamped to [0, 1] (NaN to 0) by comparisons, which cost less than min and max.
    v = v if v > 0.0 else 0.0
    v = v if v < 1.0 else 1.0
    s = 12.92 * v if v < 0.0031308 else 1.055 * v ** (1.0 / 2.4) - 0.055
    return math.floor(s * 255.0 + 0.5)


def fog_range(fog_distance, fog_offset, view_distance):
    end = fog_distance if 0.0 < fog_distance <= view_distance else view_distance
    k = struct.unpack("<f", struct.pack("<f", FOG_K))[0]
    return max(0.0, (1.0 - float(fog_offset * 4 + 1024) * k) * end), end


# ---- post-processing: luminance, eye adaptation, bright pass ------------------------------------

# The composite's bloom source keeps only texels brighter than this (the look's default).
BRIGHTNESS_THRESHOLD = 1.35
# The sides of the luminance reduction's first target and its 3 x 3 taps.
LUMINANCE_SIDE = 64
TAPS_3X3 = [(x, y) for y in (1, 0, -1) for x in (-1, 0, 1)]


def half_level(rows):
    """A colour level: the image at half its size (each side halved, rounded down), each texel the
    bilinear sample at its centre; an exact half is the mean of the 2 x 2 texels under it."""
    h, w = len(rows), len(rows[0])
    out_w, out_h = w >> 1, h >> 1
    out = []
    for j in range(out_h):
        v = (j + 0.5) / out_h * h - 0.5
        row = []
        for i in range(out_w):
            u = (i + 0.5) / out_w * w - 0.5
            row.append(bilinear(rows, u, v))
        out.append(row)
    return out


def bilinear(rows, u, v):
    """The clamped bilinear sample at texel coordinates (u, v) (texel centres at whole numbers)."""
    h, w = len(rows), len(rows[0])
    x0, y0 = int(math.floor(u)), int(math.floor(v))
    fx, fy = u - x0, v - y0
    xs = (min(w - 1, max(0, x0)), min(w - 1, max(0, x0 + 1)))
    ys = (min(h - 1, max(0, y0)), min(h - 1, max(0, y0 + 1)))
    weights = ((1.0 - fx) * (1.0 - fy), fx * (1.0 - fy), (1.0 - fx) * fy, fx * fy)
    texels = (rows[ys[0]][xs[0]], rows[ys[0]][xs[1]], rows[ys[1]][xs[0]], rows[ys[1]][xs[1]])
    return tuple(sum(wt * t[k] for wt, t in zip(weights, texels)) for k in range(3))


def nearest(rows, s, t):
    """The clamped nearest sample at texture coordinates (s, t)."""
    h, w = len(rows), len(rows[0])
    return rows[min(h - 1, max(0, int(math.floor(t * h))))][min(w - 1, max(0, int(math.floor(s * w))))]


def measured_luminance(linear):
    """The frame's measured luminance: the scene colour at half and at quarter size (colour levels
    0 and 1); into 64 x 64, each texel the log of the luminance of the mean of nine nearest taps
    one quarter-size texel apart around it; then the mean of those logs (the 4 x 4 reductions to
    16 x 16, 4 x 4 and 1 x 1 average whole blocks) and its exponential: the geometric mean."""
    level = half_level(half_level(linear))
    h, w = len(level), len(level[0])
    total = 0.0
    for j in range(LUMINANCE_SIDE):
        # Rows of the target from the bottom, as texture coordinates count them.
        t = (j + 0.5) / LUMINANCE_SIDE
        for i in range(LUMINANCE_SIDE):
            s = (i + 0.5) / LUMINANCE_SIDE
            taps = [nearest(level, s + x / w, 1.0 - (t + y / h)) for x, y in TAPS_3X3]
            mean = tuple(sum(c[k] for c in taps) / 9.0 for k in range(3))
            total += math.log(luminance(mean))
    return math.exp(total / (LUMINANCE_SIDE * LUMINANCE_SIDE))


def adaptation_time_constant(measured, speed):
    """Seconds in which the adapted luminance closes all but 1/e of its gap to `measured` at the
    exposure speed `speed`: (0.2 r + 0.4 (1 - r)) / speed with r = 0.04 / (0.04 + measured)."""
    r = 0.04 / (0.04 + measured)
    return (0.2 * r + 0.4 * (1.0 - r)) / speed


def adapted_luminance_bound(highest, seconds, speed, start=1.0):
    """The highest adapted luminance after `seconds` of frames whose measured luminance never
    rose above `highest`, from `start` (the first frame adapts from 1.0): each frame moves the
    value towards its measurement by 1 - exp(-dt / tau), and tau grows with the measurement, so
    the gap above `highest` shrinks at least by exp(-seconds / tau(highest))."""
    if start <= highest:
        return highest
    return highest + (start - highest) * math.exp(-seconds / adaptation_time_constant(highest, speed))


def brightest_luminance(linear):
    """The largest luminance of the frame: no bilinear level made from it is brighter, so when it
    is not above the bright pass's threshold the bloom is black and adds nothing."""
    return max(luminance(c) for row in linear for c in row)


# ---- rasteriser ---------------------------------------------------------------------------------

def clip_near(points):
    """Sutherland-Hodgman against z >= -w; points are (clip, attributes) pairs, the attributes
    (the world position and whatever else a corner carries) interpolated along the cut edges."""
    out = []
    for i in range(len(points)):
        a, b = points[i], points[(i + 1) % len(points)]
        da, db = a[0][2] + a[0][3], b[0][2] + b[0][3]
        if da >= 0.0:
            out.append(a)
        if (da >= 0.0) != (db >= 0.0):
            t = da / (da - db)
            out.append((tuple(a[0][j] + (b[0][j] - a[0][j]) * t for j in range(4)),
                        tuple(a[1][j] + (b[1][j] - a[1][j]) * t for j in range(len(a[1])))))
    return out


def edge_distance(px, py, a, b):
    ex, ey = b[0] - a[0], b[1] - a[1]
    length2 = ex * ex + ey * ey
    t = 0.0 if length2 == 0.0 else max(0.0, min(1.0, ((px - a[0]) * ex + (py - a[1]) * ey) / length2))
    dx, dy = px - (a[0] + ex * t), py - (a[1] + ey * t)
    return math.sqrt(dx * dx + dy * dy)


def render(triangles, camera, lighting):
    """triangles: ((p0, p1, p2), albedo). Answers (pixels, mask, ids): rows from the top of
    (r, g, b) bytes, of 0/1 edge flags and of the winning triangle index (-1: background)."""
    linear, mask, ids = render_linear(triangles, camera, lighting)
    return output_rows(linear, lighting), mask, ids


def output_rows(linear, lighting):
    """render_linear's rows through lighting.output (tone, clamp, sRGB): rows of 8-bit pixels."""
    cache = {}
    rows = []
    for row in linear:
        out = []
        for c in row:
            pixel = cache.get(c)
            if pixel is None:
                pixel = cache[c] = lighting.output(c)
            out.append(pixel)
        rows.append(out)
    return rows


def render_linear(triangles, camera, lighting):
    """render's frame before the output step: rows of the lit, fogged linear (r, g, b) of each
    pixel (the fog colour where no triangle is), with the same edge mask and triangle ids."""
    frames, mask, ids = render_linear_sets(triangles, None, camera, lighting)
    return frames[0], mask, ids


def render_linear_sets(triangles, albedo_sets, camera, lighting):
    """render_linear's frames of one ground in several colourings, the triangles rasterised once:
    albedo_sets lists, per colouring, one albedo per triangle (as another HSL power colours the
    same ground); None draws the triangles' own. Every frame has the same pixels, depths, edge
    mask and ids, each pixel lit and fogged as render_linear does with its triangle's albedo of
    that set. Answers ([frame per set], edge mask, ids)."""
    if albedo_sets is None:
        albedo_sets = [[albedo for _, albedo in triangles]]
    if any(len(albedos) != len(triangles) for albedos in albedo_sets):
        raise ValueError("an albedo set does not give every triangle one albedo")
    depth, ids, colour, outlines = _new_frame(camera)
    colours = [colour] + [[[None] * camera.width for _ in range(camera.height)] for _ in albedo_sets[1:]]
    # A ground corner is shared by up to six triangles: each is projected once.
    clips = {}
    for index, (points, _) in enumerate(triangles):
        corners = []
        for p in points:
            c = clips.get(p)
            if c is None:
                c = clips[p] = camera.to_clip(p)
            corners.append((c, p))
        poly = clip_near(corners)
        if len(poly) < 3:
            continue
        screen = [(camera.to_window(c), c[3], p) for c, p in poly]
        xs = [s[0][0] for s in screen]
        ys = [s[0][1] for s in screen]
        # A polygon more than a pixel beside the frame covers no centre and has no edge within
        # one pixel of one.
        if max(xs) < -1.0 or min(xs) > camera.width + 1.0 or max(ys) < -1.0 or min(ys) > camera.height + 1.0:
            continue
        n = normalised(cross(sub(points[1], points[0]), sub(points[2], points[0])))
        if n[1] < 0.0:
            n = (-n[0], -n[1], -n[2])
        lits = [lighting.shade(albedos[index], n) for albedos in albedo_sets]
        outlines.append([s[0] for s in screen])
        for k in range(1, len(screen) - 1):
            if len(lits) == 1:
                _fill(screen[0], screen[k], screen[k + 1], index, lits[0], camera, lighting, depth, ids, colour)
            else:
                _fill_sets(screen[0], screen[k], screen[k + 1], index, lits, camera, lighting, depth, ids, colours)
    mask = _edge_mask(camera, depth, outlines)
    return [_background_filled(camera, lighting, c) for c in colours], mask, ids


def _new_frame(camera):
    """(depth, ids, colours, outlines) of an empty frame: nothing drawn at infinite depth."""
    w, h = camera.width, camera.height
    return ([[float("inf")] * w for _ in range(h)], [[-1] * w for _ in range(h)], [[None] * w for _ in range(h)],
            [])


def _finish_frame(camera, lighting, depth, ids, colour, outlines):
    """(pixels, edge mask, ids) of a drawn frame: the fog colour where nothing was drawn, and the
    outlines' edges marked."""
    return _background_filled(camera, lighting, colour), _edge_mask(camera, depth, outlines), ids


def _background_filled(camera, lighting, colour):
    """The drawn colours with the fog colour where nothing was drawn."""
    w, h = camera.width, camera.height
    background = tuple(lighting.fog)
    return [[colour[j][i] if colour[j][i] is not None else background for i in range(w)] for j in range(h)]


def _edge_mask(camera, depth, outlines):
    """The 0/1 rows of the pixels within one pixel of a visible edge of the outlines."""
    w, h = camera.width, camera.height
    near_edge = [[False] * w for _ in range(h)]
    for outline in outlines:
        _mark_edges(outline, camera, depth, near_edge)
    return [[1 if near_edge[j][i] else 0 for i in range(w)] for j in range(h)]


def _mark_edges(outline, camera, depth, near_edge):
    """Marks the pixels whose centre lies within one pixel of an edge of the (clipped, projected)
    polygon where the polygon's plane is not behind the nearest drawn surface: edges of visible
    triangles, thin slivers that cover no pixel centre included."""
    a, b, c = outline[0], outline[1], outline[2]
    # The depth plane z = z0 + gx (x - x0) + gy (y - y0) through three of the outline's points.
    det = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
    if det != 0.0:
        gx = ((b[2] - a[2]) * (c[1] - a[1]) - (c[2] - a[2]) * (b[1] - a[1])) / det
        gy = ((c[2] - a[2]) * (b[0] - a[0]) - (b[2] - a[2]) * (c[0] - a[0])) / det
    else:
        gx = gy = 0.0
    xs, ys = [p[0] for p in outline], [p[1] for p in outline]
    x0, x1 = max(0, int(math.floor(min(xs) - 1.5))), min(camera.width - 1, int(math.ceil(max(xs) + 0.5)))
    y0, y1 = max(0, int(math.floor(min(ys) - 1.5))), min(camera.height - 1, int(math.ceil(max(ys) + 0.5)))
    # Edge by edge, only the pixels of each row that can lie within one pixel of the edge are
    # measured: a centre closer than one to a point of the edge is within one of it in each
    # axis, so the candidates of a row are those within one column of the part of the edge less
    # than one row away. The polygon's inside, most of a large triangle, is never visited.
    az, ax_, ay_ = a[2], a[0], a[1]
    if (x1 - x0 + 1) * (y1 - y0 + 1) <= 48:
        # A small polygon (the far ground's tiles): every pixel of its box against every edge
        # costs less than walking each edge's rows.
        edges = [(outline[k], outline[(k + 1) % len(outline)]) for k in range(len(outline))]
        for j in range(y0, y1 + 1):
            py = j + 0.5
            row, depth_row = near_edge[j], depth[j]
            for i in range(x0, x1 + 1):
                if row[i]:
                    continue
                px = i + 0.5
                if not any(edge_distance(px, py, e0, e1) < 1.0 for e0, e1 in edges):
                    continue
                z = az + gx * (px - ax_) + gy * (py - ay_)
                if z <= depth_row[i] + 1e-6:
                    row[i] = True
        return
    for k in range(len(outline)):
        e0, e1 = outline[k], outline[(k + 1) % len(outline)]
        sx, sy = e0[0], e0[1]
        ex, ey = e1[0] - sx, e1[1] - sy
        r0 = max(y0, int(math.floor(min(sy, e1[1]) - 1.5)))
        r1 = min(y1, int(math.ceil(max(sy, e1[1]) + 0.5)))
        for j in range(r0, r1 + 1):
            py = j + 0.5
            if ey == 0.0:
                if abs(sy - py) >= 1.0:
                    continue
                lo, hi = min(sx, e1[0]), max(sx, e1[0])
            else:
                t0, t1 = (py - 1.0 - sy) / ey, (py + 1.0 - sy) / ey
                if t0 > t1:
                    t0, t1 = t1, t0
                t0, t1 = max(0.0, t0), min(1.0, t1)
                if t0 > t1:
                    continue
                lo, hi = sx + ex * t0, sx + ex * t1
                if lo > hi:
                    lo, hi = hi, lo
            c0 = max(x0, int(math.floor(lo - 1.5)))
            c1 = min(x1, int(math.ceil(hi + 0.5)))
            row, depth_row = near_edge[j], depth[j]
            for i in range(c0, c1 + 1):
                if row[i]:
                    continue
                px = i + 0.5
                if edge_distance(px, py, e0, e1) >= 1.0:
                    continue
                z = az + gx * (px - ax_) + gy * (py - ay_)
                if z <= depth_row[i] + 1e-6:
                    row[i] = True


def _covered(a, b, c, camera, depth):
    """The pixels whose centres the screen triangle (a, b, c) covers in front of what depth holds:
    (column, row, depth, perspective weights qa, qb, qc, 1 / (qa + qb + qc)) each. a, b, c are
    ((x, y, z) in the window, w, attributes)."""
    (ax, ay, az), aw, _ = a
    (bx, by, bz), bw, _ = b
    (cx, cy, cz), cw, _ = c
    area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax)
    if area == 0.0:
        return
    x0 = max(0, int(math.floor(min(ax, bx, cx) - 0.5)))
    x1 = min(camera.width - 1, int(math.ceil(max(ax, bx, cx) - 0.5)))
    y0 = max(0, int(math.floor(min(ay, by, cy) - 0.5)))
    y1 = min(camera.height - 1, int(math.ceil(max(ay, by, cy) - 0.5)))
    inv = 1.0 / area
    for j in range(y0, y1 + 1):
        py = j + 0.5
        # The columns of the row the triangle can cover: each weight is linear along the row, so
        # the centres where it is not negative lie on one side of where it crosses zero. The
        # bounds keep two columns of slack; the exact test below decides every pixel.
        lo, hi = x0, x1
        for p, q in (((bx * (cy - py) - (by - py) * cx) * inv, (by - cy) * inv),
                     ((cx * (ay - py) - (cy - py) * ax) * inv, (cy - ay) * inv),
                     ((ax * (by - py) - (ay - py) * bx) * inv, (ay - by) * inv)):
            if q > 0.0:
                lo = max(lo, int(math.floor(-p / q - 0.5)) - 2)
            elif q < 0.0:
                hi = min(hi, int(math.ceil(-p / q - 0.5)) + 2)
        for i in range(lo, hi + 1):
            px = i + 0.5
            wa = ((bx - px) * (cy - py) - (by - py) * (cx - px)) * inv
            wb = ((cx - px) * (ay - py) - (cy - py) * (ax - px)) * inv
            wc = 1.0 - wa - wb
            if wa < 0.0 or wb < 0.0 or wc < 0.0:
                continue
            z = wa * az + wb * bz + wc * cz
            if z < -1.0 or z > 1.0 or z >= depth[j][i]:
                continue
            qa, qb, qc = wa / aw, wb / bw, wc / cw
            yield i, j, z, qa, qb, qc, 1.0 / (qa + qb + qc)


def _fill(a, b, c, index, lit, camera, lighting, depth, ids, colour):
    (a0, a1, a2), (b0, b1, b2), (c0, c1, c2) = a[2], b[2], c[2]
    e0, e1, e2 = camera.eye
    sqrt, blend = math.sqrt, lighting.fog_blend()
    for i, j, z, qa, qb, qc, s in _covered(a, b, c, camera, depth):
        # The pixel's world point and its distance from the eye.
        d0 = (qa * a0 + qb * b0 + qc * c0) * s - e0
        d1 = (qa * a1 + qb * b1 + qc * c1) * s - e1
        d2 = (qa * a2 + qb * b2 + qc * c2) * s - e2
        d = sqrt(d0 * d0 + d1 * d1 + d2 * d2)
        depth[j][i] = z
        ids[j][i] = index
        colour[j][i] = blend(lit, d)


def _fill_sets(a, b, c, index, lits, camera, lighting, depth, ids, colours):
    """_fill for several colourings at once: the same pixels, each frame of `colours` given its
    own lit colour of `lits`, fogged at the pixel's one distance."""
    (a0, a1, a2), (b0, b1, b2), (c0, c1, c2) = a[2], b[2], c[2]
    e0, e1, e2 = camera.eye
    sqrt, blend = math.sqrt, lighting.fog_blend()
    pairs = list(zip(colours, lits))
    for i, j, z, qa, qb, qc, s in _covered(a, b, c, camera, depth):
        d0 = (qa * a0 + qb * b0 + qc * c0) * s - e0
        d1 = (qa * a1 + qb * b1 + qc * c1) * s - e1
        d2 = (qa * a2 + qb * b2 + qc * c2) * s - e2
        d = sqrt(d0 * d0 + d1 * d1 + d2 * d2)
        depth[j][i] = z
        ids[j][i] = index
        for colour, lit in pairs:
            colour[j][i] = blend(lit, d)


# ---- PNG ----------------------------------------------------------------------------------------

def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path, rows, channels):
    """rows: lists of pixels, each a tuple of `channels` bytes (1 grey, 3 RGB)."""
    h, w = len(rows), len(rows[0])
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for px in row:
            raw.extend(px if channels == 3 else (px,))
    kind = {1: 0, 3: 2}[channels]
    data = b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, kind, 0, 0, 0))
    data += _chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + _chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def read_png(path):
    """8-bit grey or RGB PNGs without interlacing: (width, height, channels, rows of tuples)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0] != zlib.crc32(kind + body) & 0xFFFFFFFF:
            raise ValueError("bad chunk checksum")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    w, h, bits, kind, _, _, interlace = header
    if bits != 8 or kind not in (0, 2) or interlace:
        raise ValueError("unsupported PNG")
    channels = 1 if kind == 0 else 3
    raw = zlib.decompress(idat)
    stride = w * channels
    rows, previous = [], bytearray(stride)
    for j in range(h):
        kind_byte = raw[j * (stride + 1)]
        line = bytearray(raw[j * (stride + 1) + 1:(j + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind_byte == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind_byte == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind_byte == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind_byte == 4:
                pa, pb, pc = abs(up - corner), abs(left - corner), abs(left + up - 2 * corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[x] = (line[x] + pred) & 0xFF
        rows.append([tuple(line[x:x + channels]) for x in range(0, stride, channels)])
        previous = line
    return w, h, channels, rows


# ---- the builder's world ------------------------------------------------------------------------

def srgb_to_linear_power(byte, gamma):
    v = byte / 255.0
    return v ** 2.2 if gamma else v


def unpack_rgb(rgba, gamma):
    return tuple(srgb_to_linear_power((rgba >> s) & 0xFF, gamma) for s in (24, 16, 8))


# tile_albedo's answers by (colour, gamma, power): a ground lists each of its few colours on
# thousands of tiles.
_TILE_ALBEDOS = {}


def tile_albedo(hsl, gamma=True, power=None):
    """The tile colour of a 16-bit HSL base colour; power is the HSL table's (by default the
    builder's 0.7)."""
    key = (hsl, gamma, power)
    albedo = _TILE_ALBEDOS.get(key)
    if albedo is None:
        from world import model_edits
        code = (hsl & 0xFF80) | ((hsl & 0x7F) * 74 // 127)
        rgb = model_edits.hsl_rgb(code, model_edits.HSL_POWER if power is None else power)
        albedo = _TILE_ALBEDOS[key] = tuple(srgb_to_linear_power(min(255, v), gamma) for v in rgb)
    return albedo


# Operand bytes of the record ops of the two tile definition types: bases (type 1) and layers
# (type 4). Op 0 ends a record.
BASE_OPERANDS = {1: 3, 2: 2, 3: 2, 4: 0}
LAYER_OPERANDS = {1: 3, 2: 1, 3: 2, 7: 3, 9: 2, 10: 0, 11: 1, 12: 0, 13: 3, 14: 1, 16: 1, 20: 2, 21: 1, 22: 2}
NO_COLOUR = 0xFF00FF


def decode_tile_definition(data, operands):
    """{"material": id or -1, "colour": RGB or None} of a base or layer record: a base's material
    is op 2 (u16), a layer's op 2 (u8) or op 3 (u16), 0xFFFF meaning none; a layer's colour is
    op 1 (u24 RGB), 0xFF00FF meaning none."""
    out, at = {"material": -1, "colour": None}, 0
    while True:
        if at >= len(data):
            raise ValueError("tile definition without its end byte")
        op = data[at]
        at += 1
        if op == 0:
            return out
        if op not in operands:
            raise ValueError("unknown tile definition op %d" % op)
        size = operands[op]
        if at + size > len(data):
            raise ValueError("tile definition cut inside op %d" % op)
        value = int.from_bytes(data[at:at + size], "big")
        at += size
        if operands is BASE_OPERANDS and op == 2 or operands is LAYER_OPERANDS and op == 3:
            out["material"] = -1 if value == 0xFFFF else value
        elif operands is LAYER_OPERANDS and op == 2:
            out["material"] = value
        elif operands is LAYER_OPERANDS and op == 1:
            out["colour"] = None if value == NO_COLOUR else value


def builder_tile_definitions():
    """(bases, layers): {id: decoded record} of the tile definitions the builder serves."""
    from world import test_world
    records = test_world.tile_definition_records()
    bases = {k: decode_tile_definition(v, BASE_OPERANDS) for k, v in records[test_world.BASE_DEFINITION_TYPE].items()}
    layers = {k: decode_tile_definition(v, LAYER_OPERANDS)
              for k, v in records[test_world.LAYER_DEFINITION_TYPE].items()}
    return bases, layers


def builder_squares():
    from world import test_world
    return test_world.flat_squares()


# Level 0 of each flat square as the terrain fill leaves it, by (x, z): the fill depends on the
# square alone, not on the colours a ground is drawn in.
_FLAT_GRIDS = {}


def _flat_level(sx, sz):
    """Level 0 of flat square (sx, sz) after the terrain fill (grids indexed [x][z], the square's
    own tile (x, z) at [x + 1][z + 1]). The fill dresses a tile only when every id it names has a
    definition, as the client's terrain build does; the split diagonals follow the dressed tiles'
    bases."""
    key = (sx, sz)
    if key not in _FLAT_GRIDS:
        import terrain_reference as ref
        from world import test_world
        bases, layers = builder_tile_definitions()
        data = ref.write_file([(0, lambda x, z: test_world.flat_tile(sx, sz, x, z))])
        fill = ref.TerrainFill([data], {k: d["material"] for k, d in layers.items()},
                               {k: d["material"] for k, d in bases.items()})
        fill.fill()
        _FLAT_GRIDS[key] = fill.levels[0]
    return _FLAT_GRIDS[key]


_FLAT_LAYOUTS = {}


def _flat_layout(sx, sz):
    """builder_ground's triangles of flat square (sx, sz) with each one's 16-bit tile colour in
    place of its albedo: worked out once per square (the ground is listed at several powers)."""
    key = (sx, sz)
    if key not in _FLAT_LAYOUTS:
        from world import test_world
        level = _flat_level(sx, sz)
        surface, cells = level["surface"], level["cells"]
        triangles = []
        for x in range(64):
            for z in range(64):
                colour = test_world.flat_tile(sx, sz, x + 1, z + 1)["colour"]

                def corner(dx, dz):
                    return ((sx * 64 + x + dx) * TILE, float(surface[x + 1 + dx][z + 1 + dz]),
                            (sz * 64 + z + dz) * TILE)
                p00, p10, p11, p01 = corner(0, 0), corner(1, 0), corner(1, 1), corner(0, 1)
                if cells[x + 1][z + 1]["rotation"] == 1:
                    triangles += [((p00, p10, p11), colour), ((p00, p11, p01), colour)]
                else:
                    triangles += [((p00, p10, p01), colour), ((p10, p11, p01), colour)]
        _FLAT_LAYOUTS[key] = triangles
    return _FLAT_LAYOUTS[key]


def builder_ground(squares=None, gamma=True, power=None):
    """The flat test world's ground triangles: ((p0, p1, p2), albedo) in world units; with
    gamma False the albedo is the 8-bit colour / 255. squares: (x, z) of the squares to draw (by
    default the flat 3 x 3); power: the HSL table's, as tile_albedo takes it."""
    triangles = []
    for sx, sz in squares or builder_squares():
        triangles += [(points, tile_albedo(colour, gamma, power)) for points, colour in _flat_layout(sx, sz)]
    return triangles


def builder_record():
    """The flat world's environment record as the client decodes it."""
    from world import square_map, test_world
    return square_map.expected_environment(test_world.flat_environment())


def builder_lighting(view_distance, gamma=True, tone=True, avg_luminance=0.5, operator=0):
    from world import square_map, test_world
    record = square_map.expected_environment(test_world.flat_environment())
    colour = unpack_rgb(record["SunColour"], gamma)
    scales = record["SunScales"]
    sun = tuple(v * scales[1] for v in colour)
    ambient = tuple(v * scales[0] for v in colour)
    fog = tuple(v * 0.5 for v in unpack_rgb(record["FogColour"], gamma))
    start, end = fog_range(record["FogDistance"], record["FogOffset"], view_distance)
    sun_dir = tuple(-v for v in record["SunDirection"])
    return Lighting(sun_dir, sun, ambient, fog, start, end, tone=tone, avg_luminance=avg_luminance,
                    tone_values=tuple(record["RendererValues"][:5]), operator=operator)


def albedo_rows(ids, triangles):
    """albedo.png's rows: each pixel the 8-bit colour of the triangle `ids` names (triangles as
    builder_ground(gamma=False) gives them), ALBEDO_BACKGROUND where it names none."""
    colours = [tuple(int(round(v * 255.0)) for v in albedo) for _, albedo in triangles]
    return [[colours[i] if i >= 0 else ALBEDO_BACKGROUND for i in row] for row in ids]


def write_triangles(path, triangles):
    """triangles as builder_ground(gamma=False) gives them."""
    with open(path, "wb") as f:
        for points, albedo in triangles:
            f.write(struct.pack("<9f", *(v for p in points for v in p)))
            f.write(bytes(int(round(v * 255.0)) for v in albedo))


# The test world's object records give no lightness, so every placed object keeps the
# definition's default: its model's face colours have their 7-bit lightness scaled by 64 / 128.
SCENERY_LIGHTNESS = 64


def scaled_lightness(colour, factor):
    """A 16-bit HSL face colour with its lightness (low 7 bits) scaled by factor / 128, at most
    127; hue and saturation kept. The no-colour value 0xFFFF is scaled like any other."""
    return (colour & 0xFF80) | min(127, ((colour & 0x7F) * factor) >> 7)


def builder_scenery():
    """The scenery the road's test world places beside its centre tile (tools/world/test_world.py,
    not the flat world), as drawn: one entry per placement, {"name", "tile": (world tile x, z),
    "triangles": [(p0, p1, p2)] in world units}. Each model (tools/world/models.py, its first
    part's first index list) is turned by its quarter turns about y (x, z -> z, -x per turn), set
    at the centre of its footprint (sizes swapped for odd turns) and lifted to the mean height of
    the footprint's ground corners, which the terrain fill gives for the square's level 0 from the
    same tile function the builder writes the square's terrain with. The ground under a footprint
    is seldom level, so a comparison allows for the spread of those corners."""
    import terrain_reference as ref
    from world import test_world
    sx, sz = test_world.CENTRE
    bases, layers = builder_tile_definitions()
    data = ref.write_file([(0, lambda x, z: test_world.world_tile(sx, sz, x, z))])
    fill = ref.TerrainFill([data], {k: d["material"] for k, d in layers.items()},
                           {k: d["material"] for k, d in bases.items()})
    fill.fill()
    surface = fill.levels[0]["surface"]
    objects = {o[0]: o for o in test_world.SCENERY_OBJECTS}
    # The beacon shows its dark variant while its client variable is unset; the windmill's model
    # is animated and has no fixed triangles here.
    objects[test_world.BEACON] = test_world.BEACON_VARIANTS[0]
    out = []
    for name, _level, x, z, rotation in test_world.SCENERY_PLACEMENTS:
        if name not in objects:
            continue
        _, _shape, make, size_x, size_z = objects[name]
        if rotation & 1:
            size_x, size_z = size_z, size_x
        corners = [float(surface[x + 1 + dx][z + 1 + dz]) for dx in (0, size_x) for dz in (0, size_z)]
        ground = sum(corners) / len(corners)
        cx = (sx * 64 + x) * TILE + size_x * TILE / 2.0
        cz = (sz * 64 + z) * TILE + size_z * TILE / 2.0
        part = make()["mesh_parts"][0]
        points = []
        for px, py, pz in part["positions"]:
            for _ in range(rotation & 3):
                px, pz = pz, -px
            points.append((cx + px, ground + py, cz + pz))
        indices = part["lists"][0]
        triangles = [tuple(points[i] for i in indices[k:k + 3]) for k in range(0, len(indices) - 2, 3)]
        out.append({"name": name, "tile": (sx * 64 + x, sz * 64 + z), "triangles": triangles,
                    "ground": (min(corners), max(corners))})
    return out


def builder_characters():
    """The characters the road puts beside the local player on the test world's centre tile
    (tools/standins.py: the Guard and the second player, both showing the character model of
    tools/world/models.py), as builder_scenery gives its placements: {"name" ("guard" or
    "stand-in"), "tile", "triangles", "ground"}. A character stands at its tile's centre on the
    ground; its figure's first part is taken in its bind pose, once for every quarter turn about
    y, so that a rectangle spanning the triangles holds the figure whatever way it faces and
    however its stand animation sways it about its bones."""
    import standins
    import terrain_reference as ref
    from world import models, test_world
    sx, sz = test_world.CENTRE
    bases, layers = builder_tile_definitions()
    data = ref.write_file([(0, lambda x, z: test_world.world_tile(sx, sz, x, z))])
    fill = ref.TerrainFill([data], {k: d["material"] for k, d in layers.items()},
                           {k: d["material"] for k, d in bases.items()})
    fill.fill()
    surface = fill.levels[0]["surface"]
    centre = sx * 64 + 32, sz * 64 + 32
    part = models.character()["mesh_parts"][0]
    indices = part["lists"][0]
    out = []
    for name, tile in (("guard", standins.road_guard_tile(centre)),
                       ("stand-in", standins.road_other_player_tile(centre))):
        x, z = tile[0] - sx * 64, tile[1] - sz * 64
        corners = [float(surface[x + 1 + dx][z + 1 + dz]) for dx in (0, 1) for dz in (0, 1)]
        cx, cz = (tile[0] + 0.5) * TILE, (tile[1] + 0.5) * TILE
        ground = sum(corners) / len(corners)
        triangles = []
        for turns in range(4):
            points = []
            for px, py, pz in part["positions"]:
                for _ in range(turns):
                    px, pz = pz, -px
                points.append((cx + px, ground + py, cz + pz))
            triangles += [tuple(points[i] for i in indices[k:k + 3]) for k in range(0, len(indices) - 2, 3)]
        out.append({"name": name, "tile": tile, "triangles": triangles, "ground": (min(corners), max(corners))})
    return out


def probes(camera, reach=6):
    """Ground tile corners around the camera's target that lie in the frame, with where the
    projection puts them: {"world": (x, y, z), "window": (column, row from the top, NDC depth)}."""
    out = []
    for i in range(-reach, reach + 1):
        for j in range(-reach, reach + 1):
            p = (camera.target[0] + i * TILE, 0.0, camera.target[2] + j * TILE)
            clip = camera.to_clip(p)
            if clip[3] <= camera.near:
                continue
            window = camera.to_window(clip)
            if 0.0 <= window[0] <= camera.width and 0.0 <= window[1] <= camera.height:
                out.append({"world": p, "window": window})
    return out


def default_camera(width, height):
    """Above the centre tile the builder names, looking down at it at 45 degrees."""
    from world import test_world
    tx, tz = test_world.CENTRE[0] * 64 + 32, test_world.CENTRE[1] * 64 + 32
    target = ((tx + 0.5) * TILE, 0.0, (tz + 0.5) * TILE)
    eye = (target[0], 3072.0, target[2] - 3072.0)
    return Camera(eye, target, math.radians(60.0), 64.0, 16384.0, width, height)


# ---- the served world's ground -----------------------------------------------------------------

def served_record():
    """The environment record of the served world's centre square (the zone under the camera) as
    the client decodes it."""
    from world import square_map, test_world
    return square_map.expected_environment(test_world.environment(*test_world.CENTRE))


def served_lighting(view_distance, tone=False, avg_luminance=0.5, operator=0):
    """The lighting of served_record, as builder_lighting takes the flat world's: colours / 255
    raised to 2.2, sun = colour x second scale, ambient = colour x first scale, half the fog
    colour, the fog range of the record within the view distance. The record's scattering is
    off (its switch is not 1), so the air is the distance fog alone."""
    record = served_record()
    colour = unpack_rgb(record["SunColour"], True)
    scales = record["SunScales"]
    start, end = fog_range(record["FogDistance"], record["FogOffset"], view_distance)
    return Lighting(tuple(-v for v in record["SunDirection"]), tuple(v * scales[1] for v in colour),
                    tuple(v * scales[0] for v in colour),
                    tuple(v * 0.5 for v in unpack_rgb(record["FogColour"], True)), start, end, tone=tone,
                    avg_luminance=avg_luminance, tone_values=tuple(record["RendererValues"][:5]), operator=operator)


def plain_cell(tile, bases):
    """Whether a terrain file's tile is drawn in its base colour alone: ground of its own, no
    water, no layer, a base the world defines."""
    return (tile["f"] != 0 and not tile["f"] & UNDERWATER_FLAG and tile["layer"] == -1 and tile["alt"] == -1
            and tile["base"] in bases)


def cell_corner_normal(cells, x, z, side=64, tile=TILE):
    """The ground's normal at cell corner (x, z) of a square's 66 x 66 cells: the height
    differences of the cells either side along x and along z (none on the square's first and
    last corner line, nor beyond it) over twice the tile, normalised in single precision, then
    stored as signed bytes (times 127, truncated) and read back over 127, as a vertex carries it."""
    def height(ax, az):
        if 0 <= ax < len(cells) and 0 <= az < len(cells[ax]) and cells[ax][az]["inUse"]:
            return float(cells[ax][az]["height"])
        return None

    def slope(ax, az, bx, bz):
        a, b = height(ax, az), height(bx, bz)
        return 0.0 if a is None or b is None else a - b
    dx = slope(x - 1, z, x + 1, z) if x <= side and x not in (1, side + 1) else 0.0
    dz = slope(x, z - 1, x, z + 1) if z <= side and z not in (1, side + 1) else 0.0
    dy = 2.0 * tile
    length = math.sqrt(dx * dx + dy * dy + dz * dz)
    n = [_f32(v / length) for v in (dx, dy, dz)]
    return tuple(max(-128, min(127, int(v * 127.0))) / 127.0 for v in n)


def _f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


_SERVED_LAYOUTS = {}


def _served_layout(sx, sz):
    """What served_ground lists of square (sx, sz) whatever the HSL power: its 66 x 66 file
    tiles indexed [x][z], and per triangle, in served_ground's order, its points, the cells
    (x, z) whose colours its corners take, its corner normals and whether it is predicted;
    worked out once per square (the ground is listed at several powers)."""
    key = (sx, sz)
    if key not in _SERVED_LAYOUTS:
        from world import test_world
        bases = builder_tile_definitions()[0]
        level = served_level(sx, sz)
        surface, cells = level["surface"], level["cells"]
        tiles = [[test_world.world_tile(sx, sz, x, z) for z in range(66)] for x in range(66)]
        plain = [[plain_cell(tiles[x][z], bases) for z in range(66)] for x in range(66)]
        normals = [[cell_corner_normal(cells, x, z) for z in range(66)] for x in range(66)]
        triangles = []
        for x in range(64):
            for z in range(64):
                predicted = all(plain[x + a][z + b] for a in range(3) for b in range(3))

                def corner(dx, dz):
                    cx, cz = x + 1 + dx, z + 1 + dz
                    return (((sx * 64 + x + dx) * TILE, float(surface[cx][cz]), (sz * 64 + z + dz) * TILE),
                            (cx, cz), normals[cx][cz])
                c00, c10, c11, c01 = corner(0, 0), corner(1, 0), corner(1, 1), corner(0, 1)
                if cells[x + 1][z + 1]["rotation"] == 1:
                    pair = ((c00, c10, c11), (c00, c11, c01))
                else:
                    pair = ((c00, c10, c01), (c10, c11, c01))
                for tri in pair:
                    triangles.append((tuple(c[0] for c in tri), tuple(c[1] for c in tri), tuple(c[2] for c in tri),
                                      predicted))
        _SERVED_LAYOUTS[key] = (tiles, triangles)
    return _SERVED_LAYOUTS[key]


def served_ground(squares=None, power=None):
    """The served world's level-0 ground as the client's terrain build draws its plain tiles:
    ((p0, p1, p2), (c0, c1, c2), (n0, n1, n2), predicted) per triangle, world units, linear corner
    colours and corner normals. Two triangles a tile, split along the filled diagonal, each
    corner (cell x, z) at the surface height, in the colour of the cell whose lowest corner it is
    (the ground blends the tiles' colours at their corners: with every tile's priority equal, a
    corner takes its own cell's colour) made linear as the ground program does (8-bit / 255, to
    the power 2.2), with cell_corner_normal. A tile is predicted when it and its eight
    neighbours are plain tiles (plain_cell): only then are its corners' colours and their
    contest known here. Layers, their shapes and water are not drawn in their own right: their
    tiles are listed unpredicted, in their base colour (they stand for depth alone)."""
    from world import model_edits, test_world
    power = model_edits.HSL_POWER if power is None else power
    out = []
    for sx, sz in squares or test_world.squares():
        tiles, triangles = _served_layout(sx, sz)
        colours = [[tile_albedo(tiles[x][z]["colour"], True, power) for z in range(66)] for x in range(66)]
        out.extend((points, (colours[a[0]][a[1]], colours[b[0]][b[1]], colours[c[0]][c[1]]), normals, predicted)
                   for points, (a, b, c), normals, predicted in triangles)
    return out


def render_smooth(triangles, camera, lighting):
    """served_ground's triangles drawn as render_linear draws flat ones, with the corner colours
    and normals interpolated perspective-correctly, the normal normalised per pixel and lit
    there (ambient + sun x max(0, n . -sunDir)), fogged by the eye distance. Answers (linear rows,
    edge mask rows, triangle ids)."""
    frames, mask, ids = render_smooth_sets([triangles], camera, lighting)
    return frames[0], mask, ids


def render_smooth_sets(triangle_sets, camera, lighting):
    """render_smooth's frames of one ground in several colourings, the triangles rasterised once:
    each set lists the same triangles with the same points and normals in the same order, and
    corner colours of its own (as another HSL power colours the same ground). Every frame has the
    pixels, edge mask and ids render_smooth gives its set. Answers ([frame per set], edge mask,
    ids)."""
    first = triangle_sets[0]
    for other in triangle_sets[1:]:
        if len(other) != len(first) or any(a[0] != b[0] or a[2] != b[2] for a, b in zip(first, other)):
            raise ValueError("the triangle sets are not one ground in several colourings")
    depth, ids, colour, outlines = _new_frame(camera)
    colours = [colour] + [[[None] * camera.width for _ in range(camera.height)] for _ in triangle_sets[1:]]
    for index, triangles in enumerate(zip(*triangle_sets)):
        points, _colours, normals, _predicted = triangles[0]
        clip = [camera.to_clip(p) for p in points]
        # Whole triangles beyond the far plane or behind the near one are skipped early.
        if all(c[3] <= camera.near for c in clip) or all(c[3] >= camera.far for c in clip):
            continue
        # A corner's attributes: its point, its normal, then its colour in each set; the near
        # plane's cut interpolates each on its own, as it would in a set drawn alone.
        attributes = [tuple(points[k]) + tuple(normals[k]) + tuple(v for t in triangles for v in t[1][k])
                      for k in range(3)]
        poly = clip_near([(clip[k], attributes[k]) for k in range(3)])
        if len(poly) < 3:
            continue
        screen = [(camera.to_window(c), c[3], a) for c, a in poly]
        xs = [s[0][0] for s in screen]
        ys = [s[0][1] for s in screen]
        if max(xs) < -1.0 or min(xs) > camera.width + 1.0 or max(ys) < -1.0 or min(ys) > camera.height + 1.0:
            continue
        outlines.append([s[0] for s in screen])
        for k in range(1, len(screen) - 1):
            _fill_smooth(screen[0], screen[k], screen[k + 1], index, camera, lighting, depth, ids, colours)
    mask = _edge_mask(camera, depth, outlines)
    return [_background_filled(camera, lighting, c) for c in colours], mask, ids


def _fill_smooth(a, b, c, index, camera, lighting, depth, ids, colours):
    # The corners' point and normal interpolated one by one and the normal normalised as
    # normalised() does, written out: this runs once a pixel. Each frame of `colours` takes the
    # corner colour of its set, which follows the normal in the attributes.
    aa, ba, ca = a[2], b[2], c[2]
    (ap0, ap1, ap2, an0, an1, an2), (bp0, bp1, bp2, bn0, bn1, bn2) = aa[:6], ba[:6]
    (cp0, cp1, cp2, cn0, cn1, cn2) = ca[:6]
    sets = [(colour, aa[6 + 3 * k:9 + 3 * k], ba[6 + 3 * k:9 + 3 * k], ca[6 + 3 * k:9 + 3 * k])
            for k, colour in enumerate(colours)]
    e0, e1, e2 = camera.eye
    s0, s1, s2 = lighting.sun_dir
    u0, u1, u2 = lighting.sun
    m0, m1, m2 = lighting.ambient
    sqrt, blend = math.sqrt, lighting.fog_blend()
    for i, j, z, qa, qb, qc, s in _covered(a, b, c, camera, depth):
        n0 = (qa * an0 + qb * bn0 + qc * cn0) * s
        n1 = (qa * an1 + qb * bn1 + qc * cn1) * s
        n2 = (qa * an2 + qb * bn2 + qc * cn2) * s
        length = sqrt(n0 * n0 + n1 * n1 + n2 * n2)
        if length == 0.0 or length != length:
            n0 = n1 = n2 = 0.0
        else:
            n0, n1, n2 = n0 / length, n1 / length, n2 / length
        lit = -(n0 * s0 + n1 * s1 + n2 * s2)
        lit = lit if lit > 0.0 else 0.0
        k0, k1, k2 = m0 + u0 * lit, m1 + u1 * lit, m2 + u2 * lit
        d = sqrt(((qa * ap0 + qb * bp0 + qc * cp0) * s - e0) ** 2 + ((qa * ap1 + qb * bp1 + qc * cp1) * s - e1) ** 2
                 + ((qa * ap2 + qb * bp2 + qc * cp2) * s - e2) ** 2)
        depth[j][i] = z
        ids[j][i] = index
        for colour, (ac0, ac1, ac2), (bc0, bc1, bc2), (cc0, cc1, cc2) in sets:
            colour[j][i] = blend(((qa * ac0 + qb * bc0 + qc * cc0) * s * k0,
                                  (qa * ac1 + qb * bc1 + qc * cc1) * s * k1,
                                  (qa * ac2 + qb * bc2 + qc * cc2) * s * k2), d)



# ---- a model on the flat world ------------------------------------------------------------------

# The model programs' highlight exponent for a part without a material: the setting 5, clamped to
# 1..32, times 4.
MODEL_HIGHLIGHT_POWER = 20.0


def builder_box(centre, scale, gamma=True):
    """The builder's two-tone box (tools/world/models.py) placed at `centre` (world units) and
    scaled by `scale`, as drawn: ((p0, p1, p2), (n0, n1, n2), albedo) per face, the corner normals
    as the file stores them (signed bytes over 127), the face colour from the 16-bit HSL table
    made linear (8-bit / 255 to the power 2.2) when `gamma`."""
    from world import model_edits, models
    part = models.two_tone()["mesh_parts"][0]
    out = []
    indices = part["lists"][0]
    for face in range(len(indices) // 3):
        corners = indices[3 * face:3 * face + 3]
        points = tuple(tuple(centre[k] + scale * part["positions"][v][k] for k in range(3)) for v in corners)
        normals = tuple(tuple(part["normals"][v][k] / 127.0 for k in range(3)) for v in corners)
        rgb = model_edits.hsl_rgb(part["colours"][face], model_edits.HSL_POWER)
        out.append((points, normals, tuple(srgb_to_linear_power(min(255, v), gamma) for v in rgb)))
    return out


# The objects of the test world's placements that the square's scenery merges into batches: the
# beacon and the windmill stand on their own (a transform table, an animation) and are left out.
PLACED_SCENERY_OBJECTS = ("rock", "crate", "wall")


def builder_placed_scenery(square, gamma=True):
    """The test world's centre-square placements (tools/world/test_world.py's SCENERY_PLACEMENTS
    of the batched objects) set on `square` (x, z) of the flat world, whose ground lies at height
    0 everywhere, as the square's merged batches draw them: per placement {"name", "model" (the
    builder's file name), "tile" (square-local x, z), "rotation", "size" (tiles, unturned)}, and
    the faces ((p0, p1, p2), (n0, n1, n2), albedo) of every copy. Each copy is placed by the
    independent placement model of tools/world/placed_batch.py (quarter turns of positions and
    normal bytes, the move to the footprint's centre in world units, the weld), its corner normals
    the placed bytes over 127, its face colours (as decoded: 0xFFFF where the file has none) from
    the 16-bit HSL table made linear when `gamma`."""
    from world import model_edits, models, test_world
    from world import placed_batch as pb
    objects = {o[0]: o for o in test_world.SCENERY_OBJECTS}
    placements, faces = [], []
    sx, sz = square
    for name, level, x, z, rotation in test_world.SCENERY_PLACEMENTS:
        if name not in PLACED_SCENERY_OBJECTS:
            continue
        _, shape, make, size_x, size_z = objects[name]
        model = make()
        placements.append({"name": name, "model": model["name"], "tile": [x, z], "rotation": rotation,
                           "shape": shape, "size": [size_x, size_z], "level": level})
        turned_x, turned_z = (size_z, size_x) if rotation & 1 else (size_x, size_z)
        record = {"scale": [1.0, 1.0, 1.0], "rotation": rotation, "shape": shape, "decor_offset": 0,
                  "decor_offset_flag": 0, "contour_mode": 0, "ground": [], "orientation": [0.0, 0.0, 0.0, 1.0],
                  "translation": [0.0, 0.0, 0.0], "height": 0, "model_offset_y": 0,
                  "world_x": (sx * 64 + x) * TILE + turned_x * TILE // 2,
                  "world_z": (sz * 64 + z) * TILE + turned_z * TILE // 2,
                  "tile_x": x, "tile_z": z, "size_x": turned_x * TILE, "size_z": turned_z * TILE,
                  "render_level": level}
        placed = pb.place(record, pb.decoded_template(make.__name__))
        # The decoded parts: a part without face colours has 0xFFFF on every face.
        for part, source in zip(placed["mesh"], models.expect_model(model)["mesh_parts"]):
            indices = source["index_lists"][0]
            for face in range(len(indices) // 3):
                corners = indices[3 * face:3 * face + 3]
                points = tuple(tuple(float(c) for c in part["positions"][v]) for v in corners)
                normals = tuple(tuple(part["normals"][v][k] / 127.0 for k in range(3)) for v in corners)
                rgb = model_edits.hsl_rgb(source["face_colours"][face], model_edits.HSL_POWER)
                faces.append((points, normals, tuple(srgb_to_linear_power(min(255, v), gamma) for v in rgb)))
    return placements, faces


def render_scene(ground, models, camera, lighting, highlight_power=MODEL_HIGHLIGHT_POWER):
    """The flat world's ground (builder_ground's triangles, drawn as render_linear draws them) with
    model faces (builder_box's) among them, sharing the depth test: per pixel a model face takes
    its interpolated position and normal (normalised), albedo x (ambient + sun x max(0, n . l))
    plus the sun's normalised Blinn-Phong highlight sun x (p + 8) / (8 pi) x max(0, n . h)^p x
    (n . l), l the way to the sun and h halfway between l and the way to the eye, then the
    distance fog. Answers (linear rows, edge mask rows, triangle ids; the models' ids follow the
    ground's)."""
    depth, ids, colour, outlines = _new_frame(camera)
    for index, (points, albedo) in enumerate(ground):
        n = normalised(cross(sub(points[1], points[0]), sub(points[2], points[0])))
        if n[1] < 0.0:
            n = (-n[0], -n[1], -n[2])
        lit = lighting.shade(albedo, n)
        poly = clip_near([(camera.to_clip(p), p) for p in points])
        if len(poly) < 3:
            continue
        screen = [(camera.to_window(c), c[3], p) for c, p in poly]
        outlines.append([s[0] for s in screen])
        for k in range(1, len(screen) - 1):
            _fill(screen[0], screen[k], screen[k + 1], index, lit, camera, lighting, depth, ids, colour)
    for offset, (points, normals, albedo) in enumerate(models):
        attributes = [tuple(points[k]) + tuple(normals[k]) for k in range(3)]
        poly = clip_near([(camera.to_clip(points[k]), attributes[k]) for k in range(3)])
        if len(poly) < 3:
            continue
        screen = [(camera.to_window(c), c[3], a) for c, a in poly]
        outlines.append([s[0] for s in screen])
        for k in range(1, len(screen) - 1):
            _fill_highlight(screen[0], screen[k], screen[k + 1], len(ground) + offset, albedo, highlight_power,
                           camera, lighting, depth, ids, colour)
    return _finish_frame(camera, lighting, depth, ids, colour, outlines)


def _fill_highlight(a, b, c, index, albedo, power, camera, lighting, depth, ids, colour):
    aa, ba, ca = a[2], b[2], c[2]
    eye, sun, ambient = camera.eye, lighting.sun, lighting.ambient
    blend = lighting.fog_blend()
    to_light = tuple(-v for v in lighting.sun_dir)
    for i, j, z, qa, qb, qc, s in _covered(a, b, c, camera, depth):
        v = [(qa * aa[k] + qb * ba[k] + qc * ca[k]) * s for k in range(6)]
        n = normalised((v[3], v[4], v[5]))
        to_eye = normalised(sub(eye, (v[0], v[1], v[2])))
        n_dot_l = max(0.0, dot(n, to_light))
        h = normalised(tuple(to_eye[k] + to_light[k] for k in range(3)))
        highlight = (power + 8.0) * (0.125 / math.pi) * max(0.0, dot(n, h)) ** power * n_dot_l
        shaded = tuple(albedo[k] * (ambient[k] + sun[k] * n_dot_l) + sun[k] * highlight for k in range(3))
        d = math.sqrt(dot(sub((v[0], v[1], v[2]), eye), sub((v[0], v[1], v[2]), eye)))
        depth[j][i] = z
        ids[j][i] = index
        colour[j][i] = blend(shaded, d)

# ---- the minimap's top-down tile colours ----------------------------------------------------

# The map's sun colour (221, 206, 187); its ambient and second colour are the same tint scaled.
MAP_SUN_TINT = (221, 206, 187)
# The tile file's flag bit of a tile with a second (underwater) height: its surface is water.
UNDERWATER_FLAG = 0x10
# What the minimap shows at its default zoom: 4 pixels a 512-unit tile.
MINIMAP_UNITS_PER_PIXEL = 128.0


def served_tile(tx, tz):
    """The served test world's level-0 tile at absolute tile (tx, tz) as the builder writes it,
    or None off the world. A terrain file holds a one-tile border, so the square's own tile x
    is the file's tile x + 1."""
    from world import test_world
    sx, sz = tx >> 6, tz >> 6
    first, last = test_world.FIRST_SQUARE, test_world.FIRST_SQUARE + test_world.SIDE
    if not (first <= sx < last and first <= sz < last):
        return None
    return test_world.world_tile(sx, sz, (tx & 63) + 1, (tz & 63) + 1)


_SERVED_GRIDS = {}


def served_level(sx, sz):
    """Level 0 of served square (sx, sz) as the terrain fill leaves it: 66 x 66 grids indexed
    [x][z] ("heights", "surface", "cells"), the square's own tile (x, z) at [x + 1][z + 1]."""
    key = (sx, sz)
    if key not in _SERVED_GRIDS:
        import terrain_reference as ref
        from world import test_world
        bases, layers = builder_tile_definitions()
        data = ref.write_file([(0, lambda x, z: test_world.world_tile(sx, sz, x, z))])
        fill = ref.TerrainFill([data], {k: d["material"] for k, d in layers.items()},
                               {k: d["material"] for k, d in bases.items()})
        fill.fill()
        _SERVED_GRIDS[key] = fill.levels[0]
    return _SERVED_GRIDS[key]


def served_level_grids(sx, sz):
    """(heights, surface) of level 0 of served square (sx, sz) as the client's terrain keeps them:
    66 x 66 corner heights indexed [x][z], the square's own corner (x, z) at [x + 1][z + 1]. The
    heights are what the ground fit samples; the surface (the ground under water and the like)
    is what a point is stood on."""
    level = served_level(sx, sz)
    return level["heights"], level["surface"]


def _tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def served_ground_height(x, z, surface=False):
    """The level-0 ground height at integer world point (x, z) inside a served square: the four
    corners of its tile interpolated along x, then z, each division truncating toward zero, as
    the client's height sample does."""
    sx, sz, ox, oz = x // 32768, z // 32768, x % 32768, z % 32768
    grid = served_level_grids(sx, sz)[1 if surface else 0]
    tx, tz, fx, fz = ox >> 9, oz >> 9, ox & 511, oz & 511

    def lerp(a, b, f):
        return _tdiv(a * (TILE - f) + b * f, TILE)
    near = lerp(grid[tx + 1][tz + 1], grid[tx + 2][tz + 1], fx) if fx else grid[tx + 1][tz + 1]
    if not fz:
        return near
    far = lerp(grid[tx + 1][tz + 2], grid[tx + 2][tz + 2], fx) if fx else grid[tx + 1][tz + 2]
    return lerp(near, far, fz)


def box_ground_fit(x, z, box_min, box_max, scale=1.0):
    """The world matrix of a box stood at integer world point (x, z) of the served world and
    fitted to the level-0 ground: the point goes onto the surface; three corners of the box's
    bottom, (min x, min z), (min x, max z) and (max x, min z), are moved there and dropped onto
    the ground (their x and z truncated to integers); with A, B, C those points, u = B - A and
    v = C - A, the matrix's axes are v, u x v and u, each normalised and multiplied by scale.
    Returns the 16 values column by column (axis x, axis y, axis z, then the translation)."""
    y = float(served_ground_height(x, z, surface=True))
    corners = [(box_min[0], box_min[2]), (box_min[0], box_max[2]), (box_max[0], box_min[2])]
    grounded = []
    for cx, cz in corners:
        px, pz = x + cx, z + cz
        grounded.append((px, float(served_ground_height(int(px), int(pz))), pz))
    a, b, c = grounded
    u = sub(b, a)
    v = sub(c, a)
    n = cross(u, v)
    out = []
    for axis in (v, n, u):
        length = math.sqrt(dot(axis, axis))
        k = scale / length if length > 0 else 0.0
        out += [axis[0] * k, axis[1] * k, axis[2] * k, 0.0]
    return out + [float(x), y, float(z), 1.0]


def plain_tile_colour(tile, bases):
    """The 8-bit colour of a tile drawn in its base colour alone, or None when it has a layer,
    water, no base or a base without a definition."""
    if tile is None or tile["f"] == 0 or tile["f"] & UNDERWATER_FLAG or tile["layer"] != -1:
        return None
    if tile["base"] not in bases:
        return None
    return tuple(int(round(v * 255.0)) for v in tile_albedo(tile["colour"], gamma=False))


def minimap_tile_colour(tx, tz, bases=None):
    """(colour, comparable) of absolute tile (tx, tz) on the minimap: the plain colour times the
    map's sun tint (None without one), and whether it and its eight neighbours are plain."""
    if bases is None:
        bases = builder_tile_definitions()[0]
    colour = plain_tile_colour(served_tile(tx, tz), bases)
    comparable = all(plain_tile_colour(served_tile(tx + a, tz + b), bases) is not None
                     for a in (-1, 0, 1) for b in (-1, 0, 1))
    if colour is None:
        return None, False
    return tuple(int(round(c * t / 255.0)) for c, t in zip(colour, MAP_SUN_TINT)), comparable


def minimap_offset(i, j, width, height, yaw, units_per_pixel):
    """(east, north) world units from the map's centre of minimap pixel (i, j), rows from the
    top."""
    u, v = i + 0.5 - width / 2.0, j + 0.5 - height / 2.0
    s, c = math.sin(-yaw), math.cos(-yaw)
    return (c * u - s * v) * units_per_pixel, -(c * v + s * u) * units_per_pixel


def minimap_rows(centre_x, centre_z, width, height, yaw=0.0, units_per_pixel=MINIMAP_UNITS_PER_PIXEL):
    """(rows, mask rows) of the minimap picture: each pixel the tile colour of minimap_tile_colour
    (black where the tile has none) and 255 where that tile is comparable, else 0."""
    bases = builder_tile_definitions()[0]
    cache = {}
    rows, mask = [], []
    for j in range(height):
        row, row_mask = [], []
        for i in range(width):
            east, north = minimap_offset(i, j, width, height, yaw, units_per_pixel)
            key = (int(math.floor((centre_x + east) / TILE)), int(math.floor((centre_z + north) / TILE)))
            if key not in cache:
                cache[key] = minimap_tile_colour(key[0], key[1], bases)
            colour, comparable = cache[key]
            row.append(colour or (0, 0, 0))
            row_mask.append(255 if comparable else 0)
        rows.append(row)
        mask.append(row_mask)
    return rows, mask


def compass_picture(frame, width, height, yaw):
    """{(x, y): (r, g, b)} of the opaque pixels a compass component of width x height draws, x and
    y from the component's top-left: the sprite's rows of (r, g, b, a) centred on the component,
    turned by yaw radians about the sprite's centre and sampled at each pixel's centre (the
    nearest texel), and whether each is `solid`: its texel's eight neighbours are opaque in the same
    colour, so that a filtering sampler gives it unchanged (a set of those pixels)."""
    rows, columns = len(frame), len(frame[0])
    left, top = -((columns - width) // 2), -((rows - height) // 2)
    cx, cy = left + columns / 2.0, top + rows / 2.0
    s, c = math.sin(yaw), math.cos(yaw)

    def texel(u, v):
        if 0 <= u < columns and 0 <= v < rows:
            return frame[v][u]
        return (0, 0, 0, 0)

    pixels, solid = {}, set()
    reach = int(math.ceil(math.hypot(columns, rows) / 2.0)) + 1
    for y in range(int(cy) - reach, int(cy) + reach + 1):
        for x in range(int(cx) - reach, int(cx) + reach + 1):
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            u = int(math.floor(c * dx + s * dy + columns / 2.0))
            v = int(math.floor(-s * dx + c * dy + rows / 2.0))
            r, g, b, a = texel(u, v)
            if a == 0:
                continue
            pixels[(x, y)] = (r, g, b)
            if all(texel(u + i, v + j) == (r, g, b, a) for i in (-1, 0, 1) for j in (-1, 0, 1)):
                solid.add((x, y))
    return pixels, solid



# ---- the follow camera's heading after a camera-angles message ---------------------------------

# The follow orbit's eye offset from the player before the distance is worked out: {0, 400, d},
# the distance d always positive; only its direction counts for the heading.
ORBIT_EYE_OFFSET = (0.0, 400.0, 1.0)


def angle_radians(units):
    """A 16,384-unit angle in radians, reduced as the camera reduces it: into 0..16,383 (a
    negative angle whose low 14 bits are 0 is 0, another is 16,384 - (-angle & 0x3FFF)), less
    16,384 above 8,192."""
    if units < 0:
        units = 0 if (-units) & 0x3FFF == 0 else 16384 - ((-units) & 0x3FFF)
    units &= 0x3FFF
    if units > 8192:
        units -= 16384
    return units * (2.0 * math.pi / 16384.0)


def quaternion_about(axis, angle):
    h = angle * 0.5
    k = math.sin(h)
    return (axis[0] * k, axis[1] * k, axis[2] * k, math.cos(h))


def quaternion_product(a, b):
    """a x b (Hamilton; b is applied first)."""
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return (aw * bx + ax * bw + ay * bz - az * by, aw * by - ax * bz + ay * bw + az * bx,
            aw * bz + ax * by - ay * bx + az * bw, aw * bw - ax * bx - ay * by - az * bz)


def quaternion_rotate(q, v):
    x, y, z, w = quaternion_product(quaternion_product(q, (v[0], v[1], v[2], 0.0)), (-q[0], -q[1], -q[2], q[3]))
    return (x, y, z)


def orientation_from_pitch_yaw(pitch, yaw):
    """The camera's orientation of a pitch and a yaw in 16,384-unit angles: a turn about the world
    y axis by the yaw, then about the world x axis turned by that yaw by the pitch."""
    turn = quaternion_about((0.0, 1.0, 0.0), angle_radians(yaw))
    axis = quaternion_rotate(turn, (1.0, 0.0, 0.0))
    return quaternion_product(quaternion_about(axis, angle_radians(pitch)), turn)


def orbit_eye_offset_after_angles(pitch, yaw, offset=ORBIT_EYE_OFFSET):
    """The follow orbit's eye offset from the player, turned by its orientation once it has
    settled after the camera-angles message (pitch and yaw in 2,048 units a turn): the pitch is
    kept within 128..384 and the yaw taken modulo 2,048; the orientation is that of pitch x 8 and
    (1024 - yaw) x 8 in 16,384 units."""
    pitch = min(max(pitch, 128), 384)
    yaw %= 2048
    return quaternion_rotate(orientation_from_pitch_yaw(pitch * 8, (1024 - yaw) * 8), offset)


def orbit_heading_after_angles(pitch, yaw, offset=ORBIT_EYE_OFFSET):
    """The heading in radians (0..2 pi) that the minimap and the compass turn by after the
    camera-angles message: the orbit's yaw read from its turned eye offset v
    (orbit_eye_offset_after_angles): pi - atan2(v.x, v.z) where that atan2 is positive, else
    -(atan2 + pi), 0 when v is vertical; a negative yaw gains 2 pi."""
    v = orbit_eye_offset_after_angles(pitch, yaw, offset)
    if v[0] == 0.0 and v[2] == 0.0:
        heading = 0.0
    else:
        a = math.atan2(v[0], v[2])
        heading = math.pi - a if a > 0.0 else -(a + math.pi)
    return heading + 2.0 * math.pi if heading < 0.0 else heading

def builder_cube_box():
    """The flat world's cube as --box takes it (centre x, y, z and scale), from the builder's
    description of where it stands."""
    from world import test_world
    cube = test_world.flat_cube()
    return list(cube["centre"]) + [cube["scale"]]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out")
    parser.add_argument("--width", type=int, default=320)
    parser.add_argument("--height", type=int, default=180)
    parser.add_argument("--eye", type=float, nargs=3)
    parser.add_argument("--target", type=float, nargs=3)
    parser.add_argument("--fov", type=float, help="vertical field of view in degrees")
    parser.add_argument("--near", type=float)
    parser.add_argument("--far", type=float)
    parser.add_argument("--up", type=float, nargs=3, default=(0.0, 1.0, 0.0))
    parser.add_argument("--avg-luminance", type=float, default=0.5)
    parser.add_argument("--no-tone", action="store_true")
    parser.add_argument("--operator", type=int, choices=range(5), default=0, help="the tone operator")
    parser.add_argument("--triangles", action="store_true", help="also write OUT/ground.bin")
    parser.add_argument("--box", type=float, nargs=4, metavar=("X", "Y", "Z", "SCALE"),
                        help="draw the builder's two-tone box there among the ground (render_scene)")
    parser.add_argument("--cube", action="store_true",
                        help="draw the cube where the flat world's builder stands it (as --box)")
    parser.add_argument("--scenery", type=int, nargs=2, metavar=("X", "Z"),
                        help="draw the test world's batched placements on that square among the ground")
    parser.add_argument("--measured-luminance", action="store_true",
                        help="tone map with the frame's own measured luminance (an instant adaptation)")
    parser.add_argument("--minimap", action="store_true", help="write the minimap picture instead")
    parser.add_argument("--centre", type=float, nargs=2, help="the minimap's centre, world x and z")
    parser.add_argument("--yaw", type=float, default=0.0, help="the minimap's yaw in radians")
    parser.add_argument("--units-per-pixel", type=float, default=MINIMAP_UNITS_PER_PIXEL)
    args = parser.parse_args(argv)
    if args.minimap:
        from world import test_world
        centre = args.centre or [(test_world.CENTRE[k] * 64 + 32.5) * TILE for k in range(2)]
        rows, mask = minimap_rows(centre[0], centre[1], args.width, args.height, args.yaw, args.units_per_pixel)
        os.makedirs(args.out, exist_ok=True)
        write_png(os.path.join(args.out, "minimap.png"), rows, 3)
        write_png(os.path.join(args.out, "minimap-mask.png"), mask, 1)
        return 0
    camera = default_camera(args.width, args.height)
    camera = Camera(args.eye or camera.eye, args.target or camera.target,
                    math.radians(args.fov) if args.fov else camera.fov, args.near or camera.near,
                    args.far or camera.far, args.width, args.height, up=tuple(args.up))
    lighting = builder_lighting(camera.far, tone=not args.no_tone, avg_luminance=args.avg_luminance,
                                operator=args.operator)
    scenery = None
    if args.cube:
        args.box = builder_cube_box()
    if args.box:
        linear, mask, ids = render_scene(builder_ground(), builder_box(args.box[:3], args.box[3]), camera, lighting)
    elif args.scenery:
        scenery, faces = builder_placed_scenery(tuple(args.scenery))
        ground = builder_ground()
        linear, mask, ids = render_scene(ground, faces, camera, lighting)
        # Where a copy's face is the nearest: the pixels the batches decide.
        objects = [[255 if i >= len(ground) else 0 for i in row] for row in ids]
    else:
        linear, mask, ids = render_linear(builder_ground(), camera, lighting)
    if args.measured_luminance:
        lighting.avg_luminance = measured_luminance(linear)
    pixels = output_rows(linear, lighting)
    plain = builder_ground(gamma=False)
    os.makedirs(args.out, exist_ok=True)
    write_png(os.path.join(args.out, "reference.png"), pixels, 3)
    write_png(os.path.join(args.out, "edges.png"), [[255 * v for v in row] for row in mask], 1)
    if not args.box and not args.scenery:
        write_png(os.path.join(args.out, "albedo.png"), albedo_rows(ids, plain), 3)
    if args.scenery:
        write_png(os.path.join(args.out, "objects.png"), objects, 1)
    if args.triangles:
        write_triangles(os.path.join(args.out, "ground.bin"), plain)
    with open(os.path.join(args.out, "reference.json"), "w") as f:
        json.dump({"camera": camera.as_json(), "lighting": lighting.as_json(),
                   "box": {"centre": args.box[:3], "scale": args.box[3]} if args.box else None,
                   "scenery": {"square": args.scenery, "placements": scenery} if args.scenery else None,
                   "edgePixels": sum(map(sum, mask)), "probes": probes(camera)}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
