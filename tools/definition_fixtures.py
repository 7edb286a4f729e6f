#!/usr/bin/env python3
"""Builds definition records byte by byte from the record format, independently of the client's
decoders, and the archive trees that tools/archive_server.py serves to the definition tests.

A record is a sequence of entries, each an opcode byte 1 to 255 followed by its operands (all
multi-byte values big-endian), closed by the byte 0. Texts are Windows-1252 bytes closed by a 0.

Module API (import definition_fixtures as df):
    Record()                        a record under construction; every method returns the record
      .op(code)                     one opcode byte
      .u8(v) .u16(v) .u24(v) .u32(v) .i8(v) .i16(v) .i32(v)
      .id16(v)                      u16 where -1 is written as 0xFFFF
      .smart(v)                     one byte below 128, else u16 + 0x8000
      .big_smart(v)                 u16 below 32768, else u32 with the top bit set
      .text(s)                      Windows-1252 bytes and a 0
      .raw(bytes)
      .params({key: int or str})    opcode 249 and a parameter block (type 1 for texts, 0 for ints)
      .end()                        the end marker; answers the bytes
      .bytes()                      the bytes so far, without an end marker

Command line:
    definition_fixtures.py tree OUT_DIR --key PEM
        OUT_DIR/key.txt       "exponent-hex modulus-hex" of the signing key
        OUT_DIR/defs/...      the served tree (layout of tools/store_fixtures.py)
        OUT_DIR/records.txt   one line per probe record: group id value name
                              (value -1 and name "-" for a record the client must reject)
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import archive_fixtures as af  # noqa: E402
import store_fixtures as sf  # noqa: E402


class Record:
    def __init__(self):
        self._out = bytearray()

    def op(self, code):
        assert 1 <= code <= 255
        return self.u8(code)

    def u8(self, v):
        self._out += struct.pack(">B", v & 0xFF)
        return self

    def i8(self, v):
        self._out += struct.pack(">b", v)
        return self

    def u16(self, v):
        self._out += struct.pack(">H", v & 0xFFFF)
        return self

    def i16(self, v):
        self._out += struct.pack(">h", v)
        return self

    def id16(self, v):
        return self.u16(0xFFFF if v == -1 else v)

    def u24(self, v):
        self._out += struct.pack(">I", v & 0xFFFFFF)[1:]
        return self

    def u32(self, v):
        self._out += struct.pack(">I", v & 0xFFFFFFFF)
        return self

    def i32(self, v):
        self._out += struct.pack(">i", v)
        return self

    def smart(self, v):
        assert 0 <= v < 32768
        return self.u8(v) if v < 128 else self.u16(v + 0x8000)

    def big_smart(self, v):
        assert 0 <= v < (1 << 31)
        return self.u16(v) if v < 32768 else self.u32(v | 0x80000000)

    def text(self, s):
        self._out += s.encode("cp1252") + b"\x00"
        return self

    def raw(self, data):
        self._out += bytes(data)
        return self

    def params(self, values):
        self.op(249).u8(len(values))
        for key, value in values.items():
            if isinstance(value, str):
                self.u8(1).u24(key).text(value)
            else:
                self.u8(0).u24(key).u32(value)
        return self

    def bytes(self):
        return bytes(self._out)

    def end(self):
        return bytes(self._out) + b"\x00"


# The probe class of the definition tests: opcode 1 a u16 value, opcode 2 a text name.
PROBE_GROUP = 40        # a shift-0 type in the shared archive 2: group = type number
PRELOAD_GROUP = 83
PROBE_COUNT = 6


def probe_records():
    """(group, id, bytes, value, name); value -1 and name None for a record to reject."""
    records = []
    for i in range(PROBE_COUNT):
        records.append((PROBE_GROUP, i, Record().op(1).u16(100 + i).op(2).text("probe-%d" % i).end(),
                        100 + i, "probe-%d" % i))
    # Cut inside the text: no terminator and no end marker.
    records.append((PROBE_GROUP, PROBE_COUNT, Record().op(1).u16(7).op(2).raw(b"cut").bytes(), -1, None))
    for i in range(4):
        records.append((PRELOAD_GROUP, i, Record().op(1).u16(500 + i).end(), 500 + i, ""))
    return records


def write_tree(out, key):
    tree = sf.Tree()
    # Master index entries are positional: archives 0 and 1 are listed, empty.
    tree.groups[0] = []
    tree.groups[1] = []
    groups = {}
    for group, record_id, data, _, _ in probe_records():
        groups.setdefault(group, []).append((record_id, data))
    for group, files in sorted(groups.items()):
        files.sort()
        assert [i for i, _ in files] == list(range(len(files)))
        tree.add_group(2, group, [data for _, data in files], "gzip", 1)
    tree.write(out, "defs", key)
    with open(os.path.join(out, "records.txt"), "w") as listing:
        for group, record_id, _, value, name in probe_records():
            listing.write("%d %d %d %s\n" % (group, record_id, value, name if name else "-"))


def main(argv):
    if len(argv) < 2 or argv[0] != "tree" or "--key" not in argv:
        sys.stderr.write(__doc__)
        return 2
    out = argv[1]
    key = af.RsaKey.load_or_generate(argv[argv.index("--key") + 1])
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "key.txt"), "w") as f:
        f.write("%x %x\n" % (key.public_exponent, key.modulus))
    write_tree(out, key)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
