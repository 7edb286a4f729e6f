#!/usr/bin/env python3
"""Builds material files and texture-definition files byte by byte from their formats,
independently of the client's decoders, the archive trees that tools/archive_server.py serves to
the renderer's table tests, and the records the client must decode from them as JSON.

Formats (every multi-byte value big-endian, floats IEEE-754 single precision):

Material, extended form: byte 1 (any non-zero), u32 F, then by F's bits: 5/6/7 size code + u32
  texture id of slot 0/1/2; 18 u32; 19 u32 + four floats a b c d (kept as 1/a, 1/b, c, d);
  12, 13, 14 a float each; 15 u32; 6 (again) a float; 11 three floats; 16, 17 a float each;
  8, 9 an i16 rate each (x 6.0560167e-5); then the wrap byte (bits 0-2 U, 3-5 V), texture mode,
  visibility rule and blend mode bytes, the alpha byte only for blend mode 1, u16 HSL colour and
  one trailing byte. Bits 0, 2, 3, 10, 20 and 21 of F are plain flags.
Material, legacy form: byte 0, size code, one ignored byte, u32 A (bits 0-4 the texture flags),
  u32 primary id when A has bit 0 or 4, u32 secondary id when A has bit 1 or 3, wrap byte,
  u32 B, by B's bits: 18 u32; 19 u32 + four floats; 4 two floats; then (A bit 1) one float;
  marker byte, texture mode, blend mode, alpha byte for blend 1; (B bit 11) three floats; byte C
  with bit 0 / bit 1 announcing an i16 rate each; a block byte: 1 is followed by i8 kind, an i8,
  a u32 and three bytes that are ignored, rule byte, tier-off byte, byte B, byte C, u16 HSL.
Texture definition: opcodes up to 0: 1 u16 id (0xFFFF = -1); 2 u16 w-1, u16 h-1; 3 an ignored
  byte; 4 mode A byte; 5 mode B byte; 6 flag A; 7 flag B. Any other opcode makes it invalid.

Enumeration bytes outside their values (blend and visibility above 2, texture modes above 5,
wrap bits above 3) decode to the field's default.

Usage:
    material_fixtures.py OUT_DIR --key PEM
        OUT_DIR/key.txt          "exponent-hex modulus-hex" of the signing key
        OUT_DIR/tables/...       archives 0..29: group 0 of archive 8 holds the materials (file id
                                 = material id, some ids missing), group 0 of archive 29 the
                                 texture definitions
        OUT_DIR/emptytex/...     the same, but archive 29's group 0 lists no files
        OUT_DIR/files/<name>.bin every file on its own
        OUT_DIR/expected.json    what the client must decode (see write_expected); written last
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import archive_fixtures as af  # noqa: E402
import store_fixtures as sf  # noqa: E402

MATERIAL_ARCHIVE = 8
TEXTURE_DEFINITION_ARCHIVE = 29
RATE_SCALE_TEXT = "6.0560167e-5"
# The device capability level the expected records assume: above 2, so the tier flag is on
# unless the material turns it off.
DEVICE_LEVEL = 3


def f32(value):
    """The single-precision value nearest to value."""
    return struct.unpack(">f", struct.pack(">f", value))[0]


RATE_SCALE = f32(float(RATE_SCALE_TEXT))


def size_from_code(code):
    return 64 << code if code <= 4 else 0


def enum_or(value, limit, fallback):
    return value if value <= limit else fallback


class Writer:
    def __init__(self):
        self.out = bytearray()

    def u8(self, v):
        self.out += struct.pack(">B", v & 0xFF)

    def i8(self, v):
        self.out += struct.pack(">b", v)

    def u16(self, v):
        self.out += struct.pack(">H", v & 0xFFFF)

    def i16(self, v):
        self.out += struct.pack(">h", v)

    def u32(self, v):
        self.out += struct.pack(">I", v & 0xFFFFFFFF)

    def f(self, v):
        self.out += struct.pack(">f", v)


def signed32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= (1 << 31) else v


def record_defaults():
    """A record as prepared before conversion."""
    return {
        "valid": 0, "altLayout": 0, "id": 0,
        "textureSize": 0, "hasPrimary": 0, "hasSecondaryA": 0, "legacyFlag2": 0, "hasSecondaryB": 0,
        "hasCubeMap": 0, "legacyKindIs6": 0, "legacyKindIs1": 0, "primaryTextureId": 0,
        "secondaryTextureId": 0, "legacyFlagB1": 0, "legacyMarker": 0, "legacyScalar": 0.0,
        "legacyBlockPresent": 0, "legacyByteC": 0, "legacyByteB": 0, "legacyRuleFlag": 0,
        "altTextureIds": [-1, -1, -1], "altTextureSizes": [0, 0, 0], "value8000": 0, "scalar40": 1.0,
        "scalar10000": 0.0, "scalar20000": 0.0, "scalar4000": 1.0, "visibilityRule": 0,
        "value40000": 0, "value80000": 0, "inverseA": 0.0, "inverseB": 0.0, "valueC": 0.0, "valueD": 0.0,
        "rateA": 0.0, "rateB": 0.0, "flagBit0": 0, "flagBit2": 0, "flagBit3": 0, "tierFlag": 0,
        "flagBit21": 0, "flagBit20": 0, "scalar1000": 0.0, "scalar2000": 0.0, "triple": [0.0, 0.0, 0.0],
        "textureMode": 0, "blendMode": 0, "alphaByte": 0, "wrapU": 0, "wrapV": 0, "colourHsl": 0,
    }


def common_defaults():
    """The fields both forms share, as a definition holds them before its file is read."""
    return {
        "value40000": -1, "value80000": -1, "inverseA": 0.0, "inverseB": 0.0, "valueC": 0.0, "valueD": 0.0,
        "rateA": 0.0, "rateB": 0.0, "flagBit0": 0, "flagBit2": 1, "flagBit3": 1, "flagBit21": 0, "flagBit20": 0,
        "scalar1000": 0.0, "scalar2000": 1.0, "triple": [0.0, 1.0, 0.0], "textureMode": 1, "blendMode": 0,
        "alphaByte": 255, "wrapU": 0, "wrapV": 0, "colourHsl": 0,
    }


def legacy_only_defaults():
    return {
        "textureSize": 64, "hasPrimary": 0, "hasSecondaryA": 0, "legacyFlag2": 0, "hasSecondaryB": 0,
        "hasCubeMap": 0, "legacyKindIs6": 0, "legacyKindIs1": 0, "primaryTextureId": -1,
        "secondaryTextureId": -1, "legacyFlagB1": 0, "legacyMarker": 0, "legacyScalar": 0.0,
        "legacyBlockPresent": 0, "legacyByteC": 0, "legacyByteB": 0, "legacyRuleFlag": 0,
        "visibilityRule": 0,
    }


def write_tail(w, m, r):
    """The wrap byte is shared; both forms keep the wrap, modes, alpha and colour in common."""
    wrap = m.get("wrapByte", (m.get("wrapU", 0) & 7) | (m.get("wrapV", 0) & 7) << 3)
    r["wrapU"] = enum_or(wrap & 7, 3, 0)
    r["wrapV"] = enum_or(wrap >> 3 & 7, 3, 0)
    return wrap


def write_rate(w, raw):
    w.i16(raw)
    return f32(raw * RATE_SCALE)


def write_value80000(w, m, r):
    value, a, b, c, d = m["value80000"]
    w.u32(value)
    for x in (a, b, c, d):
        w.f(x)
    r["value80000"] = signed32(value)
    r["inverseA"] = f32(1.0 / f32(a))
    r["inverseB"] = f32(1.0 / f32(b))
    r["valueC"] = f32(c)
    r["valueD"] = f32(d)


def extended(m):
    """(bytes, record) of an extended-form material described by the dict m."""
    r = record_defaults()
    r.update(common_defaults())
    r.update({"valid": 1, "altLayout": 1, "scalar40": 32.0, "scalar10000": 5.0, "scalar20000": f32(0.03)})
    slots = m.get("slots", {})
    assert (1 in slots) == ("scalar40" in m), "bit 6 carries texture slot 1 and scalar40 together"
    bits = set(m.get("flags", []))
    assert bits <= {0, 2, 3, 10, 20, 21}
    for k in slots:
        bits.add(5 + k)
    for name, bit in (("value40000", 18), ("value80000", 19), ("scalar1000", 12), ("scalar2000", 13),
                      ("scalar4000", 14), ("value8000", 15), ("triple", 11), ("scalar10000", 16),
                      ("scalar20000", 17), ("rateA", 8), ("rateB", 9)):
        if name in m:
            bits.add(bit)
    word = sum(1 << b for b in bits)
    w = Writer()
    w.u8(m.get("lead", 1))
    w.u32(word)
    for bit, name in ((0, "flagBit0"), (2, "flagBit2"), (3, "flagBit3"), (21, "flagBit21"), (20, "flagBit20")):
        r[name] = 1 if bit in bits else 0
    r["tierFlag"] = 1 if 10 in bits and DEVICE_LEVEL > 2 else 0
    for k in (0, 1, 2):
        if k in slots:
            code, texture = slots[k]
            w.u8(code)
            w.u32(texture)
            r["altTextureSizes"][k] = size_from_code(code)
            r["altTextureIds"][k] = signed32(texture)
    if "value40000" in m:
        w.u32(m["value40000"])
        r["value40000"] = signed32(m["value40000"])
    if "value80000" in m:
        write_value80000(w, m, r)
    for name in ("scalar1000", "scalar2000", "scalar4000"):
        if name in m:
            w.f(m[name])
            r[name] = f32(m[name])
    if "value8000" in m:
        w.u32(m["value8000"])
        r["value8000"] = signed32(m["value8000"])
    if "scalar40" in m:
        w.f(m["scalar40"])
        r["scalar40"] = f32(m["scalar40"])
    if "triple" in m:
        for x in m["triple"]:
            w.f(x)
        r["triple"] = [f32(x) for x in m["triple"]]
    for name in ("scalar10000", "scalar20000"):
        if name in m:
            w.f(m[name])
            r[name] = f32(m[name])
    for name in ("rateA", "rateB"):
        if name in m:
            r[name] = write_rate(w, m[name])
    w.u8(write_tail(w, m, r))
    mode, visibility, blend = m.get("textureMode", 1), m.get("visibilityRule", 0), m.get("blendMode", 0)
    w.u8(mode)
    w.u8(visibility)
    w.u8(blend)
    r["textureMode"] = enum_or(mode, 5, 1)
    r["visibilityRule"] = enum_or(visibility, 2, 0)
    r["blendMode"] = enum_or(blend, 2, 0)
    if blend == 1:
        w.u8(m.get("alphaByte", 128))
        r["alphaByte"] = m.get("alphaByte", 128)
    w.u16(m.get("colourHsl", 0))
    r["colourHsl"] = m.get("colourHsl", 0)
    w.u8(0x5A)  # the trailing byte nothing reads
    return bytes(w.out), r


def legacy(m):
    """(bytes, record) of a legacy-form material described by the dict m."""
    r = record_defaults()
    r.update(common_defaults())
    r.update(legacy_only_defaults())
    r["valid"] = 1
    w = Writer()
    w.u8(0)
    code = m.get("sizeCode", 1)
    w.u8(code)
    w.u8(0xEE)  # ignored
    r["textureSize"] = size_from_code(code)
    a_bits = {"hasPrimary": 0, "hasSecondaryA": 1, "legacyFlag2": 2, "hasSecondaryB": 3, "hasCubeMap": 4}
    a = 0
    for name, bit in a_bits.items():
        if m.get(name):
            a |= 1 << bit
            r[name] = 1
    w.u32(a)
    if a & 0x11:
        w.u32(m["primaryTextureId"])
        r["primaryTextureId"] = signed32(m["primaryTextureId"])
    if a & 0x0A:
        w.u32(m["secondaryTextureId"])
        r["secondaryTextureId"] = signed32(m["secondaryTextureId"])
    w.u8(write_tail(w, m, r))
    b_flags = {"flagBit0": 0, "legacyFlagB1": 1, "flagBit2": 2, "flagBit3": 3, "flagBit20": 20, "flagBit21": 21}
    b = 0
    for name, bit in b_flags.items():
        value = 1 if m.get(name) else 0
        b |= value << bit
        r[name] = value
    for name, bit in (("value40000", 18), ("value80000", 19), ("scalar1000", 4), ("triple", 11)):
        if name in m:
            b |= 1 << bit
    w.u32(b)
    if "value40000" in m:
        w.u32(m["value40000"])
        r["value40000"] = signed32(m["value40000"])
    if "value80000" in m:
        write_value80000(w, m, r)
    if "scalar1000" in m:
        w.f(m["scalar1000"])
        w.f(m["legacyScalar"])
        r["scalar1000"] = f32(m["scalar1000"])
        r["legacyScalar"] = f32(m["legacyScalar"])
    if a & 0x02:
        w.f(m["scalar2000"])
        r["scalar2000"] = f32(m["scalar2000"])
    marker = m.get("marker", 0)
    w.u8(marker)
    r["legacyMarker"] = 1 if marker == 1 else 0
    mode, blend = m.get("textureMode", 1), m.get("blendMode", 0)
    w.u8(mode)
    w.u8(blend)
    r["textureMode"] = enum_or(mode, 5, 1)
    r["blendMode"] = enum_or(blend, 2, 0)
    if blend == 1:
        w.u8(m.get("alphaByte", 128))
        r["alphaByte"] = m.get("alphaByte", 128)
    if "triple" in m:
        for x in m["triple"]:
            w.f(x)
        r["triple"] = [f32(x) for x in m["triple"]]
    c = (1 if "rateA" in m else 0) | (2 if "rateB" in m else 0)
    w.u8(c)
    for name in ("rateA", "rateB"):
        if name in m:
            r[name] = write_rate(w, m[name])
    block = m.get("block")
    tier_off = 0
    if block is None:
        w.u8(m.get("blockByte", 0))
    else:
        w.u8(1)
        r["legacyBlockPresent"] = 1
        w.i8(block["kind"])
        r["legacyKindIs6"] = 1 if block["kind"] == 6 else 0
        r["legacyKindIs1"] = 1 if block["kind"] == 1 else 0
        w.i8(-7)
        w.u32(0xCAFEF00D)
        w.out += b"\x01\x02\x03"
        rule = block.get("rule", 0)
        w.u8(rule)
        r["legacyRuleFlag"] = 1 if rule == 1 else 0
        if rule == 1:
            r["visibilityRule"] = 1
        tier_off = block.get("tierOff", 0)
        w.u8(tier_off)
        w.u8(block.get("byteB", 0))
        w.u8(block.get("byteC", 0))
        r["legacyByteB"] = block.get("byteB", 0)
        r["legacyByteC"] = block.get("byteC", 0)
        w.u16(block.get("colourHsl", 0))
        r["colourHsl"] = block.get("colourHsl", 0)
    r["tierFlag"] = 1 if tier_off != 1 and DEVICE_LEVEL > 2 else 0
    return bytes(w.out), r


def default_record():
    """The record of a definition that no file filled, converted under id -1 (the legacy path)."""
    r = record_defaults()
    r.update(common_defaults())
    r.update(legacy_only_defaults())
    r.update({"valid": 1, "id": -1, "tierFlag": 1 if DEVICE_LEVEL > 2 else 0})
    return r


# The materials of group 0 of archive 8 by file id. Ids 9 and 10 are missing from the group (the
# index skips them), id 11 is cut short and must stay not valid.
MATERIALS = {
    0: ("extended", {}),
    1: ("extended", {"flags": [0, 2, 3, 10, 20, 21], "slots": {0: (0, 101), 1: (4, 102), 2: (5, 103)},
                     "value40000": 40000, "value80000": (0xFFFFFFFE, 2.0, 0.25, 3.5, -1.5), "scalar1000": 1.5,
                     "scalar2000": -2.0, "scalar4000": 4.0, "value8000": 8000, "scalar40": 2.5,
                     "triple": (0.1, 0.2, 0.3), "scalar10000": 10.0, "scalar20000": 0.5, "rateA": 32767,
                     "rateB": -32768, "wrapU": 3, "wrapV": 1, "textureMode": 5, "visibilityRule": 2,
                     "blendMode": 1, "alphaByte": 77, "colourHsl": 0x03C0}),
    2: ("extended", {"slots": {1: (2, 7)}, "scalar40": 8.0, "rateA": 16512, "blendMode": 2, "colourHsl": 0x57C0}),
    3: ("extended", {"textureMode": 200, "visibilityRule": 200, "blendMode": 200, "wrapByte": 0x3F,
                     "colourHsl": 0x007F}),
    4: ("legacy", {}),
    5: ("legacy", {"sizeCode": 4, "hasPrimary": 1, "hasSecondaryA": 1, "legacyFlag2": 1, "hasSecondaryB": 1,
                   "primaryTextureId": 300, "secondaryTextureId": 301, "wrapU": 2, "wrapV": 3, "flagBit0": 1,
                   "legacyFlagB1": 1, "flagBit2": 1, "flagBit3": 1, "flagBit20": 1, "flagBit21": 1,
                   "value40000": 4, "value80000": (80, 4.0, 0.5, 1.0, 2.0), "scalar1000": 0.75,
                   "legacyScalar": 9.5, "scalar2000": 3.0, "marker": 1, "textureMode": 4, "blendMode": 1,
                   "alphaByte": 200, "triple": (1.0, 2.0, 3.0), "rateA": -100, "rateB": 100,
                   "block": {"kind": 6, "rule": 1, "tierOff": 1, "byteB": 11, "byteC": 12, "colourHsl": 0x1234}}),
    6: ("legacy", {"sizeCode": 5, "hasCubeMap": 1, "primaryTextureId": 55, "blockByte": 2, "textureMode": 200,
                   "blendMode": 200, "marker": 2}),
    7: ("legacy", {"hasSecondaryB": 1, "secondaryTextureId": 9, "block": {"kind": 1, "rule": 0, "tierOff": 0,
                                                                          "byteB": 1, "byteC": 2, "colourHsl": 0xFFFF}}),
    8: ("legacy", {"hasSecondaryA": 1, "secondaryTextureId": 10, "scalar2000": 0.125, "wrapByte": 0x3F,
                   "block": {"kind": -3, "rule": 2, "tierOff": 2}}),
    12: ("extended", {"lead": 0x80, "slots": {2: (3, 0xFFFFFFFF)}, "rateB": 1}),
}
TRUNCATED_MATERIAL_ID = 11

# Texture definitions by file id: the opcode list and the expected entry (None: not valid).
TEXTURE_DEFINITIONS = [
    [(1, [0xFF, 0xFF]), (2, [0x00, 0x3F, 0x00, 0x1F])],
    [(1, [0x00, 0x05]), (2, [0x01, 0xFF, 0x00, 0x00]), (3, [0x99]), (4, [3]), (5, [5]), (6, []), (7, [])],
    [],
    [(4, [200]), (5, [6])],
    [(1, [0x00, 0x07]), (8, [])],
    [(1, [0x00, 0x08]), (2, [0x00])],
]


def texture_definition(ops, *, end=True):
    """(bytes, entry or None) of the opcode list."""
    out = bytearray()
    entry = {"valid": 1, "id": -1, "width": 64, "height": 64, "modeA": 2, "modeB": 1, "flagA": 0, "flagB": 0}
    valid = end
    for code, operand in ops:
        out.append(code)
        out += bytes(operand)
        if code == 1:
            value = operand[0] << 8 | operand[1]
            entry["id"] = -1 if value == 0xFFFF else value
        elif code == 2:
            if len(operand) < 4:
                valid = False
                continue
            entry["width"] = (operand[0] << 8 | operand[1]) + 1
            entry["height"] = (operand[2] << 8 | operand[3]) + 1
        elif code == 4:
            entry["modeA"] = enum_or(operand[0], 5, 2)
        elif code == 5:
            entry["modeB"] = enum_or(operand[0], 5, 1)
        elif code == 6:
            entry["flagA"] = 1
        elif code == 7:
            entry["flagB"] = 1
        elif code != 3:
            valid = False
            break
    if end and valid and not (ops and ops[-1][0] == 2 and len(ops[-1][1]) < 4):
        out.append(0)
    else:
        valid = False
    return bytes(out), (entry if valid else None)


def build_materials():
    """{file id: (bytes, record or None)}."""
    files = {}
    for material_id, (form, description) in MATERIALS.items():
        data, record = (extended if form == "extended" else legacy)(description)
        record["id"] = material_id
        files[material_id] = (data, record)
    whole, _ = legacy(MATERIALS[5][1])
    files[TRUNCATED_MATERIAL_ID] = (whole[:len(whole) // 2], None)
    return files


def build_texture_definitions():
    files = []
    for index, ops in enumerate(TEXTURE_DEFINITIONS):
        truncated = index == 5
        data, entry = texture_definition(ops, end=not truncated)
        if entry is not None:
            entry["index"] = index
        files.append((data, entry))
    return files


def add_group(tree, archive, files_by_id):
    """Group 0 of the archive with the given files; ids may skip (a sparse group)."""
    ids = sorted(files_by_id)
    payloads = [files_by_id[i] for i in ids]
    if not payloads:
        tree.groups.setdefault(archive, []).append(af.IndexGroup(0, crc=0, version=1, file_ids=[]))
        return
    if len(payloads) == 1:
        container = af.container("gzip", payloads[0])
    else:
        container = af.container("gzip", af.transfer_group(payloads, 2))
    tree.containers[(archive, 0)] = container
    tree.groups.setdefault(archive, []).append(
        af.IndexGroup(0, crc=sf.crc32(container), version=1, file_ids=ids))


def write_tree(out, name, key, materials, texture_definitions, *, empty_texture_group=False):
    tree = sf.Tree()
    # Master index entries are positional: every archive below 29 is listed, most of them empty.
    for archive in range(TEXTURE_DEFINITION_ARCHIVE + 1):
        tree.groups[archive] = []
    add_group(tree, MATERIAL_ARCHIVE, {i: data for i, (data, _) in materials.items()})
    add_group(tree, TEXTURE_DEFINITION_ARCHIVE,
              {} if empty_texture_group else {i: data for i, (data, _) in enumerate(texture_definitions)})
    tree.write(out, name, key)


def write_expected(path, materials, texture_definitions):
    """materialCount: the file id limit of the material group; materials: every id below it with
    its record (null: the record must not be valid, the default record serves it); default: the
    record of id -1; textureDefinitions: every file id with its entry (null: not valid);
    files: name -> {kind, id} of the single files in files/; deviceLevel: the level assumed."""
    count = max(materials) + 1
    expected = {
        "deviceLevel": DEVICE_LEVEL,
        "materialCount": count,
        "materials": [materials[i][1] if i in materials else None for i in range(count)],
        "default": default_record(),
        "textureDefinitionCount": len(texture_definitions),
        "textureDefinitions": [entry for _, entry in texture_definitions],
        "files": {},
    }
    for i, (_, record) in materials.items():
        expected["files"]["material-%d" % i] = {"kind": "material", "id": i}
    for i, _ in enumerate(texture_definitions):
        expected["files"]["texdef-%d" % i] = {"kind": "texdef", "id": i}
    af.write_output_last(path, json.dumps(expected, indent=1, sort_keys=True) + "\n")


def main(argv):
    if len(argv) < 3 or argv[1] != "--key":
        sys.stderr.write(__doc__)
        return 2
    out = argv[0]
    key = af.RsaKey.load_or_generate(argv[2])
    os.makedirs(os.path.join(out, "files"), exist_ok=True)
    materials = build_materials()
    texture_definitions = build_texture_definitions()
    for i, (data, _) in materials.items():
        with open(os.path.join(out, "files", "material-%d.bin" % i), "wb") as f:
            f.write(data)
    for i, (data, _) in enumerate(texture_definitions):
        with open(os.path.join(out, "files", "texdef-%d.bin" % i), "wb") as f:
            f.write(data)
    write_tree(out, "tables", key, materials, texture_definitions)
    write_tree(out, "emptytex", key, materials, texture_definitions, empty_texture_group=True)
    with open(os.path.join(out, "key.txt"), "w") as f:
        f.write("%x %x\n" % (key.public_exponent, key.modulus))
    write_expected(os.path.join(out, "expected.json"), materials, texture_definitions)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
