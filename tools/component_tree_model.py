#!/usr/bin/env python3
"""A model of a container's dynamic children under script operations.

Writes a client script (assembler text for tools/script_asm.py) that builds dynamic children of
one container in layers 0 and 3, moves some of them to the back or the front of the draw order,
hides and shows some and deletes some, together with what the container must hold afterwards,
computed here on its own:

    python3 component_tree_model.py CONTAINER_UID [SEED] > out.json

The JSON object has "source" (the script) and "expect": "children" (child id, hidden flag) in
child-id order, "draw_order" (child ids, empty while no reorder built it), and per layer used the
"layers" record: the sorted in-layer indexes and the highest index.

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


def build(container_uid, seed):
    rng = random.Random(seed)
    model = Container()
    lines = ['.name "component tree model"']

    def select(layer, index):
        # 1743 pops index, layer, component id and pushes 1 when the child is there.
        lines.extend(["PushInt %d" % container_uid, "PushInt %d" % layer, "PushInt %d" % index, "1743 0", "DropInt"])

    live = []
    for layer, count, limit in ((0, 100, 4096), (3, 100, 256)):
        for index in rng.sample(range(limit), count):
            # 850 pops the component id, then index, layer and type.
            lines.extend(["PushInt %d" % RECTANGLE, "PushInt %d" % layer, "PushInt %d" % index,
                          "PushInt %d" % container_uid, "850 0"])
            model.create(layer, index)
            live.append((layer, index))
    for _ in range(300):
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
        elif len(live) > 150:
            lines.append("599 0")
            model.delete(layer, index)
            live.remove((layer, index))
    lines.append("Return")
    expect = {
        "children": [[cid, model.children[cid]] for cid in sorted(model.children)],
        "draw_order": model.draw_order or [],
        "layers": {str(layer): {"indexes": record[0], "highest": record[1]} for layer, record in model.layers.items()},
    }
    return {"source": "\n".join(lines) + "\n", "expect": expect}


def main():
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    json.dump(build(int(sys.argv[1], 0), seed), sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
