#!/usr/bin/env python3
"""Reads and writes the stored inventory-icon preload list, independently of the client, in a
key/value store file (an SQLite database with a table cache(KEY, DATA)) under the key
"PreloadList".

The record: byte 3, byte 4, the key count n (2 bytes, big-endian), then n keys of 8 bytes each,
little-endian.

Usage:
  icon_preload_list.py write DB [--count N] [--cut BYTES] HEXKEY...
      stores the record of the given keys (16 hex digits or fewer each) under "PreloadList",
      making the file and its table when missing; --count claims another key count, --cut drops
      that many bytes from the end of the record
  icon_preload_list.py decode DB
      prints "header B0 B1 N" and one line "key HEX" per key (16 hex digits), or "missing";
      "short" when the record holds fewer bytes than its count claims
"""
import sqlite3
import struct
import sys


def decode(path):
    connection = sqlite3.connect(path)
    try:
        row = connection.execute("SELECT DATA FROM cache WHERE KEY = ?", ("PreloadList",)).fetchone()
    finally:
        connection.close()
    if row is None:
        print("missing")
        return
    data = bytes(row[0])
    first, second, count = struct.unpack(">BBH", data[:4])
    print("header %d %d %d" % (first, second, count))
    if len(data) != 4 + 8 * count:
        print("short")
        return
    for (key,) in struct.iter_unpack("<Q", data[4:]):
        print("key %016x" % key)


def write(path, args):
    count = None
    cut = 0
    keys = []
    i = 0
    while i < len(args):
        if args[i] == "--count":
            count = int(args[i + 1])
            i += 2
        elif args[i] == "--cut":
            cut = int(args[i + 1])
            i += 2
        else:
            keys.append(int(args[i], 16))
            i += 1
    data = struct.pack(">BBH", 3, 4, len(keys) if count is None else count)
    data += b"".join(struct.pack("<Q", key) for key in keys)
    if cut:
        data = data[:-cut]
    connection = sqlite3.connect(path)
    try:
        # The table as the client's key/value store makes it.
        connection.execute("CREATE TABLE IF NOT EXISTS cache(KEY STRING PRIMARY KEY UNIQUE, DATA BLOB)")
        connection.execute("INSERT OR REPLACE INTO cache(KEY, DATA) VALUES (?, ?)", ("PreloadList", data))
        connection.commit()
    finally:
        connection.close()


def main(argv):
    if len(argv) == 3 and argv[1] == "decode":
        decode(argv[2])
        return 0
    if len(argv) >= 3 and argv[1] == "write":
        write(argv[2], argv[3:])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
