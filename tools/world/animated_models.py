"""An animated character of the test world: the character model, one frame sequence over two
frames of a transform base, and the frame the sequence must show at every tick it plays.

    world_content.py animated-models OUT --key KEY.pem

writes into the folder OUT:

    animated/ ...      the archive tree tools/archive_server.py serves: the transform base
                       (archive 1, group 7), the frame set (archive 48, group 2, files 0 and 1),
                       the character model (archive 7, group 10) and the sequences (archive 20,
                       group id >> 7, file id & 127; an empty record before the played one)
    key.txt            the tree's key, "<exponent hex> <modulus hex>"
    animated.json      the sequence id, its frames and settings, the model id, and per tick
                       0..TICKS-1 the frame the player stands on and whether it has finished

The frames per tick come from the independent cursor model of tools/animation_step_reference.py
(loop mode 0, no delay, started at tick 0). The skeleton, frame and model bytes are the ones
world_content.py animations and models write.
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)

import animations  # noqa: E402
import animation_step_reference as steps  # noqa: E402
import archive_fixtures as af  # noqa: E402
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

# The played sequence: frame lengths in ticks (one of 0), the file of the frame set each shows,
# the loop-back frame count and the most loops.
LENGTHS = [3, 1, 4, 0, 2, 5]
FILES = [0, 1, 0, 1, 1, 0]
LOOP_BACK = 4
MAX_LOOPS = 12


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
    frames = ["scale-x", "link"]
    for name in frames:
        assert animations.FRAMES[name]["skeleton"] == "reorder"

    tree = sf.Tree()
    top = max(model_archive, FRAME_ARCHIVE, SEQUENCE_ARCHIVE)
    for archive in range(top + 1):
        tree.groups[archive] = []
    tree.add_group(BASE_ARCHIVE, BASE_ID, [animations.skeleton_bytes(animations.SKELETONS["reorder"])], "gzip", 1)
    tree.add_group(FRAME_ARCHIVE, FRAME_SET, [frame_over_base(n) for n in frames], "gzip", 1)
    tree.add_group(model_archive, character["id"], [models.model_bytes(character)], "gzip", 1)
    group = SEQUENCE_ID >> SEQUENCE_SHIFT
    first = group << SEQUENCE_SHIFT
    records = [b"\x00"] * (SEQUENCE_ID - first) + [sequence_record()]
    tree.add_group(SEQUENCE_ARCHIVE, group, records, "gzip", 1)
    tree.write(out, "animated", key)

    expected = {
        "sequence": SEQUENCE_ID, "lengths": LENGTHS, "files": FILES, "frameSet": FRAME_SET,
        "loopBack": LOOP_BACK, "maxLoops": MAX_LOOPS, "model": character["id"], "ticks": played_ticks(),
    }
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
