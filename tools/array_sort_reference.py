#!/usr/bin/env python3
"""A reference for the client scripts' sort of two int arrays together, transcribed directly
from its definition and kept independent of the client, with a case writer for the tests.

The sort is a quicksort over positions lo..hi: the middle element (integer mean of lo and hi)
is swapped to hi and becomes the pivot p; a key at position j goes left when key < p + t, with
t = j & 1 (t = 0 when p is the largest 32-bit int); the pivot then moves to the boundary, the
left side is sorted, and the right side after it. Equal keys thus split by the parity of their
positions, which is why the exact order matters to scripts.

Command line:
    array_sort_reference.py cases OUT_FILE
        one case per line: "n k0 .. kn-1 | v0 .. vn-1 | sorted keys | moved values"
"""

import os
import random
import sys

INT_MAX = 2**31 - 1


def sort_together(keys, values):
    """Sorts keys in place, moving values with them, exactly as the scripts' sort does."""
    keys = list(keys)
    values = list(values)

    def swap(a, b):
        keys[a], keys[b] = keys[b], keys[a]
        values[a], values[b] = values[b], values[a]

    def quicksort(lo, hi):
        while lo < hi:
            mid = (lo + hi) // 2
            swap(mid, hi)
            pivot = keys[hi]
            i = lo
            for j in range(lo, hi):
                t = 0 if pivot == INT_MAX else (j & 1)
                if keys[j] < pivot + t:
                    swap(i, j)
                    i += 1
            swap(i, hi)
            quicksort(lo, i - 1)
            lo = i + 1

    sys.setrecursionlimit(100000)
    quicksort(0, len(keys) - 1)
    return keys, values


def cases():
    rng = random.Random(1208)
    out = [
        ([], []),
        ([5], [50]),
        ([3, 1, 2], [30, 10, 20]),
        ([7, 7, 7, 7, 7, 7], [0, 1, 2, 3, 4, 5]),
        ([INT_MAX, INT_MAX, 0, INT_MAX, -1], [1, 2, 3, 4, 5]),
        ([-(2**31), 2, -(2**31), 2, 0], [1, 2, 3, 4, 5]),
    ]
    for size in (2, 3, 4, 9, 17, 64, 301, 1000, 5000):
        for distinct in (1, 2, 3, 16):
            keys = [rng.randrange(distinct) for _ in range(size)]
            out.append((keys, list(range(size))))
    return out


def main(argv):
    if len(argv) != 3 or argv[1] != "cases":
        sys.stderr.write(__doc__)
        return 2
    os.makedirs(os.path.dirname(os.path.abspath(argv[2])), exist_ok=True)
    with open(argv[2], "w", encoding="ascii") as f:
        for keys, values in cases():
            sorted_keys, moved_values = sort_together(keys, values)
            parts = [" ".join(map(str, p)) for p in (keys, values, sorted_keys, moved_values)]
            f.write(f"{len(keys)} " + " | ".join(parts) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
