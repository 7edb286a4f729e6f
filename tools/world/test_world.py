"""The 5 x 5-square test world that scripts/run.sh serves beside the login tree: it is written
into the tree `tools/ui_content.py login OUT ...` made (OUT/defs), so that one archive server
serves the login screen and the world the camera loads after it.

    world_content.py world OUT [--key KEY.pem]
    world_content.py world OUT [--key KEY.pem] --flat
    world_content.py world OUT --flat-ground

OUT is the folder of the login tree (its defs/ tree and key.txt); the key (by default
tools/keys/master-index-standin.pem, the key run.sh signs the login tree with) signs the
master index again. What it adds or replaces:

  archive 5, group x | z << 7 of squares (10..14, 10..14), files 0-8: the placement files (0, 1;
      empty but for the centre square's file 0, which places the scenery below a few tiles from
      the centre tile), empty files 2-4, the terrain (5: heights from tools/world/terrain.py's area ground,
      water along the low rows of the centre square), the environment record (6), two point
      lights (7) and one feature record (8)
  archive 23, group 3, file x | z << 7 (dense, empty where no square is): the zone table of every
      square, all 64 zones naming the coordinate map's key; the redirected square's file is empty
  archive 2, group 83: the coordinate map (key 7) whose one square redirect sends square (13, 13)
      to the zones of square (10, 10), appended after the records the tree already has
  archive 18, group 0, file 2: the road's Guard (a character named "Guard" with the op "Talk-to",
      wearing the character model and standing in the road's movement set), the group's other
      records kept
  archive 2, group 32, file 2: the road's movement set, whose stand animation is the windmill's
      sequence; archive 2, group 3, file 2: the body part the road's second player wears (the
      character model); the groups' other records kept
  archive 19, group 0, file 2: the road's item (an item named "Bread" without a model, so that its
      stack lies on its tile as a box; its ground ops are the client's defaults), the group's other
      records kept
  archive 19, group 0, file 3: the icon item (an item named "Box" whose model is the two-tone box,
      with the icon zoom and offsets that fit the box into its 36 x 32 icon with two outline rings
      round it), so that the inventory icons the client draws have a served model; archive 7,
      group 16: the two-tone box (tools/world/models.py)
  archive 19, group 0, files 4-7: icon items drawn from the box: "Box pile" (turned -2,048 about
      x and 1,024 about y), "Box stack" (the box; amounts from 10 show the pile), "Box paper" (the
      box turned 1,024 about y) and "Box note" (linked pair P1: the box on top of the paper)
  archive 21, group 0, file 2: the road's effect (type 13: the flare model playing the
      windmill's sequence once), the group's other records kept; the road's spot effects and
      projectiles show it; the flare is the character model with a triangle over its head that
      emits particles of emitter definition 0
  archive 27: the particle definitions, group 0 the emitters (0: the road's flare, 40 particles a
      second living 1 s) and group 1 the effectors (one)
  archive 16, group 2: the scenery objects the centre square places (ids 512 on: a 1 x 1 rock, a
      2 x 1 crate named "Crate" with the op "Search" and a straight wall, each of one shape with one
      model); the tree's groups 0 and 1 are kept
  archive 16, group 2 also: a beacon (shape 10, no model of its own) whose form follows client
      variable 5, and its dark and lit variants (the rock's and the cube's models)
  archive 2, group 62: client variable 5, a plain integer, the group's other records kept
  archive 16, group 2 also: a windmill (shape 10, built alone) showing the character model and
      playing sequence 3; archive 7, group 10: the character model; archive 1, group 7, archive
      48, group 2 and archive 20, group 0 (file 3): the transform base, the frame set and the
      sequence of world_content.py animated-models, the sequences group's other records kept
  archive 7, groups 1, 12 and 13: their models (tools/world/models.py's cube, rock and wall)
  archive 2, groups 1 and 4: the tile definitions every square's terrain build reads, file = id:
      bases 0-2 (type 1) without a material, so a base tile shows its own colour, and layers 1-3
      (type 4) in colours of their own, layer 3 the water blue; the tree's other records of those
      groups are kept. A tile naming an id that is not served is left without colour and shows
      as a hole in the ground

and writes OUT/world.json (what the client must make of it: the squares, the redirect, the
centre tile the camera asks for, the zone source map of the redirected square, the lights per
square, the scenery objects and the placements the centre square's file decodes to, each with
the distance band its zone gives it on open ground, and the road's characters: the Guard, the
movement set and the body part with their ids and models) and OUT/region-script.json, a script for tools/game_server.py that logs in and sends the
new-scene message (84, code 253) for the 3 x 3 squares around the centre, its zone grid naming
the squares' own zones. The message body starts at the header: a first scene of a session has
the player table's initial positions before it, which the script leaves to the caller.

With --flat the same squares are served as the flat world instead, for comparing the running
client's frame with tools/world_reference.py: every square's terrain is the flat world's (one
colour per square, level ground at height 0, no layers or water), its environment record the flat
world's, and no square places scenery or has point lights or features; the definitions, the
characters and the region script are those of the road world. world.json says "flat": true.

With --flat-ground it writes, without a login tree, the flat 3 x 3 world the frame comparison
draws (tools/world_reference.py reads the same tiles): OUT/ground/terrain-X-Z (each square's
terrain file, level 0 only: every tile at height byte 1, i.e. height 0, under base 2, which has
no material, without layers, shapes or water, in one colour per square), OUT/ground/environment
(the record its squares are lit with: the centre square's, without scattering and with the
default tone values) and OUT/ground.json
(the squares with their file names and colours, and the tile definitions the terrain build
needs: per base and layer id its material, -1 for none, and per layer its colour). The same
squares are also written as an archive tree that tools/archive_server.py serves, OUT/ground-tree
signed with --key (its public half in OUT/key.txt): archive 5, group x | z << 7, file 5 the
terrain and file 6 the record, and archive 7, group 16 the two-tone box, the cube that stands in
the world on tile (1, 0) of the centre square scaled to fill the tile (ground.json's "served"
names the tree and its files, "cube" where the cube stands).

Only python3's standard library is used; every number is computed from the formats alone.
"""
import argparse
import gzip
import json
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
sys.path.insert(0, TOOLS)

import archive_fixtures as af  # noqa: E402
import terrain_reference as ref  # noqa: E402
from world import animated_models  # noqa: E402
from world import square_contents as sc  # noqa: E402
from world import models  # noqa: E402
from world import particles  # noqa: E402
from world import square_map as sm  # noqa: E402
from world import terrain  # noqa: E402

FIRST_SQUARE = 10
SIDE = 5
CENTRE = (12, 12)
MAP_KEY = 7
REDIRECTED = (13, 13)
REDIRECT_SOURCE = (10, 10)
MAP_ARCHIVE = 5
ZONE_ARCHIVE = 23
ZONE_GROUP = 3
DEFINITION_ARCHIVE = 2
COORD_MAP_TYPE = 83
BASE_DEFINITION_TYPE = 1
LAYER_DEFINITION_TYPE = 4
REGION_CODE = 253
OBJECT_ARCHIVE = 16
OBJECT_GROUP = 2            # object ids OBJECT_GROUP << 8 | file
OBJECT_RECORD_SHIFT = 8


# The tile definitions of the world, by id. No base names a material: a base tile is drawn in its
# tile's own HSL colour. The layers name none either and carry an RGB colour each; layer 3 is the
# water the centre square's low rows lie under.
TILE_BASES = {0: {"material": -1}, 1: {"material": -1}, 2: {"material": -1}}
TILE_LAYERS = {1: {"colour": 0x5C7A3A, "material": -1}, 2: {"colour": 0x8A7452, "material": -1},
               3: {"colour": 0x3060A0, "material": -1}}


def base_record(d):
    """A type-1 record: op 2 the material id (u16) when it has one, then the end byte."""
    out = b"" if d["material"] == -1 else bytes([2]) + struct.pack(">H", d["material"])
    return out + b"\x00"


def layer_record(d):
    """A type-4 record: op 1 the colour (u24 RGB), op 3 the material id (u16) when it has one,
    then the end byte."""
    out = bytes([1]) + struct.pack(">I", d["colour"])[1:]
    if d["material"] != -1:
        out += bytes([3]) + struct.pack(">H", d["material"])
    return out + b"\x00"


def tile_definition_records():
    """{type: {id: record bytes}} of the tile definitions the builder serves."""
    return {BASE_DEFINITION_TYPE: {k: base_record(d) for k, d in TILE_BASES.items()},
            LAYER_DEFINITION_TYPE: {k: layer_record(d) for k, d in TILE_LAYERS.items()}}


# The scenery near the player's start: object name -> (shape, model, size x, size z). Free-standing
# objects (shape 10) of one tile are near-band scenery, larger ones and walls far-band.
SCENERY_OBJECTS = [("rock", 10, models.rock, 1, 1), ("crate", 10, models.cube, 2, 1),
                   ("wall", 0, models.wall, 1, 1)]
# Where the centre square places them: (object name, level, tile x, tile z, rotation), square-local
# tiles a few steps from the centre tile (32, 32), clear of the water along the low rows.
SCENERY_PLACEMENTS = [("rock", 0, 34, 31, 0), ("rock", 0, 29, 36, 3), ("crate", 0, 35, 35, 1),
                      ("crate", 0, 28, 29, 2), ("wall", 0, 31, 27, 0), ("beacon", 0, 30, 33, 0),
                      ("windmill", 0, 33, 29, 0)]
# The beacon's form follows client variable BEACON_VARIABLE (type 62, domain 2; a plain integer
# whose unset value is 0): 0 shows the dark variant (the rock's model), 1 the lit one (the
# cube's), anything else the dark one again (its table's default). The variants are objects of
# their own that nothing places; the beacon itself names no model.
BEACON = "beacon"
BEACON_VARIANTS = [("beacon-dark", 10, models.rock, 1, 1), ("beacon-lit", 10, models.cube, 1, 1)]
CLIENT_VARIABLE_TYPE = 62
BEACON_VARIABLE = 5
# A windmill that plays tools/world/animated_models.py's sequence on its character model: op 24
# names the one animation, op 98 builds it on its own (an entity of its own that can animate).
# Served with it: the transform base, the frame set and the sequence that world_content.py
# animated-models writes.
WINDMILL = "windmill"
SEQUENCE_ARCHIVE = 20


def object_names():
    """Every object record of the group in file order: the placed objects, the beacon's variants
    and the beacon."""
    return [o[0] for o in SCENERY_OBJECTS] + [v[0] for v in BEACON_VARIANTS] + [BEACON, WINDMILL]


# The names and first ops of the scenery objects that have them (opcodes 2 and 30).
SCENERY_TEXTS = {"crate": ("Crate", "Search")}


def object_id(name):
    index = object_names().index(name)
    return OBJECT_GROUP << OBJECT_RECORD_SHIFT | index


def beacon_record():
    """A type-6 record with op 92, the transform table with a default: bit range id (0xFFFF for
    none), variable id, the default (big smart), the last index (smart) and one big-smart object
    id per value; then the end byte."""
    dark, lit = (object_id(v[0]) for v in BEACON_VARIANTS)
    return (bytes([92]) + struct.pack(">HHH", 0xFFFF, BEACON_VARIABLE, dark) + bytes([1])
            + struct.pack(">HH", dark, lit) + b"\x00")


def windmill_record():
    """A type-6 record: op 1 (one shape 10 with the character model), op 24 the animation (big
    smart), op 98 (built alone); then the end byte."""
    return (bytes([1, 1, 10, 1]) + struct.pack(">H", models.character()["id"]) + bytes([24])
            + struct.pack(">H", animated_models.SEQUENCE_ID) + bytes([98, 0]))


def animation_groups(out):
    """{archive: {group: files}} of the windmill's animation: the transform base, the frame set
    and the sequences group with the played sequence put in (the group's other records kept)."""
    from world import animated_models as am
    from world import animations
    sequences = kept_files_by_id(out, SEQUENCE_ARCHIVE, am.SEQUENCE_ID >> am.SEQUENCE_SHIFT)
    first = (am.SEQUENCE_ID >> am.SEQUENCE_SHIFT) << am.SEQUENCE_SHIFT
    sequences[am.SEQUENCE_ID - first] = am.sequence_record()
    return {am.BASE_ARCHIVE: {am.BASE_ID: [animations.skeleton_bytes(animations.SKELETONS["reorder"])]},
            am.FRAME_ARCHIVE: {am.FRAME_SET: [am.frame_over_base(n) for n in ("scale-x", "link")]},
            SEQUENCE_ARCHIVE: {am.SEQUENCE_ID >> am.SEQUENCE_SHIFT:
                               [sequences.get(i, b"\x00") for i in range(max(sequences) + 1)]}}


def client_variable_record():
    """A type-62 record: op 3 the value type (0, a 32-bit integer); then the end byte."""
    return bytes([3, 0, 0])


def object_record(shape, model_id, size_x, size_z, texts=None):
    """A type-6 record: op 1 the shapes (count, then shape, model count and big-smart model ids),
    ops 14 and 15 the size in tiles when not 1, ops 2 and 30 the name and first op when texts
    gives them, then the end byte."""
    out = bytes([1, 1, shape, 1]) + struct.pack(">H", model_id)
    if size_x != 1:
        out += bytes([14, size_x])
    if size_z != 1:
        out += bytes([15, size_z])
    if texts:
        name, op = texts
        out += bytes([2]) + name.encode("latin-1") + b"\0" + bytes([30]) + op.encode("latin-1") + b"\0"
    return out + b"\x00"


def centre_placements():
    """The centre square's file 0 and what it decodes to, each record with its open-ground band."""
    by_id = {}
    for name, level, x, z, rotation in SCENERY_PLACEMENTS:
        shape = 10 if name in (BEACON, WINDMILL) else next(o[1] for o in SCENERY_OBJECTS if o[0] == name)
        by_id.setdefault(object_id(name), []).append((level, x, z, shape, rotation, None))
    data, records = sc.placement_file(sorted(by_id.items()), 0)
    sizes = {object_id(o[0]): [o[3], o[4]] for o in SCENERY_OBJECTS}
    sizes[object_id(WINDMILL)] = [1, 1]
    for r in records:
        # An object with a transform table stands on its own, in no band (-1).
        r["band"] = -1 if r["id"] == object_id(BEACON) else sm.open_ground_band(r["shape"], sizes[r["id"]])
    return data, records


def squares():
    return [(x, z) for x in range(FIRST_SQUARE, FIRST_SQUARE + SIDE) for z in range(FIRST_SQUARE, FIRST_SQUARE + SIDE)]


# The flat world's base: the area bases' one without a material, so a tile keeps its plain colour.
FLAT_BASE = 2


def flat_colour(sx, sz):
    """One 16-bit HSL colour per square of the flat world: hue steps per square, saturation 4,
    lightness 90 (before the ground's 74 / 127 scale), so neighbouring squares differ."""
    k = (sx - CENTRE[0] + 1) * 3 + (sz - CENTRE[1] + 1)
    return ((k * 7) % 64) << 10 | 4 << 7 | 90


def flat_tile(sx, sz, x, z):
    """Tile (x, z) of square (sx, sz) in the flat world: level ground at height 0."""
    return {"f": 0x01, "h": 1, "h2": 0, "base": FLAT_BASE, "colour": flat_colour(sx, sz), "layer": -1,
            "alt": -1, "shape": 0, "altbase": -1}


def flat_environment():
    """The flat world's record: the centre square's, with the scattering switched off (the ground
    takes its air from the scattering alone) and the tone values at their defaults."""
    e = environment(*CENTRE)
    e.update(scattering=0, renderer_values=[0.01, 1.5, 0.55, 3.0, 0.5])
    return e


def flat_squares():
    return [(x, z) for x in range(CENTRE[0] - 1, CENTRE[0] + 2) for z in range(CENTRE[1] - 1, CENTRE[1] + 2)]


# The cube that stands in the flat world: the two-tone box (tools/world/models.py, half size 64)
# scaled to fill one tile, its base on the level ground, on tile (1, 0) of the centre square.
FLAT_CUBE_TILE = (1, 0)
FLAT_CUBE_SCALE = 4.0
FLAT_CUBE_HALF = 64.0
FLAT_GROUND_TREE = "ground-tree"


def flat_cube():
    """Where the flat world's cube stands: its model, square, tile, scale and centre in world units
    (a tile is 512 units, a square 64 tiles)."""
    half = FLAT_CUBE_HALF * FLAT_CUBE_SCALE
    centre = [(CENTRE[0] * 64 + FLAT_CUBE_TILE[0]) * 512 + 256.0, half,
              (CENTRE[1] * 64 + FLAT_CUBE_TILE[1]) * 512 + 256.0]
    return {"model": models.two_tone()["id"], "square": list(CENTRE), "tile": list(FLAT_CUBE_TILE),
            "scale": FLAT_CUBE_SCALE, "centre": centre}


def write_flat_ground_tree(out, key_path, terrain_files, record):
    """The flat world as tools/archive_server.py serves it, in OUT/ground-tree (key in OUT/key.txt):
    archive 5, group x | z << 7 of each square, files 0-4 empty, 5 its terrain file, 6 the record;
    archive 7, the cube's model."""
    from world import served_tree
    groups = {MAP_ARCHIVE: {}, models.model_archive(): {}}
    for (sx, sz), data in terrain_files.items():
        groups[MAP_ARCHIVE][sx | sz << 7] = [b"", b"", b"", b"", b"", data, record]
    groups[models.model_archive()][models.two_tone()["id"]] = [models.model_bytes(models.two_tone())]
    shutil.rmtree(os.path.join(out, FLAT_GROUND_TREE + "-groups"), ignore_errors=True)
    served_tree.update(out, key_path, groups, name=FLAT_GROUND_TREE)
    return {"tree": FLAT_GROUND_TREE, "key": "key.txt", "mapArchive": MAP_ARCHIVE, "terrainFile": 5,
            "environmentFile": 6, "modelArchive": models.model_archive()}


def build_flat_ground(out, key_path=None):
    folder = os.path.join(out, "ground")
    os.makedirs(folder, exist_ok=True)
    listed = []
    terrain_files = {}
    for sx, sz in flat_squares():
        name = "terrain-%d-%d" % (sx, sz)
        terrain_files[(sx, sz)] = ref.write_file([(0, lambda x, z, sx=sx, sz=sz: flat_tile(sx, sz, x, z))])
        with open(os.path.join(folder, name), "wb") as f:
            f.write(terrain_files[(sx, sz)])
        listed.append({"x": sx, "z": sz, "file": "ground/" + name, "colour": flat_colour(sx, sz)})
    record = sm.encode_environment(flat_environment())
    with open(os.path.join(folder, "environment"), "wb") as f:
        f.write(record)
    served = write_flat_ground_tree(out, key_path or os.path.join(TOOLS, "keys", "master-index-standin.pem"),
                                    terrain_files, record)
    with open(os.path.join(out, "ground.json"), "w") as f:
        json.dump({"squares": listed, "centre": list(CENTRE), "environment": "ground/environment",
                   "served": served, "cube": flat_cube(),
                   "layers": {str(k): d["material"] for k, d in TILE_LAYERS.items()},
                   "layerColours": {str(k): d["colour"] for k, d in TILE_LAYERS.items()},
                   "bases": {str(k): d["material"] for k, d in TILE_BASES.items()}}, f, indent=1)
    return 0


def world_tile(sx, sz, x, z):
    t = terrain.area_tile(sx, sz, x, z)
    if (sx, sz) == CENTRE and x < 12:
        t.update(f=t["f"] | 0x10, h=6, h2=0, alt=3)
        if t["layer"] != -1:
            t["altbase"] = (z % 4) - 1
    return t


def environment(sx, sz):
    e = dict(sm.WORLD["environments"][1])
    # The renderer flag set: the world's view is drawn with the look as it is (tone mapping and
    # the sRGB output on).
    e["renderer_flag"] = 1
    e["sun_colour"] = 0x808000 + sx * 16 + sz
    e["fog_offset"] = sx * 10 + sz
    return e


def square_lights(sx, sz):
    return [sc.light(0, 4000 + 1000 * (sx - FIRST_SQUARE), 5000 + 1000 * (sz - FIRST_SQUARE), 200, 2, 4),
            sc.light(1, 20000, 16000, 50, 1, 20)]


def square_features(sx, sz):
    return [dict(tx=10 + sx - FIRST_SQUARE, tz=20, ex=1, ez=1, h=0, axis=[0.0, 1.0, 0.0], angle=0.0, value=1,
                 dx=0, dz=0, id=0)]


def coord_map_record():
    """Type 83: op 2 key (u24), op 3 square redirect (from, to: packed level << 28 | x << 14 | z)."""
    fx, fz = REDIRECTED[0] * 64, REDIRECTED[1] * 64
    tx, tz = REDIRECT_SOURCE[0] * 64, REDIRECT_SOURCE[1] * 64
    out = bytes([2]) + struct.pack(">I", MAP_KEY)[1:]
    out += bytes([3]) + struct.pack(">II", (fx << 14) | fz, (tx << 14) | tz)
    return out + b"\x00"


# The bit count of new characters' tile offsets in character updates, which the new-scene
# message sets.
COORDINATE_WIDTH = 14


def region_message(side=3):
    """Message 84, code 253: centre zone, grid origin at the first zone of the side x side squares
    around the centre square (3 x 3 by default; SIDE gives the whole world), one level of own zones
    (rotation 0), the three others absent."""
    first = (CENTRE[0] - side // 2) * 8, (CENTRE[1] - side // 2) * 8
    columns = rows = side * 8
    zone_x, zone_z = CENTRE[0] * 8 + 4, CENTRE[1] * 8 + 4
    head = bytes([123, (zone_z + 128) & 0xFF, zone_z >> 8, zone_x >> 8, (zone_x + 128) & 0xFF, COORDINATE_WIDTH, 0,
                  REGION_CODE])
    head += struct.pack(">HHBB", first[0], first[1], columns, rows)
    bits = []
    grid = []
    for level in range(4):
        level_columns = []
        for i in range(columns):
            column = []
            for j in range(rows):
                if level == 0:
                    value = sm.pack((0, first[0] + i, first[1] + j, 0)) & 0x3FFFFFF
                    bits.append(1)
                    bits.extend((value >> (25 - b)) & 1 for b in range(26))
                    column.append(value)
                else:
                    bits.append(0)
                    column.append(-1)
            level_columns.append(column)
        grid.append(level_columns)
    while len(bits) % 8:
        bits.append(0)
    body = bytes(int("".join(str(b) for b in bits[k:k + 8]), 2) for k in range(0, len(bits), 8))
    return head + body, {"origin": list(first), "columns": columns, "rows": rows, "code": REGION_CODE,
                         "zone": [zone_x, zone_z],
                         "squares": [first[0] // 8, first[1] // 8, first[0] // 8 + columns // 8,
                                     first[1] // 8 + rows // 8]}


# ---- the served tree ----------------------------------------------------------------------------

def _unsmart(data, at):
    if data[at] < 0x80:
        return struct.unpack(">H", data[at:at + 2])[0], at + 2
    return struct.unpack(">I", data[at:at + 4])[0] & 0x7FFFFFFF, at + 4


def _deltas(data, at, count):
    values, last = [], 0
    for _ in range(count):
        delta, at = _unsmart(data, at)
        last += delta
        values.append(last)
    return values, at


def _unpack_container(data):
    kind, length = struct.unpack(">BI", data[:5])
    if kind == 0:
        return data[5:5 + length]
    assert kind == 2, "gzip containers only"
    return gzip.decompress(data[9:9 + length])


def read_index(data):
    """The groups of an archive index as archive_fixtures writes them (names, sizes and digests
    kept out: the login tree's indexes carry none)."""
    index = _unpack_container(data)
    fmt, version, flags = struct.unpack(">BIB", index[:6])
    assert fmt == 7 and flags == 0, "plain format-7 indexes only"
    count, at = _unsmart(index, 6)
    ids, at = _deltas(index, at, count)
    crcs = struct.unpack(">%dI" % count, index[at:at + 4 * count])
    at += 4 * count
    versions = struct.unpack(">%dI" % count, index[at:at + 4 * count])
    at += 4 * count
    file_counts = []
    for _ in range(count):
        n, at = _unsmart(index, at)
        file_counts.append(n)
    groups = []
    for k in range(count):
        files, at = _deltas(index, at, file_counts[k])
        groups.append(af.IndexGroup(ids[k], crc=crcs[k], version=versions[k], file_ids=files))
    return version, groups


def kept_files_by_id(out, archive, group):
    """{file id: bytes} the tree already serves in a group, from its files.txt listing (the last
    listing of a file wins: a group this builder wrote before is listed again)."""
    files = {}
    with open(os.path.join(out, "defs", "files.txt")) as listing:
        for line in listing:
            a, g, file_id, name = line.split()
            if (int(a), int(g)) == (archive, group):
                with open(os.path.join(out, "expect", name), "rb") as f:
                    files[int(file_id)] = f.read()
    return files


def kept_files(out, archive, group):
    """The files the tree already serves in a group in file id order."""
    files = kept_files_by_id(out, archive, group)
    # A record this builder appended before is not kept twice.
    record = coord_map_record()
    ordered = [files[i] for i in sorted(files)]
    return [data for data in ordered if data != record]


def add_groups(out, key, groups):
    """groups: {archive: {group: [file bytes]}} into OUT/defs, the other groups kept."""
    import store_fixtures as sf
    folder = os.path.join(out, "defs")
    index_folder = os.path.join(folder, "255")
    archives = sorted(int(n) for n in os.listdir(index_folder) if n != "255")
    for archive in sorted(set(archives) | set(groups)):
        by_id = {}
        version = 3 + archive
        path = os.path.join(index_folder, str(archive))
        if os.path.exists(path):
            with open(path, "rb") as f:
                version, listed = read_index(f.read())
            by_id = {g.group_id: g for g in listed}
        for group, files in groups.get(archive, {}).items():
            container = af.container("gzip", files[0] if len(files) == 1 else af.transfer_group(files, 2))
            sf.Tree.put(folder, archive, group, container)
            by_id[group] = af.IndexGroup(group, crc=sf.crc32(container), version=1, file_ids=list(range(len(files))))
            with open(os.path.join(folder, "files.txt"), "a") as listing:
                for file_id, data in enumerate(files):
                    name = "world-%d-%d-%d" % (archive, group, file_id)
                    with open(os.path.join(out, "expect", name), "wb") as f:
                        f.write(data)
                    listing.write("%d %d %d %s\n" % (archive, group, file_id, name))
        sf.Tree.put(folder, 255, archive, af.container("gzip", af.archive_index(list(by_id.values()),
                                                                              version=version)))
    entries = []
    for archive in range(max(set(archives) | set(groups)) + 1):
        path = os.path.join(index_folder, str(archive))
        if not os.path.exists(path):
            sf.Tree.put(folder, 255, archive, af.container("gzip", af.archive_index([], version=3 + archive)))
        with open(path, "rb") as f:
            container = f.read()
        version, listed = read_index(container)
        size = sum(os.path.getsize(os.path.join(folder, str(archive), str(g.group_id))) for g in listed)
        entries.append(af.MasterEntry(crc=sf.crc32(container), version=version,
                                      group_id_count=max((g.group_id for g in listed), default=-1) + 1,
                                      archive_size=size, digest=af.whirlpool(container)))
    sf.Tree.put(folder, 255, 255, af.master_index(entries, key))


# The road's Guard: a character record (archive 18, group id >> 7, file id & 127) beside the login
# tree's empty ones, named "Guard", its first op "Talk-to", 320 units tall (opcodes 2, 30, 139),
# wearing the character model in both of its model lists (opcodes 1 and 60: a character's
# animated figure is built from the second) and standing in the road's movement set (opcode 127).
CHARACTER_ARCHIVE = 18
ROAD_GUARD = 2
ROAD_GUARD_HEIGHT = 320


def road_guard_record():
    import definition_fixtures as df
    model = models.character()["id"]
    return (df.Record().op(1).u8(1).big_smart(model).op(2).text("Guard").op(30).text("Talk-to")
            .op(60).u8(1).big_smart(model).op(127).u16(ROAD_MOVEMENT_SET)
            .op(139).big_smart(ROAD_GUARD_HEIGHT).end())


# The road's movement set (type 32, archive 2 group 32, file = id): opcode 1 names the stand and
# the walk animation, both the windmill's sequence, so that a character standing in it plays the
# sequence and asks for its model. The Guard and the second player's appearance name it.
MOVEMENT_SET_TYPE = 32
ROAD_MOVEMENT_SET = 2


def road_movement_set_record():
    import definition_fixtures as df
    sequence = animated_models.SEQUENCE_ID
    return df.Record().op(1).big_smart(sequence).big_smart(sequence).end()


# The body part the road's second player wears (type 3, archive 2 group 3, file = kit id): the
# character model (opcode 2, one model).
BODY_PART_TYPE = 3
ROAD_BODY_KIT = 2


def road_body_part_record():
    import definition_fixtures as df
    return df.Record().op(2).u8(1).big_smart(models.character()["id"]).end()


def body_slot_kinds():
    """The kinds of the body slots an appearance carries, from the global record 6 the login
    tree serves (opcode 1: a count, then one kind byte per slot)."""
    import definition_fixtures as df
    record = df.global_records()[6]
    assert record[0] == 1, "global record 6 starts with its slot kinds"
    return list(record[2:2 + record[1]])


def road_body_slots(kinds=None):
    """The second player's body slots for appearance_body over the slot kinds (by default those
    the tree serves): the road's body part in the first slot the body carries, every other one
    empty (fixed slots, kind 1, carry nothing); none without such a slot."""
    carried = [k for k in (body_slot_kinds() if kinds is None else kinds) if k != 1]
    return [("kit", ROAD_BODY_KIT)] + [None] * (len(carried) - 1) if carried else []


def character_group(out):
    """Group 0 of the character archive: the tree's records with the Guard's put in."""
    import definition_fixtures as df
    served = kept_files_by_id(out, CHARACTER_ARCHIVE, 0)
    served[ROAD_GUARD] = road_guard_record()
    return [served.get(i, df.Record().end()) for i in range(max(served) + 1)]


# The road's item: a record (archive 19, group id >> 8, file id & 255) beside the login tree's
# empty ones, named "Bread" (opcode 2), without a model.
ITEM_ARCHIVE = 19
ROAD_ITEM = 2
ROAD_ITEM_NAME = "Bread"


def road_item_record():
    import definition_fixtures as df
    return df.Record().op(2).text(ROAD_ITEM_NAME).end()


# The icon item: named "Box" (opcode 2), its model the two-tone box (opcode 1), icon zoom 740
# (opcode 4: the box covers some 23 pixels across), icon offsets x 2 and y -16 (opcodes 7 and 8:
# the box's centre lifted onto the view's axis and moved right against the camera's shift left).
ICON_ITEM = 3
ICON_ITEM_NAME = "Box"
ICON_ITEM_ZOOM = 740
ICON_ITEM_OFFSETS = (2, -16)


def icon_item_record():
    import definition_fixtures as df
    return (df.Record().op(1).big_smart(models.two_tone()["id"]).op(2).text(ICON_ITEM_NAME)
            .op(4).u16(ICON_ITEM_ZOOM).op(7).i16(ICON_ITEM_OFFSETS[0]).op(8).i16(ICON_ITEM_OFFSETS[1]).end())


def icon_box_record(name, rotations=(0, 0, 0)):
    """An item drawn as the box with the icon item's zoom and offsets, turned by rotations about
    x, y and z in 2,048ths of a turn (opcodes 5, 6 and 95; 0 is left out)."""
    import definition_fixtures as df
    record = (df.Record().op(1).big_smart(models.two_tone()["id"]).op(2).text(name)
              .op(4).u16(ICON_ITEM_ZOOM).op(7).i16(ICON_ITEM_OFFSETS[0]).op(8).i16(ICON_ITEM_OFFSETS[1]))
    for opcode, turn in zip((5, 6, 95), rotations):
        if turn:
            record.op(opcode).i16(turn)
    return record


# The icon items beside the box, each drawn from the box so that a test can tell them apart by
# which of its two colours faces the camera:
# - "Box pile": turned a full turn back about x (-2,048) and half a turn about y (1,024), so that
#   its icon is the box's outline showing the side opposite the box's own;
# - "Box stack": the box, whose amounts from ICON_STACK_AMOUNT on show the pile instead (stack
#   variant, opcode 100);
# - "Box paper": the box turned half a turn, the template of
# - "Box note": its first linked pair (opcodes 97 and 98) names the box as the linked item and the
#   paper as the template, so it takes the paper's model and icon camera and its icon shows the
#   box small on top of the paper.
ICON_PILE_ITEM = 4
ICON_PILE_ROTATIONS = (-2048, 1024, 0)
ICON_STACK_ITEM = 5
ICON_STACK_AMOUNT = 10
ICON_PAPER_ITEM = 6
ICON_NOTE_ITEM = 7


def icon_item_records():
    import definition_fixtures as df
    return {
        ICON_PILE_ITEM: icon_box_record("Box pile", ICON_PILE_ROTATIONS).end(),
        ICON_STACK_ITEM: icon_box_record("Box stack").op(100).u16(ICON_PILE_ITEM).u16(ICON_STACK_AMOUNT).end(),
        ICON_PAPER_ITEM: icon_box_record("Box paper", (0, 1024, 0)).end(),
        ICON_NOTE_ITEM: df.Record().op(97).u16(ICON_ITEM).op(98).u16(ICON_PAPER_ITEM).end(),
    }


def item_group(out):
    """Group 0 of the item archive: the tree's records with the road's item and the icon items put
    in."""
    import definition_fixtures as df
    served = kept_files_by_id(out, ITEM_ARCHIVE, 0)
    served[ROAD_ITEM] = road_item_record()
    served[ICON_ITEM] = icon_item_record()
    served.update(icon_item_records())
    return [served.get(i, df.Record().end()) for i in range(max(served) + 1)]


# The road's effect: a type-13 record (archive 21, group id >> 8, file id & 255) beside the login
# tree's empty ones: op 1 the model (the character model), op 2 the animation (the windmill's
# sequence, played once). An effect without an animation never shows.
EFFECT_ARCHIVE = 21
ROAD_EFFECT = 2


# The flare: the character model with one emitting triangle above its head, wound so that its
# normal points up, which is where its particles fly.
FLARE_MODEL = 130
ROAD_EMITTER = 0
ROAD_EMITTER_RATE = 40
ROAD_EMITTER_TICKS = 50


def flare():
    m = dict(models.character())
    m.update(name="flare", id=FLARE_MODEL,
             triangle_attachments=[{"id": ROAD_EMITTER,
                                    "points": [[-20.0, 170.0, 0.0, -1], [0.0, 170.0, 20.0, -1],
                                               [20.0, 170.0, 0.0, -1]]}])
    return m


def particle_groups():
    """Archive 27: the road's emitter (size 8, orange fading to red, 40 a second for 1 s each,
    rising at 50 units a second) and one effector that no emitter names."""
    emitter = (particles.Emitter(ROAD_EMITTER).pair(3, "sizeRange", 41943, 41943, particles.s32)
               .pair(7, "lifetimeRange", ROAD_EMITTER_TICKS, ROAD_EMITTER_TICKS, particles.u16)
               .pair(8, "speedRange", 64, 64, particles.u16).colours(0xFFFFA020, 0xFFFF2000)
               .op16(1, ROAD_EMITTER_RATE, ROAD_EMITTER_RATE, 1).end())
    effector, _ = particles.effector([(3, 0, 640, 0)])
    return {particles.EMITTER_GROUP: [emitter.data], particles.EFFECTOR_GROUP: [effector]}


def road_effect_record():
    import definition_fixtures as df
    return df.Record().op(1).big_smart(FLARE_MODEL).op(2).big_smart(animated_models.SEQUENCE_ID).end()


def effect_group(out):
    """Group 0 of the effect archive: the tree's records with the road's effect put in."""
    import definition_fixtures as df
    served = kept_files_by_id(out, EFFECT_ARCHIVE, 0)
    served[ROAD_EFFECT] = road_effect_record()
    return [served.get(i, df.Record().end()) for i in range(max(served) + 1)]


def scenery_squares(side):
    """The squares that carry the centre square's placements: the centre alone for side 1, else
    the side x side block of squares from (FIRST_SQUARE, FIRST_SQUARE), which holds the centre for
    sides 3 to 5 (and the redirected square and its source from side 4 on)."""
    if side <= 1:
        return {CENTRE}
    return {(x, z) for x in range(FIRST_SQUARE, FIRST_SQUARE + side) for z in range(FIRST_SQUARE, FIRST_SQUARE + side)}


def build(out, key_path, flat=False, scenery_side=1):
    key = af.RsaKey.load_or_generate(key_path)
    placed = set() if flat else scenery_squares(scenery_side)
    groups = {MAP_ARCHIVE: {}, ZONE_ARCHIVE: {}, DEFINITION_ARCHIVE: {}}
    expect = {"flat": flat, "squares": [], "centreTile": [CENTRE[0] * 64 + 32, CENTRE[1] * 64 + 32], "mapKey": MAP_KEY,
              "redirected": list(REDIRECTED), "redirectSource": list(REDIRECT_SOURCE)}
    zone_files = {}
    for sx, sz in squares():
        tile = flat_tile if flat else world_tile
        terrain_file = ref.write_file([(0, lambda x, z, sx=sx, sz=sz: tile(sx, sz, x, z))])
        lights_bytes, lights_kept = sc.light_file([] if flat else square_lights(sx, sz))
        features_bytes, features_kept = sc.feature_file([] if flat else square_features(sx, sz), sc.REFERENCE)
        empty_placements, _ = sc.placement_file([], 0)
        first_placements = centre_placements()[0] if (sx, sz) in placed else empty_placements
        record = flat_environment() if flat else environment(sx, sz)
        files = [first_placements, empty_placements, b"", b"", b"", terrain_file,
                 sm.encode_environment(record), lights_bytes, features_bytes]
        groups[MAP_ARCHIVE][sx | sz << 7] = files
        redirected = (sx, sz) == REDIRECTED
        zone_files[sx | sz << 7] = b"" if redirected else sm.encode_zone_table([[MAP_KEY, None]])
        expect["squares"].append({"x": sx, "z": sz, "lights": len(lights_kept), "features": len(features_kept),
                                  "redirected": redirected, "objectOffsets": 0})
    last = max(zone_files)
    groups[ZONE_ARCHIVE][ZONE_GROUP] = [zone_files.get(i, b"") for i in range(last + 1)]
    kept = kept_files(out, DEFINITION_ARCHIVE, COORD_MAP_TYPE)
    groups[DEFINITION_ARCHIVE][COORD_MAP_TYPE] = kept + [coord_map_record()]
    for definition_type, records in tile_definition_records().items():
        served = kept_files_by_id(out, DEFINITION_ARCHIVE, definition_type)
        served.update(records)
        groups[DEFINITION_ARCHIVE][definition_type] = [served.get(i, b"") for i in range(max(served) + 1)]
    groups[CHARACTER_ARCHIVE] = {0: character_group(out)}
    for definition_type, record_id, record in ((MOVEMENT_SET_TYPE, ROAD_MOVEMENT_SET, road_movement_set_record()),
                                               (BODY_PART_TYPE, ROAD_BODY_KIT, road_body_part_record())):
        served = kept_files_by_id(out, DEFINITION_ARCHIVE, definition_type)
        served[record_id] = record
        groups[DEFINITION_ARCHIVE][definition_type] = [served.get(i, b"\x00") for i in range(max(served) + 1)]
    groups[ITEM_ARCHIVE] = {0: item_group(out)}
    groups[EFFECT_ARCHIVE] = {0: effect_group(out)}
    expect["coordMapId"] = len(kept)
    groups[OBJECT_ARCHIVE] = {OBJECT_GROUP: [object_record(shape, make()["id"], w, d, SCENERY_TEXTS.get(name))
                                             for name, shape, make, w, d in SCENERY_OBJECTS + BEACON_VARIANTS]
                              + [beacon_record(), windmill_record()]}
    for archive, archive_groups in animation_groups(out).items():
        groups.setdefault(archive, {}).update(archive_groups)
    variables = kept_files_by_id(out, DEFINITION_ARCHIVE, CLIENT_VARIABLE_TYPE)
    variables[BEACON_VARIABLE] = client_variable_record()
    groups[DEFINITION_ARCHIVE][CLIENT_VARIABLE_TYPE] = [variables.get(i, b"") for i in range(max(variables) + 1)]
    groups[models.model_archive()] = {make()["id"]: [models.model_bytes(make())] for _, _, make, _, _ in SCENERY_OBJECTS}
    groups[models.model_archive()][models.character()["id"]] = [models.model_bytes(models.character())]
    groups[models.model_archive()][FLARE_MODEL] = [models.model_bytes(flare())]
    groups[models.model_archive()][models.two_tone()["id"]] = [models.model_bytes(models.two_tone())]
    groups[particles.ARCHIVE] = particle_groups()
    expect["scenery"] = {"objects": {name: {"id": object_id(name), "shape": shape, "model": make()["id"],
                                            "size": [w, d]} for name, shape, make, w, d in SCENERY_OBJECTS},
                         "square": list(CENTRE), "placements": centre_placements()[1],
                         "squares": sorted([list(q) for q in placed]),
                         "beacon": {"id": object_id(BEACON), "variable": BEACON_VARIABLE,
                                    "variants": {v[0]: {"id": object_id(v[0]), "model": v[2]()["id"]}
                                                 for v in BEACON_VARIANTS}},
                         "windmill": {"id": object_id(WINDMILL), "model": models.character()["id"],
                                      "animation": animated_models.SEQUENCE_ID}}
    expect["characters"] = {"guard": {"id": ROAD_GUARD, "model": models.character()["id"]},
                            "movementSet": {"id": ROAD_MOVEMENT_SET, "stand": animated_models.SEQUENCE_ID},
                            "bodyPart": {"kit": ROAD_BODY_KIT, "model": models.character()["id"]}}
    expect["effects"] = {"road": {"id": ROAD_EFFECT, "model": FLARE_MODEL,
                                  "animation": animated_models.SEQUENCE_ID,
                                  "emitter": ROAD_EMITTER, "rate": ROAD_EMITTER_RATE,
                                  "lifetimeTicks": ROAD_EMITTER_TICKS}}
    expect["particles"] = {"archive": particles.ARCHIVE, "emitters": 1, "effectors": 1}
    expect["items"] = {"icon": {"id": ICON_ITEM, "name": ICON_ITEM_NAME, "model": models.two_tone()["id"],
                                "zoom": ICON_ITEM_ZOOM, "offsets": list(ICON_ITEM_OFFSETS),
                                "colours": list(models.TWO_TONE_COLOURS)},
                       "pile": {"id": ICON_PILE_ITEM, "rotations": list(ICON_PILE_ROTATIONS)},
                       "stack": {"id": ICON_STACK_ITEM, "variant": ICON_PILE_ITEM, "amount": ICON_STACK_AMOUNT},
                       "note": {"id": ICON_NOTE_ITEM, "linked": ICON_ITEM, "template": ICON_PAPER_ITEM},
                       "paper": {"id": ICON_PAPER_ITEM, "rotations": [0, 1024, 0]},
                       "road": {"id": ROAD_ITEM, "name": ROAD_ITEM_NAME}}
    cmap = {"key": MAP_KEY, "zones": [], "squares": [[REDIRECTED[0] * 64, REDIRECTED[1] * 64,
                                                      REDIRECT_SOURCE[0] * 64, REDIRECT_SOURCE[1] * 64]]}
    tables = {REDIRECTED: [0] * 64}
    expect["redirectedSourceMap"] = sm.build_from_source(cmap, tables, *REDIRECTED)
    add_groups(out, key, groups)

    body, region = region_message()
    expect["region"] = region
    script = {"login": dict(__import__("standins").DEFAULT_GAME_SCRIPT["login"]),
              "steps": [{"wait": 500}, {"send": 84, "body": body.hex()}]}
    with open(os.path.join(out, "region-script.json"), "w") as f:
        json.dump(script, f, indent=1)
    with open(os.path.join(out, "world.json"), "w") as f:
        json.dump(expect, f, indent=1)
    return 0


def main(argv):
    parser = argparse.ArgumentParser(prog="world_content.py world", description=__doc__.split("\n")[0])
    parser.add_argument("out")
    parser.add_argument("--key", default=os.path.join(TOOLS, "keys", "master-index-standin.pem"))
    parser.add_argument("--flat-ground", action="store_true",
                        help="write the flat 3 x 3 world's terrain files instead (no login tree needed)")
    parser.add_argument("--flat", action="store_true",
                        help="serve the flat world's ground, record and no scenery or lights in the same squares")
    parser.add_argument("--scenery-side", type=int, default=1, choices=range(1, SIDE + 1),
                        help="place the centre square's scenery on every square of a block this many squares "
                             "on a side from the world's first square (1: the centre square alone)")
    args = parser.parse_args(argv)
    if args.flat_ground:
        return build_flat_ground(args.out, args.key)
    if not os.path.isdir(os.path.join(args.out, "defs", "255")):
        parser.error("%s holds no login tree (defs/255 missing)" % args.out)
    return build(args.out, args.key, flat=args.flat, scenery_side=args.scenery_side)
