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
        OUT_DIR/palette.txt          "rgb index" lines: the HSL table index of each colour of a
                                     grid, computed in emulated single precision (palette_index)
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
import math
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import archive_fixtures as af  # noqa: E402
import store_fixtures as sf  # noqa: E402
import ui_content  # noqa: E402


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


# The appearance palettes of group 3 (opcodes 7 and 23): per colour row entry (10) and value (4) a
# model value and the replacements a colour choice picks from. List 1 (model colours): entry 0
# replaces 0x0F80 with one of three colours, entry 1 replaces 0x1F80 with one; list 2 (material
# ids): entry 0 replaces material 40 with 41 or 42. Every other value has no choices.
PALETTES = {7: {(0, 0): (0x0F80, [0x1111, 0x2222, 0x3333]), (1, 1): (0x1F80, [0x4444])},
            23: {(0, 0): (40, [41, 42])}}


def palette_tables(r):
    for opcode, entries in sorted(PALETTES.items()):
        r.op(opcode)
        for entry in range(10):
            for value in range(4):
                colour, choices = entries.get((entry, value), (0, []))
                r.u16(colour).u16(len(choices))
                for c in choices:
                    r.u16(c)
    return r


def global_records():
    """Group -> record of archive 28: the eight client-wide settings records."""
    stats = Record().op(2).u8(2).u8(1).u16(2).u32(10).u32(20).u8(0xFF).op(1).u8(3)
    stats.u8(0).u16(99).u8(0x03).u8(99).u8(1)     # capped at 99 on the default table
    stats.u8(1).u16(50).u8(0x07).u8(3).u8(1).u8(0)  # capped at 3 on table 1
    stats.u8(2).u16(120).u8(0).u8(0)               # not capped
    return {
        1: Record().op(1).u16(5).op(10).u16(6).end(),
        3: palette_tables(Record().op(3).u8(6).op(17).u32(0x123456)).end(),
        4: Record().op(1).u32(77).end(),
        6: Record().op(1).u8(4).u8(0).u8(2).u8(2).u8(5).op(7).u8(1).u8(2).u8(3).u8(4).end(),
        7: Record().op(1).u8(1).u8(5).u8(7).op(5).u8(1).u8(3).op(11).end(),
        9: stats.end(),
        10: Record().op(2).u32(0x01020304).op(100).u16(9).end(),
        12: Record().op(1).big_smart(7).big_smart(8).end(),
    }


def phrase_template(text, hidden=False):
    """A text template record: its text, the flag that keeps it out of searches, the end."""
    return b"\x01" + text.encode("cp1252") + b"\x00" + (b"\x04" if hidden else b"") + b"\x00"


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
    # The phrases the scripts search: text templates in group 1 of both sources (opcode 1, the
    # text with '<' for each value; opcode 4 keeps one out of searches).
    archives[24][1] = [phrase_template("bob"), phrase_template("Hello <"), phrase_template("Bob"),
                       phrase_template("Bob the hidden", hidden=True)]
    archives[25][1] = [phrase_template("Good luck, bob")]
    # The login-screen interface that group 1 of archive 28 names (5): a panel with a rectangle,
    # written by the interface record writer. The lobby interface (6) has no records.
    archives[3][5] = [ui_content.component_record({"type": 0, "width": 100, "height": 50, "width_mode": 1}),
                      ui_content.component_record({"type": 3, "parent": 0, "width": 10, "height": 10})]
    # An interface (7) the server changes: a panel holding a text, a graphic and a model.
    archives[3][7] = [ui_content.component_record({"type": 0, "width": 200, "height": 100}),
                      ui_content.component_record({"type": 4, "parent": 0, "width": 80, "height": 20,
                                                   "block": {"text": {"text": "Before", "font": 1}}}),
                      ui_content.component_record({"type": 5, "parent": 0, "width": 32, "height": 32,
                                                   "block": {"graphic": {"sprite": 10}}}),
                      ui_content.component_record({"type": 6, "parent": 0, "width": 64, "height": 64,
                                                   "block": {"model_id": 100, "animation_id": -1}})]
    archives[60] = {1: [node_record(-1, [(3, 30), (1, 10)])], 2: [node_record(1, [(5, 50)])]}
    archives[28] = {g: [data] for g, data in global_records().items()}
    archives[58] = {0: [b"font"]}
    for archive in WATCHED_ARCHIVES:
        archives.setdefault(archive, {0: [b"watched"]})
    # The sprite groups the client draws its minimap with.
    archives[ui_content.SPRITE_ARCHIVE].update(ui_content.minimap_sprite_groups())
    return archives


def write_tree(out, key, archives=None, names=None):
    """The served tree of `archives` (registry_archives() unless given) under out/defs; `names`
    maps (archive, group) to the name a group is indexed under."""
    tree = sf.Tree()
    groups = {}
    for group, record_id, data, _, _ in probe_records():
        groups.setdefault(group, []).append((record_id, data))
    for group, files in sorted(groups.items()):
        files.sort()
        assert [i for i, _ in files] == list(range(len(files)))
        tree.add_group(2, group, [data for _, data in files], "gzip", 1)
    for archive, archive_groups in sorted((archives or registry_archives()).items()):
        for group, files in sorted(archive_groups.items()):
            tree.add_group(archive, group, files, "gzip", 1, name=(names or {}).get((archive, group)))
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
    # Effect records (scaled models as the effects use them): model, animation, angle offset,
    # repeat byte; one without animation, one whose model the archive lacks, one naming no model,
    # one hidden from views with flag 1.
    r["scaled-effect-animated"] = Record().op(1).big_smart(55).op(2).big_smart(300).op(6).u16(90).op(10).end()
    r["scaled-effect-still"] = Record().op(1).big_smart(55).end()
    r["scaled-effect-no-model"] = Record().op(1).big_smart(56).op(2).big_smart(300).end()
    r["scaled-effect-without-model-id"] = Record().op(2).big_smart(300).end()
    r["scaled-effect-main-view-only"] = Record().op(1).big_smart(55).op(2).big_smart(300).op(46).end()
    # Coordinate maps (type 83).
    r["coordmap-full"] = (Record().op(2).u24(0x123456)
                          .op(4).u32(packed(0, 63, 10)).u32(5).op(4).u32(packed(0, 63, 10)).u32(6)
                          .op(4).u32(packed(0, 64, 10)).u32(7).op(3).u32(packed(1, 10, 20)).u32(packed(0, 1, 2))
                          .end())
    # Variables (type 60...), variable bits (69), parameters (11), parameter sets (26).
    r["variable-full"] = Record().op(3).u8(2).op(4).u8(1).op(5).u8(2).op(7).op(110).u16(300).end()
    r["variable-bad-class"] = Record().op(4).u8(7).end()
    r["variable-int"] = Record().op(3).u8(0).op(4).u8(1).end()   # value type 0, a 32-bit integer
    r["varbit-full"] = Record().op(2).u8(3).u8(9).op(1).u8(0).u16(42).end()
    r["varbit-unknown-kind"] = Record().op(1).u8(3).u16(42).end()
    r["varbit-group"] = Record().op(2).u8(4).u8(11).op(1).u8(9).u16(7).end()   # bits 4..11 of group variable 7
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
    goal_records(r)
    table_records(r)
    animation_set_records(r)
    surface_records(r)
    container_records(r)
    scalar_records(r)
    keymap_records(r)
    map_element_records(r)
    scenery_records(r)
    return r


# Value types as the definition tests' catalog registers them (key maps and data tables name
# them by id or by type character): id 0 / "i" a 32-bit integer, id 1 / "s" a text, id 2 / "l" a
# 64-bit integer. Values are big-endian integers or Windows-1252 texts closed by a 0.
VALUE_INT, VALUE_TEXT, VALUE_LONG = 0, 1, 2


def marked(rec, text):
    """A marker byte 0 and a text, or a marker 1 (empty text, nothing more) for None."""
    return rec.u8(1) if text is None else rec.u8(0).text(text)


def u16_or_u31(rec, v):
    return rec.u16(v) if v < 0x8000 else rec.u32(v | 0x80000000)


def goal_list_entry(rec, key, param, ids, text=None, wide=False):
    rec.u8(key)
    if wide:
        u16_or_u31(rec, param)
    else:
        rec.u8(param)
    marked(rec, text).smart(len(ids))
    for i in ids:
        rec.u16(i)
    return rec


def goal_bit_entry(rec, key, ident, param, extra, text=None):
    return marked(rec.u8(key).u16(ident).u8(param), text).u8(extra)


def goal_id_entry(rec, key, ident):
    return rec.u8(key).u16(ident)


def goal_records(r):
    """Goals (type 85): entry layouts of goal_list_entry, goal_bit_entry and goal_id_entry."""
    r["goal-empty"] = Record().end()
    rec = (Record().op(1).u8(0).text("Goal").op(2).u8(3).u8(5).u8(0).text("five").u8(2).u8(0).text("two")
           .u8(5).u8(0).text("dup").op(3).u16(12).op(4).big_smart(70000).op(5).u8(25).op(6).u16(500)
           .op(7).u8(0).text("Second").op(16).u16(3).op(17).op(18).u8(200).op(19).op(26).u16(0xFFFE)
           .op(27).op(32).u8(1).u8(2).u8(3).op(33))
    r["goal-scalars"] = rec.end()
    # Two stat entries for slot 5, then one variable entry (wide parameter) for slot 0.
    rec = Record().op(8).smart(2)
    goal_list_entry(rec, 5, 10, [1, 2], "a")
    goal_list_entry(rec, 5, 20, [3])
    rec.op(9).smart(1)
    goal_list_entry(rec, 0, 40000, [7], wide=True)
    rec.op(22).smart(1)
    goal_bit_entry(rec, 1, 9, 1, 4, "bit")
    rec.op(11).smart(1)
    goal_id_entry(rec, 2, 300)
    rec.op(20).smart(1)
    goal_id_entry(rec, 0, 44)
    r["goal-slots"] = rec.end()
    # Opcode 30 gives [2, 0, 1]; completion entries keyed 0, 1, 1, 2 over three kinds.
    rec = Record().op(12).smart(2)
    goal_list_entry(rec, 0, 5, [0])
    goal_list_entry(rec, 1, 5, [1])
    rec.op(23).smart(1)
    goal_bit_entry(rec, 1, 6, 1, 2)
    rec.op(15).smart(1)
    goal_id_entry(rec, 2, 70)
    rec.op(30).smart(3).smart(2).smart(0).smart(1)
    r["goal-parts"] = rec.end()
    # Marker 1: an empty text, and the next opcode (5, points 9) follows the marker at once.
    r["goal-marker"] = Record().op(1).u8(1).op(5).u8(9).end()

    # Evaluation cases; stat indexes are the ids.
    rec = Record().op(12).smart(3)
    goal_list_entry(rec, 0, 10, [0])
    goal_list_entry(rec, 0, 10, [1])
    goal_list_entry(rec, 1, 10, [2])
    r["goal-eval-two-parts"] = rec.op(30).smart(2).smart(2).smart(1).op(31).u8(1).end()
    rec = Record().op(12).smart(3)
    goal_list_entry(rec, 0, 10, [0])
    goal_list_entry(rec, 1, 10, [1])
    goal_list_entry(rec, 2, 10, [2])
    r["goal-eval-three-parts"] = rec.op(30).smart(3).smart(1).smart(1).smart(1).op(31).u8(2).end()
    # One part: a stat entry and prerequisite goal 1.
    rec = Record().op(12).smart(1)
    goal_list_entry(rec, 0, 1, [0])
    rec.op(15).smart(1)
    goal_id_entry(rec, 0, 1)
    r["goal-eval-prerequisite"] = rec.end()
    rec = Record().op(6).u16(500).op(12).smart(1)
    goal_list_entry(rec, 0, 10, [0])
    r["goal-eval-day"] = rec.end()
    rec = Record().op(8).smart(1)
    goal_list_entry(rec, 0, 10, [0])
    rec.op(12).smart(1)
    goal_list_entry(rec, 0, 10, [1])
    r["goal-eval-start"] = rec.end()
    # Bit 3 of variable 5, expected 0, in a completion part and in a start slot.
    rec = Record().op(23).smart(1)
    goal_bit_entry(rec, 0, 5, 0, 3)
    rec.op(22).smart(1)
    goal_bit_entry(rec, 0, 5, 0, 3)
    r["goal-eval-bits"] = rec.end()
    rec = Record().op(17).op(12).smart(1)
    goal_list_entry(rec, 0, 0, [0])
    r["goal-eval-disabled"] = rec.end()
    # Opcode 31 with 0 parts required, and a part without entries.
    r["goal-eval-zero-parts"] = Record().op(31).u8(0).end()
    rec = Record().op(12).smart(1)
    goal_list_entry(rec, 0, 10, [0])
    r["goal-eval-empty-part"] = rec.op(30).smart(2).smart(1).smart(1).end()
    # A threshold of 0 with a negative sum (variable 0), for the zero-division guard.
    rec = Record().op(13).smart(2)
    goal_list_entry(rec, 0, 0, [0], wide=True)
    goal_list_entry(rec, 0, 5, [1], wide=True)
    r["goal-eval-zero-threshold"] = rec.end()


def table_records(r):
    """Data tables (type 40) and rows (type 41); value type ids as VALUE_*."""
    rec = Record().op(1).u8(6)
    # Column 5 with defaults: types int, text; two tuples.
    rec.u8(0x85).u8(2).smart(VALUE_INT).smart(VALUE_TEXT).smart(2).i32(7).text("a").i32(-8).text("b")
    # Column 3 without defaults: one long.
    rec.u8(0x03).u8(1).smart(VALUE_LONG)
    r["datatable-columns"] = rec.u8(0xFF).end()
    r["datatable-no-defaults"] = Record().op(1).u8(2).u8(0x01).u8(1).smart(VALUE_INT).u8(0xFF).op(9).end()
    r["datatable-end-at-once"] = Record().op(1).u8(3).u8(0xFF).end()
    rec = Record().op(3).u8(134).u8(0x85).u8(1).smart(VALUE_LONG).smart(3).u32(0).u32(1).u32(0).u32(2)
    rec.u32(1).u32(3).u8(0xFF)
    r["datarow-full"] = rec.op(4).raw(b"\x96\x01").end()
    r["datarow-no-types"] = Record().op(3).u8(1).u8(0x00).u8(0).smart(5).u8(0xFF).end()


def animation_set_records(r):
    rec = (Record().op(1).u16(0x7FFF).u16(5).op(2).big_smart(20).op(3).big_smart(21).op(4).big_smart(22)
           .op(5).big_smart(23).op(6).big_smart(30).op(7).big_smart(31).op(8).big_smart(32).op(9).big_smart(33)
           .op(26).u8(3).u8(4).op(27).u8(3).raw(b"\x09" * 6).op(28).u8(2).raw(b"\x09\x09").op(29).u8(9)
           .op(30).u16(9).op(38).big_smart(40).op(39).big_smart(41).op(40).big_smart(42).op(41).big_smart(43)
           .op(42).big_smart(44).op(43).big_smart(45).op(44).big_smart(46).op(45).u16(0xFFFE)
           .op(46).big_smart(50).op(47).big_smart(51).op(48).big_smart(52).op(49).big_smart(53)
           .op(50).big_smart(54).op(51).big_smart(55)
           .op(52).u8(2).big_smart(10).u8(3).u8(1).u8(1).big_smart(11).u8(5).u8(0)
           .op(52).u8(1).big_smart(12).u8(4).u8(2).u8(0).u8(0)
           .op(53).op(54).u8(1).u8(2).op(55).raw(b"\x09" * 3).op(56).raw(b"\x09" * 7).op(10))
    r["animset-full"] = rec.end()
    r["animset-wide-stand"] = Record().op(1).raw(b"\x80\x01\x00\x00").u16(5).end()


def surface_records(r):
    r["surface-full"] = (Record().op(1).u24(0xFF0000).op(2).u8(0xFF).op(7).u24(0xFF00FF).op(9).u16(0x0100)
                         .op(10).op(11).u8(3).op(12).op(13).u24(0x123456).op(14).u8(5).op(16).u8(7)
                         .op(20).u16(999).op(21).u8(2).op(22).u16(0xFFFF).end())
    # Opcode 8 reads nothing: its next byte (12) is the next opcode.
    r["surface-texture16"] = Record().op(7).u24(0).op(3).u16(0xFFFF).op(8).op(12).end()


def container_records(r):
    r["container-full"] = (Record().op(2).u16(28).op(4).u8(2).u16(3).u16(10).u16(3).u16(12)
                           .op(4).u8(1).u16(4).u16(7).end())
    r["container-no-pairs"] = Record().op(4).u8(1).u16(1).u16(2).op(4).u8(0).end()


def scalar_records(r):
    r["scalar-full"] = (Record().op(1).u8(5).op(2).u16(0xFFFE).op(3).u16(0xFFFE).op(4).u16(0xFFFE)
                        .raw(b"\x05\x3f\x80\x00\x00").op(6).raw(struct.pack(">f", -2.5))
                        .op(7).raw(struct.pack(">f", 0.25)).end())
    r["scalar-defaults"] = Record().end()


def keymap_records(r):
    r["keymap-sparse-text"] = (Record().op(1).u8(ord("i")).op(2).u8(ord("s")).op(3).text("none").op(4).u32(77)
                               .op(5).u16(2).u32(5).text("five").u32(0xFFFFFFFF).text("minus one").end())
    r["keymap-sparse-int"] = Record().op(6).u16(3).u32(1).u32(10).u32(1).u32(11).u32(2).u32(20).end()
    r["keymap-dense-text"] = (Record().op(101).smart(VALUE_INT).op(102).smart(VALUE_TEXT)
                              .op(7).u16(10).u16(2).u16(3).text("three").u16(7).text("seven").end())
    r["keymap-dense-int"] = Record().op(1).u8(ord("x")).op(8).u16(10).u16(1).u16(4).u32(44).end()
    r["keymap-no-pairs"] = Record().op(5).u16(0).end()
    # Reverse lookups: a dense table {0: 7, 1: 9, 2: 7} of a table sized 4, and sparse pairs whose
    # keys are listed out of hash order (40, 3, 17, then 3 again with a new value).
    r["keymap-reverse-dense"] = (Record().op(1).u8(ord("i")).op(102).smart(VALUE_INT)
                                 .op(8).u16(4).u16(3).u16(0).u32(7).u16(1).u32(9).u16(2).u32(7).end())
    r["keymap-reverse-sparse"] = (Record().op(101).smart(VALUE_LONG).op(2).u8(ord("s"))
                                  .op(5).u16(4).u32(40).text("a").u32(3).text("b").u32(17).text("a")
                                  .u32(3).text("a").end())


def polygon_block(rec, points, fill, colours, indexes):
    rec.op(15).u8(len(points))
    for x, y in points:
        rec.i16(x).i16(y)
    rec.u32(fill).u8(len(colours))
    for c in colours:
        rec.u32(c)
    for i in indexes:
        rec.i8(i)
    return rec


# An L shape of six vertices (in tiles), counter-clockwise; its reflex vertex is (1, 1).
L_SHAPE = [(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)]


def map_element_records(r):
    rec = (Record().op(1).big_smart(300).op(2).big_smart(40000).op(3).text("Bank").op(4).u24(0x102030)
           .op(5).u24(0x405060).op(6).u8(2).op(7).u8(3).op(8).u8(2).op(9).id16(5).id16(-1).i32(10).i32(20)
           .op(13).text("Use").op(16).op(17).text("Second").op(18).big_smart(5).op(19).u16(0xFFFF)
           .op(20).id16(-1).id16(7).i32(1).i32(3).op(21).u32(0x80112233).op(22).u32(0x01020304)
           .op(23).u8(1).u8(2).u8(250).op(24).i16(-2).i16(3).op(25).big_smart(6).op(28).u8(50).op(29).u8(0)
           .op(30).u8(2).op(99).params({5: 1, 2: "two"}))
    r["mapelement-full"] = rec.end()
    r["mapelement-flags-clear"] = Record().op(7).u8(0).op(8).u8(3).end()
    r["mapelement-table-short"] = Record().op(26).id16(-1).id16(4).u8(1).id16(5).id16(9).end()
    r["mapelement-table-long"] = Record().op(27).id16(-1).id16(4).id16(7).u8(1).id16(5).id16(-1).end()
    r["mapelement-table-one"] = Record().op(27).id16(2).id16(-1).id16(7).u8(0).id16(5).end()
    r["mapelement-square-closed"] = polygon_block(Record(), [(0, 0), (4, 0), (4, 4), (0, 4), (0, 0)], 0xFF102030,
                                                  [0x80FF0000, 0x7F00FF00], [0, 1, -1, 0, 1]).end()
    r["mapelement-l-shape"] = polygon_block(Record(), L_SHAPE, 0, [], [0] * 6).op(23).u8(7).u8(8).u8(9).end()
    r["mapelement-square-clockwise"] = polygon_block(Record(), [(0, 0), (0, 3), (3, 3), (3, 0)], 0, [],
                                                     [0] * 4).end()
    r["mapelement-collinear"] = polygon_block(Record(), [(0, 0), (1, 1), (2, 2)], 0, [], [0] * 3).end()
    r["mapelement-no-vertices"] = polygon_block(Record(), [], 0, [], []).end()


def scenery_records(r):
    rec = (Record().op(1).u8(2).u8(10).u8(2).big_smart(100).big_smart(40000).u8(22).u8(0)
           .op(2).text("Tree").op(14).u8(3).op(15).u8(2).op(19).u8(2).op(21).op(22).op(23).op(24).big_smart(9)
           .op(28).u8(5).op(29).i8(-4).op(30).text("Chop").op(39).i8(-2)
           .op(40).u8(1).u16(10).u16(20).op(41).u8(1).u16(30).u16(40).op(42).u8(2).u8(7).u8(8)
           .op(44).u16(0b1011).op(45).u16(0x8000).op(62).op(64).op(65).u16(256).op(66).u16(64).op(67).u16(128)
           .op(69).u8(1).op(70).i16(-3).op(71).i16(5).op(72).i16(2).op(73).op(75).u8(7)
           .op(77).id16(-1).id16(12).smart(1).big_smart(5).big_smart(40000)
           .op(82).op(88).op(89).op(93).u16(500).op(97).op(98).op(101).u8(3).op(102).u16(0xFFFF).op(103).op(105)
           .op(107).u16(9).op(160).u8(2).u16(1).u16(2).op(163).u8(1).u8(2).u8(3).u8(4)
           .op(164).i16(-7).op(166).i16(8).op(167).u16(77).op(170).smart(64).op(177).op(186).u8(0)
           .op(188).op(189).op(192).u16(0xFFFF).op(196).u8(6).op(197).u8(7).op(198).op(199).op(200)
           .op(201).smart(65).smart(66).smart(67).smart(68).smart(69).smart(70).op(202).u8(4)
           .params({8: "eight"}))
    r["scenery-full"] = rec.end()
    r["scenery-defaults"] = Record().end()
    r["scenery-shape10"] = Record().op(1).u8(1).u8(10).u8(1).big_smart(77).end()
    r["scenery-option-kept-mode"] = Record().op(32).text("Open").op(19).u8(0).end()
    r["scenery-option-kept-mode-186"] = Record().op(32).text("Open").op(19).u8(0).op(186).u8(0).end()
    r["scenery-weights"] = Record().op(106).u8(2).big_smart(1).u8(1).big_smart(2).u8(3).end()
    r["scenery-weights-zero"] = Record().op(106).u8(2).big_smart(1).u8(0).big_smart(2).u8(0).end()
    r["scenery-world-options"] = Record().op(150).text("Take").op(160).u8(1).u16(3).op(91).end()
    r["scenery-mode-k"] = Record().op(81).u8(2).op(95).i16(-5).op(74).op(27).end()
    r["scenery-transform"] = Record().op(92).id16(-1).id16(3).big_smart(8).smart(0).u16(0x7FFF).end()
    r["scenery-sound"] = (Record().op(78).u16(12).u8(3).op(79).u16(1).u16(2).u8(4).u8(2).u16(5).u16(6)
                          .op(104).u8(9).op(173).u16(300).u16(2).op(178).u8(11).op(179).op(250).u8(13)
                          .op(251).u8(1).op(252).u16(100).u16(200).u16(500).op(253).u8(14).op(254).u8(1)
                          .op(255).u16(1).u16(2).u16(3000).end())
    r["scenery-large-mode"] = Record().op(162).u32(0x01020304).end()


def f32(v):
    """v rounded to single precision, as the client computes."""
    return struct.unpack(">f", struct.pack(">f", v))[0]


def palette_index(rgb):
    """The HSL table index that a 24-bit colour is brought to: the steps of the palette conversion
    in emulated single precision (every operation rounded), written apart from the client."""
    r = f32(((rgb >> 16) & 0xFF) / 256.0)
    g = f32(((rgb >> 8) & 0xFF) / 256.0)
    b = f32((rgb & 0xFF) / 256.0)
    hi, lo = max(r, g, b), min(r, g, b)
    light = f32(f32(hi + lo) * 0.5)
    hue = sat = 0
    if hi != lo:
        d = f32(hi - lo)
        if light < 0.5:
            s = f32(d / f32(hi + lo))
        else:
            s = f32(d / f32(f32(2.0 - hi) - lo))
        sat = math.floor(f32(s * 256.0))
        if r == hi:
            h = f32(f32(g - b) / d)
        elif g == hi:
            h = f32(f32(f32(b - r) / d) + 2.0)
        else:
            h = f32(f32(f32(r - g) / d) + 4.0)
        scaled = math.floor(f32(h * f32(42.666668)))
        hue = (scaled >> 2) << 10
    lum = math.floor(f32(light * 256.0))
    sat = min(max(sat, 0), 255)
    if lum >= 0:
        if lum > 255:
            hue += 127
            sat >>= 4
        else:
            hue += lum >> 1
            for limit, shift in ((243, 4), (217, 3), (192, 2), (179, 1)):
                if lum > limit:
                    sat >>= shift
                    break
    code = ((sat >> 5) << 7) + hue
    low = code & 0x7F
    return ((code & ~0x7F) | (low * 74 // 127)) & 0xFFFF


def palette_cases():
    levels = (0, 1, 37, 64, 100, 127, 128, 180, 200, 230, 254, 255)
    colours = [(r << 16) | (g << 8) | b for r in levels for g in levels for b in levels]
    return [(c, palette_index(c)) for c in colours]


def write_golden(out):
    os.makedirs(out, exist_ok=True)
    for name, data in golden_records().items():
        with open(os.path.join(out, name + ".rec"), "wb") as f:
            f.write(data)
    with open(os.path.join(out, "palette.txt"), "w") as f:
        f.write("".join("%d %d\n" % case for case in palette_cases()))
    with open(os.path.join(out, "index.txt"), "w") as f:
        f.write("\n".join(sorted(golden_records())) + "\n")


def write_bench(out, count):
    os.makedirs(out, exist_ok=True)
    records = golden_records()
    for cls in ("item", "task", "modelset", "scaled", "coordmap", "variable", "param", "paramset", "type46", "type76",
                "flagset", "sequence", "transformable", "scenery"):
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
