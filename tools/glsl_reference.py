#!/usr/bin/env python3
"""Expected results of the GLSL utility library and of the small screen programs, computed from
their formulas (never from the programs), for the llvmpipe image tests.

    glsl_reference.py OUTDIR

writes into OUTDIR:
  probes.txt          one line per probe value: the value (as a float32 in hex and in decimal),
                      the four bytes of its RGBA packing (red first), the value decoded from those
                      bytes, its sRGB-to-linear and linear-to-sRGB images
  copy-source.png     a 64 x 64 pattern; an exact copy must give it back
  cubeblend-srgb.png, cubeblend-plain.png
                      the six faces' blends at 0.25, one 10-row strip per face from the bottom
  depthpair.f32       a 64 x 64 depth image (float32, rows from the bottom)
  depthpair.png       each pixel's packed pair of depths (the texel and the one to its right)
  envreflect-<n>.png  reflected face colours (alpha 0 marks pixels too close to a face edge)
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
    s = min(math.floor(min(max(v, 0.0), 1.0) * 65536.0), 65535)
    return [s // 256, s % 256]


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


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    probes(out)
    copy_source(out)
    cube_blend(out)
    depth_pair(out)
    env_reflect(out)


if __name__ == '__main__':
    main()
