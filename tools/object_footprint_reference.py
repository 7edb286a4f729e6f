#!/usr/bin/env python3
"""Independent model of the object height offsets that placed objects give the map squares they
stand on: random placements of objects (shape, rotation, level, tile) with their definitions
(footprint size, stand mode, stand height) and models (present or not, top of the box), the
contribution each one makes by the shape rules, and every square's offset sums after the squares
are placed and after objects go again. The footprint spill across square borders and the 16-bit
sums are those of footprint_reference.py.

    object_footprint_reference.py OUT.txt [--seed N] [--objects N]

Output lines:

    square SX SZ                  a map square with its terrain (the sums live there)
    object ID SHAPE ROTATION LEVEL TX TZ SIZEX SIZEZ STANDMODE STANDHEIGHT MODEL TOP
                                  a placed object; MODEL 1: a loaded model whose box reaches TOP
                                  (MODEL 2: a model with an empty box), 0: no model
    dispose ID                    the object goes and withdraws what it added
    sums COUNT                    followed by COUNT lines of every non-zero tile pair:
    tile SX SZ LEVEL X Z FIRST SECOND
"""
import argparse
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from footprint_reference import World  # noqa: E402


def contribution(shape, stand_mode, stand_height, model, top):
    """(first, second) an object adds, or None when it adds nothing."""
    height = int(top) if model == 1 else 0  # int() keeps the integer part, toward zero
    if shape in (10, 11):
        if stand_mode != 1 or model == 0:
            return None
        return 0, height
    if shape == 22:
        if stand_height == 0:
            return None
        return stand_height, height
    return None


def footprint(rotation, size_x, size_z):
    # Rotations 1 and 3 turn the object a quarter: the sizes swap.
    return (size_z, size_x) if rotation & 0xfd else (size_x, size_z)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument('out')
    parser.add_argument('--seed', type=int, default=1500)
    parser.add_argument('--objects', type=int, default=120)
    args = parser.parse_args(argv)
    rng = random.Random(args.seed)

    # Squares (0..2, 0..2) of the scene; (0, 2) never has one, so nothing reaches the diagonal
    # (1, 2) through it.
    squares = {}
    lines = []
    for sx in range(3):
        for sz in range(3):
            if (sx, sz) != (0, 2) and ((sx, sz) in ((0, 0), (1, 0), (0, 1), (1, 1), (1, 2)) or rng.random() < 0.7):
                squares[(sx, sz)] = {}
                lines.append('square %d %d' % (sx, sz))
    world = World(squares)

    near_borders = [0, 1, 61, 62, 63, 64, 65, 125, 126, 127, 128, 189, 190, 191]
    live = {}
    for ident in range(1, args.objects + 1):
        shape = rng.choice([10, 11, 22, 22, 22, 4, 0])
        rotation = rng.randrange(4)
        level = rng.choice([0, 0, 1, 2, 3])
        tx = rng.choice(near_borders) if rng.random() < 0.6 else rng.randrange(0, 192)
        tz = rng.choice(near_borders) if rng.random() < 0.6 else rng.randrange(0, 192)
        size_x, size_z = rng.randrange(1, 5), rng.randrange(1, 5)
        stand_mode = rng.choice([0, 1, 1])
        stand_height = rng.choice([0, rng.randrange(-400, 400), rng.randrange(1, 40)])
        model = rng.choice([0, 1, 1, 2])
        top = round(rng.uniform(-30.0, 300.0), 2) if model == 1 else 0.0
        lines.append('object %d %d %d %d %d %d %d %d %d %d %d %.2f' % (
            ident, shape, rotation, level, tx, tz, size_x, size_z, stand_mode, stand_height, model, top))
        added = contribution(shape, stand_mode, stand_height, model, top)
        if added is not None:
            w, d = footprint(rotation, size_x, size_z)
            change = (level, tx, tz, w, d) + added
            world.change(*change, 1)
            live[ident] = change
        else:
            live[ident] = None
        if ident % 20 == 0:
            lines.extend(world.dump())
    # Objects go in a random order; the sums come back to nothing.
    order = list(live)
    rng.shuffle(order)
    for count, ident in enumerate(order, 1):
        lines.append('dispose %d' % ident)
        if live[ident] is not None:
            world.change(*live[ident], -1)
        if count % 30 == 0 or count == len(order):
            lines.extend(world.dump())
    with open(args.out, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
