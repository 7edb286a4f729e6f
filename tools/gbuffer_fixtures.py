#!/usr/bin/env python3
"""Independent builder of small G-buffers (depth and normals) for the ambient-occlusion tests.

Usage: gbuffer_fixtures.py OUTPUT_DIR

The camera sits at the origin and looks along +z: a 60-degree vertical field of view on a square
image of SIZE x SIZE pixels, near plane 1, far plane 200 (the projection the tests give the pass).
Each pixel's ray through its centre, (u / f, v / f, 1) with u and v its normalised device
coordinates and f = cot(30 degrees), is intersected with the scene; the hit's view distance z
becomes the depth-buffer value d = ((F + N) / (F - N) - 2 F N / ((F - N) z)) / 2 + 1 / 2, and its
surface normal (facing the camera) is stored as bytes of n / 2 + 1 / 2, alpha 255.

Scenes:
  plane   a plane facing the camera at z = 20;
  corner  a concave vertical crease: the two planes s |x| + z = 30 (s = 1.25) meet at x = 0, z = 30,
          and their sides come towards the camera;
  step    two planes facing the camera, z = 10 left of the middle column and z = 40 from it on.

Each scene is written to NAME.bin: SIZE * SIZE little-endian float32 depths, rows from the
bottom, then SIZE * SIZE * 4 normal bytes in the same order. gbuffers.txt lists the size and
the names.
"""
import math
import os
import struct
import sys

SIZE = 64
NEAR = 1.0
FAR = 200.0
FOCAL = 1.0 / math.tan(math.radians(30.0))
CORNER_SLOPE = 1.25


def depth_value(z):
    ndc = (FAR + NEAR) / (FAR - NEAR) - 2.0 * FAR * NEAR / ((FAR - NEAR) * z)
    return ndc * 0.5 + 0.5


def normalised(v):
    length = math.sqrt(sum(c * c for c in v))
    return tuple(c / length for c in v)


def plane(u, v, px):
    return 20.0, (0.0, 0.0, -1.0)


def corner(u, v, px):
    # On the side x > 0 the plane is s x + z = 30; along the ray x = z u / f.
    side = 1.0 if u >= 0.0 else -1.0
    z = 30.0 / (1.0 + CORNER_SLOPE * abs(u) / FOCAL)
    return z, normalised((-side * CORNER_SLOPE, 0.0, -1.0))


def step(u, v, px):
    return (10.0 if px < SIZE // 2 else 40.0), (0.0, 0.0, -1.0)


SCENES = {"plane": plane, "corner": corner, "step": step}


def build(scene):
    depths = bytearray()
    normals = bytearray()
    for py in range(SIZE):
        v = (py + 0.5) / SIZE * 2.0 - 1.0
        for px in range(SIZE):
            u = (px + 0.5) / SIZE * 2.0 - 1.0
            z, n = scene(u, v, px)
            depths += struct.pack("<f", depth_value(z))
            normals += bytes(max(0, min(255, round((c * 0.5 + 0.5) * 255.0))) for c in n) + b"\xff"
    return bytes(depths) + bytes(normals)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, scene in SCENES.items():
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(build(scene))
    with open(os.path.join(out, "gbuffers.txt"), "w") as f:
        f.write("size %d\n" % SIZE)
        for name in SCENES:
            f.write(name + "\n")


if __name__ == "__main__":
    main()
