#!/usr/bin/env python3
"""Builds data-table column index data, independent of the client's decoder.

Layout: unsigned LEB128 counts (7 bits a byte, low group first, bit 7 on every byte but the
last). The value-position count; per position a key-type byte (0 int, 1 long, 2 string,
3 coordinate), the key count, and per key its value (int: 4 bytes big-endian; long: 8 bytes
big-endian; string: Windows-1252 bytes and a NUL; coordinate: a level byte and three 4-byte
big-endian ints), the row count and the row numbers.

Usage: table_index_fixtures.py POSITION...
A POSITION is TYPE:KEY=ROW,ROW;KEY=ROW (an empty row list is KEY=); TYPE is int, long, string
or coord (keys written LEVEL/X/Y/Z). Prints the index data as hex.
"""
import struct
import sys

TYPES = {"int": 0, "long": 1, "string": 2, "coord": 3}


def leb128(n):
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def value(kind, text):
    if kind == "int":
        return struct.pack(">i", int(text, 0))
    if kind == "long":
        return struct.pack(">q", int(text, 0))
    if kind == "string":
        return text.encode("cp1252") + b"\0"
    level, x, y, z = (int(v) for v in text.split("/"))
    return struct.pack(">Biii", level, x, y, z)


def position(spec):
    kind, _, body = spec.partition(":")
    keys = [part for part in body.split(";") if part] if body else []
    out = bytearray([TYPES[kind]]) + leb128(len(keys))
    for entry in keys:
        key, _, rows = entry.rpartition("=")
        row_list = [int(r) for r in rows.split(",") if r]
        out += value(kind, key) + leb128(len(row_list))
        for row in row_list:
            out += leb128(row)
    return bytes(out)


def build(specs):
    return leb128(len(specs)) + b"".join(position(s) for s in specs)


def main():
    print(build(sys.argv[1:]).hex())
    return 0


if __name__ == "__main__":
    sys.exit(main())
