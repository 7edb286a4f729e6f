#!/usr/bin/env python3
"""Reference cases for placed-object shape bytes, transform blocks and slot keys.

Writes <dir>/placement_reference.txt with two kinds of lines:

  T <shape byte> <block hex or -> <bytes consumed> <shape> <rotation> qx qy qz qw ox oy oz sx sy sz
  K <level> <x> <z> <shape> <key>

The transform block: a flags byte, then big-endian signed 16-bit values for bit 0 (four
quaternion values / 32768, x and z negated), bits 1-3 (offsets x, -y, z), bit 4 (one uniform
scale / 128, bits 5-7 then read nothing) or bits 5-7 (scales x, y, z / 128).
The key: layer << 30 | x << 14 | z | (level << 28 & 0x30000000) | (1 << 32 unless shape 23, 24),
with x and z ORed in unmasked. Standard library only.
"""
import random
import struct
import sys
from pathlib import Path


def f32(value):
    return struct.unpack('<f', struct.pack('<f', value))[0]


def layer(shape):
    if shape <= 3 or shape == 23:
        return 0
    if shape <= 8 or shape == 24:
        return 1
    if shape <= 21:
        return 2
    return 3


def placement_key(level, x, z, shape):
    key = (layer(shape) << 30) | ((x & 0xFFFFFFFF) << 14) | (z & 0xFFFFFFFF) | (((level << 28) & 0xFFFFFFFF) & 0x30000000)
    if shape not in (23, 24):
        key |= 1 << 32
    return key


def read_transform(shape_byte, block):
    rotation = shape_byte & 3
    shape = (shape_byte >> 2) & 31
    q = [0.0, 0.0, 0.0, 1.0]
    offset = [0.0, 0.0, 0.0]
    scale = [1.0, 1.0, 1.0]
    consumed = 0
    if shape_byte & 0x80:
        flags = block[0]
        consumed = 1

        def value():
            nonlocal consumed
            v = struct.unpack('>h', bytes(block[consumed:consumed + 2]))[0]
            consumed += 2
            return v

        if flags & 1:
            q0, q1, q2, q3 = value(), value(), value(), value()
            q = [f32(-q0 / 32768.0), f32(q1 / 32768.0), f32(-q2 / 32768.0), f32(q3 / 32768.0)]
        if flags & 2:
            offset[0] = float(value())
        if flags & 4:
            offset[1] = float(-value())
        if flags & 8:
            offset[2] = float(value())
        if flags & 16:
            s = f32(value() / 128.0)
            scale = [s, s, s]
        else:
            for bit, axis in ((32, 0), (64, 1), (128, 2)):
                if flags & bit:
                    scale[axis] = f32(value() / 128.0)
    return consumed, shape, rotation, q, offset, scale


def main():
    out_dir = Path(sys.argv[1])
    out_dir.mkdir(parents=True, exist_ok=True)
    rng = random.Random(158)
    lines = []
    for case in range(400):
        shape_byte = rng.randrange(256)
        if case < 256:
            flags = case  # every flags byte once
            shape_byte |= 0x80
        else:
            flags = rng.randrange(256)
        block = [flags] + [rng.randrange(256) for _ in range(20)]
        consumed, shape, rotation, q, offset, scale = read_transform(shape_byte, block)
        hex_block = bytes(block).hex() if shape_byte & 0x80 else '-'
        values = ' '.join(repr(v) for v in q + offset + scale)
        lines.append(f'T {shape_byte} {hex_block} {consumed} {shape} {rotation} {values}')
    edges = [0, 1, 63, 64, 8191, 16383]
    for shape in range(256):
        for level in (-1, 0, 1, 3, 4, 7):
            x = edges[(shape + level) % len(edges)]
            z = edges[(shape * 7 + level) % len(edges)]
            lines.append(f'K {level} {x} {z} {shape} {placement_key(level, x, z, shape)}')
    (out_dir / 'placement_reference.txt').write_text('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
