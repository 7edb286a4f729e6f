#!/usr/bin/env python3
"""Expected results of the GLSL utility library and of the small screen programs, computed from
their formulas (never from the programs), for the llvmpipe image tests.

    glsl_reference.py OUTDIR
    glsl_reference.py outline IN OUT WIDTH HEIGHT RINGS RING_WIDTH SHADOW

The second form runs the outline and shadow passes (below) over a given RGBA float image and
writes the result in the same layout; the first writes into OUTDIR:
  probes.txt          one line per probe value: the value (as a float32 in hex and in decimal),
                      the four bytes of its RGBA packing (red first), the value decoded from those
                      bytes, its sRGB-to-linear and linear-to-sRGB images
  copy-source.png     a 64 x 64 pattern; an exact copy must give it back
  cubeblend-srgb.png, cubeblend-plain.png
                      the six faces' blends at 0.25, one 10-row strip per face from the bottom
  depthpair.f32       a 64 x 64 depth image (float32, rows from the bottom)
  depthpair.png       each pixel's packed pair of depths (the texel and the one to its right)
  envreflect-<n>.png  reflected face colours (alpha 0 marks pixels too close to a face edge)
  blur-input.f32      a 64 x 64 RGBA float image (rows from the bottom) that the blurs read
  gauss-s<sigma>-i<n>.f32, kawase-<type>.f32, dual-<n>.f32
                      the Gaussian, Kawase and dual-filtering blurs of it (64 x 64 RGBA float)
  refraction-layer<k>.f32
                      k = 1, 2, 3: layer k - 1 (the blur input for k = 1) blurred once with
                      sigma 2k, as the refraction target's layers are made
  depth-input.f32     a 64 x 64 depth image (float32, rows from the bottom)
  depth-min<k>.f32, depth-max<k>.f32
                      its minimum and maximum down-sample levels k = 0, 1 (32 x 32, 16 x 16)
  colour-level<k>.f32 the bilinear half-size colour levels of blur-input (32 x 32, 16 x 16)
  dof-colour.f32, dof-depth.f32, dof-level0.f32
                      the depth-of-field scene: 64 x 64 RGBA float colour, its depth (float32) and
                      the half-size colour level the blurs may read instead of the colour
  dof-focus-<case>.f32, dof-<case>.f32
                      per case of DOF_CASES: the softened focus map (RGBA float) and the
                      composite (64 x 64 RGBA float)
  lum-input.f32, lum-level1.f32, luminance.txt
                      the luminance measurement's scene, its quarter-size level and the measured
                      and adapted values per storage
  luminance-uniform.txt
                      uniform scenes' level-0 log value, measured and adapted values and time
                      constant (UNIFORM_LUMINANCE)
  composite-scene.f32, composite-bloom.f32, composite-<op>-<bloom>.f32
                      the tone-mapping composite's 8 x 8 inputs and its result per operator
  bright-pass.f32     the bright pass of composite-scene (threshold 0.4, largest exposure 1.5)
  composite-bloom-<filter>.f32
                      the composite with the scene's bright pass blurred by each bloom filter
  composite-level0.f32, composite-bloom-level0.f32
                      the scene's half-size level and the composite with the bloom made there
  remap-<table>.strip, remap-<table>.volume
                      colour-remap tables (identity and two permutations of the channels) as a
                      256 x 16 strip and a 16 x 16 x 16 volume, RGBA8
  remap-<table>.sprite the same strips as packed sprite files, as the sprite archive serves them
  composite-remap-<case>.f32
                      the composite through up to three remap tables (REMAP_CASES)
  composite-untoned-<srgb|linear>.f32
                      the composite without a luminance measurement (clamped, with or without sRGB)
  outline-input.f32   a 38 x 34 RGBA float image with a transparent background
  outline-p<P>-r<R>-s<shadow>.f32
                      the outline and shadow passes over it (shadow colour as 8 hex digits)
Texture reads follow GL: texel centres at (i + 0.5) / size, bilinear weights, clamp to edge.
Images are RGBA8 PNG, rows from the top.
"""
import math
import os
import struct
import sys
import zlib

SIZE = 64
PROBES = 1000


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def write_png(path, rows):
    raw = b''.join(b'\x00' + bytes(row) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)

    header = struct.pack('>IIBBBBB', len(rows[0]) // 4, len(rows), 8, 6, 0, 0, 0)
    with open(path, 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def srgb_to_linear(c):
    c = max(c, 0.0)
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def linear_to_srgb(c):
    c = max(c, 0.0)
    return c * 12.92 if c <= 0.0031308 else 1.055 * c ** (1.0 / 2.4) - 0.055


def to_byte(c):
    return max(0, min(255, int(math.floor(c * 255.0 + 0.5))))


def pack_rgba(v):
    """Four bytes of a value in [0, 1): alpha the most significant, red the least."""
    s = math.floor(min(max(v, 0.0), f32(0.99999994)) * 4294967296.0)
    b0, s = divmod(s, 16777216)
    b1, s = divmod(s, 65536)
    b2, b3 = divmod(s, 256)
    return [int(b3), int(b2), int(b1), int(b0)]


def unpack_rgba(b):
    return b[3] / 256.0 + b[2] / 65536.0 + b[1] / 16777216.0 + b[0] / 4294967296.0


def pack_pair(v):
    # Steps of 1/254 in the first byte and 1/(254 x 255) in the second, in single precision
    # as the program computes them.
    s = f32(min(max(v, 0.0), 1.0) * 254.0)
    hi = min(math.floor(s), 253)
    lo = min(math.floor(f32(f32(s - hi) * 255.0)), 255)
    return [hi, lo]


class Lcg:
    def __init__(self, seed):
        self.state = seed

    def unit(self):
        self.state = (self.state * 1103515245 + 12345) & 0x7fffffff
        return (self.state >> 7) / 16777216.0  # 24 bits: exact in float32


def probes(out):
    lcg = Lcg(20261214)
    with open(os.path.join(out, 'probes.txt'), 'w') as f:
        for _ in range(PROBES):
            v = lcg.unit()
            b = pack_rgba(v)
            f.write('%08x %.9g %d %d %d %d %.12g %.9g %.9g\n' % (
                struct.unpack('<I', struct.pack('<f', v))[0], v, b[0], b[1], b[2], b[3], unpack_rgba(b),
                srgb_to_linear(v), linear_to_srgb(v)))


def copy_source(out):
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            row += [x * 4, y * 4, ((x ^ y) * 4) & 255, 255 - x - y]
        rows.append(row)
    write_png(os.path.join(out, 'copy-source.png'), rows)


# The two cube maps of the blend: one constant sRGB-encoded colour per face.
CUBE_A = [(200, 30, 30), (30, 200, 30), (30, 30, 200), (250, 250, 10), (10, 250, 250), (128, 128, 128)]
CUBE_B = [(10, 10, 10), (255, 255, 255), (100, 0, 200), (0, 0, 0), (60, 120, 180), (255, 0, 128)]
LERP = 0.25
STRIP = 10


def cube_blend(out):
    for name, srgb in (('cubeblend-srgb.png', True), ('cubeblend-plain.png', False)):
        colours = []
        for face in range(6):
            colour = []
            for a, b in zip(CUBE_A[face], CUBE_B[face]):
                if srgb:
                    mixed = srgb_to_linear(a / 255.0) * (1 - LERP) + srgb_to_linear(b / 255.0) * LERP
                    colour.append(to_byte(linear_to_srgb(mixed)))
                else:
                    colour.append(to_byte(a / 255.0 * (1 - LERP) + b / 255.0 * LERP))
            colours.append(colour + [255])
        rows = []
        for top_row in range(SIZE):
            gl_row = SIZE - 1 - top_row
            face = gl_row // STRIP
            rows.append((colours[face] if face < 6 else [0, 0, 0, 0]) * SIZE)
        write_png(os.path.join(out, name), rows)


def depth_value(x, y):
    return f32(((y * SIZE + x) * 2654435761 % 16777216) / 16777216.0)


def depth_pair(out):
    with open(os.path.join(out, 'depthpair.f32'), 'wb') as f:
        for y in range(SIZE):
            for x in range(SIZE):
                f.write(struct.pack('<f', depth_value(x, y)))
    rows = []
    for top_row in range(SIZE):
        gl_row = SIZE - 1 - top_row
        texel_row = SIZE - 1 - gl_row  # the program reads rows top-down
        row = []
        for x in range(SIZE):
            first = min(depth_value(x, texel_row), 0.999999)
            second = min(depth_value(min(x + 1, SIZE - 1), texel_row), 0.999999)
            row += pack_pair(first) + pack_pair(second)
        rows.append(row)
    write_png(os.path.join(out, 'depthpair.png'), rows)


FACE_COLOURS = [(255, 0, 0), (0, 255, 255), (0, 255, 0), (255, 0, 255), (0, 0, 255), (255, 255, 0)]
# Reflection cases: the quad's normal and the camera position.
REFLECTIONS = [((0.0, 0.0, 1.0), (0.13, 0.07, 0.5)), ((0.6, 0.0, 0.8), (0.0, 0.0, 3.0)), ((0.0, -0.6, 0.8), (0.0, 0.0, 3.0))]
# Irradiance coefficients of the irradiance case (seven vec4, rgb used).
SH = [(0.2, 0.1, 0.05, 0.0), (0.1, 0.3, 0.05, 0.0), (0.05, 0.1, 0.4, 0.0), (0.02, 0.01, 0.03, 0.0),
      (0.01, 0.02, 0.01, 0.0), (0.03, 0.02, 0.01, 0.0), (0.1, 0.05, 0.02, 0.0)]
MARGIN = 1e-3


def normalize(v):
    n = math.sqrt(sum(c * c for c in v))
    return [c / n for c in v]


def env_reflect(out):
    corners = [(-1.0, -1.0), (1.0, -1.0), (-1.0, 1.0), (1.0, 1.0)]
    for index, (normal, camera) in enumerate(REFLECTIONS):
        inv = [normalize([camera[0] - x, camera[1] - y, camera[2]]) for x, y in corners]
        rows = []
        for top_row in range(SIZE):
            gl_row = SIZE - 1 - top_row
            row = []
            for col in range(SIZE):
                x = (col + 0.5) / SIZE * 2 - 1
                y = (gl_row + 0.5) / SIZE * 2 - 1
                # The strip's two triangles meet on x + y = 0; each interpolates its three corners.
                if x + y <= 0:
                    tri = (0, 1, 2)
                else:
                    tri = (3, 2, 1)
                (ax, ay), (bx, by), (cx, cy) = (corners[i] for i in tri)
                det = (by - cy) * (ax - cx) + (cx - bx) * (ay - cy)
                wa = ((by - cy) * (x - cx) + (cx - bx) * (y - cy)) / det
                wb = ((cy - ay) * (x - cx) + (ax - cx) * (y - cy)) / det
                wc = 1 - wa - wb
                i = [wa * inv[tri[0]][k] + wb * inv[tri[1]][k] + wc * inv[tri[2]][k] for k in range(3)]
                d = sum(normal[k] * i[k] for k in range(3))
                r = [i[k] - 2 * d * normal[k] for k in range(3)]
                r[0], r[1] = -r[0], -r[1]
                magnitudes = sorted((abs(c), axis) for axis, c in enumerate(r))
                axis = magnitudes[2][1]
                face = axis * 2 + (0 if r[axis] > 0 else 1)
                clear = magnitudes[2][0] - magnitudes[1][0] > MARGIN * magnitudes[2][0]
                row += list(FACE_COLOURS[face]) + [255 if clear else 0]
            rows.append(row)
        write_png(os.path.join(out, 'envreflect-%d.png' % index), rows)
    # Irradiance replaces the reflection by the second-order harmonics of the normal.
    n = (0.0, 0.0, 1.0, 1.0)
    vb = (n[0] * n[1], n[1] * n[2], n[2] * n[2], n[2] * n[0])
    colour = []
    for c in range(3):
        x1 = sum(SH[c][k] * n[k] for k in range(4))
        x2 = sum(SH[3 + c][k] * vb[k] for k in range(4))
        x3 = SH[6][c] * (n[0] * n[0] - n[1] * n[1])
        colour.append(to_byte(x1 + x2 + x3))
    write_png(os.path.join(out, 'envreflect-irradiance.png'), [(colour + [255]) * SIZE for _ in range(SIZE)])


# --- Blurs -----------------------------------------------------------------------------------

class Image:
    """RGBA float image, rows from the bottom as GL stores them."""

    def __init__(self, width, height, pixels=None):
        self.width = width
        self.height = height
        self.pixels = pixels if pixels is not None else [(0.0, 0.0, 0.0, 0.0)] * (width * height)

    def texel(self, x, y):
        x = min(max(x, 0), self.width - 1)
        y = min(max(y, 0), self.height - 1)
        return self.pixels[y * self.width + x]

    def sample(self, u, v):
        """GL_LINEAR with clamp to edge at normalised (u, v)."""
        x = u * self.width - 0.5
        y = v * self.height - 0.5
        x0 = math.floor(x)
        y0 = math.floor(y)
        fx = x - x0
        fy = y - y0
        a, b = self.texel(x0, y0), self.texel(x0 + 1, y0)
        c, d = self.texel(x0, y0 + 1), self.texel(x0 + 1, y0 + 1)
        return tuple((a[i] * (1 - fx) + b[i] * fx) * (1 - fy) + (c[i] * (1 - fx) + d[i] * fx) * fy for i in range(4))

    def write(self, path):
        with open(path, 'wb') as out:
            for p in self.pixels:
                out.write(struct.pack('<4f', *p))


def draw(width, height, shade):
    """One full-screen pass: shade(u, v) at every output texel centre."""
    pixels = []
    for y in range(height):
        for x in range(width):
            pixels.append(shade((x + 0.5) / width, (y + 0.5) / height))
    return Image(width, height, pixels)


def blur_input():
    pixels = []
    for y in range(SIZE):
        for x in range(SIZE):
            r = ((x * 5 + y * 3) % 64) / 64.0
            g = ((x * y) % 61) / 64.0
            b = 0.75 if (x // 8 + y // 8) % 2 else 0.0
            pixels.append((r, g, b, 1.0))
    return Image(SIZE, SIZE, pixels)


def gaussian_weights(sigma):
    if sigma <= 0:
        return [1.0 / 13.0] * 7
    g = [(0.3989423 / sigma) * math.exp(-k * k / (2.0 * sigma * sigma)) for k in range(7)]
    total = g[0] + 2.0 * sum(g[1:])
    return [f32(w / total) for w in g]


def gaussian_pass(src, weights, dx, dy):
    def shade(u, v):
        acc = [0.0, 0.0, 0.0]
        for k in range(-6, 7):
            t = src.sample(u + k * dx, v + k * dy)
            for i in range(3):
                acc[i] += t[i] * weights[abs(k)]
        return (acc[0], acc[1], acc[2], 1.0)
    return draw(src.width, src.height, shade)


def gaussian(src, sigma, iterations):
    weights = gaussian_weights(sigma)
    image = src
    for _ in range(max(1, iterations)):
        temp = gaussian_pass(image, weights, 1.0 / image.width, 0.0)
        image = gaussian_pass(temp, weights, 0.0, 1.0 / temp.height)
    return image


KAWASE = {0: [0, 0], 1: [0, 1, 1], 2: [0, 1, 1, 2], 3: [0, 1, 2, 2, 3], 4: [0, 1, 2, 3, 4, 4, 5],
          5: [0, 1, 2, 3, 4, 5, 7, 8, 9, 10]}


def kawase(src, kernel):
    image = src
    px, py = 1.0 / src.width, 1.0 / src.height
    for distance in KAWASE[kernel if kernel <= 5 else 0]:
        ex, ey = px * distance + px * 0.5, py * distance + py * 0.5

        def shade(u, v, image=image, ex=ex, ey=ey):
            taps = [image.sample(u - ex, v + ey), image.sample(u + ex, v + ey),
                    image.sample(u + ex, v - ey), image.sample(u - ex, v - ey)]
            return tuple(sum(t[i] for t in taps) * 0.25 for i in range(3)) + (1.0,)
        image = draw(src.width, src.height, shade)
    return image


def dual_down(src, width, height):
    hx, hy = 0.5 / src.width, 0.5 / src.height

    def shade(u, v):
        taps = [(4.0, src.sample(u, v)), (1.0, src.sample(u + hx, v + hy)), (1.0, src.sample(u - hx, v - hy)),
                (1.0, src.sample(u - hx, v + hy)), (1.0, src.sample(u + hx, v - hy))]
        return tuple(sum(w * t[i] for w, t in taps) / 8.0 for i in range(3)) + (1.0,)
    return draw(width, height, shade)


def dual_up(src, width, height):
    px, py = 1.0 / src.width, 1.0 / src.height
    hx, hy = 0.5 * px, 0.5 * py

    def shade(u, v):
        taps = [(2.0, src.sample(u + hx, v + hy)), (2.0, src.sample(u - hx, v - hy)),
                (2.0, src.sample(u - hx, v + hy)), (2.0, src.sample(u + hx, v - hy)),
                (1.0, src.sample(u, v + py)), (1.0, src.sample(u, v - py)),
                (1.0, src.sample(u + px, v)), (1.0, src.sample(u - px, v))]
        return tuple(sum(w * t[i] for w, t in taps) / 12.0 for i in range(3)) + (1.0,)
    return draw(width, height, shade)


def dual_filter(src, n, width, height):
    """Down passes into n + 1 levels of the destination's size halved per level, then up again."""
    sizes = [(width >> (k + 1), height >> (k + 1)) for k in range(n + 1)]
    levels = []
    image = src
    for w, h in sizes:
        image = dual_down(image, w, h)
        levels.append(image)
    for k in range(n, 0, -1):
        levels[k - 1] = dual_up(levels[k], *sizes[k - 1])
    return dual_up(levels[0], width, height)


def depth_levels(depth, op):
    levels = []
    image = depth
    for _ in range(2):
        w, h = image.width // 2, image.height // 2
        pixels = []
        for y in range(h):
            for x in range(w):
                block = [image.texel(2 * x + i, 2 * y + j)[0] for i in (0, 1) for j in (0, 1)]
                pixels.append((op(block), 0.0, 0.0, 0.0))
        image = Image(w, h, pixels)
        levels.append(image)
    return levels


def write_depth(path, image):
    with open(path, 'wb') as out:
        for p in image.pixels:
            out.write(struct.pack('<f', p[0]))


def blurs(out):
    src = blur_input()
    src.write(os.path.join(out, 'blur-input.f32'))
    for sigma in (0, 2, 5):
        for iterations in (1, 2):
            gaussian(src, sigma, iterations).write(os.path.join(out, 'gauss-s%d-i%d.f32' % (sigma, iterations)))
    # The refraction target's blurred layers: layer L is layer L - 1 blurred once with sigma 2L,
    # layer 0 being the blur input.
    layer = src
    for k in (1, 2, 3):
        layer = gaussian(layer, 2 * k, 1)
        layer.write(os.path.join(out, 'refraction-layer%d.f32' % k))
    for kernel in (0, 3, 5):
        kawase(src, kernel).write(os.path.join(out, 'kawase-%d.f32' % kernel))
    for n in (0, 1):
        dual_filter(src, n, SIZE, SIZE).write(os.path.join(out, 'dual-%d.f32' % n))
    level = src
    for k in range(2):
        level = draw(level.width // 2, level.height // 2, level.sample)
        level.write(os.path.join(out, 'colour-level%d.f32' % k))
    depth = Image(SIZE, SIZE, [(f32(((x * 13 + y * 7) % 97) / 97.0), 0.0, 0.0, 0.0)
                               for y in range(SIZE) for x in range(SIZE)])
    write_depth(os.path.join(out, 'depth-input.f32'), depth)
    for name, op in (('min', min), ('max', max)):
        for k, image in enumerate(depth_levels(depth, op)):
            write_depth(os.path.join(out, 'depth-%s%d.f32' % (name, k)), image)


# --- Average luminance and eye adaptation ------------------------------------------------------

def luminance(c):
    return max(c[0] * 0.2125 + c[1] * 0.7154 + c[2] * 0.0721 + 0.0001, 0.0001)


def hdr_input():
    """A 64 x 64 high-range scene: soft gradients with a few very bright and very dark patches."""
    pixels = []
    for y in range(SIZE):
        for x in range(SIZE):
            r = 4.0 * ((x * 3 + y * 5) % 17) / 17.0
            g = 2.0 * ((x * 7 + y) % 13) / 13.0
            b = 0.5 * ((x + y * 11) % 7) / 7.0
            if (x // 16 + y // 16) % 3 == 0:
                r, g, b = r * 0.02, g * 0.02, b * 0.02
            if 40 <= x < 48 and 8 <= y < 16:
                r, g, b = 30.0, 24.0, 18.0
            pixels.append((f32(r), f32(g), f32(b), 1.0))
    return Image(SIZE, SIZE, pixels)


def nearest(image, u, v):
    return image.texel(int(math.floor(u * image.width)), int(math.floor(v * image.height)))


def measure_luminance(level1, packed):
    """The 3 x 3 log pass into 64 x 64, 4 x 4 log reductions into 16 and 4, the final one into 1."""
    def store_log(v):
        return min(max(v, -16.0), 16.0 * 0.99999994) if packed else v

    def store_linear(v):
        return min(max(v, 0.0), 0.99999994) if packed else v
    w, h = level1.width, level1.height

    def first(u, v):
        total = [0.0, 0.0, 0.0]
        for y in (1, 0, -1):
            for x in (-1, 0, 1):
                t = level1.sample(u + x / w, v + y / h)
                for i in range(3):
                    total[i] += t[i]
        return (store_log(math.log(luminance([t / 9.0 for t in total]))), 0.0, 0.0, 0.0)
    image = draw(64, 64, first)
    for size, final in ((16, False), (4, False), (1, True)):
        src = image

        def reduce(u, v, src=src, final=final):
            total = 0.0
            for y in (-1.5, -0.5, 0.5, 1.5):
                for x in (-1.5, -0.5, 0.5, 1.5):
                    total += nearest(src, u + x / src.width, v + y / src.height)[0]
            mean = total * 0.0625
            return ((store_linear(math.exp(mean)) if final else store_log(mean)), 0.0, 0.0, 0.0)
        image = draw(size, size, reduce)
    return image.pixels[0][0]


def adapt(previous, measured, step, speed, packed):
    multiplier = 1.0 / speed if speed > 0 and math.isfinite(speed) else 0.0
    r = 0.04 / (0.04 + measured)
    tau = (0.2 * r + 0.4 * (1.0 - r)) * multiplier
    f = 1.0 - math.exp(-step / tau) if tau > 0 else 1.0
    value = max(0.00001, previous + (measured - previous) * f)
    return min(value, 0.99999994) if packed else value


def average_luminance(out):
    """lum-level1.f32: the scene's quarter-size level (bilinear halving twice, as the chain's
    copies); luminance.txt: per storage (float, packed) the measured value and ten adapted values
    at 1/60 s with exposure speed 0.5 from the first frame's 1.0; then the same measured value
    adapted with steps of 0, and with an exposure speed of 0 (instant)."""
    src = hdr_input()
    src.write(os.path.join(out, 'lum-input.f32'))
    level0 = draw(32, 32, src.sample)
    level1 = draw(16, 16, level0.sample)
    level1.write(os.path.join(out, 'lum-level1.f32'))
    with open(os.path.join(out, 'luminance.txt'), 'w') as f:
        for packed in (False, True):
            measured = measure_luminance(level1, packed)
            start = 0.99999994 if packed else 1.0
            values = []
            previous = start
            for _ in range(10):
                previous = adapt(previous, measured, 1.0 / 60.0, 0.5, packed)
                values.append(previous)
            still = adapt(start, measured, 0.0, 0.5, packed)
            instant = adapt(start, measured, 1.0 / 60.0, 0.0, packed)
            f.write('%s %.9g %s %.9g %.9g\n' % ('packed' if packed else 'float', measured,
                                                ' '.join('%.9g' % v for v in values), still, instant))
    uniform_luminance(out)


# Uniform scenes (every channel one value; the channel weights sum to 1, so L = value + 0.0001)
# and the storage they are measured in: the time constant's three cases (a very bright scene,
# tau 0.8 s at exposure speed 0.5; a black one, 0.4 s; L = 0.04, 0.6 s), a log-luminance of 0,
# which the packed storage keeps as 0.5, and one whose logarithm (about 20.7) lies beyond the
# packed storage's range [-16, 16] and saturates there.
UNIFORM_LUMINANCE = [
    ('bright', 'float', 1000.0, 0.8),
    ('dark', 'float', 0.0, 0.4),
    ('mid', 'float', 0.0399, 0.6),
    ('zero-log', 'packed', 0.9999, None),
    ('beyond-range', 'packed', 1.0e9, None),
    ('beyond-range', 'float', 1.0e9, None),
]


def uniform_luminance(out):
    """luminance-uniform.txt, one line per UNIFORM_LUMINANCE entry: name, storage, the channel
    value, the log value level 0 reads back, the measured value, the value adapted over one
    1/60 s step at exposure speed 0.5 from the first frame's 1.0, and its time constant."""
    with open(os.path.join(out, 'luminance-uniform.txt'), 'w') as f:
        for name, storage, value, tau_expected in UNIFORM_LUMINANCE:
            packed = storage == 'packed'
            v = f32(value)
            lum = max(v + 0.0001, 0.0001)
            log = math.log(lum)
            stored_log = min(max(log, -16.0), 16.0 * 0.99999994) if packed else log
            measured = math.exp(stored_log)
            if packed:
                measured = min(max(measured, 0.0), 0.99999994)
            start = 0.99999994 if packed else 1.0
            adapted = adapt(start, measured, 1.0 / 60.0, 0.5, packed)
            r = 0.04 / (0.04 + measured)
            tau = (0.2 * r + 0.4 * (1.0 - r)) * 2.0
            if tau_expected is not None:
                assert abs(tau - tau_expected) < 1e-3, (name, tau)
            f.write('%s %s %.9g %.9g %.9g %.9g %.9g\n' % (name, storage, v, stored_log, measured, adapted, tau))


# --- Tone mapping composite --------------------------------------------------------------------

def srgb_curve(c):
    c = max(c, 0.0)
    return c * 12.92 if c <= 0.0031308 else 1.055 * c ** (1.0 / 2.4) - 0.055


def srgb_to_linear_curve(c):
    c = max(c, 0.0)
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


FILMIC = {3: (0.22, 0.3, 0.1, 0.2, 0.01, 0.3), 4: (0.15, 0.5, 0.1, 0.2, 0.02, 0.3)}


def filmic(op, x):
    if op == 2:
        y = max(0.0, x - 0.004)
        return srgb_to_linear_curve(y * (6.2 * y + 0.5) / (y * (6.2 * y + 1.7) + 0.06))
    a, b, c, d, e, f = FILMIC[op]
    return (x * (a * x + c * b) + d * e) / (x * (a * x + b) + d * f) - e / f


def tone_map(op, c, avg, params):
    black, white, key, lo, hi = params
    lum = luminance(c)
    if op == 0:
        l = min(max(max(lum - black, 0.0) * key / avg, lo), hi)
        return [v * l * (1.0 + l / (white * white)) / (1.0 + l) for v in c]
    if op == 1:
        l = max(min(max(lum * key / avg, lo), hi) - black, 0.0)
        return [v / lum * l * (1.0 + l / (white * white)) / (1.0 + l) for v in c]
    exposure = min(max(key / avg, lo), hi)
    return [filmic(op, v * exposure) / filmic(op, white) - filmic(op, black) for v in c]


TONE_PARAMETERS = (0.01, 1.5, 0.55, 0.0, 3.0)
COMPOSITE_AVG = 0.5
BLOOM_SCALE = 0.75


def composite_inputs():
    """8 x 8 scene and bloom images (RGBA float, rows from the bottom)."""
    scene, bloom = [], []
    for y in range(8):
        for x in range(8):
            scene.append((f32(0.05 + 0.9 * x / 7.0 * (1 + y % 3)), f32(0.3 * y / 7.0 + 0.02), f32(0.6 * ((x + y) % 4) / 3.0), 1.0))
            bloom.append((f32(0.1 * (x % 3)), f32(0.05 * (y % 5)), f32(0.2 if x == y else 0.0), 1.0))
    return Image(8, 8, scene), Image(8, 8, bloom)


def tone_composites(out):
    """composite-<op>-<bloom>.f32: the composite with tone mapping, sRGB output and colour
    correction through one identity table (weight 0.5), as 8-bit values."""
    scene, bloom = composite_inputs()
    scene.write(os.path.join(out, 'composite-scene.f32'))
    bloom.write(os.path.join(out, 'composite-bloom.f32'))
    for op in range(5):
        for with_bloom in (0, 1):
            pixels = []
            for s_px, b_px in zip(scene.pixels, bloom.pixels):
                c = [s_px[i] + (b_px[i] * BLOOM_SCALE if with_bloom else 0.0) for i in range(3)]
                c = tone_map(op, c, COMPOSITE_AVG, TONE_PARAMETERS)
                c = [srgb_curve(min(max(v, 0.0), 1.0)) for v in c]
                # The identity table returns the colour: 0.5 c + 0.5 c.
                pixels.append(tuple(round(v * 255.0) / 255.0 for v in c) + (1.0,))
            Image(8, 8, pixels).write(os.path.join(out, 'composite-%d-%d.f32' % (op, with_bloom)))
    bright_pass(out, scene)
    remap_composites(out, scene)


# The bright pass keeps texels whose luminance is above the threshold, clamped to the largest
# exposure (tone parameter 4); a largest exposure below the scene's brightest values shows the clamp.
BRIGHT_THRESHOLD = 0.4
BRIGHT_MAX_EXPOSURE = 1.5


def bright(scene, threshold, largest):
    pixels = []
    for p in scene.pixels:
        lum = luminance(p[:3])
        # No texel may sit on the threshold, where float rounding could choose either side.
        assert abs(lum - threshold) > 1e-3, lum
        if lum > threshold:
            pixels.append(tuple(min(max(v, 0.0), largest) for v in p[:3]) + (1.0,))
        else:
            pixels.append((0.0, 0.0, 0.0, 1.0))
    return Image(scene.width, scene.height, pixels)


# The bloom filters of the effect's cases: Kawase kernel 3, dual filtering with n = 1, Gaussian
# with sigma 5 and 0 iterations (one pair).
BLOOM_FILTERS = {
    'kawase3': lambda image: kawase(image, 3),
    'dual1': lambda image: dual_filter(image, 1, image.width, image.height),
    'gauss5': lambda image: gaussian(image, 5.0, 0),
}


def bright_pass(out, scene):
    """bright-pass.f32: the bright pass of the composite scene (8 x 8 RGBA float);
    composite-bloom-<filter>.f32: the composite (operator 0, sRGB, identity colour correction)
    with the scene's own bright pass (threshold 0.4, largest exposure 3) blurred by each filter."""
    bright(scene, BRIGHT_THRESHOLD, BRIGHT_MAX_EXPOSURE).write(os.path.join(out, 'bright-pass.f32'))
    passed = bright(scene, BRIGHT_THRESHOLD, TONE_PARAMETERS[4])
    for name, blur in BLOOM_FILTERS.items():
        bloom = blur(passed)
        pixels = []
        for s_px, b_px in zip(scene.pixels, bloom.pixels):
            c = [s_px[i] + b_px[i] * BLOOM_SCALE for i in range(3)]
            c = tone_map(0, c, COMPOSITE_AVG, TONE_PARAMETERS)
            c = [srgb_curve(min(max(v, 0.0), 1.0)) for v in c]
            pixels.append(tuple(round(v * 255.0) / 255.0 for v in c) + (1.0,))
        Image(8, 8, pixels).write(os.path.join(out, 'composite-bloom-%s.f32' % name))
    level_bloom(out, scene)


def level_bloom(out, scene):
    """composite-level0.f32: the scene's half-size colour level (4 x 4, a bilinear halving);
    composite-bloom-level0.f32: the composite (operator 0, sRGB, identity colour correction) whose
    bloom is the bright pass of that level, blurred there by Kawase kernel 3 and read back
    bilinearly over the full-size picture."""
    level = draw(scene.width // 2, scene.height // 2, scene.sample)
    level.write(os.path.join(out, 'composite-level0.f32'))
    bloom = kawase(bright(level, BRIGHT_THRESHOLD, TONE_PARAMETERS[4]), 3)

    def shade(u, v):
        s_px = scene.sample(u, v)
        b_px = bloom.sample(u, v)
        c = [s_px[i] + b_px[i] * BLOOM_SCALE for i in range(3)]
        c = tone_map(0, c, COMPOSITE_AVG, TONE_PARAMETERS)
        return tuple(round(srgb_curve(min(max(v, 0.0), 1.0)) * 255.0) / 255.0 for v in c) + (1.0,)
    draw(scene.width, scene.height, shade).write(os.path.join(out, 'composite-bloom-level0.f32'))


# Colour-remap tables: 16 x 16 x 16 entries, entry (r, g, b) holding a permutation of
# (17 r, 17 g, 17 b). A permutation is linear in the colour, so trilinear (volume) and
# bilinear-plus-slice-mix (strip) sampling both reproduce it exactly between the entries.
REMAP_TABLES = {
    'identity': lambda r, g, b: (r, g, b),
    'gbr': lambda r, g, b: (g, b, r),
    'brg': lambda r, g, b: (b, r, g),
}

# Remap cases of the composite (operator 0, no bloom, sRGB output, average luminance 0.5 unless
# given): name, tone operator, average luminance, the table in each slot (None: the slot is empty
# and takes the identity table; the count is up to the last slot in use), the three weights.
REMAP_CASES = [
    ('op3-clamp', 3, 0.1, [], (0.0, 0.0, 0.0)),
    ('one', 0, 0.5, ['gbr'], (0.25, 0.0, 0.0)),
    ('empty-first', 0, 0.5, [None, 'brg'], (0.3, 0.4, 0.0)),
    ('three', 0, 0.5, ['gbr', 'brg', 'gbr'], (0.2, 0.3, 0.1)),
]


def write_remap_tables(out):
    """remap-<name>.strip: 256 x 16 RGBA8, x = 16 b + r, y = g (rows from the bottom);
    remap-<name>.volume: 16 x 16 x 16 RGBA8, r fastest, then g, then b."""
    for name, table in REMAP_TABLES.items():
        strip = bytearray()
        for g in range(16):
            for b in range(16):
                for r in range(16):
                    strip += bytes(17 * v for v in table(r, g, b)) + b'\xff'
        volume = bytearray()
        for b in range(16):
            for g in range(16):
                for r in range(16):
                    volume += bytes(17 * v for v in table(r, g, b)) + b'\xff'
        with open(os.path.join(out, 'remap-%s.strip' % name), 'wb') as f:
            f.write(strip)
        with open(os.path.join(out, 'remap-%s.volume' % name), 'wb') as f:
            f.write(volume)
    write_remap_sprites(out)


def write_remap_sprites(out):
    """remap-<name>.sprite: each table's strip as the sprite archive stores a texture by id, a
    packed sprite file of one true-colour frame (256 x 16, no alpha plane, opaque): a 6-byte
    header (version 0, alpha flag 0, width and height as big-endian u16), the r, g, b triples row
    by row (row g, x = 16 b + r; the first row is the texture's first), then the frame word
    0x8000 | 1 (true colour, one frame)."""
    for name, table in REMAP_TABLES.items():
        data = bytearray(struct.pack('>BBHH', 0, 0, 256, 16))
        for g in range(16):
            for b in range(16):
                for r in range(16):
                    data += bytes(17 * v for v in table(r, g, b))
        data += struct.pack('>H', 0x8000 | 1)
        with open(os.path.join(out, 'remap-%s.sprite' % name), 'wb') as f:
            f.write(data)


def remap_composites(out, scene):
    """composite-remap-<case>.f32: the composite of each REMAP_CASES entry as 8-bit values. The
    operator-3 case's exposure key over the average (5.5) is clamped to the largest exposure (3)."""
    write_remap_tables(out)
    for name, op, avg, slots, weights in REMAP_CASES:
        count = len(slots) if slots else 1
        w0 = 1.0 - sum(weights[:count])
        pixels = []
        for p in scene.pixels:
            c = tone_map(op, list(p[:3]), avg, TONE_PARAMETERS)
            c = [srgb_curve(min(max(v, 0.0), 1.0)) for v in c]
            result = [w0 * v for v in c]
            for k in range(count):
                table = REMAP_TABLES[slots[k] if k < len(slots) and slots[k] else 'identity']
                mapped = table(*c)
                result = [result[i] + weights[k] * mapped[i] for i in range(3)]
            pixels.append(tuple(round(v * 255.0) / 255.0 for v in result) + (1.0,))
        Image(8, 8, pixels).write(os.path.join(out, 'composite-remap-%s.f32' % name))
    untoned_composites(out, scene)


def untoned_composites(out, scene):
    """composite-untoned-<srgb|linear>.f32: the composite of a chain without a luminance
    measurement, where neither tone mapping nor bloom runs: the scene clamped to [0, 1], with or
    without the sRGB curve, no colour correction, as 8-bit values."""
    for name, curve in (('srgb', srgb_curve), ('linear', lambda v: v)):
        pixels = []
        for p in scene.pixels:
            c = [curve(min(max(v, 0.0), 1.0)) for v in p[:3]]
            pixels.append(tuple(round(v * 255.0) / 255.0 for v in c) + (1.0,))
        Image(8, 8, pixels).write(os.path.join(out, 'composite-untoned-%s.f32' % name))
# --- Depth of field ----------------------------------------------------------------------------

DOF_SIZE = 64
DOF_CLIP = (1.0, 1000.0)  # near and far clip distances
DOF_FOCAL = 100.0
DOF_BOKEH = (0.5, 0.9, 1.5, 1.25)  # threshold low, high, near scale, far scale when bokeh is on
DOF_KERNELS = {'far': 0, 'near': 3}
# name: near blur on, far blur on, half-resolution flag, near and far level, bokeh on, focus shift,
# focus kernel type. A shift of 2 keeps a 16 x 16 focus map, large enough to show its softening.
DOF_CASES = [
    ('far-half', False, True, True, 1, False, 2, 0),
    ('far-full', False, True, False, 0, False, 2, 0),
    ('both-half', True, True, True, 1, False, 2, 0),
    ('near-full', True, False, False, 0, False, 2, 0),
    ('both-full', True, True, False, 0, False, 2, 0),
    ('both-level', True, True, False, 1, False, 2, 0),
    ('bokeh-half', True, True, True, 1, True, 2, 0),
    ('both-defaults', True, True, True, 1, False, 3, 2),
]
DOF_NEAR = (20.0, 40.0)  # near start, near range
DOF_FAR = (50.0, 100.0)  # far start, far range


def smoothstep(e0, e1, x):
    t = min(max((x - e0) / (e1 - e0), 0.0), 1.0)
    return t * t * (3.0 - 2.0 * t)


def mix(a, b, t):
    return a * (1.0 - t) + b * t


def dof_view_distance(v):
    """The depth-buffer value (float32) of a view distance."""
    n, f = DOF_CLIP
    return f32(f * (1.0 - n / v) / (f - n))


def dof_scene():
    colour = blur_input()
    pixels = list(colour.pixels)
    # A few bright texels for the bokeh highlights: background, near square, in-focus square.
    for x, y in ((55, 55), (45, 15), (28, 28), (10, 50)):
        pixels[y * DOF_SIZE + x] = (4.0, 3.0, 2.0, 1.0)
    depth = []
    for y in range(DOF_SIZE):
        for x in range(DOF_SIZE):
            v = 100.0 + 300.0 * x / 63.0  # a background that recedes to the right
            if 20 <= x < 36 and 20 <= y < 36:
                v = 100.0  # in focus
            if 40 <= x < 52 and 8 <= y < 24:
                v = 35.0  # in front of the focus
            depth.append((dof_view_distance(v), 0.0, 0.0, 0.0))
    return Image(DOF_SIZE, DOF_SIZE, pixels), Image(DOF_SIZE, DOF_SIZE, depth)


class DofUniforms:
    def __init__(self, near_on, far_on, bokeh_on, focus_size):
        n, f = DOF_CLIP
        self.z = (f32(n * f), f32(n - f), f32(f))
        self.near = DOF_NEAR if near_on else (-1.0, -1.0)
        self.far = DOF_FAR if far_on else (-1.0, -1.0)
        self.bokeh = DOF_BOKEH if bokeh_on else (1000000.0, 1000000.0) + DOF_BOKEH[2:]
        self.focus_size = focus_size

    def distance(self, depth):
        return self.z[0] / (depth * self.z[1] + self.z[2]) - DOF_FOCAL

    @staticmethod
    def ramp(start, length, x):
        return smoothstep(start, start + length, x) if length >= 0 else 0.0

    def near_factor(self, g):
        return self.ramp(self.near[0], self.near[1], -g)

    def far_factor(self, g):
        return self.ramp(self.far[0], self.far[1], g)

    def outside(self, g):
        return ((self.near[1] >= 0 and -g > self.near[0] + 0.1 * self.near[1]) or
                (self.far[1] >= 0 and g > self.far[0] + 0.1 * self.far[1]))

    def bokeh_weight(self, c):
        lo, hi = self.bokeh[0], self.bokeh[1]
        return smoothstep(lo, hi, c) if hi > lo else (1.0 if c >= lo else 0.0)


def render_into(target, shade):
    """One pass into a persistent target: shade answers a pixel, or None to discard (keep)."""
    pixels = []
    for y in range(target.height):
        for x in range(target.width):
            p = shade((x + 0.5) / target.width, (y + 0.5) / target.height)
            pixels.append(target.pixels[y * target.width + x] if p is None else p)
    target.pixels = pixels


def diagonal(image, u, v, ex, ey):
    return [(u - ex, v + ey), (u + ex, v + ey), (u + ex, v - ey), (u - ex, v - ey)]


def kawase_run(source, target, kernel, shade_for):
    """The Kawase procedure: passes alternate between the target and a temporary of its size so
    that the last one writes the target; shade_for(input, ex, ey, distance) draws one pass."""
    temporary = Image(target.width, target.height)
    distances = KAWASE[kernel if kernel <= 5 else 0]
    px, py = 1.0 / source.width, 1.0 / source.height
    image = source
    for i, d in enumerate(distances):
        out = target if (len(distances) - 1 - i) % 2 == 0 else temporary
        render_into(out, shade_for(image, px * d + px * 0.5, py * d + py * 0.5, d))
        image = out


def dof_case(colour, depth, level0, near_on, far_on, half, level, bokeh_on, shift, focus_kernel):
    fw, fh = depth.width >> shift, depth.height >> shift
    uniforms = DofUniforms(near_on, far_on, bokeh_on, (1.0 / fw, 1.0 / fh))
    # Focus map, then its softening.
    focus1 = Image(fw, fh)

    def focus_shade(u, v):
        g = uniforms.distance(depth.sample(u, v)[0])
        return (uniforms.near_factor(g), uniforms.far_factor(g), 0.0, 1.0)
    render_into(focus1, focus_shade)
    focus = Image(fw, fh)

    def filter_for(image, ex, ey, d):
        def shade(u, v):
            taps = [image.sample(a, b) for a, b in diagonal(image, u, v, ex, ey)]
            return tuple(min(max(sum(t[i] for t in taps) * 0.25 * 1.6, 0.0), 1.0) for i in range(2)) + (0.0, 1.0)
        return shade
    kawase_run(focus1, focus, focus_kernel, filter_for)

    if half and level != 0:
        level -= 1
    blur_input_image = colour if level == 0 else level0
    bw, bh = blur_input_image.width, blur_input_image.height
    if half:
        bw, bh = bw // 2, bh // 2

    def blur_for(near):
        def shade_for(image, ex, ey, d):
            def shade(u, v):
                factors = focus.sample(u, v)
                centre = image.sample(u, v)
                if (factors[0] if near else factors[1]) == 0.0:
                    if near:
                        fx = uniforms.focus_size[0] * d + uniforms.focus_size[0] * 0.5
                        fy = uniforms.focus_size[1] * d + uniforms.focus_size[1] * 0.5
                        if sum(focus.sample(a, b)[0] for a, b in diagonal(focus, u, v, fx, fy)) != 0.0:
                            return centre[:3] + (1.0,)
                    return None
                total, brightest, weight = [0.0] * 3, [0.0] * 3, 0.0
                for a, b in diagonal(image, u, v, ex, ey):
                    c = image.sample(a, b)
                    if math.isnan(c[0]):
                        continue
                    if not near and not uniforms.outside(uniforms.distance(depth.sample(a, b)[0])):
                        continue
                    total = [total[i] + c[i] for i in range(3)]
                    brightest = [max(brightest[i], c[i]) for i in range(3)]
                    weight += 1.0
                average = [t / max(1.0, weight) for t in total]
                if not near and weight < 0.5:
                    average, brightest = list(centre[:3]), [0.0] * 3
                scale = uniforms.bokeh[2] if near else uniforms.bokeh[3]
                return tuple(mix(average[i], brightest[i] * scale, uniforms.bokeh_weight(brightest[i]))
                             for i in range(3)) + (1.0,)
            return shade
        return shade_for

    blur_near = Image(bw, bh)
    blur_far = Image(bw, bh)
    if far_on:
        kawase_run(blur_input_image, blur_far, DOF_KERNELS['far'], blur_for(False))
    if near_on:
        kawase_run(blur_input_image, blur_near, DOF_KERNELS['near'], blur_for(True))

    def composite(u, v):
        sharp = colour.sample(u, v)[:3]
        n, f = focus.sample(u, v)[:2]
        near_result = sharp
        if n > 0.0:
            b = blur_near.sample(u, v)
            if not math.isnan(b[0]):
                near_result = tuple(mix(sharp[i], b[i], n) for i in range(3))
        if f > 0.0:
            e = uniforms.far_factor(uniforms.distance(depth.sample(u, v)[0]))
            b = blur_far.sample(u, v)
            far_result = sharp if math.isnan(b[0]) else tuple(mix(sharp[i], b[i], e) for i in range(3))
            return (far_result if e >= n else near_result) + (1.0,)
        return near_result + (1.0,)
    return focus, draw(colour.width, colour.height, composite)


def depth_of_field(out):
    colour, depth = dof_scene()
    level0 = draw(DOF_SIZE // 2, DOF_SIZE // 2, colour.sample)
    colour.write(os.path.join(out, 'dof-colour.f32'))
    write_depth(os.path.join(out, 'dof-depth.f32'), depth)
    level0.write(os.path.join(out, 'dof-level0.f32'))
    for name, *switches in DOF_CASES:
        focus, result = dof_case(colour, depth, level0, *switches)
        focus.write(os.path.join(out, 'dof-focus-%s.f32' % name))
        result.write(os.path.join(out, 'dof-%s.f32' % name))


# --- Outline and shadow ----------------------------------------------------------------------------

OUTLINE_SIZE = (38, 34)
# Ring count P, ring width R, shadow colour 0xAARRGGBB.
OUTLINE_CASES = [(0, 1, 0), (1, 1, 0), (2, 1, 0), (1, 1, 0x80402010), (2, 1, 0xff336699), (1, 2, 0x80000000)]


def outline_input():
    w, h = OUTLINE_SIZE
    pixels = [(0.0, 0.0, 0.0, 0.0)] * (w * h)

    def put(x, y, p):
        pixels[y * w + x] = p
    for y in range(10, 22):
        for x in range(8, 20):
            put(x, y, (x / 40.0, y / 40.0, 0.5, 1.0 if (x + y) % 3 else 0.5))
    for x, y in ((28, 24), (29, 24), (28, 25)):
        put(x, y, (0.9, 0.1, 0.1, 1.0))
    put(30, 8, (0.2, 0.8, 0.2, f32(0.02)))  # exactly 0.02: not visible
    put(33, 8, (0.2, 0.8, 0.2, f32(0.021)))  # just visible
    put(30, 14, (0.3, 0.3, 0.3, f32(0.01)))  # two faint neighbours sum to 0.02: still invisible
    put(32, 14, (0.3, 0.3, 0.3, f32(0.01)))
    put(0, 0, (1.0, 1.0, 1.0, 1.0))  # a corner texel: the edge is clamped
    return Image(w, h, pixels)


def outline(src, rings, width, shadow):
    passes = (rings + (1 if shadow else 0) + 1) * width
    outline_passes = rings * width
    unit = f32(0.003921569)
    shadow_colour = tuple(f32(((shadow >> s) & 255) * unit) for s in (16, 8, 0, 24))
    image = src
    for i in range(passes):
        if i < outline_passes:
            colour = (0.0, 0.0, f32(0.007843138), 1.0) if i < width else (1.0, 1.0, 1.0, 1.0)
        else:
            colour = shadow_colour
        use_shadow = i >= outline_passes
        clamp = i == passes - 1
        pixels = []
        for y in range(image.height):
            for x in range(image.width):
                c = image.texel(x, y)
                if clamp:
                    pixels.append(c[:3] + (1.0,) if c[3] > f32(0.02) else (0.0, 0.0, 0.0, 0.0))
                    continue
                if c[3] > f32(0.02):
                    pixels.append(c)
                    continue
                around = 0.0
                for dx, dy in ((-1, 0), (1, 0), (0, 1), (0, -1)):
                    around = f32(around + image.texel(x + dx, y + dy)[3])
                blocked = use_shadow and not image.texel(x - 1, y + 1)[3] > f32(0.02)
                pixels.append((0.0, 0.0, 0.0, 0.0) if not around > f32(0.02) or blocked else colour)
        image = Image(image.width, image.height, pixels)
    return image


def outlines(out):
    src = outline_input()
    src.write(os.path.join(out, 'outline-input.f32'))
    for rings, width, shadow in OUTLINE_CASES:
        outline(src, rings, width, shadow).write(os.path.join(out, 'outline-p%d-r%d-s%08x.f32' % (rings, width, shadow)))


def outline_file(args):
    """outline IN OUT WIDTH HEIGHT RINGS RING_WIDTH SHADOW: the outline passes over a picture of
    the caller's (RGBA float, rows from the bottom), written in the same layout."""
    source, target = args[0], args[1]
    width, height, rings, ring_width = (int(v) for v in args[2:6])
    shadow = int(args[6], 16)
    with open(source, 'rb') as data:
        raw = data.read()
    if len(raw) != width * height * 16:
        sys.exit('outline: %s holds %d bytes, not a %d x %d RGBA float image' % (source, len(raw), width, height))
    pixels = [struct.unpack_from('<4f', raw, i * 16) for i in range(width * height)]
    outline(Image(width, height, pixels), rings, ring_width, shadow).write(target)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == 'outline':
        outline_file(sys.argv[2:])
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    probes(out)
    copy_source(out)
    cube_blend(out)
    depth_pair(out)
    env_reflect(out)
    blurs(out)
    average_luminance(out)
    tone_composites(out)
    depth_of_field(out)
    outlines(out)


if __name__ == '__main__':
    main()
