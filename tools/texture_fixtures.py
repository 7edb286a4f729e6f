#!/usr/bin/env python3
"""Builds texture upload fixtures: images in the formats the device layer uploads, each beside
the RGBA pixels GL must give back for it.

Usage: texture_fixtures.py <output folder>

Everything is written from the formats alone with the standard library (struct for the numbers,
zlib for PNG's compressed data and CRC-32), independently of the C++ code.

Written into the folder:
  textures.txt   one line per fixture: <name> <format id> <width> <height> <file>
                 format 7 is 8-bit RGBA (the file is a PNG to decode first), 25 is DXT1 and 27
                 is DXT5 (the file holds the 4 x 4 blocks, rows of blocks top to bottom)
  <name>.png / <name>.dxt   the image
  <name>.rgba    the expected level-0 pixels, 8-bit RGBA, width x height, rows in upload order

DXT1 block (8 bytes): colour 0 and colour 1 as little-endian RGB 565, then 16 two-bit indices,
one byte per row, pixel 0 in the low bits. With colour 0 above colour 1 the four colours are
c0, c1, (2 c0 + c1) / 3 and (c0 + 2 c1) / 3; the fixtures use indices 0 and 1 only, so the
expected colours are the end points exactly (565 expanded by bit replication).
DXT5 block (16 bytes): alpha 0, alpha 1, 16 three-bit alpha indices (48 bits little-endian,
pixel 0 in the low bits; with alpha 0 above alpha 1 index 0 is alpha 0 and 1 is alpha 1), then a
DXT1 colour block that always uses the four-colour form.
"""

import os
import struct
import sys
import zlib


def expand565(value):
    r = (value >> 11) & 31
    g = (value >> 5) & 63
    b = value & 31
    return ((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2))


def colour_block(c0, c1, indices):
    """indices: 16 values (0 or 1), row by row."""
    body = struct.pack("<HH", c0, c1)
    for row in range(4):
        byte = 0
        for column in range(4):
            byte |= indices[row * 4 + column] << (2 * column)
        body += bytes([byte])
    return body


def alpha_block(a0, a1, indices):
    bits = 0
    for i, index in enumerate(indices):
        bits |= index << (3 * i)
    return bytes([a0, a1]) + bits.to_bytes(6, "little")


def dxt_image(width, height, block_for):
    """block_for(bx, by) -> (block bytes, 16 RGBA tuples); the image keeps its width x height."""
    blocks_wide = (width + 3) // 4
    blocks_high = (height + 3) // 4
    data = b""
    pixels = [[None] * width for _ in range(height)]
    for by in range(blocks_high):
        for bx in range(blocks_wide):
            block, colours = block_for(bx, by)
            data += block
            for i, rgba in enumerate(colours):
                x = bx * 4 + i % 4
                y = by * 4 + i // 4
                if x < width and y < height:
                    pixels[y][x] = rgba
    expected = b"".join(bytes(p) for row in pixels for p in row)
    return data, expected


def png(width, height, rows):
    """rows: height lists of width RGBA tuples."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


RED = 0xF800
GREEN = 0x07E0
BLUE = 0x001F
CHECKER = [(x + y) % 2 for y in range(4) for x in range(4)]
STRIPES = [y % 2 for y in range(4) for x in range(4)]


def dxt1_checker(bx, by):
    block = colour_block(RED, BLUE, CHECKER)
    colours = [expand565(RED if i == 0 else BLUE) + (255,) for i in CHECKER]
    return block, colours


def dxt5_stripes(bx, by):
    alpha = alpha_block(200, 40, STRIPES)
    colour = colour_block(GREEN, BLUE, CHECKER)
    colours = []
    for i in range(16):
        rgb = expand565(GREEN if CHECKER[i] == 0 else BLUE)
        colours.append(rgb + (200 if STRIPES[i] == 0 else 40,))
    return alpha + colour, colours


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    lines = []

    for name, width, height, block_for, fmt in (
        ("dxt1_checker_8x4", 8, 4, dxt1_checker, 25),
        ("dxt5_stripes_4x4", 4, 4, dxt5_stripes, 27),
        # Sides that are no multiple of 4 still take whole blocks.
        ("dxt5_stripes_6x6", 6, 6, dxt5_stripes, 27),
    ):
        data, expected = dxt_image(width, height, block_for)
        with open(os.path.join(out, name + ".dxt"), "wb") as f:
            f.write(data)
        with open(os.path.join(out, name + ".rgba"), "wb") as f:
            f.write(expected)
        lines.append("%s %d %d %d %s.dxt" % (name, fmt, width, height, name))

    width, height = 5, 3
    rows = [[(40 * x, 80 * y, 255 - 50 * x, 255 - 60 * y) for x in range(width)] for y in range(height)]
    with open(os.path.join(out, "gradient_5x3.png"), "wb") as f:
        f.write(png(width, height, rows))
    with open(os.path.join(out, "gradient_5x3.rgba"), "wb") as f:
        f.write(b"".join(bytes(p) for row in rows for p in row))
    lines.append("gradient_5x3 7 5 3 gradient_5x3.png")

    with open(os.path.join(out, "textures.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
