#!/usr/bin/env python3
"""Independent model of one view's walk of a scene graph for visible drawables.

    scene_walk_reference.py TREE OUT

TREE is written by the C++ test: a first line "frame w s scale reference_scale" (reference_scale 0
for none), then one line per node in creation order:
    id parent flags owner accepts minx miny minz maxx maxy maxz hx hy hz stamp_s
(parent -1 for the root; owner and accepts 0 or 1; the node's oriented box is axis aligned with
half extents hx, hy, hz; stamp_s is the node's stamp for the source index s). A node's children are
the nodes naming it as parent, in creation order.

OUT gets two lines: the ids of the owners of the drawable records in the order they are appended,
and the ids of the nodes stamped with the frame stamp for the view index w after the walk.

The rules: a node is entered when its owner accepts or it has children (bit 0x10), and only when
w equals s or its stamp for s is the frame stamp. A node with bounds (bit 0x08) outside the view
frustum (the box [-1/scale, 1/scale] on every axis) is skipped with its subtree. A node with bounds
is a leaf unless it has both bits 0x10 and 0x20: a leaf needs an owner that accepts and the view's
test (here: the floor of the box's minimum x is not a multiple of 3), and, with bit 0x80, a
projected size (the length of the sum of its half axes under the orthographic scale of the
reference frustum, else of the view's, over a clip w of 1) not below the view index's minimum;
an accepted leaf is stamped and gives a record, its children are not walked. A group (no bounds,
or bits 0x10 and 0x20) is stamped, gives a record when it has an owner that accepts, and enters
its children in order.
"""
import math
import sys

MINIMUM_SIZE = [0.0, 0.0015, 0.03, 0.04, 0.045, 0.07, 0.05, 0.03, 0.03, 0.2, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0]
BOUNDS = 0x08
CHILDREN = 0x10
WALK_CHILDREN = 0x20
SIZE_CULLED = 0x80


def main():
    with open(sys.argv[1]) as f:
        head = f.readline().split()
        frame, w, s = int(head[0]), int(head[1]), int(head[2])
        scale, reference = float(head[3]), float(head[4])
        nodes = []
        for line in f:
            v = line.split()
            if not v:
                continue
            nodes.append({
                'id': int(v[0]), 'parent': int(v[1]), 'flags': int(v[2]), 'owner': v[3] == '1',
                'accepts': v[4] == '1', 'min': [float(x) for x in v[5:8]], 'max': [float(x) for x in v[8:11]],
                'half': [float(x) for x in v[11:14]], 'stamp_s': int(v[14]), 'children': []})
    for n in nodes:
        if n['parent'] >= 0:
            nodes[n['parent']]['children'].append(n['id'])
    limit = 1.0 / scale
    size_scale = reference if reference > 0 else scale
    records = []
    stamped = set()

    def owner_accepts(n):
        return n['owner'] and n['accepts']

    def outside(n):
        return any(n['max'][i] < -limit or n['min'][i] > limit for i in range(3))

    def enter(n):
        if not (owner_accepts(n) or n['flags'] & CHILDREN):
            return
        if w != s and n['stamp_s'] != frame:
            return
        visit(n)

    def visit(n):
        flags = n['flags']
        if flags & BOUNDS:
            if outside(n):
                return
            if not (flags & CHILDREN and flags & WALK_CHILDREN):
                if not owner_accepts(n):
                    return
                if math.floor(n['min'][0]) % 3 == 0:
                    return
                if flags & SIZE_CULLED:
                    size2 = sum((size_scale * h) ** 2 for h in n['half'])
                    if size2 < MINIMUM_SIZE[w] ** 2:
                        return
                stamped.add(n['id'])
                records.append(n['id'])
                return
        stamped.add(n['id'])
        if owner_accepts(n):
            records.append(n['id'])
        for child in n['children']:
            enter(nodes[child])

    sys.setrecursionlimit(100000)
    enter(nodes[0])
    with open(sys.argv[2], 'w') as f:
        f.write(' '.join(str(i) for i in records) + '\n')
        f.write(' '.join(str(i) for i in sorted(stamped)) + '\n')


if __name__ == '__main__':
    main()
