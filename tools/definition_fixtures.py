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
    definition_fixtures.py golden OUT_DIR
        OUT_DIR/<class>-<case>.rec   one golden record per case (see golden_records); the tests
                                     hold the values each must decode to
    definition_fixtures.py bench OUT_DIR [COUNT]
        OUT_DIR/<class>.bin   COUNT records (default 10,000) of the class, each a u32 length and
                              the record, cycling through the class's golden records
    definition_fixtures.py tree OUT_DIR --key PEM
        OUT_DIR/key.txt       "exponent-hex modulus-hex" of the signing key
        OUT_DIR/defs/...      the served tree (layout of tools/store_fixtures.py): the probe records
                              of archive 2, and records of every definition type in its archive
                              with the archives of the registry's start-up tasks (see
                              registry_archives), so that a whole client start can finish its
                              definitions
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


# Types whose records share archive 2 (group = type number) and the types with archives of their
# own: type -> (archive, group shift).
SHARED_TYPES = [11, 41, 40, 5, 69, 66, 67, 62, 65, 61, 60, 80, 32, 1, 4, 46, 72, 3, 36, 34, 35, 77, 31, 29, 76,
                33, 83]
OWN_ARCHIVE_TYPES = {8: (17, 8), 10: (19, 8), 13: (21, 8), 6: (16, 8), 9: (18, 7), 12: (20, 7), 26: (22, 5),
                     85: (57, 7)}
# Archives the registry watches or loads at start-up besides the definition archives.
WATCHED_ARCHIVES = [13, 59, 8, 27, 29, 26]


def node_record(parent, attributes):
    """An attribute node: i16 parent, u16 count, then {u8 kind, u32 key, u32 value} entries."""
    r = Record().i16(parent).u16(len(attributes))
    for key, value in attributes:
        r.u8(0).u32(key).u32(value)
    return r.bytes()


def global_records():
    """Group -> record of archive 28: the eight client-wide settings records."""
    stats = Record().op(2).u8(2).u8(1).u16(2).u32(10).u32(20).u8(0xFF).op(1).u8(3)
    stats.u8(0).u16(99).u8(0x03).u8(99).u8(1)     # capped at 99 on the default table
    stats.u8(1).u16(50).u8(0x07).u8(3).u8(1).u8(0)  # capped at 3 on table 1
    stats.u8(2).u16(120).u8(0).u8(0)               # not capped
    return {
        1: Record().op(1).u16(5).op(10).u16(6).end(),
        3: Record().op(3).u8(6).op(17).u32(0x123456).end(),
        4: Record().op(1).u32(77).end(),
        6: Record().op(1).u8(4).u8(0).u8(2).u8(2).u8(5).op(7).u8(1).u8(2).u8(3).u8(4).end(),
        7: Record().op(1).u8(1).u8(5).u8(7).op(5).u8(1).u8(3).op(11).end(),
        9: stats.end(),
        10: Record().op(2).u32(0x01020304).op(100).u16(9).end(),
        12: Record().op(1).big_smart(7).big_smart(8).end(),
    }


def registry_archives():
    """archive -> {group: [file bytes]}: every definition type and every start-up task archive."""
    archives = {}
    for t in SHARED_TYPES:
        if t in (PROBE_GROUP, PRELOAD_GROUP):
            continue
        archives.setdefault(2, {})[t] = [Record().end(), Record().op(200).end()]
    for t, (archive, shift) in OWN_ARCHIVE_TYPES.items():
        # Ids 0, 1 in group 0 and id (1 << shift) in group 1.
        archives.setdefault(archive, {})[0] = [Record().end(), Record().end()]
        archives[archive][1] = [Record().end()]
    archives[12] = {0: [b"script-0"], 3: [b"script-3"]}                     # client scripts
    for archive in (3, 49, 24, 25):                                          # file tables
        archives[archive] = {0: [b"a%d-0-0" % archive, b"a%d-0-1" % archive], 2: [b"a%d-2-0" % archive]}
    archives[60] = {1: [node_record(-1, [(3, 30), (1, 10)])], 2: [node_record(1, [(5, 50)])]}
    archives[28] = {g: [data] for g, data in global_records().items()}
    archives[58] = {0: [b"font"]}
    for archive in WATCHED_ARCHIVES:
        archives.setdefault(archive, {0: [b"watched"]})
    return archives


def write_tree(out, key):
    tree = sf.Tree()
    groups = {}
    for group, record_id, data, _, _ in probe_records():
        groups.setdefault(group, []).append((record_id, data))
    for group, files in sorted(groups.items()):
        files.sort()
        assert [i for i, _ in files] == list(range(len(files)))
        tree.add_group(2, group, [data for _, data in files], "gzip", 1)
    for archive, archive_groups in sorted(registry_archives().items()):
        for group, files in sorted(archive_groups.items()):
            tree.add_group(archive, group, files, "gzip", 1)
    # Master index entries are positional: every archive up to the highest is listed, the unused
    # ones empty.
    for archive in range(max(tree.groups) + 1):
        tree.groups.setdefault(archive, [])
    tree.write(out, "defs", key)
    with open(os.path.join(out, "records.txt"), "w") as listing:
        for group, record_id, _, value, name in probe_records():
            listing.write("%d %d %d %s\n" % (group, record_id, value, name if name else "-"))


def packed(level, x, z):
    return (level << 28) | (x << 14) | z


def golden_records():
    """name -> record bytes. Item ids of the template cases are in the names (item-<id>-...)."""
    r = {}
    # Items (type 10).
    r["item-defaults"] = Record().end()
    r["item-full"] = (Record()
                      .op(1).big_smart(40000).op(2).text("Bronze sword").op(3).text("second")
                      .op(4).u16(1500).op(5).u16(11).op(6).u16(12).op(7).u16(0xFFFF).op(8).u16(0x8000)
                      .op(11).op(12).u32(50).op(13).u8(3).op(14).u8(4).op(16).op(23).u16(900)
                      .op(26).u16(0x7FFF).op(27).u8(5).op(30).text("Wield").op(39).text("Sell")
                      .op(40).u8(2).u16(10).u16(20).u16(30).u16(40).op(41).u8(1).u16(7).u16(8)
                      .op(42).u8(3).raw(b"\x01\x02\x03").op(43).u32(77).op(44).u16(0b1011).op(45).u16(0x8000)
                      .op(65).op(69).u32(5).op(94).u16(9).op(95).u16(13).op(100).u16(10).u16(5)
                      .op(105).u16(11).u16(6).op(111).u16(256).op(113).i8(-2).op(114).i8(-3)
                      .op(115).u8(6).op(125).i8(1).i8(-2).i8(3).op(131).text("third")
                      .op(132).u8(2).u16(300).u16(301).op(134).u8(8).op(142).u16(7).op(150).u16(8)
                      .op(156).op(157).op(163).u16(10).op(164).text("Own").op(165).op(167).op(168)
                      .op(200)
                      .params({1: 5, 2: "two"}).end())
    r["item-flag15"] = Record().op(15).end()
    r["item-byte96"] = Record().op(96).u8(1).end()
    # Template cases, by item id: 0 template, 1 base, 2..6 built from them, 7 cycles, 8 world-only.
    r["item-0-template"] = Record().op(1).u16(77).op(4).u16(900).op(40).u8(1).u16(1).u16(2) \
        .op(94).u16(44).op(142).u16(3).end()
    r["item-1-base"] = Record().op(2).text("Base").op(12).u32(1000).op(163).u16(10).op(167) \
        .op(13).u8(21).op(30).text("Pick").op(23).u16(600).params({5: 1}).end()
    r["item-2-noted"] = Record().op(97).u16(1).op(98).u16(0).end()
    r["item-3-combined"] = Record().op(161).u16(1).op(162).u16(0).op(164).text("Set").end()
    r["item-4-discarded"] = Record().op(121).u16(1).op(122).u16(0).end()
    r["item-5-divisor-ffff"] = Record().op(2).text("Neg").op(12).u32(1000).op(163).u16(0xFFFF).end()
    r["item-6-combined-neg"] = Record().op(161).u16(5).op(162).u16(0).end()
    r["item-7-cycle"] = Record().op(97).u16(1).op(98).u16(7).end()
    r["item-8-worldonly"] = Record().op(16).op(30).text("Wield").op(65).op(115).u8(4) \
        .op(132).u8(1).u16(5).params({20: 1, 21: 2}).end()
    r["item-9-divisor-zero"] = Record().op(12).u32(1000).op(163).u16(0).end()
    r["item-10-combined-zero"] = Record().op(161).u16(9).op(162).u16(0).end()
    r["item-11-no-base"] = Record().op(98).u16(0).end()
    # Tasks (type 35).
    r["task-full"] = (Record().op(1).u8(0).text("Find the key").op(3).u8(1).u16(4).u32(0).u32(10)
                      .op(4).u8(2).u16(5).u32(1).u32(2).u16(6).u32(3).u32(4).op(8).op(9).u8(25)
                      .op(10).u8(2).u32(0).u32(packed(1, 1, 1)).op(12).u32(packed(2, 3200, 3100))
                      .op(13).u8(1).u16(99).op(14).u8(1).u8(255).u8(7).op(17).u16(0x7FFF)
                      .op(18).u8(1).u32(1).u32(2).u32(3).text("entry").end())
    r["task-text2-marker"] = Record().op(1).u8(0).text("First").op(2).u8(1).end()
    # Model sets (type 3) and scaled models (type 13).
    r["modelset-full"] = (Record().op(1).u8(9).op(2).u8(2).u16(5).u32(0x80000000 | 70000).op(3)
                          .op(44).u16(0b1011).op(61).u16(12).end())
    r["modelset-params-misread"] = Record().op(249).u8(1).u8(0).u24(3).u32(0).end()
    r["scaled-full"] = (Record().op(1).u16(55).op(4).u16(64).op(5).u16(256).op(6).u16(180).op(7).i8(-4)
                        .op(8).u8(0xEE).op(9).op(15).u16(1234).op(44).u16(0xFFFF).op(46).end())
    r["scaled-9-after-15"] = Record().op(15).u16(1234).op(9).end()
    # Coordinate maps (type 83).
    r["coordmap-full"] = (Record().op(2).u24(0x123456)
                          .op(4).u32(packed(0, 63, 10)).u32(5).op(4).u32(packed(0, 63, 10)).u32(6)
                          .op(4).u32(packed(0, 64, 10)).u32(7).op(3).u32(packed(1, 10, 20)).u32(packed(0, 1, 2))
                          .end())
    # Variables (type 60...), variable bits (69), parameters (11), parameter sets (26).
    r["variable-full"] = Record().op(3).u8(2).op(4).u8(1).op(5).u8(2).op(7).op(110).u16(300).end()
    r["variable-bad-class"] = Record().op(4).u8(7).end()
    r["varbit-full"] = Record().op(2).u8(3).u8(9).op(1).u8(0).u16(42).end()
    r["varbit-unknown-kind"] = Record().op(1).u8(3).u16(42).end()
    r["param-full"] = Record().op(1).u8(ord("i")).op(2).u32(0xFFFFFFFE).op(4).op(5).text("dflt").end()
    r["param-id-after-key"] = Record().op(1).u8(ord("s")).op(101).smart(200).end()
    r["paramset-two-blocks"] = Record().params({9: 1, 3: "c"}).params({5: 2, 9: 7}).end()
    # Small records (types 1, 29, 33, 34, 46, 72, 76, 77).
    r["type1-full"] = Record().op(1).raw(b"\x09\x09\x09").op(2).id16(-1).op(3).u16(64).op(4).end()
    r["type29-full"] = (Record().op(1).u16(7).op(2).u8(2).u16(11).u16(12).op(3).u8(200).op(4).u8(9)
                        .op(5).u16(0x7FFF).op(6).u32(0x80000000 | 99999).end())
    r["type33-full"] = Record().op(1).u16(42).op(2).u8(3).u8(4).end()
    r["type34-id-then-clear"] = Record().op(1).u16(42).op(2).u24(0x010203).op(4).op(3).op(5).end()
    r["type46-full"] = (Record().op(1).u16(5).op(2).u24(0xABCDEF).op(7).i16(-7).op(8).u8(0).text("label")
                        .op(11).op(12).u8(250).op(16).i16(-1).i16(2).op(18).id16(3).id16(-1).id16(77).u8(0).id16(9)
                        .op(19).i16(-3).end())
    r["type46-short-variant"] = Record().op(17).id16(-1).id16(4).u8(2).id16(10).id16(-1).id16(12).end()
    r["type72-4-then-11"] = Record().op(1).u16(0xEEEE).op(4).op(11).u16(33).op(8).u16(17).end()
    r["type72-11-then-4"] = Record().op(11).u16(33).op(4).end()
    r["type76-full"] = (Record().op(1).u16(3).op(2).u16(128).op(6).u24(0x102030).op(7).u16(1).u16(2)
                        .op(12).u32(5).op(18).u8(16).op(23).u8(3).op(24).u8(50).op(26).u16(256).u16(512).u16(64)
                        .op(28).i16(-5).end())
    r["flagset-values"] = Record().op(2).smart(2).smart(5).smart(200).op(3).u8(1).smart(1).smart(300).u8(2).end()
    r["flagset-empty"] = Record().op(2).smart(0).end()
    # Sequences (type 12); flag set 3 of type 77 exists in the tests, with flags.
    r["sequence-frames"] = (Record().op(1).u16(2).u16(3).u16(4).u16(1).u16(2).u16(16).u16(32)
                            .op(3).smart(3).smart(1).smart(200).smart(3).op(12).u8(1).u16(5).u16(1)
                            .op(13).u16(3).u8(2).u24(0x010203).u16(9).u8(0).u8(1).u24(7)
                            .op(19).u8(2).u8(0x44).op(22).u8(6).op(23).u16(1).op(9).u8(1).end())
    r["sequence-values"] = Record().op(13).u16(4).u8(0).u8(0).u8(0).u8(0).op(20).u8(1).u16(10).u16(11) \
        .op(120).u16(3).u16(12).u16(13).op(24).u16(3).end()
    r["sequence-defaults"] = Record().end()
    # Transformables (type 9).
    r["transformable-defaults"] = Record().end()
    r["transformable-full"] = (Record().op(1).u8(2).u16(100).u16(200).op(2).text("Door").op(12).u8(2)
                               .op(31).text("Attack").op(30).text("Open").op(32).text("Attack")
                               .op(97).u16(64).op(98).u16(256).op(100).i8(-4).op(101).i8(3)
                               .op(102).u8(0x05).u16(300).smart(0).u16(301).smart(3)
                               .op(118).id16(2).id16(-1).id16(-1).smart(0).id16(44)
                               .op(121).u8(1).u8(1).i8(-1).i8(2).i8(3)
                               .op(128).u8(9).op(134).id16(-1).id16(-1).id16(-1).id16(-1).u8(4)
                               .op(137).u16(77).op(159)
                               .op(179).smart(64 + 1).smart(64 + 2).smart(64 + 3).smart(64 + 4).smart(64 + 5)
                               .smart(64 - 6).op(180).u8(255).op(184).u8(1).op(113).u32(0).end())
    r["transformable-variant-short"] = Record().op(106).id16(5).id16(6).smart(1).id16(10).id16(11).end()
    r["transformable-marker-high"] = Record().op(102).u8(0x80).u16(9).smart(0).end()
    return r


def write_golden(out):
    os.makedirs(out, exist_ok=True)
    for name, data in golden_records().items():
        with open(os.path.join(out, name + ".rec"), "wb") as f:
            f.write(data)
    with open(os.path.join(out, "index.txt"), "w") as f:
        f.write("\n".join(sorted(golden_records())) + "\n")


def write_bench(out, count):
    os.makedirs(out, exist_ok=True)
    records = golden_records()
    for cls in ("item", "task", "modelset", "scaled", "coordmap", "variable", "param", "paramset", "type46", "type76",
                "flagset", "sequence", "transformable"):
        chosen = [data for name, data in sorted(records.items()) if name.split("-")[0] == cls]
        with open(os.path.join(out, cls + ".bin"), "wb") as f:
            for i in range(count):
                data = chosen[i % len(chosen)]
                f.write(struct.pack(">I", len(data)) + data)


def main(argv):
    if len(argv) >= 2 and argv[0] == "bench":
        write_bench(argv[1], int(argv[2]) if len(argv) > 2 else 10000)
        return 0
    if len(argv) >= 2 and argv[0] == "golden":
        write_golden(argv[1])
        return 0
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
