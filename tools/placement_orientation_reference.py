#!/usr/bin/env python3
"""Independent model of the placement orientation rule: the yaw and the x/z offset that a
placement's type, rotation, offset distance, offset flag and scale give a placed object. Written
from the rule with float32 rounding after every operation (struct), standard library only.

    placement_orientation_reference.py

Prints one line per case over types 0-24, rotations 0-3 (and 6, which counts as 2), offset
distances 0 and 7, both flag values and a few scales:

    TYPE ROTATION DISTANCE FLAG SX SY SZ YAWBITS OX OZ

with the scale as float32 bit patterns in hex, the yaw as its float32 bit pattern in hex and
the offsets as decimal integers.
"""
import math
import struct

SCALES = [(1.0, 1.0, 1.0), (0.5, 1.0, 2.0), (1.25, 1.0, -0.75), (3.0, 0.5, 0.1)]
A = (1, -1, -1, 1)
B = (-1, -1, 1, 1)
C = (0, -1, 0, 1)
D = (1, 0, -1, 0)


def f32(v):
    return struct.unpack('<f', struct.pack('<f', v))[0]


def bits(v):
    return struct.unpack('<I', struct.pack('<f', v))[0]


def trunc(v):
    return int(v)  # toward zero; the cases stay well inside 32 bits


def half(a):
    # Integer division truncating toward zero.
    q = abs(a) // 2
    return q if a >= 0 else -q


def orientation(t, r, a, flag, sx, sz):
    r &= 3
    yaw = f32(f32(r) * f32(1.5707964))
    ox = oz = 0
    if 4 <= t <= 8 or t == 24:
        if t == 5:
            k = a + 1 if a != 0 else 65
            return yaw, trunc(f32(f32(D[r] * k) * sx)), trunc(f32(f32(C[r] * k) * sz))
        if t == 6 or flag:
            k = half(a) + 1 if a != 0 else 33
            ox = trunc(f32(f32(A[r] * k) * sx))
            oz = trunc(f32(f32(B[r] * k) * sz))
        if t in (6, 7, 8, 24):
            if t == 7:
                yaw = f32(yaw + f32(3.1415927))
            s = f32(256.0 * sx)
            c = f32(math.cos(yaw))
            n = f32(math.sin(-yaw))
            p = f32(f32(0.707) * s)
            q = f32(f32(-0.707) * s)
            ox += trunc(f32(f32(p * c) + f32(p * n)))
            oz += trunc(f32(f32(q * c) + f32(p * n)))
            yaw = f32(yaw + f32(0.7853982))
    if t == 11:
        yaw = f32(yaw + f32(0.7853982))
    return yaw, ox, oz


def main():
    for t in range(25):
        for r in (0, 1, 2, 3, 6):
            for a in (0, 7):
                for flag in (0, 1):
                    for sx, sy, sz in SCALES:
                        sx, sy, sz = f32(sx), f32(sy), f32(sz)
                        yaw, ox, oz = orientation(t, r, a, flag, sx, sz)
                        print(t, r, a, flag, '%08x' % bits(sx), '%08x' % bits(sy), '%08x' % bits(sz),
                              '%08x' % bits(yaw), ox, oz)


if __name__ == '__main__':
    main()
