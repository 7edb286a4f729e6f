"""Effects, projectiles, placed objects, characters and what the server adds to the world (item
stacks, markers, hints), served from one archive tree: the effect records (definition type 13),
the object records (type 6), the item records (type 10), the character records (type 9) and their
movement set (type 32), the models they show, the animation the animated ones play and the hint
icon sprite.

    world_content.py scene-entities OUT --key KEY.pem

writes into the folder OUT:

    entities/ ...      the archive tree tools/archive_server.py serves: definition archives 2 and 57
                       (one unused group each: the registry waits for their indexes), the effect records
                       (archive 21, group 0, file = id), the object records (archive 16, group 0,
                       file = id), the item records (archive 19, group 0, file = id, written with
                       tools/definition_fixtures.py's record builder), the character records
                       (archive 18, group id >> 7, file id & 127), the movement set (archive 2,
                       group 32, file = id), the models
                       (archive 7, group = model id), the hint icon sprite (archive 8, one group of
                       two frames, written by tools/image_fixtures.py), and the animation of
                       world_content.py animated-models (transform base, frame set, sequence)
    key.txt            the tree's key, "<exponent hex> <modulus hex>"
    entities.json      the ids and what each record holds, and the bounds of every served model

Records are written from the record formats alone: effects with opcodes 1 (model, big smart),
2 (animation, big smart), 6 (angle offset in degrees, u16), 10 (repeat byte) and 46 (kept out of
secondary views); objects with opcodes 1 (shapes: count, then shape, model count and big-smart
model ids), 14 and 15 (size x and z), 92 (transform table on a client variable: variable bit
-1, variable, default big smart, last index smart, then that many + 1 u16 ids, 0x7FFF none) and
106 (weighted animations: count, then big-smart id and weight byte); items with opcodes 1 (model,
big smart), 11 (stackable), 12 (value, u32), 15 (clears the item's flag), 96 (a byte that clears it
after decoding when not 0) and 157 (lies at a random spot of its tile); characters with opcodes 1
and 60 (the two model lists: count, then big-smart model ids), 2 (name), 12 (size byte), 103 (turn
value, u16), 102 (icons: a slot mask, then for each set bit a big-smart sprite id and the frame
index + 1 as a smart), 127 (movement set, u16), 139 (height, big smart), 179 (fixed box: six signed smarts,
min x, -max y, min z, max x, -min y, max z) and 118 (variants on a client variable: variable bit
0xFFFF, variable, default, smart last index, then that many + 1 u16 ids, 0xFFFF hidden); the
movement set with opcodes 1 (standing and walking animations, big smarts) and 45 (height, u16).
"""
import json
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)

import animated_models  # noqa: E402
import animations  # noqa: E402
import archive_fixtures as af  # noqa: E402
import definition_fixtures  # noqa: E402
import image_fixtures  # noqa: E402
import models  # noqa: E402
import store_fixtures as sf  # noqa: E402

# The other types' records: each served with one unused group so that it has an index, which the
# registry waits for.
MAIN_ARCHIVE = 2
LAST_ARCHIVE = 57
EFFECT_ARCHIVE = 21
OBJECT_ARCHIVE = 16
ITEM_ARCHIVE = 19
SPRITE_ARCHIVE = 8
HINT_SPRITE = 5             # the hint icons: frame i is icon i
MISSING_MODEL = 60          # a model id the models archive does not hold
TRANSFORM_VARIABLE = 3
NONE = 0x7FFF

# Effect ids (file ids of group 0).
EFFECT_ANIMATED = 0         # the character, playing the sequence, turned 90 degrees, repeat byte
EFFECT_STILL = 1            # the cube, no animation
EFFECT_MISSING = 2          # a model the archive lacks, with the sequence
EFFECT_MAIN_ONLY = 3        # the character and the sequence, not shown in secondary views

# Object ids (file ids of group 0).
OBJECT_CUBE = 0             # a wall-shaped (10) cube, 2 x 1 tiles
OBJECT_ANIMATED = 1         # the character as a shape-10 object with the sequence as its one animation
OBJECT_SWITCHED = 2         # no model of its own: variable 3 picks none, the animated object, else the cube

# Character ids (archive 18: group id >> 7, file id & 127) and the movement set id (archive 2,
# group 32).
CHARACTER_ARCHIVE = 18
MOVEMENT_SET_GROUP = 32
MOVEMENT_SET = 0            # stands and walks with the sequence; 250 units tall
MOVEMENT_SET_HEIGHT = 250
CHARACTER_GUARD = 0         # the character model (both lists), "Guard", 2 tiles, the movement set, 320 tall,
                            # icons in slots 0 and 2 (frames 0 and 1 of the hint sprite)
CHARACTER_STATUE = 1        # the cube (both lists), "Statue", a fixed box, no movement set
CHARACTER_SWITCHED = 2      # variable 3: 0 hides it, 1 is the statue, anything else the guard
GUARD_HEIGHT = 320
GUARD_TURN = 256
STATUE_BOX = [-100, 0, -80, 100, 240, 80]   # min x, min y, min z, max x, max y, max z

# Item ids (file ids of group 0).
ITEM_COINS = 0              # the cube, value 2, stackable, random spot, flag cleared by opcode 15
ITEM_SWORD = 1              # the character, value 40, the flag kept
ITEM_CUP = 2                # the cube, value 5, the flag cleared after decoding by opcode 96


class Record:
    def __init__(self):
        self.out = bytearray()

    def op(self, code):
        self.out.append(code)
        return self

    def u8(self, v):
        self.out.append(v & 0xFF)
        return self

    def u16(self, v):
        self.out += struct.pack(">H", v & 0xFFFF)
        return self

    def big_smart(self, v):
        assert 0 <= v < (1 << 31)
        self.out += struct.pack(">H", v) if v < 32768 else struct.pack(">I", v | 0x80000000)
        return self

    def smart(self, v):
        assert 0 <= v < 32768
        self.out += bytes([v]) if v < 128 else struct.pack(">H", v + 0x8000)
        return self

    def end(self):
        return bytes(self.out) + b"\x00"


def effect_records(character, cube, sequence):
    return [
        Record().op(1).big_smart(character).op(2).big_smart(sequence).op(6).u16(90).op(10).end(),
        Record().op(1).big_smart(cube).end(),
        Record().op(1).big_smart(MISSING_MODEL).op(2).big_smart(sequence).end(),
        Record().op(1).big_smart(character).op(2).big_smart(sequence).op(46).end(),
    ]


def object_records(character, cube, sequence):
    return [
        Record().op(1).u8(1).u8(10).u8(1).big_smart(cube).op(14).u8(2).op(15).u8(1).end(),
        Record().op(1).u8(1).u8(10).u8(1).big_smart(character).op(106).u8(1).big_smart(sequence).u8(1).end(),
        Record().op(92).u16(0xFFFF).u16(TRANSFORM_VARIABLE).big_smart(OBJECT_CUBE).smart(1)
        .u16(NONE).u16(OBJECT_ANIMATED).end(),
    ]


def item_records(character, cube):
    """Written with the definition records' builder."""
    item = definition_fixtures.Record
    return [
        item().op(1).big_smart(cube).op(11).op(12).u32(2).op(157).op(15).end(),
        item().op(1).big_smart(character).op(12).u32(40).end(),
        item().op(1).big_smart(cube).op(12).u32(5).op(96).u8(1).end(),
    ]


def signed_smart(rec, v):
    """The signed smart: one byte v + 64 for -64..63, else two bytes v + 0xC000."""
    assert -16384 <= v < 16384
    if -64 <= v < 64:
        return rec.u8(v + 64)
    return rec.u16(v + 0xC000)


def text(rec, s):
    rec.out += s.encode("latin-1") + b"\x00"
    return rec


def character_records(character, cube):
    guard = Record().op(1).u8(1).big_smart(character).op(60).u8(1).big_smart(character).op(2)
    text(guard, "Guard").op(12).u8(2).op(127).u16(MOVEMENT_SET).op(139).big_smart(GUARD_HEIGHT)
    guard.op(103).u16(GUARD_TURN)
    # Icons: slots 0 and 2 of the mask 0b101, frames 0 and 1 of the hint sprite (frame + 1 as a smart).
    guard.op(102).u8(0b101).big_smart(HINT_SPRITE).smart(1).big_smart(HINT_SPRITE).smart(2)
    statue = Record().op(1).u8(1).big_smart(cube).op(60).u8(1).big_smart(cube).op(2)
    text(statue, "Statue").op(179)
    lo, hi = STATUE_BOX[:3], STATUE_BOX[3:]
    for v in (lo[0], -hi[1], lo[2], hi[0], -lo[1], hi[2]):
        signed_smart(statue, v)
    switched = (Record().op(118).u16(0xFFFF).u16(TRANSFORM_VARIABLE).u16(CHARACTER_GUARD).smart(1)
                .u16(0xFFFF).u16(CHARACTER_STATUE).op(2))
    text(switched, "Switched")
    return [guard.end(), statue.end(), switched.end()]


def movement_set_record(sequence):
    return Record().op(1).big_smart(sequence).big_smart(sequence).op(45).u16(MOVEMENT_SET_HEIGHT).end()


def hint_sprite():
    """Two frames on a 16 x 12 canvas: a 16 x 12 icon and an 8 x 6 one."""
    frames = [image_fixtures.IndexedFrame(16, 12, [1] * (16 * 12)),
              image_fixtures.IndexedFrame(8, 6, [2] * (8 * 6), x=4, y=3)]
    return image_fixtures.indexed_sprite((16, 12), [(200, 40, 40), (40, 200, 40)], frames), \
        [[16, 12], [8, 6]]


def model_bounds(m):
    """The box over every drawn part's bounds (parts flagged 0x10 are hulls, never drawn)."""
    boxes = [p["bounds"] for p in models.expect_model(m)["mesh_parts"] if p.get("bounds")]
    return [min(b[i] for b in boxes) for i in range(3)] + [max(b[i] for b in boxes) for i in range(3, 6)]


def write(out, key_path):
    os.makedirs(out, exist_ok=True)
    key = af.RsaKey.load_or_generate(key_path)
    character = models.character()
    cube = models.cube()
    model_archive = models.model_archive()
    sequence = animated_models.SEQUENCE_ID
    frames = ["scale-x", "link"]

    tree = sf.Tree()
    top = max(model_archive, LAST_ARCHIVE, animated_models.FRAME_ARCHIVE, animated_models.SEQUENCE_ARCHIVE, EFFECT_ARCHIVE,
              OBJECT_ARCHIVE, ITEM_ARCHIVE, SPRITE_ARCHIVE, CHARACTER_ARCHIVE)
    for archive in range(top + 1):
        tree.groups[archive] = []
    tree.add_group(animated_models.BASE_ARCHIVE, animated_models.BASE_ID,
                   [animations.skeleton_bytes(animations.SKELETONS["reorder"])], "gzip", 1)
    tree.add_group(animated_models.FRAME_ARCHIVE, animated_models.FRAME_SET,
                   [animated_models.frame_over_base(n) for n in frames], "gzip", 1)
    group = sequence >> animated_models.SEQUENCE_SHIFT
    first = group << animated_models.SEQUENCE_SHIFT
    tree.add_group(animated_models.SEQUENCE_ARCHIVE, group,
                   [b"\x00"] * (sequence - first) + [animated_models.sequence_record()], "gzip", 1)
    for m in (cube, character):
        tree.add_group(model_archive, m["id"], [models.model_bytes(m)], "gzip", 1)
    for archive in (MAIN_ARCHIVE, LAST_ARCHIVE):
        tree.add_group(archive, 0, [b"\x00"], "gzip", 1)
    tree.add_group(EFFECT_ARCHIVE, 0, effect_records(character["id"], cube["id"], sequence), "gzip", 1)
    tree.add_group(OBJECT_ARCHIVE, 0, object_records(character["id"], cube["id"], sequence), "gzip", 1)
    tree.add_group(ITEM_ARCHIVE, 0, item_records(character["id"], cube["id"]), "gzip", 1)
    tree.add_group(CHARACTER_ARCHIVE, 0, character_records(character["id"], cube["id"]), "gzip", 1)
    tree.add_group(MAIN_ARCHIVE, MOVEMENT_SET_GROUP, [movement_set_record(sequence)], "gzip", 1)
    sprite, icon_sizes = hint_sprite()
    tree.add_group(SPRITE_ARCHIVE, HINT_SPRITE, [sprite], "gzip", 1)
    tree.write(out, "entities", key)

    expected = {
        "sequence": sequence,
        "lengths": animated_models.LENGTHS,
        "models": {
            "character": {"id": character["id"], "bounds": model_bounds(character)},
            "cube": {"id": cube["id"], "bounds": model_bounds(cube)},
            "missing": {"id": MISSING_MODEL},
        },
        "effects": {
            "animated": {"id": EFFECT_ANIMATED, "model": character["id"], "animation": sequence, "angle": 90,
                         "repeat": 1, "secondary": 1},
            "still": {"id": EFFECT_STILL, "model": cube["id"], "animation": -1, "secondary": 1},
            "missing": {"id": EFFECT_MISSING, "model": MISSING_MODEL, "animation": sequence, "secondary": 1},
            "mainOnly": {"id": EFFECT_MAIN_ONLY, "model": character["id"], "animation": sequence, "secondary": 0},
        },
        "objects": {
            "cube": {"id": OBJECT_CUBE, "shape": 10, "model": cube["id"], "sizeX": 2, "sizeZ": 1},
            "animated": {"id": OBJECT_ANIMATED, "shape": 10, "model": character["id"], "animation": sequence},
            "switched": {"id": OBJECT_SWITCHED, "variable": TRANSFORM_VARIABLE,
                         "variants": [-1, OBJECT_ANIMATED], "default": OBJECT_CUBE},
        },
        "items": {
            "coins": {"id": ITEM_COINS, "model": cube["id"], "value": 2, "stackable": 1, "random": 1, "flag": 0},
            "sword": {"id": ITEM_SWORD, "model": character["id"], "value": 40, "stackable": 0, "random": 0,
                      "flag": 1},
            "cup": {"id": ITEM_CUP, "model": cube["id"], "value": 5, "stackable": 0, "random": 0, "flag": 0},
        },
        "characters": {
            "guard": {"id": CHARACTER_GUARD, "model": character["id"], "name": "Guard", "size": 2,
                      "movementSet": MOVEMENT_SET, "height": GUARD_HEIGHT, "turn": GUARD_TURN,
                      "icons": [[HINT_SPRITE, 0], [-1, -1], [HINT_SPRITE, 1]]},
            "statue": {"id": CHARACTER_STATUE, "model": cube["id"], "name": "Statue", "size": 1,
                       "box": STATUE_BOX},
            "switched": {"id": CHARACTER_SWITCHED, "variable": TRANSFORM_VARIABLE,
                         "variants": [-1, CHARACTER_STATUE], "default": CHARACTER_GUARD},
        },
        "movementSet": {"id": MOVEMENT_SET, "stand": sequence, "walk": sequence, "height": MOVEMENT_SET_HEIGHT},
        "hintSprite": {"id": HINT_SPRITE, "sizes": icon_sizes},
        "markerModel": cube["id"],
        "arrowModel": character["id"],
    }
    with open(os.path.join(out, "entities.json"), "w") as f:
        json.dump(expected, f, indent=1)
    text = "%x %x\n" % (key.public_exponent, key.modulus)
    path = os.path.join(out, "key.txt")
    if not os.path.exists(path) or open(path).read() != text:
        af.write_output_last(path, text)


def main(argv):
    if len(argv) == 3 and argv[1] == "--key":
        write(argv[0], argv[2])
        return 0
    print(__doc__.strip(), file=sys.stderr)
    return 2
