#!/usr/bin/env python3
"""Reads and writes the renderer's stored program preload list, independently of the client, in
the key/value store file (an SQLite database with a table cache(KEY, DATA)) under the key
"PreloadList".

The list: byte 63, byte 4, the build timestamp (8 bytes, big-endian), the record count n (4 bytes,
big-endian), then n records of 23 bytes, little-endian: kind (1), effect bits 0-63 (8), effect
bits 64-127 (8), vertex-format hash (4), age in seconds (2).

Usage:
  preload_list.py decode DB
      prints "header MAGIC VERSION TIMESTAMP N" and one line per record
      "record KIND WORD0 WORD1 LAYOUT AGE" (words and layout in hex), or "missing"
  preload_list.py write DB TIMESTAMP LAYOUT CASE
      stores one list, LAYOUT being the hex hash of the vertex format the records name. CASE:
        valid        four records: kind 13 effects {0, 4} age 10; kind 25 (never replayed);
                     kind 14 with an unknown format; kind 14 effects {0} age 43200
        other-build  valid, with TIMESTAMP + 1
        empty        n = 0
        truncated    valid less its last byte
        trailing     valid plus one byte
        huge-count   n = 0xFFFFFFFF followed by one record
        high-bits    one record of kind 13 with effect 0 and bits 106-127 set
"""
import sqlite3
import struct
import sys

MAGIC = 63
VERSION = 4
UNKNOWN_LAYOUT = 0xDEAD0001


def record(kind, effect_ids, layout, age, extra_high=0):
    words = [0, 0]
    for effect in effect_ids:
        words[effect // 64] |= 1 << (effect % 64)
    words[1] |= extra_high
    return struct.pack("<BQQIH", kind, words[0], words[1], layout, age)


def header(timestamp, count):
    return struct.pack(">BBQI", MAGIC, VERSION, timestamp, count)


def valid_records(layout):
    return [record(13, [0, 4], layout, 10), record(25, [], layout, 0), record(14, [0], UNKNOWN_LAYOUT, 0),
            record(14, [0], layout, 43200)]


def build(case, timestamp, layout):
    records = valid_records(layout)
    valid = header(timestamp, len(records)) + b"".join(records)
    if case == "valid":
        return valid
    if case == "other-build":
        return header(timestamp + 1, len(records)) + b"".join(records)
    if case == "empty":
        return header(timestamp, 0)
    if case == "truncated":
        return valid[:-1]
    if case == "trailing":
        return valid + b"\x00"
    if case == "huge-count":
        return header(timestamp, 0xFFFFFFFF) + records[0]
    if case == "high-bits":
        high = ((1 << 22) - 1) << 42  # bits 106-127 of the set: the top 22 bits of the second word
        return header(timestamp, 1) + record(13, [0], layout, 5, extra_high=high)
    raise SystemExit("unknown case " + case)


def decode(data):
    lines = []
    if len(data) < 14:
        return ["short %d" % len(data)]
    magic, version, timestamp, count = struct.unpack(">BBQI", data[:14])
    lines.append("header %d %d %d %d" % (magic, version, timestamp, count))
    body = data[14:]
    if len(body) != 23 * count:
        lines.append("length %d" % len(data))
        return lines
    for i in range(count):
        kind, word0, word1, layout, age = struct.unpack("<BQQIH", body[23 * i:23 * i + 23])
        lines.append("record %d %016x %016x %08x %d" % (kind, word0, word1, layout, age))
    return lines


def main(argv):
    if len(argv) == 3 and argv[1] == "decode":
        with sqlite3.connect(argv[2]) as db:
            row = db.execute("SELECT DATA FROM cache WHERE KEY = ?", ("PreloadList",)).fetchone()
        print("\n".join(decode(bytes(row[0])) if row else ["missing"]))
        return 0
    if len(argv) == 6 and argv[1] == "write":
        data = build(argv[5], int(argv[3]), int(argv[4], 16))
        with sqlite3.connect(argv[2]) as db:
            db.execute("CREATE TABLE IF NOT EXISTS cache(KEY STRING PRIMARY KEY UNIQUE, DATA BLOB)")
            db.execute("INSERT OR REPLACE INTO cache(KEY, DATA) VALUES(?, ?)", ("PreloadList", data))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
