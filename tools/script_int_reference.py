#!/usr/bin/env python3
"""Reference model of the client scripts' 32-bit integer and bit-field operations, written from
their rules alone, for the client's tests to compare with.

Reads lines "OPCODE A B ..." (the popped values, bottom first) from standard input and prints one
line per case: the pushed values separated by spaces, or "error" when the operation fails.
"""
import sys

MASK = 0xFFFFFFFF


def s32(v):
    v &= MASK
    return v - (1 << 32) if v & 0x80000000 else v


def u32(v):
    return v & MASK


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def trunc_rem(a, b):
    return a - b * trunc_div(a, b)


def field_max(lo, hi):
    return ((1 << ((hi - lo + 1) & 31)) - 1) & MASK


def field_mask(lo, hi):
    return (field_max(lo, hi) << (lo & 31)) & MASK


def char_split(c, page):
    c = u32(c)
    if c > 64255:
        return None
    if c >= 4096:
        return [((c - 4096) >> 8) + 1] if page else [c & 0xFF]
    return [0] if page else [c]


def run(op, v):
    if op == 1484: return [s32(v[0] + v[1])]
    if op == 838: return [s32(v[0] - v[1])]
    if op == 1473: return [s32(v[0] * v[1])]
    if op == 516: return None if v[1] == 0 else [s32(trunc_rem(v[0], v[1]))]
    if op == 1402: return None if v[1] == 0 else [s32(trunc_div(v[0], v[1]))]
    if op == 880: return [max(v)]
    if op == 692: return [min(v)]
    if op == 1163: return [s32(abs(v[0]))]
    if op == 910: return [s32(v[0] + trunc_div(s32(v[0] * v[1]), 100))]
    if op == 177: return None if v[1] == 0 else [s32(trunc_div(v[0] * v[2], v[1]))]
    if op == 638:
        out0, out1, in0, in1, x = v
        if in0 == in1:
            return None
        return [s32(out0 + trunc_div(s32(s32(x - in0) * s32(out1 - out0)), s32(in1 - in0)))]
    if op == 1340:
        base, a, b, c, d, e, f = v
        return [s32(base + max(c, 0) + max(e, 0)), s32(max(d, 0) + a * b + max(f, 0))]
    if op == 372: return [s32(v[0] | v[1])]
    if op == 1057: return [s32(v[0] & v[1])]
    if op == 534: return [s32(~v[0])]
    if op == 163: return [(u32(v[0]) >> (v[1] & 31)) & 1]
    if op == 1378: return [s32(v[0] | (1 << (v[1] & 31)))]
    if op == 124: return [s32(u32(v[0]) & ~(1 << (v[1] & 31)))]
    if op == 774: return [s32(v[0] ^ (1 << (v[1] & 31)))]
    if op == 1231: return [bin(u32(v[0])).count("1")]
    if op == 1725:
        a, lo, hi = v
        return [s32(((u32(a) << ((31 - hi) & 31)) & MASK) >> ((31 - hi + lo) & 31))]
    if op == 844: return [s32(u32(v[0]) & ~field_mask(v[1], v[2]))]
    if op == 621: return [s32(u32(v[0]) | field_mask(v[1], v[2]))]
    if op == 3:
        a, value, lo, hi = v
        m = field_max(lo, hi)
        clamped = min(value, s32(m))
        return [s32((u32(a) & ~field_mask(lo, hi)) | ((u32(clamped) << (lo & 31)) & MASK))]
    if op == 470: return char_split(v[0], True)
    if op == 680: return char_split(v[0], False)
    raise SystemExit("unknown opcode %d" % op)


def main():
    for line in sys.stdin:
        words = [int(w) for w in line.split()]
        if not words:
            continue
        result = run(words[0], words[1:])
        print("error" if result is None else " ".join(str(r) for r in result))


if __name__ == "__main__":
    main()
