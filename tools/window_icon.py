#!/usr/bin/env python3
"""Builds the client's window icon and writes it as a C++ source file.

The icon is a 32 x 32 RGBA PNG made here with the standard library alone (zlib and struct),
so the bytes in src/app/WindowIconData.cpp can be rebuilt and checked at any time:

    python3 tools/window_icon.py > src/app/WindowIconData.cpp

The picture: a transparent background with an orange kiln dome (a filled half disc on a
rectangle) and a dark doorway, so that its four corner pixels are transparent and its centre
is opaque; the tests read those pixels back.
"""

import struct
import sys
import zlib

SIZE = 32
ORANGE = (0xE0, 0x70, 0x20, 0xFF)
DOOR = (0x30, 0x18, 0x10, 0xFF)
CLEAR = (0, 0, 0, 0)


def pixel(x, y):
    cx = (SIZE - 1) / 2.0
    in_dome = y < 16 and (x - cx) ** 2 + (y - 16) ** 2 <= 13.5 ** 2
    in_base = 16 <= y < 29 and 2 <= x < 30
    if not (in_dome or in_base):
        return CLEAR
    if 12 <= x < 20 and 18 <= y < 29:
        return DOOR
    return ORANGE


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png():
    rows = b""
    for y in range(SIZE):
        rows += b"\0" + b"".join(bytes(pixel(x, y)) for x in range(SIZE))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def main():
    data = png()
    out = sys.stdout
    out.write("// Written by tools/window_icon.py; rebuild it with that script rather than by hand.\n")
    out.write('#include "app/WindowIcon.h"\n\n')
    out.write("namespace hvn {\n\nnamespace {\n\n")
    out.write("// A %d x %d RGBA PNG of %d bytes.\n" % (SIZE, SIZE, len(data)))
    out.write("const uint8_t kWindowIconPng[] = {\n")
    for start in range(0, len(data), 16):
        line = ", ".join("0x%02X" % b for b in data[start:start + 16])
        out.write("    " + line + ",\n")
    out.write("};\n\n} // namespace\n\n")
    out.write("std::span<const uint8_t> WindowIconPng()\n{\n    return kWindowIconPng;\n}\n\n")
    out.write("} // namespace hvn\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
