"""An animated character of the test world: the character model, one frame sequence over two
frames of a transform base, and the frame the sequence must show at every tick it plays; the
arm's walk and idle as skeletal animations, with the positions their skinning must give; and a
swaying tree (the trunk bound to the arm base's bones) with its sway over the same base.

    world_content.py animated-models OUT --key KEY.pem

writes into the folder OUT:

    animated/ ...      the archive tree tools/archive_server.py serves: the transform base
                       (archive 1, group 7), the frame set (archive 48, group 2, sparse file
                       ids 0, 1 and 3), the character model (archive 7, group 10) and the
                       sequences (archive 20, group id >> 7, file id & 127; an empty record
                       before the played one),
                       the arm's curve skeleton (archive 1, group 9) and the skeletal records of
                       its walk and idle (archive 56, groups 10 and 11) that sequences 4 and 5 name,
                       the swaying tree (archive 7, group 17) and its sway (archive 56, group
                       12) that sequence 6 names
    key.txt            the tree's key, "<exponent hex> <modulus hex>"
    animated.json      the sequence id, its frames and settings, the model id, and per tick
                       0..TICKS-1 the frame the player stands on and whether it has finished;
                       for the walk, the idle and the sway their sequence, the arm's (the
                       tree's) vertices with their bone slots and, per clock value, the skinned
                       positions

The frames per tick come from the independent cursor model of tools/animation_step_reference.py
(loop mode 0, no delay, started at tick 0). The skeleton, frame and model bytes are the ones
world_content.py animations and models write. The walk is the curve animation of
world_content.py arm-animation (the forearm rolled through keys at frames 0, 5 and 10), written as
a skeletal record; the idle holds the roll of that module's idle. Their positions come from its
double-precision skinning reference.
"""
import json
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)

import animations  # noqa: E402
import animation_step_reference as steps  # noqa: E402
import archive_fixtures as af  # noqa: E402
import arm_animation as arm  # noqa: E402
import models  # noqa: E402
import store_fixtures as sf  # noqa: E402

BASE_ARCHIVE = 1
FRAME_ARCHIVE = 48
SEQUENCE_ARCHIVE = 20
SEQUENCE_SHIFT = 7
BASE_ID = 7
FRAME_SET = 2
SEQUENCE_ID = 3
TICKS = 200

# The frame set's files: sparse ids (no file 2), each the frame of that name over the base. The
# sequence shows only files 0 and 1, which the other trees that serve it hold as a dense set.
FRAME_FILES = [(0, "scale-x"), (1, "link"), (3, "scale-x")]
# The played sequence: frame lengths in ticks (one of 0), the file of the frame set each shows,
# the loop-back frame count and the most loops.
LENGTHS = [3, 1, 4, 0, 2, 5]
FILES = [0, 1, 0, 1, 1, 0]
LOOP_BACK = 4
MAX_LOOPS = 12

SKELETAL_ARCHIVE = 56
ARM_BASE_ID = 9
# Sequence id, skeletal animation id and the roll keys (frame, radians) of the forearm.
WALK = {"sequence": 4, "skeletal": 10, "keys": arm.CURVE_KEYS}
IDLE = {"sequence": 5, "skeletal": 11, "keys": [[0, arm.IDLE_ROLL]]}
# The tree's sway over the same base: its crown leans one way and back through the other.
SWAY = {"sequence": 6, "skeletal": 12, "keys": [[0, 0.0], [8, math.pi / 12], [16, -math.pi / 12], [24, 0.0]]}
# Clock values in whole frames at which the skinned arm (and tree) is checked.
WALK_FRAMES = [0, 5, 10]
IDLE_FRAMES = [0, 3]
SWAY_FRAMES = [0, 8, 16, 24]
# The swaying tree: the test world's trunk split at the base's joint, its lower half on the
# base's upper bone (7) and its upper half and crown on the bone the curve turns (300), so the
# crown sways about the joint 80 units up.
SWAYING_TREE_ID = 17


def u16(v):
    return (v & 0xFFFF).to_bytes(2, "big")


def sequence_record():
    """Opcode 1 (count, lengths, low halves, high halves of the frame ids: file, then set), 2
    (loop-back), 8 (most loops), 9 (hold mode 0), then the end byte."""
    out = bytearray([1]) + u16(len(LENGTHS))
    for value in LENGTHS + FILES + [FRAME_SET] * len(LENGTHS):
        out += u16(value)
    out += bytes([2]) + u16(LOOP_BACK)
    out += bytes([8, MAX_LOOPS, 9, 0, 0])
    return bytes(out)


def frame_over_base(name):
    data = bytearray(animations.frame_bytes(animations.FRAMES[name]))
    data[1:3] = u16(BASE_ID)
    return bytes(data)


def skeletal_record(d):
    """The byte before the base id, the base id, the first header word, the frame count (one past
    the last key), the pose set, then one curve: the rotation transform's type, its index, code 3
    (its third slot, the roll) and the keys, linear with unit tangents."""
    transform = arm.CURVE_TRANSFORM
    kind = arm.CURVE_SKELETON["kinds"][transform]
    curve = {"header": 0, "pre": 0, "post": 0, "weighted": 0,
             "keys": [animations.key(frame, value) for frame, value in d["keys"]]}
    out = bytearray([0]) + u16(ARM_BASE_ID) + u16(0) + u16(d["keys"][-1][0] + 1) + bytes([0]) + u16(1)
    out += bytes([kind]) + animations.smart_signed(transform) + bytes([3]) + animations.curve_bytes(curve)
    return bytes(out)


def skeletal_sequence_record(d):
    """Opcode 25 (the skeletal animation id), then the end byte."""
    return bytes([25]) + u16(d["skeletal"]) + b"\x00"


def bound_vertices(part):
    slot_of = {7: 1, 300: 2}
    return [list(map(float, p)) + [slot_of.get(b, 0)] for p, b in zip(part["positions"], part["bones"])]


def arm_vertices():
    return bound_vertices(next(m for m in models.all_models() if m["name"] == "arm")["mesh_parts"][0])


def swaying_tree():
    """The tree's trunk and crown as boxes bound to the arm base's two bones."""
    trunk = models.boxes_part([(0, 40, 0, 8, 40, 8, 7), (0, 120, 0, 8, 40, 8, 300), (0, 140, 0, 30, 12, 30, 300)],
                              0x01 | 0x08, 1, 3, colour_of=lambda tag, f: 0x0A40 if tag == 7 else 0x5A30,
                              bone_of=lambda tag: tag)
    return {"name": "swaying-tree", "id": SWAYING_TREE_ID, "mesh_parts": [trunk]}


def skinned_cases(d, frames, vertices):
    """Per clock frame the skinned arm: the roll of the key at that frame (the checked frames are
    key frames, or past the last key, where the roll holds)."""
    cases = []
    for frame in frames:
        roll = [v for f, v in d["keys"] if f <= frame][-1]
        bones = arm.skinning_of(arm.curve_poses(roll))
        transforms = [arm.identity_transform(), bones[0], bones[1]]
        cases.append({"frame": frame, "clock": frame * arm.FRAME_NS,
                      "positions": [arm.apply(transforms[int(v[3])], v[:3]) for v in vertices]})
    return cases


def played_ticks():
    cursor = steps.Cursor(LENGTHS, None, 0, LOOP_BACK, False, MAX_LOOPS)
    cursor.start(0, 0)
    ticks = []
    for tick in range(TICKS):
        cursor.step(tick)
        ticks.append({"frame": cursor.frame, "finished": cursor.finished})
    return ticks


def write(out, key_path):
    os.makedirs(out, exist_ok=True)
    key = af.RsaKey.load_or_generate(key_path)
    character = models.character()
    model_archive = models.model_archive()
    for _, name in FRAME_FILES:
        assert animations.FRAMES[name]["skeleton"] == "reorder"

    tree = sf.Tree()
    top = max(model_archive, FRAME_ARCHIVE, SEQUENCE_ARCHIVE, SKELETAL_ARCHIVE)
    for archive in range(top + 1):
        tree.groups[archive] = []
    tree.add_group(BASE_ARCHIVE, BASE_ID, [animations.skeleton_bytes(animations.SKELETONS["reorder"])], "gzip", 1)
    tree.add_group(FRAME_ARCHIVE, FRAME_SET, [frame_over_base(n) for _, n in FRAME_FILES], "gzip", 1,
                   file_ids=[i for i, _ in FRAME_FILES])
    tree.add_group(model_archive, character["id"], [models.model_bytes(character)], "gzip", 1)
    tree.add_group(model_archive, SWAYING_TREE_ID, [models.model_bytes(swaying_tree())], "gzip", 1)
    tree.add_group(BASE_ARCHIVE, ARM_BASE_ID, [animations.skeleton_bytes(arm.CURVE_SKELETON)], "gzip", 1)
    for d in (WALK, IDLE, SWAY):
        tree.add_group(SKELETAL_ARCHIVE, d["skeletal"], [skeletal_record(d)], "gzip", 1)
    group = SEQUENCE_ID >> SEQUENCE_SHIFT
    first = group << SEQUENCE_SHIFT
    records = [b"\x00"] * (SEQUENCE_ID - first) + [sequence_record()]
    assert WALK["sequence"] == SEQUENCE_ID + 1 and IDLE["sequence"] == SEQUENCE_ID + 2
    assert SWAY["sequence"] == SEQUENCE_ID + 3
    records += [skeletal_sequence_record(WALK), skeletal_sequence_record(IDLE), skeletal_sequence_record(SWAY)]
    tree.add_group(SEQUENCE_ARCHIVE, group, records, "gzip", 1)
    tree.write(out, "animated", key)

    expected = {
        "sequence": SEQUENCE_ID, "lengths": LENGTHS, "files": FILES, "frameSet": FRAME_SET,
        "frameFileIds": [i for i, _ in FRAME_FILES],
        "loopBack": LOOP_BACK, "maxLoops": MAX_LOOPS, "model": character["id"], "ticks": played_ticks(),
    }
    arm_model = arm_vertices()
    tree_model = bound_vertices(swaying_tree()["mesh_parts"][0])
    for name, d, frames, vertices in (("walk", WALK, WALK_FRAMES, arm_model), ("idle", IDLE, IDLE_FRAMES, arm_model),
                                      ("sway", SWAY, SWAY_FRAMES, tree_model)):
        expected[name] = {"sequence": d["sequence"], "skeletal": d["skeletal"], "frameCount": d["keys"][-1][0] + 1,
                          "vertices": vertices, "bones": [[0, 1], [1, 2]],
                          "cases": skinned_cases(d, frames, vertices)}
    expected["sway"]["model"] = SWAYING_TREE_ID
    with open(os.path.join(out, "animated.json"), "w") as f:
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
