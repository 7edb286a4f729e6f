#!/usr/bin/env python3
"""The picture a particle batch must draw, worked out without the client.

Usage: particle_picture_reference.py OUTPUT_DIR

Writes particle-picture.json:
  "emitters": [{"hidden": bool, "particles": [{"position": [x, y, z], "size": s, "rotation": r,
                "colour": packed}]}]   the batch's emitters in order; packed = channel 3 << 24 |
                                       channel 2 << 16 | channel 1 << 8 | channel 0
  "size": 64, "viewProjection": [16 floats, column-major]   the camera: identity view, world
                                       x and y in [-32, 32] onto the target
  "pixels": [64 * 64 entries, bottom row first], each [r, g, b, a] in 0..1, or null where a quad
            edge passes within 0.05 pixels of the pixel's centre (left unchecked).

How a batch draws, as modelled here: every particle of an emitter that is not hidden and whose size
is above 1 becomes a camera-facing quad. Its corners lie at 225, 315, 45 and 135 degrees from the
centre plus the particle's rotation, the angle kept in 256ths of a turn (rotation x 256 / 2 pi plus
160, 224, 32, 96, truncated toward zero, low 8 bits), at the half diagonal size x sqrt 2 along the
camera's right and up axes. The quad's colour is the particle's channels 3, 2, 1, 0 as red, green,
blue and alpha over 255 (the texel of the white atlas is 1); later quads cover earlier ones.
Only python3's standard library is used.
"""
import json
import math
import os
import struct
import sys

SIZE = 64
HALF = 32.0
EDGE = 0.05


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


EMITTERS = [
    {"hidden": False, "particles": [
        {"position": [-16.0, -16.0, 0.0], "size": 6.0, "rotation": 0.0, "colour": 0xFF3020FF},
        {"position": [12.0, -10.0, 0.0], "size": 8.0, "rotation": 0.5, "colour": 0x20C040FF},
        # Size 1 is not drawn.
        {"position": [20.0, 20.0, 0.0], "size": 1.0, "rotation": 0.0, "colour": 0xFFFFFFFF},
    ]},
    # A hidden emitter draws nothing.
    {"hidden": True, "particles": [
        {"position": [-20.0, 20.0, 0.0], "size": 6.0, "rotation": 0.0, "colour": 0xFFFFFFFF},
    ]},
    {"hidden": False, "particles": [
        {"position": [0.0, 14.0, 0.0], "size": 5.0, "rotation": math.pi / 4.0, "colour": 0x4060E0C0},
        # Over the one before it, turned by -1 radian.
        {"position": [6.0, 14.0, 0.0], "size": 4.0, "rotation": -1.0, "colour": 0xFFFF00FF},
    ]},
]

CORNER_OFFSETS = [160.0, 224.0, 32.0, 96.0]


def corner_byte(rotation, offset):
    turn = f32(f32(rotation) * f32(40.743664))
    value = f32(turn + offset)
    return int(value) & 0xFF  # int() truncates toward zero


def quad(p):
    half_diagonal = f32(f32(p["size"]) * f32(1.4142135))
    corners = []
    for offset in CORNER_OFFSETS:
        angle = corner_byte(p["rotation"], offset) * 2.0 * math.pi / 256.0
        x = p["position"][0] + math.cos(angle) * half_diagonal
        y = p["position"][1] + math.sin(angle) * half_diagonal
        # World x, y in [-32, 32] cover the 64 pixels.
        corners.append((x + HALF, y + HALF))
    return corners


def side(a, b, px, py):
    """Signed distance of the point from the line a -> b (positive on the left)."""
    ex, ey = b[0] - a[0], b[1] - a[1]
    length = math.hypot(ex, ey)
    return (ex * (py - a[1]) - ey * (px - a[0])) / length


def colour(packed):
    return [((packed >> shift) & 0xFF) / 255.0 for shift in (24, 16, 8, 0)]


def picture():
    pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(SIZE * SIZE)]
    for emitter in EMITTERS:
        if emitter["hidden"]:
            continue
        for p in emitter["particles"]:
            if not p["size"] > 1.0:
                continue
            corners = quad(p)
            for row in range(SIZE):
                for col in range(SIZE):
                    px, py = col + 0.5, row + 0.5
                    distances = [side(corners[i], corners[(i + 1) % 4], px, py) for i in range(4)]
                    index = row * SIZE + col
                    if all(d >= EDGE for d in distances):
                        pixels[index] = colour(p["colour"])
                    elif all(d > -EDGE for d in distances):
                        # Within EDGE of the quad's outline: every half-plane is nearer than that.
                        pixels[index] = None
    return pixels


def main(argv):
    if len(argv) != 1:
        print(__doc__)
        return 2
    out = argv[0]
    os.makedirs(out, exist_ok=True)
    view_projection = [1.0 / HALF, 0, 0, 0, 0, 1.0 / HALF, 0, 0, 0, 0, 1.0 / 64.0, 0, 0, 0, 0, 1.0]
    doc = {"emitters": EMITTERS, "size": SIZE, "viewProjection": view_projection, "pixels": picture()}
    with open(os.path.join(out, "particle-picture.json"), "w") as f:
        json.dump(doc, f)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
