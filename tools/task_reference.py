#!/usr/bin/env python3
"""Reference model of the task evaluations of client scripts, on random small task records.

Usage: task_reference.py SEED

Prints, one per line:
  task ID HEX          the record bytes of task ID (type 35)
  var ID VALUE         a client variable's value (unlisted variables read 0)
  bit ID VALUE         a bit variable's value (unlisted ones read 0)
  stat INDEX LEVEL     the stat table, indexes 0 .. n-1 (stats beyond it read level 0)
  override INDEX LEVEL an active override level of a stat
  expect ID COMPLETED STARTED REQUIREMENTS_MET POINTS_REACHED

The model: a task is completed when some entry of its tracked-variable list, then of its
tracked-bit list, has a value at least the entry's complete value (started: the start value);
the points total sums the points of every completed task; the requirements are met when the
points total reaches the required points, every stat reaches its minimum (the level lowered to
an active override), every prerequisite is a completed task, and every variable and bit
variable lies in its inclusive range.
"""
import random
import struct
import sys

TASKS = 8
VARIABLES = 5
STATS = 3


def u8(v):
    return struct.pack(">B", v)


def u16(v):
    return struct.pack(">H", v)


def i32(v):
    return struct.pack(">i", v)


def tracked(rng):
    return [(rng.randrange(VARIABLES), rng.randint(-3, 5), rng.randint(-3, 8)) for _ in range(rng.randint(0, 2))]


def ranges(rng):
    out = []
    for _ in range(rng.choice([0, 0, 1, 2])):
        low = rng.randint(-2, 6)
        out.append((rng.randrange(VARIABLES), low, low + rng.randint(0, 3), "r%d" % rng.randrange(100)))
    return out


def make_task(rng):
    return {
        "vars": tracked(rng),
        "bits": tracked(rng),
        "points": rng.randint(0, 5),
        # TASKS names an id without a record.
        "prereqs": [rng.randint(0, TASKS) for _ in range(rng.choice([0, 0, 1, 2]))],
        "stats": [(rng.randrange(STATS + 1), rng.randint(0, 4)) for _ in range(rng.choice([0, 0, 1, 2]))],
        "required": rng.choice([0, rng.randint(0, 24)]),
        "ranges": ranges(rng),
        "bitranges": ranges(rng),
    }


def encode(t):
    out = b""
    for opcode, entries in ((3, t["vars"]), (4, t["bits"])):
        if entries or random.random() < 0.5:
            out += u8(opcode) + u8(len(entries))
            for vid, start, done in entries:
                out += u16(vid) + i32(start) + i32(done)
    out += u8(9) + u8(t["points"])
    out += u8(13) + u8(len(t["prereqs"])) + b"".join(u16(p) for p in t["prereqs"])
    out += u8(14) + u8(len(t["stats"])) + b"".join(u8(s) + u8(m) for s, m in t["stats"])
    out += u8(15) + u16(t["required"])
    for opcode, entries in ((18, t["ranges"]), (19, t["bitranges"])):
        out += u8(opcode) + u8(len(entries))
        for vid, low, high, text in entries:
            out += i32(vid) + i32(low) + i32(high) + text.encode("ascii") + b"\0"
    return out + b"\0"


def main():
    seed = int(sys.argv[1])
    rng = random.Random(seed)
    random.seed(seed + 1)
    tasks = [make_task(rng) for _ in range(TASKS)]
    variables = {v: rng.randint(-2, 8) for v in range(VARIABLES) if rng.random() < 0.8}
    bits = {v: rng.randint(0, 8) for v in range(VARIABLES) if rng.random() < 0.8}
    levels = [rng.randint(0, 5) for _ in range(STATS)]
    overrides = {s: rng.randint(0, 5) for s in range(STATS) if rng.random() < 0.4}

    def var(v):
        return variables.get(v, 0)

    def bit(v):
        return bits.get(v, 0)

    def any_met(t, which):
        for vid, start, done in t["vars"]:
            if var(vid) >= (start if which == "start" else done):
                return True
        for vid, start, done in t["bits"]:
            if bit(vid) >= (start if which == "start" else done):
                return True
        return False

    def completed(tid):
        return tid < TASKS and any_met(tasks[tid], "complete")

    total = sum(tasks[i]["points"] for i in range(TASKS) if completed(i))

    def level(s):
        base = levels[s] if s < STATS else 0
        return min(base, overrides[s]) if s in overrides else base

    def met(t):
        if total < t["required"]:
            return False
        if any(level(s) < m for s, m in t["stats"]):
            return False
        if any(not completed(p) for p in t["prereqs"]):
            return False
        if any(not (low <= var(v) <= high) for v, low, high, _ in t["ranges"]):
            return False
        if any(not (low <= bit(v) <= high) for v, low, high, _ in t["bitranges"]):
            return False
        return True

    for i, t in enumerate(tasks):
        print("task %d %s" % (i, encode(t).hex()))
    for v, value in sorted(variables.items()):
        print("var %d %d" % (v, value))
    for v, value in sorted(bits.items()):
        print("bit %d %d" % (v, value))
    for s, value in enumerate(levels):
        print("stat %d %d" % (s, value))
    for s, value in sorted(overrides.items()):
        print("override %d %d" % (s, value))
    for i, t in enumerate(tasks):
        print("expect %d %d %d %d %d" % (i, completed(i), any_met(t, "start"), met(t), total >= t["required"]))


if __name__ == "__main__":
    main()
