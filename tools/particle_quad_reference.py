#!/usr/bin/env python3
"""Independent model of the CPU expansion of particles into camera-facing quads.

Usage: particle_quad_reference.py OUTPUT_DIR

Writes two files:
  vertices.txt: one line per particle case, "x y z size rotation colour slot" (colour as eight
  hexadecimal digits of the particle's four colour bytes in memory order), followed by the 128
  bytes of its four 32-byte vertices in hexadecimal.
  batches.txt: one line per emitter case, "counts -> batches": the particle counts of the enabled
  emitters (every particle of size 2) and the particle counts of the batches drawn.

A vertex, little-endian: position x, y, z (float32); quad width and height, each size x 1.4142135
(float32); the colour bytes reversed; the atlas slot (uint16); the corner angle byte; one byte
left at zero; the corner's texture coordinate as two int16. The corner angle is the float32 sum of
rotation x 40.743664 (float32 product) and the corner's offset 160, 224, 32 or 96, truncated
toward zero, low 8 bits kept. Corners carry (0, 0), (1, 0), (1, 1), (0, 1).

Batching: the CPU array holds 2048 quads. Before an emitter whose particle count would take the
batch past 2047 the batch is drawn (when it holds any); within an emitter the batch is drawn when
the array is full; whatever is left is drawn at the end. Only particles of size above 1 count in a
batch.
"""
import math
import os
import struct
import sys

CORNERS = [160.0, 224.0, 32.0, 96.0]
UVS = [(0, 0), (1, 0), (1, 1), (0, 1)]


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def trunc_byte(value):
    whole = int(value)  # truncates toward zero
    return whole & 0xFF


def quad_bytes(x, y, z, size, rotation, colour, slot):
    out = b""
    half = f32(f32(size) * f32(1.4142135))
    turn = f32(f32(rotation) * f32(40.743664))
    for corner in range(4):
        angle = trunc_byte(f32(turn + CORNERS[corner]))
        out += struct.pack("<3f", f32(x), f32(y), f32(z))
        out += struct.pack("<2f", half, half)
        out += bytes(reversed(colour))
        out += struct.pack("<HBB", slot, angle, 0)
        out += struct.pack("<2h", *UVS[corner])
    return out


def batches(counts):
    limit, capacity = 2047, 2048
    drawn = []
    count = 0
    for n in counts:
        if count + n > limit and count > 0:
            drawn.append(count)
            count = 0
        for _ in range(n):
            if count == capacity:
                drawn.append(count)
                count = 0
            count += 1
    if count > 0:
        drawn.append(count)
    return drawn


PARTICLES = [
    (1.0, 2.0, 3.0, 4.0, 0.0, bytes([0x11, 0x22, 0x33, 0x44]), 7),
    (-5.5, 0.25, 100.0, 1.5, math.pi, bytes([0xFF, 0x00, 0x80, 0x01]), 65535),
    (0.0, 0.0, 0.0, 2.0, -1.0, bytes([0x01, 0x02, 0x03, 0x04]), 0),
    (10.0, 20.0, 30.0, 100.0, 6.2831, bytes([0xA0, 0xB0, 0xC0, 0xD0]), 300),
    (3.0, -3.0, 3.0, 1.0001, -7.5, bytes([0x00, 0x00, 0x00, 0xFF]), 1),
]

EMITTERS = [
    [1500, 1500],
    [600, 600, 600],
    [5000],
    [2047],
    [2047, 1],
    [2048],
    [1, 2048, 1],
    [0, 0],
    [4096, 10],
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "vertices.txt"), "w") as f:
        for x, y, z, size, rotation, colour, slot in PARTICLES:
            data = quad_bytes(x, y, z, size, rotation, colour, slot)
            f.write("%r %r %r %r %r %s %d %s\n" % (f32(x), f32(y), f32(z), f32(size), f32(rotation), colour.hex(),
                                                   slot, data.hex()))
    with open(os.path.join(directory, "batches.txt"), "w") as f:
        for counts in EMITTERS:
            f.write("%s -> %s\n" % (" ".join(map(str, counts)), " ".join(map(str, batches(counts)))))


if __name__ == "__main__":
    main()
