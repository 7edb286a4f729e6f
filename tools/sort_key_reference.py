#!/usr/bin/env python3
"""Independent model of the render sort keys and of the model part builders' effect rules.

Writes random cases, one per line, with the expected active effect words and key:
  kind mode category program layer depthbits allowed_lo allowed_hi view_lo view_hi
  flagword material hastask status0 status1 hasatlas animbyte alpha lowprec hdr
  -> active_lo active_hi allowed_lo allowed_hi key
kind: 0 mesh part, 1 mesh part stipple, 2 quad batch. All numbers decimal; depthbits is the
IEEE-754 single of the depth as an unsigned integer.
"""
import math
import random
import struct
import sys

NORMAL_MAP = 57
ALPHA_ENABLED = 62
ANIMATION_VERTEX = 67
TEXTURE_ATLAS = 59
LOW_PRECISION = 19
SUNLIGHT_DIRECT_LIGHTING = 28
LIGHT_SCATTERING = 46
HDR_SCALE = 60
MASK64 = (1 << 64) - 1


def f32(value):
    return struct.unpack('<f', struct.pack('<f', value))[0]


def bits_of(value):
    return struct.unpack('<I', struct.pack('<f', value))[0]


def depth_field(depth):
    # d > 0 only (NaN compares false); the float sum d + 0.5 truncated, low 32 bits.
    if not depth > 0:
        return None
    rounded = f32(depth + 0.5)
    if math.isinf(rounded):
        return 0
    return int(rounded) & 0xFFFFFFFF


def key(mode, c, p, layer, depth):
    d = depth_field(depth)
    dasc = 0 if d is None else d
    ddesc = 0xFFFFFFFF - dasc
    nl = 255 - layer
    if mode == 0:
        return (c << 56) | (dasc << 24) | (nl << 16) | p
    if mode == 1:
        return (c << 56) | (ddesc << 24) | (layer << 16) | p
    if mode == 2:
        return (c << 56) | (p << 40) | (dasc << 8) | nl
    if mode == 3:
        return (c << 56) | (p << 40) | (ddesc << 8) | layer
    if mode == 4:
        return (dasc << 32) | (c << 24) | (nl << 16) | p
    if mode == 5:
        return (ddesc << 32) | (c << 24) | (layer << 16) | p
    return 0


class Words:
    def __init__(self, lo, hi):
        self.v = lo | (hi << 64)

    def has(self, i):
        return (self.v >> i) & 1 == 1

    def put(self, i, on):
        if on:
            self.v |= 1 << i
        else:
            self.v &= ~(1 << i)

    def lo(self):
        return self.v & MASK64

    def hi(self):
        return self.v >> 64


def mesh_rules(allowed, view, flagword, material, hastask, s0, s1, hasatlas, animbyte, alpha, stipple):
    cond = (not stipple) and (flagword & 1 or flagword & 0x20)
    if not stipple:
        allowed.put(NORMAL_MAP, bool(cond))
    active = Words(allowed.lo() & view.lo(), allowed.hi() & view.hi())
    alpha_path = not (material == 1 and not alpha)
    active.put(ALPHA_ENABLED, alpha_path)
    task = hastask and (s0 != 0 or s1 != 2)
    if alpha_path and task:
        active.put(ANIMATION_VERTEX, True)
    else:
        active.put(ANIMATION_VERTEX, animbyte > 1)
    active.put(TEXTURE_ATLAS, bool(hasatlas and (cond or alpha_path)))
    return active


def quad_rules(allowed, view, lowprec, hdr):
    allowed.put(LOW_PRECISION, bool(lowprec))
    allowed.put(SUNLIGHT_DIRECT_LIGHTING, view.has(LIGHT_SCATTERING))
    active = Words(allowed.lo() & view.lo(), allowed.hi() & view.hi())
    if not hdr:
        active.put(HDR_SCALE, False)
    return active


def random_words(rng):
    lo = rng.getrandbits(64)
    hi = rng.getrandbits(42)
    # Sparse sets too, so single effects switch on and off.
    if rng.random() < 0.3:
        lo &= rng.getrandbits(64)
        hi &= rng.getrandbits(42)
    return lo, hi


def random_depth(rng):
    pick = rng.random()
    if pick < 0.1:
        # Every depth is a single, as the C++ side reads it from its bits.
        return f32(rng.choice([0.0, -0.0, -1.5, float('nan'), float('inf'), 0.49999997, 0.5, 1.5, 2.5,
                           4294967295.0, 4294967296.0, 1e20, 3.4e38]))
    if pick < 0.2:
        return f32(-rng.random() * 1000.0)
    if pick < 0.6:
        return f32(rng.random() * 100.0)
    return f32(rng.random() * 1e10)


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 4000
    rng = random.Random(141)
    lines = []
    for _ in range(count):
        kind = rng.randrange(3)
        mode = rng.randrange(8)
        category = rng.choice([1, 2, 16]) if kind == 1 else 2
        program = rng.choice([0, 1, 0xFFFF, rng.randrange(0x10000)])
        layer = rng.choice([0, 255, rng.randrange(256)])
        depth = random_depth(rng)
        alo, ahi = random_words(rng)
        vlo, vhi = random_words(rng)
        flagword = rng.choice([0, 1, 0x20, 0x21, 0x40, rng.getrandbits(16)])
        material = rng.randrange(3)
        hastask = rng.randrange(2)
        s0 = rng.choice([0, 0, 1, 7])
        s1 = rng.choice([2, 2, 0, 1, 3])
        hasatlas = rng.randrange(2)
        animbyte = rng.choice([0, 1, 2, 255])
        alpha = rng.randrange(2)
        lowprec = rng.randrange(2)
        hdr = rng.randrange(2)
        allowed = Words(alo, ahi)
        view = Words(vlo, vhi)
        if kind == 2:
            active = quad_rules(allowed, view, lowprec, hdr)
        else:
            active = mesh_rules(allowed, view, flagword, material, hastask, s0, s1, hasatlas, animbyte, alpha,
                                kind == 1)
        expected = key(mode, category, program, layer, depth)
        fields = [kind, mode, category, program, layer, bits_of(depth), alo, ahi, vlo, vhi, flagword, material,
                  hastask, s0, s1, hasatlas, animbyte, alpha, lowprec, hdr]
        results = [active.lo(), active.hi(), allowed.lo(), allowed.hi(), expected]
        lines.append(' '.join(str(v) for v in fields) + ' -> ' + ' '.join(str(v) for v in results))
    with open(out, 'w') as handle:
        handle.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
