#!/usr/bin/env python3
"""Reference evaluator for keyframed animation curves, independent of the client's code.

Reads a description from the file named by the first argument and writes the answers to the file
named by the second. Input lines:

    curve WEIGHTED STATIC PRE POST        start a curve (flags 0/1, infinity modes 0-4)
    key TIME VALUE INX INY OUTX OUTY      one key (TIME an integer)
    eval T1 T2 ...                        evaluate the current curve at these times
    solve LOW HIGH DEGREE C0 C1 [C2 [C3]] roots in [0, 1] of c0 + c1 x + ... (LOW/HIGH: 1 = end included)

Every "eval" line answers one line of values; every "solve" line answers "N R1 R2 ...".

Hermite segments are evaluated in exact rational arithmetic (fractions). A weighted segment's
control times are constrained to keep time monotonic, then the curve parameter of a time is found
by bisection on the exact Bezier time polynomial. Roots are found by splitting [0, 1] at the
derivative's roots and bisecting each piece whose end values differ in sign.
"""
import math
import struct
import sys
from fractions import Fraction

STEP = 3.4028234663852886e38
EPS = 1.1920928955078125e-07


def frac(x):
    return Fraction(x)


def f32(text):
    """The client keeps keys and times as 32-bit floats: round what we read to one."""
    return struct.unpack("<f", struct.pack("<f", float(text)))[0]


class Curve:
    def __init__(self, weighted, static, pre, post):
        self.weighted = weighted
        self.static = static
        self.pre = pre
        self.post = post
        self.keys = []  # (time, value, inx, iny, outx, outy)


def hermite(s, n, t):
    t0, t1 = frac(s[0]), frac(n[0])
    d = t1 - t0
    p0, p1 = frac(s[1]), frac(n[1])
    m0 = frac(s[5]) / frac(s[4]) if s[4] != 0 else Fraction(0)
    m1 = frac(n[3]) / frac(n[2]) if n[2] != 0 else Fraction(0)
    # The cubic through (t0, p0) and (t1, p1) with slopes m0 and m1 at the ends.
    u = (frac(t) - t0) / d
    h00 = 2 * u**3 - 3 * u**2 + 1
    h10 = u**3 - 2 * u**2 + u
    h01 = -2 * u**3 + 3 * u**2
    h11 = u**3 - u**2
    return h00 * p0 + h10 * d * m0 + h01 * p1 + h11 * d * m1


def constrain(x1, x2):
    """The monotonic-time control times (doubles), from the rules of the weighted form."""
    X1 = max(x1, 0.0)
    if X1 <= 1.0 and -1.0 <= x2 <= 1.0:
        return X1, x2
    if X1 <= 1.0 and x2 > 1.0:
        return X1, 1.0
    c2 = min(x2, 1.0)
    r = 1.0 - c2
    if (X1 > 1.0 or c2 < 0.0) and (-1.0 - c2) * (1.0 - c2) + (X1 - 2.0 + 1.0 - c2) * X1 > -1.0000001:
        if X1 >= 4.0 / 3.0:
            X1 = 4.0 / 3.0
            r = 0.33333322
        else:
            q = math.sqrt((X1 - 2.0) ** 2 - 4.0 * (X1 - 1.0) ** 2)
            r1 = (q - (X1 - 2.0)) / 2.0
            if r1 < 1.0000001 - c2:
                r = r1 - EPS
            else:
                r = max(-(X1 - 2.0 + q) / 2.0 + EPS, 1.0 - c2)
    return X1, 1.0 - r


def bezier(s, n, t):
    t0, t1 = float(s[0]), float(n[0])
    d = t1 - t0
    p0, p1 = s[1], n[1]
    x1 = (s[4] / 3.0) / d
    x2 = (t1 - n[2] / 3.0 - t0) / d
    y1 = p0 + s[5] / 3.0
    y2 = p1 - n[3] / 3.0
    X1, X2 = constrain(x1, x2)
    if X1 != x1 and x1 != 0:
        y1 = p0 + (s[5] / 3.0) * X1 / x1
    if X2 != x2 and x2 != 1:
        y2 = p1 + (1 - X2) * (n[3] / 3.0) / (x2 - 1)
    X1, X2, y1, y2 = frac(X1), frac(X2), frac(y1), frac(y2)
    target = (frac(t) - frac(t0)) / frac(d)

    def time_at(p):  # Bezier with control times 0, X1, X2, 1
        return 3 * (1 - p) ** 2 * p * X1 + 3 * (1 - p) * p**2 * X2 + p**3

    lo, hi = Fraction(0), Fraction(1)
    for _ in range(60):
        mid = (lo + hi) / 2
        if time_at(mid) < target:
            lo = mid
        else:
            hi = mid
    p = (lo + hi) / 2
    P0, P1 = frac(p0), frac(p1)
    return (1 - p) ** 3 * P0 + 3 * (1 - p) ** 2 * p * y1 + 3 * (1 - p) * p**2 * y2 + p**3 * P1


def evaluate(c, t, nested=False):
    if not c.keys:
        return 0.0
    first, last = c.keys[0], c.keys[-1]
    if math.isnan(t) or t == -math.inf:
        return first[1]
    if t == math.inf:
        return last[1]
    if t < first[0]:
        return first[1] if c.pre == 0 or nested else infinity(c, True, t)
    if t > last[0]:
        return last[1] if c.post == 0 or nested else infinity(c, False, t)
    if c.static:
        return first[1]
    # The segment whose start key is the last one at or before the truncated time.
    whole = int(t)
    i = 0
    for j, k in enumerate(c.keys):
        if k[0] <= whole:
            i = j
    s = c.keys[i]
    if i + 1 >= len(c.keys):
        return s[1]
    n = c.keys[i + 1]
    if s[4] == 0 and s[5] == 0:
        return s[1]
    if s[4] == STEP and s[5] == STEP:
        return n[1] if t != s[0] else s[1]
    if n[0] == s[0]:
        return s[1]
    return float(bezier(s, n, t) if c.weighted else hermite(s, n, t))


def infinity(c, before, t):
    first, last = c.keys[0], c.keys[-1]
    R = last[0] - first[0]
    if R == 0:
        return first[1]
    pos = (t - (first[0] if before else last[0])) / R
    whole = math.trunc(pos)
    f = abs(pos - whole)
    cycles = abs(whole) + 1
    offset = f * R
    rise = last[1] - first[1]
    mode = c.pre if before else c.post
    ev = lambda x: evaluate(c, x, nested=True)
    if mode == 1:
        if before:
            return first[1] if first[2] == 0 else first[1] - (first[0] - t) * (first[3] / first[2])
        return last[1] if last[4] == 0 else last[1] + (t - last[0]) * (last[5] / last[4])
    if mode in (2, 3):
        v = ev(last[0] - offset) if before else ev(first[0] + offset)
        if mode == 3:
            v = v - cycles * rise if before else v + cycles * rise
        return v
    if mode == 4:
        odd = cycles % 2 == 1
        if before:
            return ev(first[0] + offset) if odd else ev(last[0] - offset)
        return ev(last[0] - offset) if odd else ev(first[0] + offset)
    return ev(offset)


def poly(c, x):
    return sum(ci * x**i for i, ci in enumerate(c))


def solve(coeffs, low, high):
    n = len(coeffs) - 1
    e = (n + 1) * EPS
    total = sum(abs(x) for x in coeffs)
    if total <= e:
        return -1, []
    c = [x / total for x in coeffs]
    while n > 0 and abs(c[n]) < e:
        n -= 1
    c = c[: n + 1]
    if n == 0:
        return 0, []
    if n == 1:
        x = -c[0] / c[1]
        if (x + e if low else x - e) > 0 and (x - e if high else x + e) < 1:
            return 1, [min(max(x, 0.0), 1.0)]
        return 0, []
    # Turning points from the derivative, in closed form.
    d = [c[1], 2 * c[2]] + ([3 * c[3]] if n == 3 else [])
    _, turns = solve(d, False, False)
    bounds = [0.0] + turns + [1.0]
    roots = []

    def add(r):
        if roots and abs(r - roots[-1]) <= e:
            roots[-1] = (roots[-1] + r) / 2
        else:
            roots.append(r)

    prev = poly(c, 0.0)
    if low and abs(prev) <= e:
        add(0.0)
    for i in range(1, len(bounds)):
        a, b = bounds[i - 1], bounds[i]
        v = poly(c, b)
        if (prev < 0 < v) or (prev > 0 > v):
            lo, hi, flo = a, b, prev
            for _ in range(200):
                mid = (lo + hi) / 2
                fm = poly(c, mid)
                if (fm < 0) == (flo < 0):
                    lo, flo = mid, fm
                else:
                    hi = mid
            r = (lo + hi) / 2
            if 0 < r < 1:
                add(r)
        last = i == len(bounds) - 1
        if not last and abs(v) <= e:
            add(b)
        if last and high and abs(v) <= e:
            add(1.0)
        prev = v
    return len(roots), roots


def main():
    out = []
    curve = None
    with open(sys.argv[1]) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] == "curve":
                curve = Curve(int(w[1]), int(w[2]), int(w[3]), int(w[4]))
            elif w[0] == "key":
                curve.keys.append((int(w[1]),) + tuple(f32(x) for x in w[2:7]))
            elif w[0] == "eval":
                out.append(" ".join(repr(evaluate(curve, f32(x))) for x in w[1:]))
            elif w[0] == "solve":
                count, roots = solve([f32(x) for x in w[4:4 + int(w[3]) + 1]], w[1] == "1", w[2] == "1")
                out.append(" ".join([str(count)] + [repr(r) for r in roots]))
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
