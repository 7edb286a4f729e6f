#!/usr/bin/env python3
"""Independent model of the environment weight blend, in single precision (every step rounded
through struct), over random transitions; writes the cases and their results for the C++ test.

  blend_reference.py OUT [--cases N] [--seed S]

Lines of OUT (floats as the hexadecimal bits of their single-precision value):
  W now start end fromOnly toOnly  (id weight) x 3 from  (id weight) x 3 to  ->  (id weight) x 3
  S now start end from to  ->  value
The blend: after the window the "to" set; t = 1 for an empty or reversed window, else
(now - start) / (end - start) clamped to [0, 1]; from-only fades "from" by 1 - t, to-only fades
"to" by t; otherwise "from" (x (1 - t)) and "to" (x t) merge into six slots, a "to" record adding to
the first of slots 0-2 with its id and else taking a new slot; more than three used slots: stable
insertion sort heaviest first, the first three scaled by total / their sum. A scalar is "to" from
the end on, "from" before the start, else from + f (to - from) with f in double rounded to single.
Only python3's standard library is used.
"""
import os
import random
import struct
import sys


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def bits(v):
    return "%08x" % struct.unpack("<I", struct.pack("<f", v))[0]


def progress(now, start, end):
    if end <= start:
        return 1.0
    if now <= start:
        return 0.0
    t = f32(f32(now - start) / f32(end - start))
    return min(t, 1.0)


def blend(now, start, end, from_only, to_only, frm, to):
    if now > end:
        return list(to)
    t = progress(now, start, end)
    if from_only:
        return [(i, f32(w * f32(1.0 - t))) for i, w in frm]
    if to_only:
        return [(i, f32(w * t)) for i, w in to]
    slots = []
    for i, w in frm:
        if i >= 0:
            slots.append([i, f32(w * f32(1.0 - t))])
    for i, w in to:
        if i < 0:
            continue
        w = f32(w * t)
        for k in range(3):
            if k < len(slots) and slots[k][0] == i:
                slots[k][1] = f32(slots[k][1] + w)
                break
        else:
            slots.append([i, w])
    n = len(slots)
    if n <= 3:
        return [tuple(s) for s in slots] + [(-1, 0.0)] * (3 - n)
    total = 0.0
    for s in slots:
        total = f32(total + s[1])
    slots += [[-1, 0.0]] * (6 - n)
    for i in range(1, 6):
        moving = slots[i]
        j = i
        while j > 0 and slots[j - 1][1] < moving[1]:
            slots[j] = slots[j - 1]
            j -= 1
        slots[j] = moving
    scale = f32(total / f32(f32(slots[0][1] + slots[1][1]) + slots[2][1]))
    return [(slots[k][0], f32(slots[k][1] * scale)) for k in range(3)]


def scalar(now, start, end, frm, to):
    if now >= end:
        return to
    if now < start:
        return frm
    f = f32((now - start) / (end - start))
    return f32(frm + f32(f * f32(to - frm)))


def refs(rng):
    return [(rng.choice([-1, 0, 1, 2, 3, 4, 5]), f32(rng.random())) for _ in range(3)]


def main(argv):
    if not argv or argv[0].startswith("-"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    cases, seed = 2000, 125
    args = argv[1:]
    while args:
        if args[0] == "--cases":
            cases = int(args[1])
        elif args[0] == "--seed":
            seed = int(args[1])
        args = args[2:]
    rng = random.Random(seed)
    lines = []
    for _ in range(cases):
        start = rng.randrange(0, 1 << 40)
        end = start + rng.choice([0, 1, 7, 1000, 123457, -5])
        now = start + rng.randrange(-20, max(end - start, 1) + 20)
        now = max(now, 0)
        fo, to_only = rng.random() < 0.15, rng.random() < 0.15
        frm, to = refs(rng), refs(rng)
        out = blend(now, start, end, fo, to_only, frm, to)
        fields = ["W", str(now), str(start), str(end), str(int(fo)), str(int(to_only))]
        for i, w in frm + to + out:
            fields += [str(i), bits(w)]
        lines.append(" ".join(fields))
        s_from, s_to = f32(rng.uniform(-100, 100)), f32(rng.uniform(-100, 100))
        s_end = start + rng.choice([1, 3, 1000, 99991])
        lines.append(" ".join(["S", str(now), str(start), str(s_end), bits(s_from), bits(s_to),
                               bits(scalar(now, start, s_end, s_from, s_to))]))
    os.makedirs(os.path.dirname(os.path.abspath(argv[0])), exist_ok=True)
    with open(argv[0], "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
