#!/usr/bin/env python3
"""Independent model of the ground-fit routines: the ground height under a point of a turned
footprint over a grid of integer heights, and the corner heights, tilts and lift of a placement.

Python's integers are unbounded, so the sample below is computed exactly; divisions truncate
toward zero as the client's do. Input lines (whitespace separated):

    grid <columns> <h ...>          heights column by column; each column is "<count> h h ..."
    sample <x> <z> <width> <depth> <rotation> <base>
    place <width> <depth> <pitch limit> <roll limit> <rotation> <base>

Output, one line per sample or place (in input order):

    sample -> <height> | none
    place  -> none | <a> <b> <c> <d> <pitch> <roll> <lift>   (angles in radians, %.9f)
"""
import math
import sys

TILE = 512


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def usable(grid):
    if len(grid) < 2 or len(grid[0]) < 2:
        return False
    return all(len(column) >= len(grid[0]) for column in grid)


def sample(grid, x, z, width, depth, rotation, base):
    if not usable(grid):
        return None
    r = rotation & 3
    if r == 1:
        x, z = z, -x
    elif r == 2:
        x, z = -x, -z
    elif r == 3:
        x, z = -z, x
    columns, rows = len(grid), len(grid[0])
    gx = min(max(x + tdiv(width, 2) + TILE, 0), columns * TILE - 513)
    gz = min(max(z + tdiv(depth, 2) + TILE, 0), rows * TILE - 513)
    cx, cz = gx >> 9, gz >> 9
    fx, fz = gx & 511, gz & 511
    h00, h10 = grid[cx][cz], grid[cx + 1][cz]
    h01, h11 = grid[cx][cz + 1], grid[cx + 1][cz + 1]
    near = tdiv(h00 * (TILE - fx) + h10 * fx, TILE)
    far = tdiv(h11 * fx + h01 * (TILE - fx), TILE)
    return tdiv((TILE - fz) * near + fz * far, TILE) - base


def limit(angle, bound):
    angle = math.fmod(angle, 2 * math.pi)
    if bound == 0:
        return angle
    bound = abs(bound)
    if angle > math.pi:
        return max(angle, 2 * math.pi - bound)
    return min(max(angle, -bound), bound)


def place(grid, width, depth, pitch_limit, roll_limit, rotation, base):
    hw, hd = tdiv(width, 2), tdiv(depth, 2)
    corners = [sample(grid, px, pz, width, depth, rotation, base)
               for px, pz in ((hw, -hd), (-hw, -hd), (hw, hd), (-hw, hd))]
    if any(c is None for c in corners):
        return None
    a, b, c, d = corners
    pitch = limit(math.atan2(max(a, b) - max(c, d), depth), pitch_limit) if depth != 0 else 0.0
    roll = limit(math.atan2(max(a, c) - max(b, d), width), roll_limit) if width != 0 else 0.0
    return a, b, c, d, pitch, roll, max(b + c, a + d)


def main():
    source = open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin
    grid = []
    out = []
    for line in source:
        words = line.split()
        if not words:
            continue
        if words[0] == 'grid':
            columns = int(words[1])
            values = [int(w) for w in words[2:]]
            grid, at = [], 0
            for _ in range(columns):
                count = values[at]
                grid.append(values[at + 1:at + 1 + count])
                at += 1 + count
        elif words[0] == 'sample':
            h = sample(grid, *[int(w) for w in words[1:7]])
            out.append('none' if h is None else str(h))
        elif words[0] == 'place':
            width, depth = int(words[1]), int(words[2])
            result = place(grid, width, depth, float(words[3]), float(words[4]), int(words[5]), int(words[6]))
            if result is None:
                out.append('none')
            else:
                a, b, c, d, pitch, roll, lift = result
                out.append('%d %d %d %d %.9f %.9f %d' % (a, b, c, d, pitch, roll, lift))
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
