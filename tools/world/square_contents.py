"""The contents of test map squares: scenery placement files (files 0 and 1 of a square's group
in the map archive), light files (file 7) and feature files (file 8), written from readable
lists, with the records the client must decode from them and the zone copies of a zone-mapped
square, computed here from the file formats alone.

  placements  per object id (ascending): id delta as unsigned smarts (one byte below 128, else
              u16 + 0x8000; 32,767 means "add and read another"), then per placement (ascending
              packed position level << 12 | x << 6 | z) the position delta + 1 as a smart, the
              attribute byte shape << 2 | rotation (| 0x80 with a transform block: flag byte,
              then int16s for 0x01 quaternion a b c d, 0x02 x, 0x04 y, 0x08 z, 0x10 uniform
              scale, else 0x20 / 0x40 / 0x80 per axis); a 0 smart ends the placements, a 0
              delta the file. Shape 2 adds shape 23 (rotation + 1), shape 8 adds 24 (+ 2).
  lights      count u8; per light flags u8 (level | flag B << 3 | flag A << 4), x z y u16,
              radius u8, 2r + 1 rows (start u8, count u8), hsl u16, type byte, signed int16,
              custom u16 (type 31 only), three f32, switch u8, f32
  features    count u8; per record tile x, tile z, extent x, extent z int8, height int16, axis
              3 x f32, angle f32, value u16, direction x z int8, definition id u16

Command line:
  world_content.py square-contents OUT [--key KEY.pem]
      writes OUT/square-contents.json; with --key also the archive tree OUT/squares/ (and
      OUT/key.txt) that serves in archive 5 the plain square's group (files 0-8) and the group
      of a square that has placement file 0 only
"""

import json
import math
import os
import struct
import sys


def f32(v):
    return struct.unpack(">f", struct.pack(">f", v))[0]


def smart(v):
    assert 0 <= v <= 32767
    return bytes([v]) if v < 128 else struct.pack(">H", v + 0x8000)


def id_delta(delta):
    out = b""
    while delta >= 32767:
        out += smart(32767)
        delta -= 32767
    return out + smart(delta)


# ---- placements -------------------------------------------------------------------------------

def transform_bytes(t):
    flags = 0
    body = b""
    if "q" in t:
        flags |= 0x01
        body += struct.pack(">4h", *t["q"])
    for bit, name in ((0x02, "x"), (0x04, "y"), (0x08, "z")):
        if name in t:
            flags |= bit
            body += struct.pack(">h", t[name])
    if "s" in t:
        flags |= 0x10
        body += struct.pack(">h", t["s"])
    else:
        for bit, name in ((0x20, "sx"), (0x40, "sy"), (0x80, "sz")):
            if name in t:
                flags |= bit
                body += struct.pack(">h", t[name])
    return bytes([flags]) + body


def transform_values(t):
    q = [0.0, 0.0, 0.0, 1.0]
    if "q" in t:
        a, b, c, d = t["q"]
        q = [f32(-a / 32768.0), f32(b / 32768.0), f32(-c / 32768.0), f32(d / 32768.0)]
    offset = [float(t.get("x", 0)), float(-t.get("y", 0)), float(t.get("z", 0))]
    if "s" in t:
        scale = [f32(t["s"] / 128.0)] * 3
    else:
        scale = [f32(t.get(n, 128) / 128.0) if n in t else 1.0 for n in ("sx", "sy", "sz")]
    return q, offset, scale


def placement_file(objects, file_index):
    """objects: [(id, [(level, x, z, shape, rotation, transform or None)])], ids ascending."""
    out = b""
    records = []
    last_id = -1
    for oid, places in objects:
        out += id_delta(oid - last_id)
        last_id = oid
        last_pos = 0
        for level, x, z, shape, rot, t in sorted(places, key=lambda p: (p[0] << 12 | p[1] << 6 | p[2])):
            pos = level << 12 | x << 6 | z
            out += smart(pos - last_pos + 1)
            last_pos = pos
            attributes = shape << 2 | rot | (0x80 if t is not None else 0)
            out += bytes([attributes])
            if t is not None:
                out += transform_bytes(t)
            q, offset, scale = transform_values(t or {})
            base = dict(id=oid, level=level, x=x, z=z, q=q, offset=offset, scale=scale,
                        alternate=1 - file_index)
            records.append(dict(base, shape=shape, rotation=rot, corner=int(shape == 2),
                                paired=int(shape == 8)))
            if shape in (2, 8):
                records.append(dict(base, shape=23 if shape == 2 else 24,
                                    rotation=(rot + (1 if shape == 2 else 2)) & 3, corner=0, paired=0))
        out += smart(0)
    out += smart(0)
    return out, records


def pair_decorations(records, definitions):
    """Decoration offsets from the first wall at each tile, in decode order."""
    walls = {}
    for r in records:
        if r["shape"] in (0, 1, 2, 3, 9, 23):
            walls.setdefault((r["level"], r["x"], r["z"]), r)
    for r in records:
        r["decoration"] = 0
        if r["shape"] in (5, 6) or r["paired"]:
            wall = walls.get((r["level"], r["x"], r["z"]))
            if wall is not None:
                r["decoration"] = definitions[str(wall["id"])]["decoration"]


def raised(flags, tx, tz):
    return (flags.get("%d,%d,%d" % (1, tx, tz), 0) & 2) != 0


def footprint_level(definition, flags, level, tx, tz, rotation):
    if level <= 0:
        return 255
    sx, sz = definition["sx"], definition["sz"]
    if rotation & 1:
        sx, sz = sz, sx
    if tx - 1 < 0 or tz - 1 < 0:
        return 255
    for count in range(level):
        tested = level - 1 - count
        for i in range(tx - 1, tx + sx + 1):
            for j in range(tz - 1, tz + sz + 1):
                up = raised(flags, i, j)
                f = tested - 1 if tested > 0 and up else tested
                value = flags.get("%d,%d,%d" % (f, i, j), 0)
                if value & 4:
                    return f + (1 if up else 0)
    return 255


def zone_copy_scenery(plan, sources, definitions, flags, square):
    out = []
    bx, bz = square[0] * 64, square[1] * 64
    for level in range(4):
        for r in range(8):
            for c in range(8):
                cell = plan["cells"].get("%d,%d,%d" % (level, r + 1, c + 1))
                if cell is None:
                    continue
                x0, z0 = (cell["zx"] & 7) * 8, (cell["zz"] & 7) * 8
                k = cell["rotation"] & 3
                for rec in sources[cell["source"]]:
                    if rec["level"] != cell["level"] or not (x0 <= rec["x"] <= x0 + 7 and z0 <= rec["z"] <= z0 + 7):
                        continue
                    lx, lz = rec["x"] % 8, rec["z"] % 8
                    d = definitions[str(rec["id"])]
                    sx, sz = d["sx"], d["sz"]
                    if rec["rotation"] & 1:
                        sx, sz = sz, sx
                    nx, nz = [(lx, lz), (lz, 8 - lx - sx), (8 - lx - sx, 8 - lz - sz), (8 - lz - sz, lx)][k]
                    if rec["shape"] not in (10, 11) and not (0 <= nx <= 7 and 0 <= nz <= 7):
                        continue
                    tx, tz = (r * 8 + nx) & 0xFF, (c * 8 + nz) & 0xFF
                    copy = dict(rec, x=tx, z=tz, rotation=(cell["rotation"] + rec["rotation"]) & 3,
                                level=level - (1 if raised(flags, bx + r * 8 + nx, bz + c * 8 + nz) else 0))
                    out.append(copy)
    return out


# ---- lights -----------------------------------------------------------------------------------

PRESETS = {0: (0, 2048, 2048, 0), 1: (0, 2048, 2048, 0), 2: (1, 2048, 2048, 0), 3: (1, 4096, 2048, 0),
           4: (4, 2048, 2048, 0), 5: (4, 8192, 2048, 0), 6: (3, 2048, 768, 1280), 7: (3, 4096, 768, 1280),
           8: (3, 2048, 1024, 1024), 9: (3, 4096, 1024, 1024), 10: (3, 2048, 512, 1536),
           11: (3, 4096, 512, 1536), 12: (2, 2048, 2048, 0), 13: (2, 8192, 2048, 0),
           14: (1, 2048, 768, 1280), 15: (1, 4096, 512, 1536), 16: (1, 8192, 256, 1792)}


def preset(light_type):
    return PRESETS.get(light_type, PRESETS[0])


def light_file(lights):
    """lights: dicts with level, a, b, x, z, y, r, rows [(start, count)], hsl, type, bits, signed,
    custom (type 31), v1..v3, switch, v4. Answers the bytes and the records the client keeps."""
    out = bytes([len(lights)])
    kept = []
    for L in lights:
        out += bytes([L["level"] | L.get("b", 0) << 3 | L.get("a", 0) << 4])
        out += struct.pack(">HHHB", L["x"], L["z"], L["y"], L["r"])
        d = 2 * L["r"] + 1
        coverage = []
        for start, count in L["rows"]:
            out += bytes([start, count])
            coverage.append(start * 256 + min(count, d - start) if start < d else (d - 1) * 256 + (1 if count else 0))
        out += struct.pack(">H", L["hsl"])
        type_byte = L["type"] | L.get("bits", 0) << 5
        out += bytes([type_byte]) + struct.pack(">h", L["signed"])
        if L["type"] == 31:
            out += struct.pack(">H", L["custom"])
        out += struct.pack(">fffBf", L["v1"], L["v2"], L["v3"], L["switch"], L["v4"])
        radius = L["r"] * 512 + 256
        kind, period, pa, pb = (-1, 0, 0, 0) if L["type"] == 31 else preset(L["type"])
        rec = dict(level=L["level"], x=float(L["x"]), y=float(L["y"]), z=float(L["z"]), below=L.get("b", 0),
                   above=L.get("a", 0), coverage=coverage, type=L["type"], kind=kind, hsl=L["hsl"],
                   radius=radius, range=int(math.sqrt(radius * radius * 20.0)),
                   custom=L["custom"] if L["type"] == 31 else -1, signed=L["signed"], v1=f32(L["v1"]),
                   v2=f32(L["v2"]), v3=f32(L["v3"]), switch=1 if L["switch"] else 0, v4=f32(L["v4"]),
                   period=period, bits=(type_byte << 3) & 0x700, phaseA=pa, phaseB=pb)
        if L["r"] > 10 or rec in kept:
            continue
        kept.append(rec)
    return out, kept


def zone_copy_lights(plan, sources):
    out = []
    for level in range(4):
        for r in range(8):
            for c in range(8):
                cell = plan["cells"].get("%d,%d,%d" % (level, r + 1, c + 1))
                if cell is None:
                    continue
                bx, bz = (cell["zx"] & 7) * 4096, (cell["zz"] & 7) * 4096
                for light in sources[cell["source"]]:
                    x, z = int(light["x"]), int(light["z"])
                    if light["level"] != cell["level"] or not (bx <= x <= bx + 4095 and bz <= z <= bz + 4095):
                        continue
                    lx, lz = x & 4095, z & 4095
                    rot = cell["rotation"]
                    a, b = {0: (lx, lz), 1: (lz, 4095 - lx), 2: (4095 - lx, 4095 - lz)}.get(rot, (4095 - lz, lx))
                    copy = dict(light, level=level, x=float(r * 4096 + a), z=float(c * 4096 + b),
                                y=float(int(light["y"])), v4=1.0 if light["v4"] != 0 else 0.0)
                    if copy["custom"] == -1:
                        copy["kind"], copy["period"], copy["phaseA"], copy["phaseB"] = preset(copy["type"])
                    out.append(copy)
    return out


def noise_table():
    out = []
    for i in range(2048):
        s = i * 8 / 2048
        t = s - math.floor(s)
        fade = 6 * t ** 5 - 15 * t ** 4 + 10 * t ** 3
        out.append(0.5 * (t - fade + 0.91744))
    return out


def round_half_away(v):
    return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)


def waveform(kind, period, bits, tick, table):
    v = (bits + period * tick // 50) & 0x7FF
    if kind == 1:
        return round_half_away((math.sin(v * 0.0030679617) + 1) * 1024)
    if kind == 2:
        return v
    if kind == 3:
        return round_half_away(2048 * table[v])
    if kind == 4:
        return (v >> 10) << 11
    if kind == 5:
        return 2 * v if v <= 1023 else 4096 - 2 * v
    return 2048


# ---- features ---------------------------------------------------------------------------------

def feature_file(features, reference):
    out = bytes([len(features)])
    expected = []
    for F in features:
        out += struct.pack(">bbbbh", F["tx"], F["tz"], F["ex"], F["ez"], F["h"])
        out += struct.pack(">ffff", *F["axis"], F["angle"])
        out += struct.pack(">Hbb", F["value"], F["dx"], F["dz"]) + struct.pack(">H", F["id"])
        axis = [f32(a) for a in F["axis"]]
        angle = f32(F["angle"]) * f32(3.1415927)
        s, c = math.sin(angle), math.cos(angle)
        q = [axis[0] * s, axis[1] * s, axis[2] * s, c]
        n = math.sqrt(sum(v * v for v in q))
        q = [v / n for v in q] if n > 0 else [0.0] * 4
        dx, dz = f32(F["dx"] * f32(0.02)), f32(F["dz"] * f32(0.02))
        length = math.hypot(dx, dz)
        ndx, ndz = (dx / length, dz / length) if length > 0 else (0.0, 0.0)
        rx, ry, rz = reference
        theta = math.acos(max(-1.0, min(1.0, rx * ndx + rz * ndz)))
        ax = [ry * ndz, rz * ndx - rx * ndz, -ry * ndx]
        al = math.sqrt(sum(v * v for v in ax))
        ax = [v / al for v in ax] if al > 0 else [0.0, 0.0, 0.0]
        sh = math.sin(-theta / 2)
        x, y, z, w = ax[0] * sh, ax[1] * sh, ax[2] * sh, math.cos(-theta / 2)
        matrix = [1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y),
                  2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x),
                  2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)]
        expected.append(dict(x=float(F["tx"] * 512 + 256), z=float(F["tz"] * 512 + 256), ex=F["ex"] * 512,
                             ez=F["ez"] * 512, y=float(F["h"]), q=q, value=F["value"], dx=f32(dx), dz=f32(dz),
                             id=F["id"], matrix=matrix))
    return out, expected


# ---- the test squares -------------------------------------------------------------------------

DEFINITIONS = {"1": dict(sx=1, sz=1, decoration=64), "7": dict(sx=2, sz=1, decoration=40),
               "40": dict(sx=1, sz=1, decoration=64), "65539": dict(sx=1, sz=2, decoration=12),
               "300": dict(sx=3, sz=3, decoration=64)}

# Tile flags by "level,world x,world z" (square (3, 4): world tiles 192.., 256..).
FLAGS = {"1,194,258": 2, "1,205,262": 2, "0,203,260": 4, "1,203,260": 4}

PLAIN_FILE0 = [
    (1, [(0, 2, 2, 0, 1, None), (0, 2, 2, 5, 0, None), (1, 2, 2, 6, 0, None),
         (0, 10, 3, 2, 3, {"q": [16384, 0, 0, 0]}), (1, 11, 4, 10, 2, {"s": 256})]),
    (7, [(0, 2, 2, 1, 0, {"x": 5, "y": 6, "z": -7}), (0, 5, 6, 8, 1, {"sx": 64, "sy": 192, "sz": 320}),
         (1, 12, 4, 22, 0, {"q": [1, -2, 3, -4], "sy": 256})]),
    (65539, [(2, 63, 63, 9, 2, None), (1, 2, 2, 0, 0, None), (1, 11, 4, 3, 0, None)]),
]
PLAIN_FILE1 = [(40, [(0, 2, 2, 6, 2, None), (3, 0, 0, 4, 1, None), (1, 11, 4, 8, 0, None)])]

SOURCE_A = [(7, [(0, 3, 5, 10, 0, None), (0, 7, 0, 22, 0, None), (0, 7, 0, 10, 0, None), (0, 12, 9, 0, 1, None)]),
            (300, [(1, 4, 4, 22, 0, None)])]
SOURCE_B = [(1, [(0, 17, 25, 0, 0, None), (2, 20, 30, 2, 1, None)])]


def light(level, x, z, y, r, light_type, **extra):
    rows = extra.pop("rows", [(0, 2 * r + 1)] * (2 * r + 1))
    base = dict(level=level, x=x, z=z, y=y, r=r, rows=rows, hsl=0x1234 + x % 97, type=light_type, signed=-3,
                v1=15.0, v2=3.5, v3=0.25, switch=0, v4=1.0)
    base.update(extra)
    return base


PLAIN_LIGHTS = [
    light(0, 1000, 100, 300, 3, 4, rows=[(9, 4), (2, 9), (0, 7), (7, 0), (6, 3), (1, 1), (200, 0)], a=1),
    light(1, 20000, 30000, 50, 0, 20, b=1),
    light(2, 6000, 6000, 0, 2, 31, custom=777, bits=5),
    light(3, 64000, 65535, 10, 11, 6),
    light(0, 1000, 100, 300, 3, 4, rows=[(9, 4), (2, 9), (0, 7), (7, 0), (6, 3), (1, 1), (200, 0)], a=1),
    light(0, 300, 400, 7, 1, 16, switch=5, v4=0.0, bits=7),
] + [light(0, 100 * i, 200, 0, 1, i) for i in range(17)]

LIGHTS_A = [light(0, 100, 300, 12, 1, 8), light(0, 4196, 8292, 40, 0, 31, custom=5), light(1, 5000, 5000, 0, 0, 3),
            light(0, 4095, 4095, 99, 0, 13)]
LIGHTS_B = [light(2, 30000, 1000, 4, 2, 15, v4=0.0)]

FEATURES = [dict(tx=3, tz=-1, ex=2, ez=-3, h=-40, axis=[0.0, 1.0, 0.0], angle=0.25, value=65535, dx=10, dz=0,
                 id=76),
            dict(tx=-1, tz=63, ex=0, ez=0, h=1200, axis=[1.0, 2.0, 2.0], angle=0.5, value=0, dx=0, dz=0, id=3),
            dict(tx=0, tz=0, ex=1, ez=1, h=0, axis=[0.0, 0.0, 0.0], angle=0.0, value=9, dx=-50, dz=50,
                 id=65535)]
REFERENCE = (0.0, 0.0, 1.0)


def zone_plan():
    """Square (3, 4) built from zones of squares (10, 11) and (12, 13)."""
    cells = {}
    cells["0,1,1"] = dict(level=0, zx=0, zz=0, rotation=1, source=0)
    cells["0,2,3"] = dict(level=0, zx=1, zz=1, rotation=2, source=0)
    cells["1,1,2"] = dict(level=1, zx=8 + 0, zz=16 + 0, rotation=0, source=0)
    cells["0,4,4"] = dict(level=0, zx=2, zz=3, rotation=3, source=1)
    cells["2,3,5"] = dict(level=2, zx=2, zz=3, rotation=5, source=1)
    cells["1,5,5"] = dict(level=0, zx=0, zz=0, rotation=1, source=0)
    cells["0,2,2"] = dict(level=0, zx=7, zz=0, rotation=3, source=1)
    return dict(sources=[[10, 11], [12, 13]], cells=cells)


def hexs(b):
    return b.hex()


def build(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    plain_square = (3, 4)
    file0, records0 = placement_file(PLAIN_FILE0, 0)
    file1, records1 = placement_file(PLAIN_FILE1, 1)
    plain = records0 + records1
    pair_decorations(plain, DEFINITIONS)
    for r in plain:
        d = DEFINITIONS[str(r["id"])]
        r["footprint"] = footprint_level(d, FLAGS, r["level"], 192 + r["x"], 256 + r["z"], r["rotation"])
        if raised(FLAGS, 192 + r["x"], 256 + r["z"]):
            r["level"] -= 1

    # A square whose group holds file 0 only: file 1 is missing, so it has file 0's records.
    alone_square = (5, 4)
    _, alone = placement_file(PLAIN_FILE0, 0)
    pair_decorations(alone, DEFINITIONS)
    ax, az = alone_square[0] * 64, alone_square[1] * 64
    for r in alone:
        d = DEFINITIONS[str(r["id"])]
        r["footprint"] = footprint_level(d, FLAGS, r["level"], ax + r["x"], az + r["z"], r["rotation"])
        if raised(FLAGS, ax + r["x"], az + r["z"]):
            r["level"] -= 1

    plan = zone_plan()
    file_a, records_a = placement_file(SOURCE_A, 0)
    file_b, records_b = placement_file(SOURCE_B, 1)
    for source in (records_a, records_b):
        pair_decorations(source, DEFINITIONS)
        for r in source:
            d = DEFINITIONS[str(r["id"])]
            r["footprint"] = footprint_level(d, FLAGS, r["level"], 192 + r["x"], 256 + r["z"], r["rotation"])
    # Source (12, 13) has file 1 only: its group answers NotFound for file 0.
    zoned = zone_copy_scenery(plan, [records_a, records_b], DEFINITIONS, FLAGS, plain_square)

    lights_bytes, lights = light_file(PLAIN_LIGHTS)
    a_bytes, a_lights = light_file(LIGHTS_A)
    b_bytes, b_lights = light_file(LIGHTS_B)
    zoned_lights = zone_copy_lights(plan, [a_lights, b_lights])
    crowded_bytes, crowded = light_file([light(0, 10 * i, 20 * i, 0, 0, i % 17) for i in range(150)])
    crowded_plan = dict(sources=[[20, 21]],
                        cells={"0,%d,%d" % (r, c): dict(level=0, zx=0, zz=0, rotation=0, source=0)
                               for r in (1, 2) for c in (1,)})
    crowded_zoned = zone_copy_lights(crowded_plan, [crowded])

    feature_bytes, features = feature_file(FEATURES, REFERENCE)

    table = noise_table()
    waves = []
    for kind in range(0, 7):
        for period, bits in ((2048, 0), (4096, 0x300), (8192, 0x700)):
            for tick in (0, 1, 7, 25, 49, 50, 333, 1001, 123457, 4294967295):
                waves.append([kind, period, bits, tick, waveform(kind, period, bits, tick, table)])

    doc = dict(
        definitions=DEFINITIONS, flags=FLAGS,
        plain=dict(square=list(plain_square), file0=hexs(file0), file1=hexs(file1), records=plain),
        fileZeroOnly=dict(square=list(alone_square), records=alone),
        zoned=dict(square=list(plain_square), plan=plan, files={"10,11,0": hexs(file_a), "12,13,1": hexs(file_b)},
                   records=zoned),
        lights=dict(file=hexs(lights_bytes), records=lights),
        zonedLights=dict(plan=plan, files={"10,11": hexs(a_bytes), "12,13": hexs(b_bytes)}, records=zoned_lights),
        crowdedLights=dict(plan=crowded_plan, files={"20,21": hexs(crowded_bytes)}, count=len(crowded_zoned)),
        features=dict(file=hexs(feature_bytes), reference=list(REFERENCE), records=features),
        noise=table, waveforms=waves)
    with open(os.path.join(out_dir, "square-contents.json"), "w") as f:
        json.dump(doc, f, indent=1)
    return dict(file0=file0, file1=file1, lights=lights_bytes, features=feature_bytes, square=plain_square,
                alone=alone_square)


def write_tree(out_dir, key_path, built):
    from world import served_tree
    x, z = built["square"]
    files = [built["file0"], built["file1"], b"", b"", b"", b"", b"", built["lights"], built["features"]]
    ax, az = built["alone"]
    served_tree.update(out_dir, key_path, {5: {x | z << 7: files, ax | az << 7: [built["file0"]]}}, name="squares")


def main(argv):
    if argv and argv[0] in ("-h", "--help"):
        print(__doc__.strip(), file=sys.stderr)
        return 0
    key_path = None
    if len(argv) == 3 and argv[1] == "--key":
        key_path = argv[2]
    elif len(argv) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    built = build(argv[0])
    if key_path is not None:
        write_tree(argv[0], key_path, built)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
