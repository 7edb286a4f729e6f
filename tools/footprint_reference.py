#!/usr/bin/env python3
"""Independent model of the object height offsets: footprint contributions added to and
withdrawn from the per-tile offset sums of the map squares of a 3 x 3 square scene, across square
borders and the diagonal, written from the rules with plain dicts.

    footprint_reference.py OUT.txt [--seed N] [--ops N]

Output lines:

    square SX SZ TERRAIN          a map square of the grid (TERRAIN 1: it holds the sums)
    add|remove LEVEL TX TZ SIZEX SIZEZ FIRST SECOND
    sums COUNT                    followed by COUNT lines of every non-zero tile pair:
    tile SX SZ LEVEL X Z FIRST SECOND
"""
import argparse
import random
import sys

TILES = 64
GRID = (0, 2)  # inclusive square bounds on both axes


def i16(v):
    return ((v + 0x8000) & 0xFFFF) - 0x8000


def trunc_div(a, b):
    q = abs(a) // b
    return q if a >= 0 else -q


class World:
    def __init__(self, squares):
        self.squares = squares  # (sx, sz) -> dict or None (no terrain)

    def square(self, level, sx, sz, x0, z0, w, d, first, second, sign):
        if (sx, sz) not in self.squares:
            return False
        sums = self.squares[(sx, sz)]
        if sums is None or (first == 0 and second == 0) or not 0 <= level <= 3:
            return True
        extra = second if first <= 0 else 0
        for x in range(max(x0, 0), min(x0 + w, TILES)):
            for z in range(max(z0, 0), min(z0 + d, TILES)):
                pair = sums.setdefault((level, x, z), [0, 0])
                pair[0] = i16(pair[0] + sign * first)
                pair[1] = i16(pair[1] + sign * extra)
                if pair == [0, 0]:
                    del sums[(level, x, z)]
        return True

    def change(self, level, tx, tz, w, d, first, second, sign):
        sx, sz = trunc_div(tx, TILES), trunc_div(tz, TILES)
        if not (GRID[0] <= sx <= GRID[1] and GRID[0] <= sz <= GRID[1]):
            return
        lx, lz = tx - sx * TILES, tz - sz * TILES
        self.square(level, sx, sz, lx, lz, w, d, first, second, sign)
        spilled = False
        if lx + w >= TILES and sx < GRID[1]:
            spilled = self.square(level, sx + 1, sz, 0, lz, lx + w - TILES, d, first, second, sign)
        if lz + d >= TILES and sz < GRID[1]:
            if self.square(level, sx, sz + 1, lx, 0, w, lz + d - TILES, first, second, sign) and spilled:
                self.square(level, sx + 1, sz + 1, 0, 0, lx + w - TILES, lz + d - TILES, first, second, sign)

    def dump(self):
        out = []
        for (sx, sz) in sorted(self.squares):
            sums = self.squares[(sx, sz)]
            for key in sorted(sums or {}):
                out.append('tile %d %d %d %d %d %d %d' % ((sx, sz) + key + tuple(sums[key])))
        return ['sums %d' % len(out)] + out


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument('out')
    parser.add_argument('--seed', type=int, default=150)
    parser.add_argument('--ops', type=int, default=400)
    args = parser.parse_args(argv)
    rng = random.Random(args.seed)
    squares = {}
    lines = []
    for sx in range(3):
        for sz in range(3):
            if (sx, sz) == (1, 2) or rng.random() < 0.85:
                terrain = 0 if (sx, sz) == (2, 0) else 1
                squares[(sx, sz)] = {} if terrain else None
                lines.append('square %d %d %d' % (sx, sz, terrain))
    # (1, 2) has a square and (0, 2) never does: a footprint over the corner of square (0, 1)
    # reaches neither (0, 2) nor, through it, the diagonal (1, 2).
    squares.pop((0, 2), None)
    lines = [l for l in lines if not l.startswith('square 0 2 ')]
    world = World(squares)
    live = []
    near_borders = [-63, -1, 0, 60, 62, 63, 64, 126, 127, 128, 190, 191]
    for step in range(args.ops):
        if live and (rng.random() < 0.45 or step >= args.ops - len(live)):
            obj = live.pop(rng.randrange(len(live)))
            world.change(*obj, -1)
            lines.append('remove %d %d %d %d %d %d %d' % obj)
        else:
            tx = rng.choice(near_borders) + rng.randrange(-2, 3) if rng.random() < 0.6 else rng.randrange(-70, 200)
            tz = rng.choice(near_borders) + rng.randrange(-2, 3) if rng.random() < 0.6 else rng.randrange(-70, 200)
            obj = (rng.choice([0, 0, 1, 2, 3, -1, 4]), tx, tz, rng.randrange(1, 6), rng.randrange(1, 6),
                   rng.choice([0, 0, rng.randrange(-300, 300), 32000]), rng.choice([0, rng.randrange(-900, 900)]))
            world.change(*obj, 1)
            live.append(obj)
            lines.append('add %d %d %d %d %d %d %d' % obj)
        if step % 10 == 9:
            lines.extend(world.dump())
    while live:
        obj = live.pop()
        world.change(*obj, -1)
        lines.append('remove %d %d %d %d %d %d %d' % obj)
    lines.extend(world.dump())
    with open(args.out, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
