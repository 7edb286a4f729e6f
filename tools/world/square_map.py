"""The per-square map files of the test world and what the client must decode from them:

  environment  archive 5, group x | z << 7, file 6: the 199-byte record of a square, written
               from named fields (big-endian; colours 0x00RRGGBB; direction signed 16-bit with y
               stored negated; scales unsigned 16-bit in 1/256; flags a byte that is true only
               when 1; five renderer values; two candidate triples P, Q (Q wins unless 0 or NaN);
               sky box, environment texture, its flag; two texture (id, weight) pairs). Files 0-5
               of the group are left empty
  zone tables  archive 23, group 3, file x | z << 7: runs of a 24-bit value and an 8-bit length,
               the last run without its length; squares without a table get an empty file
  maps         coordinate maps (key, zone redirects, square redirects) and region grids, with the
               zone source map each square must get from them
  placements   archive 5, group x | z << 7, files 0 and 1 of the squares with an environment: the
               scenery placement files (format of world/square_contents.py), with the records
               they decode to and the distance band each record's scenery zone gives it on open
               ground (band mode 5, no override: walls 0-3, 9, 23 and roofs 12-21 band 2, wall
               decorations 4-8, 22, 24 band 0, others band 0 for a 1 x 1 footprint, else 2)
  lights       archive 5, group x | z << 7, file 7 of the squares listed: the light file (format
               of world/square_contents.py), with the lights it decodes to before the ground lift
  features     file 8 of the squares listed: the feature file (format of world/square_contents.py)
               with its records for the reference direction (0, 0, 1)

Expected values go to OUT/square-map.json, next to the served tree OUT/world/.

Command line:
  world_content.py map OUT --key PEM [--world WORLD.json]
"""
import json
import math
import os
import struct
import sys

from world import served_tree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import archive_fixtures as af  # noqa: E402

ENV_ARCHIVE = 5
ZONE_ARCHIVE = 23
ZONE_GROUP = 3

# The built-in small world: three squares with environments, one whose file is cut short.
WORLD = {
    "environments": [
        {"x": 1, "z": 1, "sun_colour": 0x102030, "sun_direction": [16, 32, -16], "sun_scales": [512, 128, 256],
         "shadow": 0.75, "fog_colour": 0x405060, "fog_offset": 700, "fog": 1, "fog_distance": 1234.0,
         "fog_params": [1.0, 2.0, 3.0], "scattering": 1, "scattering_params": [0.5, 6.0, 7.0, 8.0],
         "colours_cab": [[0.11, 0.12, 0.13], [0.21, 0.22, 0.23], [0.31, 0.32, 0.33]],
         "volumetric": [0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5], "volumetric_colours": [0x102030, 0xFF0000],
         "renderer_flag": 1, "renderer_mode": 9, "renderer_values": [10.0, 20.0, 30.0, 50.0, 60.0],
         "p": [1.0, 2.0, 3.0], "q": [0.0, 5.0, "nan"], "sky_box": -1, "env_texture": 77, "env_texture_flag": 1,
         "textures": [[11, 0.25], [12, 0.75]]},
        {"x": 2, "z": 1, "sun_colour": 0xFFEEDD, "sun_direction": [-100, 200, 300], "sun_scales": [256, 256, 256],
         "shadow": 0.5, "fog_colour": 0x010203, "fog_offset": 5, "fog": 0, "fog_distance": 9.0,
         "fog_params": [4.0, 5.0, 6.0], "scattering": 2, "scattering_params": [1.0, 2.0, 3.0, 4.0],
         "colours_cab": [[0.5, 0.5, 0.5], [0.6, 0.6, 0.6], [0.7, 0.7, 0.7]],
         "volumetric": [1, 1, 1, 1, 1, 1, 1, 1], "volumetric_colours": [0x00FF00, 0x0000FF],
         "renderer_flag": 0, "renderer_mode": 1, "renderer_values": [1.0, 2.0, 3.0, 4.0, 5.0],
         "p": [7.0, 8.0, 9.0], "q": [1.0, 0.0, 2.0], "sky_box": 300, "env_texture": -1, "env_texture_flag": 0,
         "textures": [[-1, 0.0], [5, 1.0]]},
        {"x": 3, "z": 1, "sun_colour": 0x000000, "sun_direction": [0, 0, 0], "sun_scales": [0, 0, 0],
         "shadow": 0.0, "fog_colour": 0, "fog_offset": 0, "fog": 1, "fog_distance": 0.0,
         "fog_params": [0.0, 0.0, 0.0], "scattering": 1, "scattering_params": [0.0, 0.0, 0.0, 0.0],
         "colours_cab": [[0, 0, 0], [0, 0, 0], [0, 0, 0]], "volumetric": [0] * 8, "volumetric_colours": [0, 0],
         "renderer_flag": 1, "renderer_mode": 3, "renderer_values": [0.0] * 5, "p": [0, 0, 0], "q": [0, 0, 0],
         "sky_box": 0, "env_texture": 0, "env_texture_flag": 0, "textures": [[0, 0.0], [0, 0.0]]},
    ],
    # Scenery placements of the squares with an environment: per square file 0 and file 1 as
    # [object id, [[level, x, z, shape, rotation, transform or null]]], ids ascending, and the
    # footprint of each id in tiles.
    "placement_sizes": {"501": [1, 1], "502": [2, 1], "503": [1, 3]},
    "placements": [
        {"x": 1, "z": 1,
         "files": [[[501, [[0, 4, 4, 10, 0, None], [0, 20, 9, 10, 3, None], [1, 30, 40, 22, 0, None]]],
                    [502, [[0, 8, 8, 10, 1, None], [0, 50, 60, 0, 2, None]]]],
                   [[503, [[0, 12, 33, 11, 0, {"x": 5, "y": 6, "z": -7}], [2, 63, 63, 12, 1, None]]]]]},
        {"x": 2, "z": 1,
         "files": [[[501, [[0, 1, 1, 22, 0, None], [0, 17, 17, 10, 2, None]]]],
                   [[502, [[0, 40, 2, 9, 3, None]]], [503, [[0, 2, 40, 10, 0, {"s": 384}]]]]]},
        {"x": 3, "z": 1,
         "files": [[[503, [[0, 16, 16, 10, 1, None], [0, 47, 15, 21, 0, None]]]], []]},
    ],
    # Point lights per square as readable fields: level, position x z y (world units inside the
    # square, y above the ground), radius r in tiles, coverage rows [start, count] (default: all
    # 2r + 1 columns), 16-bit HSL colour, type (31 names a custom light type), type bits, signed
    # value, values 1-3, switch, value 4; a and b the two flag bits.
    "lights": [
        {"x": 1, "z": 1, "lights": [
            {"level": 0, "x": 1000, "z": 100, "y": 300, "r": 2, "hsl": 0x2A7F, "type": 6, "signed": 12,
             "v1": 15.0, "v2": 3.5, "v3": 0.0, "switch": 0, "v4": 1.0, "a": 1,
             "rows": [[0, 5], [1, 3], [4, 9], [9, 1], [2, 2]]},
            {"level": 1, "x": 30000, "z": 31000, "y": 0, "r": 0, "hsl": 0x0040, "type": 31, "custom": 12,
             "bits": 3, "signed": -7, "v1": 8.0, "v2": 1.5, "v3": 2.0, "switch": 1, "v4": 0.5, "b": 1},
            {"level": 0, "x": 1000, "z": 100, "y": 300, "r": 2, "hsl": 0x2A7F, "type": 6, "signed": 12,
             "v1": 15.0, "v2": 3.5, "v3": 0.0, "switch": 0, "v4": 1.0, "a": 1,
             "rows": [[0, 5], [1, 3], [4, 9], [9, 1], [2, 2]]},
            {"level": 2, "x": 5000, "z": 6000, "y": 50, "r": 12, "hsl": 0x1111, "type": 2, "signed": 0,
             "v1": 1.0, "v2": 1.0, "v3": 1.0, "switch": 0, "v4": 1.0},
        ]},
        {"x": 2, "z": 1, "lights": [
            {"level": 3, "x": 65535, "z": 0, "y": 65535, "r": 10, "hsl": 0xFFFF, "type": 16, "bits": 7,
             "signed": -32768, "v1": 0.5, "v2": 0.25, "v3": -1.0, "switch": 9, "v4": 0.0},
        ]},
    ],
    # Feature records per square: tile x z, extent x z (signed bytes), height, orientation axis
    # and half-angle (units of pi), value, direction x z (signed bytes), definition id.
    "features": [
        {"x": 1, "z": 1, "features": [
            {"tx": 5, "tz": -2, "ex": 1, "ez": 3, "h": 250, "axis": [0.0, 0.0, 1.0], "angle": 0.5, "value": 40,
             "dx": 0, "dz": -25, "id": 76},
            {"tx": 63, "tz": 0, "ex": -1, "ez": 0, "h": -1, "axis": [3.0, 0.0, 4.0], "angle": 0.125,
             "value": 1, "dx": 7, "dz": 7, "id": 900},
        ]},
    ],
    # A square whose environment file is cut short: it decodes to the defaults.
    "short_environment": {"x": 4, "z": 1, "length": 120},
    "zone_tables": [
        {"x": 1, "z": 0, "runs": [[5, None]]},
        {"x": 2, "z": 0, "runs": [[1, 8], [2, 56]]},
        {"x": 3, "z": 0, "runs": [[7, 60], [9, 200], [4, 2]]},
        {"x": 0, "z": 1, "runs": [[42, 16], [3, None]]},
    ],
    # Coordinate map 42: zone redirects [level, zone tile x, zone tile z, level, zone x, zone z,
    # rotation], square redirects [square tile x, square tile z, target tile x, target tile z].
    "coord_map": {
        "key": 42,
        "zones": [[1, (3 * 8 + 2) * 8, (3 * 8 + 3) * 8, 3, 100, 200, 2],
                  [0, (3 * 8 + 5) * 8, (3 * 8 + 5) * 8, 0, 30, 31, 1],
                  [2, (3 * 8 + 5) * 8, (3 * 8 + 6) * 8, 1, 30, 31, 3]],
        "squares": [[2 * 64, 2 * 64, 10 * 64, 11 * 64]],
        "builds": [[0, 1], [2, 2], [3, 3], [4, 4]],
    },
    # A region from origin zone (16, 16): per level, columns of [level, zone x, zone z, rotation]
    # or null (-1), columns of different lengths.
    "region": {
        "origin": [16, 16],
        "levels": [
            [[[0, 40 + (i + j) % 3, 48 + i % 2, (i + j) % 4] if (i * 7 + j) % 5 else None for j in range(4 + i % 9)]
             for i in range(18)],
            [],
            [[[2, 8, 8, 1]] * 3, [], [None, [1, 9, 9, 0]]],
            [[[3, 1023, 2047, 3]]],
        ],
        "builds": [[2, 2], [3, 3], [1, 1], [2, 4]],
    },
}


def f32(v):
    return struct.unpack(">f", struct.pack(">f", v))[0]


def num(v):
    return float("nan") if v == "nan" else float(v)


def encode_environment(e):
    out = bytearray()
    out += struct.pack(">I", e["sun_colour"])
    d = e["sun_direction"]
    out += struct.pack(">hhh", d[0], -d[1], d[2])
    out += struct.pack(">HHH", *e["sun_scales"])
    out += struct.pack(">f", e["shadow"])
    out += struct.pack(">I", e["fog_colour"])
    out += struct.pack(">HB", e["fog_offset"], e["fog"])
    out += struct.pack(">4f", e["fog_distance"], *e["fog_params"])
    out += struct.pack(">B4f", e["scattering"], *e["scattering_params"])
    for triple in e["colours_cab"]:
        out += struct.pack(">3f", *triple)
    out += struct.pack(">8f", *e["volumetric"])
    out += struct.pack(">II", *e["volumetric_colours"])
    out += struct.pack(">BB", e["renderer_flag"], e["renderer_mode"])
    out += struct.pack(">5f", *e["renderer_values"])
    out += struct.pack(">6f", *[num(v) for v in e["p"] + e["q"]])
    out += struct.pack(">hhB", e["sky_box"], e["env_texture"], e["env_texture_flag"])
    for tid, weight in e["textures"]:
        out += struct.pack(">hf", tid, weight)
    assert len(out) == 199
    return bytes(out)


DEFAULTS = {
    "SunColour": 0xFFFFFFFF, "SunDirection": [-50.0, 60.0, -60.0], "SunScales": [1.15234375, 0.69921875, 1.2],
    "SunlightShadowValue": 1.0, "FogEnabled": True, "FogColour": 0xC8C0A8FF, "FogOffset": 0, "FogDistance": 0.0,
    "FogParams": [32.0, 8.0, 0.0], "ScatteringColours": [[0.3, 0.3, 0.3], [0.3, 0.3, 0.5], [0.6, 0.6, 0.6]],
    "ScatteringParams": [0.00001, 17500.0, 8.0, 1.5], "ScatteringEnabled": True,
    "VolumetricParams": [0.0, 1.0, 1.0, 1.0, 1.0, 0.8, 0.8, 40.0],
    "VolumetricColours": [[1.0, 0.7, 0.5], [0.025, 0.025, 0.025]], "RendererFlag": True, "RendererMode": 3,
    "RendererValues": [0.01, 1.5, 0.55, 0.0, 3.0, 0.5], "RendererTriple": [0.0, 0.0, 0.0], "SkyBoxId": -1,
    "EnvironmentTextureFlag": False, "EnvironmentTextureId": -1, "TextureLayerIds": [-1, -1, -1],
    "TextureLayerWeights": [0.0, 0.0, 0.0],
}


def expected_environment(e):
    r = json.loads(json.dumps(DEFAULTS))
    r["SunColour"] = ((e["sun_colour"] << 8) | 0xFF) & 0xFFFFFFFF
    r["SunDirection"] = [float(v) for v in e["sun_direction"]]
    r["SunScales"] = [v / 256.0 for v in e["sun_scales"]]
    r["SunlightShadowValue"] = f32(e["shadow"])
    r["FogColour"] = ((e["fog_colour"] << 8) | 0xFF) & 0xFFFFFFFF
    r["FogEnabled"] = e["fog"] == 1
    r["FogOffset"] = e["fog_offset"] if r["FogEnabled"] else 0
    r["FogDistance"] = f32(e["fog_distance"]) if r["FogEnabled"] else 3.4028234663852886e38
    r["FogParams"] = [f32(v) for v in e["fog_params"]]
    r["ScatteringEnabled"] = e["scattering"] == 1
    r["ScatteringParams"] = [f32(v) for v in e["scattering_params"]]
    c, a, b = ([f32(v) for v in t] for t in e["colours_cab"])
    if not r["ScatteringEnabled"]:
        r["ScatteringParams"][0] = 0.0
        a, b = [0.0] * 3, [0.0] * 3
    r["ScatteringColours"] = [a, b, c]
    r["VolumetricParams"] = [f32(v) for v in e["volumetric"]]
    r["VolumetricColours"] = [[((w >> s) & 0xFF) / 255.0 for s in (16, 8, 0)] for w in e["volumetric_colours"]]
    r["RendererFlag"] = e["renderer_flag"] == 1
    r["RendererMode"] = e["renderer_mode"]
    v = [f32(x) for x in e["renderer_values"]]
    r["RendererValues"] = [v[0], v[1], v[2], 0.0, v[3], v[4]]
    p = [num(x) for x in e["p"]]
    q = [num(x) for x in e["q"]]
    r["RendererTriple"] = [f32(p[i]) if (q[i] == 0.0 or math.isnan(q[i])) else f32(q[i]) for i in range(3)]
    r["SkyBoxId"] = e["sky_box"]
    r["EnvironmentTextureId"] = e["env_texture"]
    r["EnvironmentTextureFlag"] = e["env_texture_flag"] == 1
    r["TextureLayerIds"] = [e["textures"][0][0], e["textures"][1][0], -1]
    r["TextureLayerWeights"] = [f32(e["textures"][0][1]), f32(e["textures"][1][1]), 0.0]
    return r


def encode_zone_table(runs):
    out = bytearray()
    for value, length in runs:
        out += struct.pack(">I", value)[1:]
        if length is not None:
            out.append(length)
    return bytes(out)


def expected_zone_table(runs):
    values = [0] * 64
    entry = 0
    for value, length in runs:
        end = 64 if length is None else entry + length
        for i in range(entry, min(end, 64)):
            values[i] = value
        entry = end
        if entry >= 64:
            break
    uniform = runs[-1][0] if len(runs) < 2 else -1
    return {"values": values, "uniform": uniform}


def pack(ref):
    if ref is None:
        return -1
    level, zx, zz, rot = ref
    v = (level << 24) | (zx << 14) | (zz << 3) | (rot << 1)
    return v - (1 << 32) if v >= 1 << 31 else v


class Sources:
    def __init__(self):
        self.list = []
        self.index = {}

    def of(self, zx, zz):
        key = ((zz >> 3) << 16) | (zx >> 3)
        if key not in self.index:
            self.index[key] = len(self.list)
            self.list.append([zx >> 3, zz >> 3])
        return self.index[key]


def unpack(ref):
    u = ref & 0xFFFFFFFF
    return (u >> 24) & 3, (u >> 14) & 0x3FF, (u >> 3) & 0x7FF, (u >> 1) & 3


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def build_from_source(cmap, tables, sx, sz):
    zones = {(z[0], z[1], z[2]): pack(z[3:]) for z in cmap["zones"]}
    links = {(s[0], s[1]): (s[2], s[3]) for s in cmap["squares"]}
    table = tables.get((sx, sz))
    sources = Sources()
    cells = []
    for level in range(4):
        for xi in range(1, 9):
            for zi in range(1, 9):
                zx, zz = sx * 8 - 1 + xi, sz * 8 - 1 + zi
                cell = None
                if table is not None and table[(xi - 1) * 8 + (zi - 1)] == cmap["key"]:
                    cell = (level, zx, zz, 0)
                elif (tdiv(zx, 8) * 64, tdiv(zz, 8) * 64) in links:
                    tx, tz = links[(tdiv(zx, 8) * 64, tdiv(zz, 8) * 64)]
                    cell = (level, zx % 8 + (tx >> 6) * 8, zz % 8 + (tz >> 6) * 8, 0)
                elif (level, zx * 8, zz * 8) in zones:
                    cell = unpack(zones[(level, zx * 8, zz * 8)])
                if cell is not None:
                    cells.append([level, xi, zi, *cell, sources.of(cell[1], cell[2])])
    return {"kind": "source", "x": sx, "z": sz, "result": bool(cells), "cells": cells,
            "sources": sources.list, "fromRegion": 0}


def build_from_region(region, sx, sz):
    ox, oz = region["origin"]
    sources = Sources()
    cells = []
    for level in range(4):
        columns = region["levels"][level]
        for xi in range(10):
            j = sx * 8 - ox - 1 + xi
            if j < 0 or j >= len(columns):
                continue
            for zi in range(10):
                k = sz * 8 - oz - 1 + zi
                if k < 0 or k >= len(columns[j]) or columns[j][k] is None:
                    continue
                cell = unpack(pack(columns[j][k]))
                cells.append([level, xi, zi, *cell, sources.of(cell[1], cell[2])])
    return {"kind": "region", "x": sx, "z": sz, "cells": cells, "sources": sources.list, "fromRegion": 1}


def open_ground_band(shape, size):
    """The band a zone gives a placement of band mode 5 without override on uncovered tiles."""
    if shape <= 3 or shape in (9, 23) or 12 <= shape <= 21:
        return 2
    if 4 <= shape <= 8 or shape in (22, 24):
        return 0
    return 0 if size == [1, 1] else 2


def placement_groups(world, env_groups, expect):
    from world import square_contents as sc
    expect["placement_sizes"] = world.get("placement_sizes", {})
    expect["placements"] = []
    for p in world.get("placements", []):
        group = p["x"] | p["z"] << 7
        files = env_groups.setdefault(group, [b""] * 7)
        records = []
        for index, objects in enumerate(p["files"]):
            data, decoded = sc.placement_file([(oid, [tuple(place) for place in places]) for oid, places in objects],
                                              index)
            files[index] = data
            records += decoded
        for r in records:
            r["band"] = open_ground_band(r["shape"], world["placement_sizes"][str(r["id"])])
        expect["placements"].append({"x": p["x"], "z": p["z"], "records": records})


def light_and_feature_groups(world, env_groups, expect):
    """Files 7 and 8 of the squares listed; a square with features but no lights gets a light
    file of no lights, so that no file of its group is left empty."""
    from world import square_contents as sc
    expect["lights"] = []
    expect["features"] = []
    reference = (0.0, 0.0, 1.0)
    for entry in world.get("lights", []):
        files = env_groups.setdefault(entry["x"] | entry["z"] << 7, [b""] * 7)
        files.extend([b""] * (8 - len(files)))
        lights = [dict(L, rows=L.get("rows", [[0, 2 * L["r"] + 1]] * (2 * L["r"] + 1))) for L in entry["lights"]]
        data, records = sc.light_file(lights)
        files[7] = data
        expect["lights"].append({"x": entry["x"], "z": entry["z"], "records": records})
    for entry in world.get("features", []):
        files = env_groups.setdefault(entry["x"] | entry["z"] << 7, [b""] * 7)
        if len(files) < 8:
            files.extend([b""] * (7 - len(files)))
            files.append(bytes([0]))
        if len(files) < 9:
            files.append(b"")
        data, records = sc.feature_file(entry["features"], reference)
        files[8] = data
        expect["features"].append({"x": entry["x"], "z": entry["z"], "reference": list(reference),
                                   "records": records})


def main(argv):
    args = list(argv)
    world = WORLD
    if "--world" in args:
        i = args.index("--world")
        with open(args[i + 1]) as f:
            world = json.load(f)
        del args[i:i + 2]
    if len(args) != 3 or args[1] != "--key":
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out, key = args[0], args[2]
    env_groups = {}
    expect = {"environments": [], "zone_tables": []}
    for e in world["environments"]:
        env_groups[e["x"] | e["z"] << 7] = [b""] * 6 + [encode_environment(e)]
        expect["environments"].append({"x": e["x"], "z": e["z"], "record": expected_environment(e)})
    short = world["short_environment"]
    env_groups[short["x"] | short["z"] << 7] = [b""] * 6 + [encode_environment(world["environments"][0])[:short["length"]]]
    expect["environments"].append({"x": short["x"], "z": short["z"], "record": DEFAULTS})
    placement_groups(world, env_groups, expect)
    light_and_feature_groups(world, env_groups, expect)
    tables = {}
    for t in world["zone_tables"]:
        tables[t["x"] | t["z"] << 7] = encode_zone_table(t["runs"])
        expect["zone_tables"].append({"x": t["x"], "z": t["z"], **expected_zone_table(t["runs"])})
    files = [tables.get(i, b"") for i in range(max(tables) + 1)]
    zone_ids = {(t["x"], t["z"]): expected_zone_table(t["runs"])["values"] for t in world["zone_tables"]}
    cmap = world["coord_map"]
    region = world["region"]
    expect["coord_map"] = {"key": cmap["key"], "zones": [z[:3] + [pack(z[3:])] for z in cmap["zones"]],
                           "squares": cmap["squares"]}
    expect["region"] = {"origin": region["origin"],
                        "levels": [[[pack(r) for r in col] for col in lv] for lv in region["levels"]]}
    expect["maps"] = [build_from_source(cmap, zone_ids, x, z) for x, z in cmap["builds"]]
    expect["maps"] += [build_from_region(region, x, z) for x, z in region["builds"]]
    expect["zone_file_count"] = len(files)
    served_tree.update(out, key, {ENV_ARCHIVE: env_groups, ZONE_ARCHIVE: {ZONE_GROUP: files}})
    af.write_output_last(os.path.join(out, "square-map.json"), json.dumps(expect, indent=1) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
