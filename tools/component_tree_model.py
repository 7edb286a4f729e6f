#!/usr/bin/env python3
"""A model of a container's dynamic children under script operations.

Writes a client script (assembler text for tools/script_asm.py) that builds dynamic children of
one container in layers 0 and 3, moves some of them to the back or the front of the draw order,
hides and shows some and deletes some, together with what the container must hold afterwards,
computed here on its own:

    python3 component_tree_model.py CONTAINER_UID [SEED] > out.json
    python3 component_tree_model.py CONTAINER_UID SEED --frame > out.json

The JSON object has "source" (the script) and "expect": "children" (child id, hidden flag) in
child-id order, "draw_order" (child ids, empty while no reorder built it), and per layer used the
"layers" record: the sorted in-layer indexes and the highest index.

With --frame the script first sizes the container to 64 x 64 at its parent's origin and gives
every child a position, a size, a colour and the filled flag; "picture" is then the hex of the
64 x 64 RGBA frame (rows top to bottom, transparent black behind) that drawing the container
must give: the children that are not hidden, filled in draw order (child-id order while no
reorder built one), each cut at the container's edges.

Child ids: layer 0 index i is id i; layer k (1..234) index i is id i + 256 * k + 3840.
"""

import json
import random
import sys

RECTANGLE = 3
LAYERS = (0, 3)


def child_id(layer, index):
    return index if layer == 0 else index + 256 * layer + 3840


class Container:
    def __init__(self):
        self.children = {}          # child id -> hidden flag
        self.draw_order = None      # None until a reorder builds it
        self.layers = {}            # layer -> [sorted indexes, highest]

    def create(self, layer, index):
        cid = child_id(layer, index)
        assert cid not in self.children
        self.children[cid] = 0
        if self.draw_order is not None:
            self.draw_order.append(cid)
        record = self.layers.setdefault(layer, [[], 0])
        record[0] = sorted(record[0] + [index])
        record[1] = max(record[1], index)

    def move(self, cid, to_back):
        if self.draw_order is None:
            self.draw_order = [c for c in sorted(self.children) if c != cid]
        else:
            self.draw_order.remove(cid)
        if to_back:
            self.draw_order.insert(0, cid)
        else:
            self.draw_order.append(cid)

    def hide(self, cid, value):
        self.children[cid] = 1 if value == 1 else 0

    def delete(self, layer, index):
        cid = child_id(layer, index)
        del self.children[cid]
        if self.draw_order is not None:
            self.draw_order.remove(cid)
        record = self.layers[layer]
        record[0].remove(index)
        record[1] = record[0][-1] if record[0] else -1


FRAME = 64


def compose(model, looks):
    """The frame drawing the container gives: visible children filled in draw order."""
    px = bytearray(FRAME * FRAME * 4)
    order = model.draw_order if model.draw_order is not None else sorted(model.children)
    for cid in order:
        if model.children[cid]:
            continue
        x, y, w, h, colour = looks[cid]
        for row in range(max(y, 0), min(y + h, FRAME)):
            for col in range(max(x, 0), min(x + w, FRAME)):
                at = (row * FRAME + col) * 4
                px[at:at + 4] = bytes((colour >> 16 & 255, colour >> 8 & 255, colour & 255, 255))
    return px.hex()


def build(container_uid, seed, frame=False):
    rng = random.Random(seed)
    model = Container()
    looks = {}                      # child id -> (x, y, width, height, colour)
    lines = ['.name "component tree model"']
    if frame:
        # 485 pops the component id, then height mode, width mode, height and width.
        lines.extend(["PushInt %d" % v for v in (FRAME, FRAME, 0, 0, container_uid)] + ["485 0"])

    def select(layer, index):
        # 1743 pops index, layer, component id and pushes 1 when the child is there.
        lines.extend(["PushInt %d" % container_uid, "PushInt %d" % layer, "PushInt %d" % index, "1743 0", "DropInt"])

    live = []
    per_layer = 30 if frame else 100
    for layer, count, limit in ((0, per_layer, 4096), (3, per_layer, 256)):
        for index in rng.sample(range(limit), count):
            # 850 pops the component id, then index, layer and type.
            lines.extend(["PushInt %d" % RECTANGLE, "PushInt %d" % layer, "PushInt %d" % index,
                          "PushInt %d" % container_uid, "850 0"])
            model.create(layer, index)
            live.append((layer, index))
            if frame:
                # The new child is the active component: 461 pops y mode, x mode, y and x; 1435
                # height mode, width mode, height and width; 1119 the colour; 1115 the flag.
                x, y = rng.randrange(-8, FRAME), rng.randrange(-8, FRAME)
                w, h = rng.randrange(2, 24), rng.randrange(2, 24)
                colour = rng.randrange(1, 1 << 24)
                looks[child_id(layer, index)] = (x, y, w, h, colour)
                lines.extend(["PushInt %d" % v for v in (x, y, 0, 0)] + ["461 0"])
                lines.extend(["PushInt %d" % v for v in (w, h, 0, 0)] + ["1435 0"])
                lines.extend(["PushInt %d" % colour, "1119 0", "PushInt 1", "1115 0"])
    for _ in range(120 if frame else 300):
        layer, index = rng.choice(live)
        action = rng.randrange(4)
        select(layer, index)
        cid = child_id(layer, index)
        if action == 0:
            lines.append("679 0")
            model.move(cid, True)
        elif action == 1:
            lines.append("498 0")
            model.move(cid, False)
        elif action == 2:
            value = rng.choice((0, 1, 2))
            lines.extend(["PushInt %d" % value, "1234 0"])
            model.hide(cid, value)
        elif len(live) > (40 if frame else 150):
            lines.append("599 0")
            model.delete(layer, index)
            live.remove((layer, index))
    lines.append("Return")
    expect = {
        "children": [[cid, model.children[cid]] for cid in sorted(model.children)],
        "draw_order": model.draw_order or [],
        "layers": {str(layer): {"indexes": record[0], "highest": record[1]} for layer, record in model.layers.items()},
    }
    result = {"source": "\n".join(lines) + "\n", "expect": expect}
    if frame:
        result["picture"] = compose(model, looks)
    return result


def main():
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    frame = "--frame" in sys.argv[3:]
    json.dump(build(int(sys.argv[1], 0), seed, frame), sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
