#!/usr/bin/env python3
"""Independent model of the client script maths operations, used by the script tests.

Usage: script_math_reference.py MODE < cases
  ops      lines "OPCODE A [B]": angle 1212 (y, x), cosine 849, sine 784, square root 1086,
           power 1279 (base, exponent), integer root 1348 (base, n); prints the pushed int
  uniform  lines "OPCODE N" for 319 (0..n) and 210 (0..n-1), drawing from the C library's
           rand() after srand(1) (read through ctypes); prints the pushed int
  normal   lines "LOW HIGH MEAN DEVIATION" for 1780, drawing from a fresh minimal-standard
           generator seeded with 1; prints the pushed int
  engine N prints the generator's N-th state from seed 1
Every single-precision step is rounded through struct's "f" format; the rest is double.
Conversions truncate toward zero, and give -2^31 for NaN and values outside the int range.
"""
import ctypes
import ctypes.util
import math
import struct
import sys

INT_MIN = -2 ** 31
TWO_TO_MINUS_31 = 2.0 ** -31


def f32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


def to_int(v):
    if math.isnan(v) or not (-2147483649.0 < v < 2147483648.0):
        return INT_MIN
    return int(v)


def integer_root(base, n):
    if base == 0:
        return 0
    b = float(base)
    if n == 0:
        return 2147483647
    if n == 1:
        return base
    try:
        if n == 2:
            return to_int(math.sqrt(b))
        if n == 3:
            return to_int(cbrt(b))
        if n == 4:
            return to_int(math.sqrt(math.sqrt(b)))
        return to_int(power(b, f32(1.0 / f32(n))))
    except ValueError:
        return INT_MIN


def cbrt(b):
    if hasattr(math, "cbrt"):
        return math.cbrt(b)
    r = abs(b) ** (1.0 / 3.0)
    # Round to the nearest exact cube where one is close, as a correctly rounded cbrt does.
    k = round(r)
    if k ** 3 == abs(b):
        r = float(k)
    return math.copysign(r, b)


def power(b, e):
    try:
        return math.pow(b, e)
    except ValueError:
        return math.nan
    except OverflowError:
        return math.inf


def op(opcode, args):
    if opcode == 1212:
        y, x = args
        p = math.atan2(float(y), float(x)) * 2607.594482421875
        return to_int(p - 0.5 if p < 0 else p + 0.5) & 0x3FFF
    if opcode in (849, 784):
        a = (args[0] & 0x3FFF) * (2 * math.pi / 16384)
        return to_int((math.cos(a) if opcode == 849 else math.sin(a)) * 16384.0)
    if opcode == 1086:
        return to_int(math.sqrt(args[0])) if args[0] >= 0 else INT_MIN
    if opcode == 1279:
        base, exponent = args
        return 0 if base == 0 else to_int(power(float(base), float(exponent)))
    if opcode == 1348:
        return integer_root(*args)
    raise SystemExit("unknown opcode %d" % opcode)


class Engine:
    def __init__(self, seed=1):
        self.state = seed

    def next(self):
        self.state = self.state * 16807 % 2147483647
        return self.state

    def uniform(self):
        u = f32(f32(self.next() - 1) * f32(TWO_TO_MINUS_31))
        if u >= 1.0:
            u = struct.unpack("f", struct.pack("I", 0x3F7FFFFF))[0]
        return u

    def normal(self, low, high, mean, deviation):
        while True:
            u1 = self.uniform()
            u2 = self.uniform()
            x = f32(f32(2.0 * u1) - 1.0)
            y = f32(f32(2.0 * u2) - 1.0)
            s = f32(f32(x * x) + f32(y * y))
            if s != 0.0 and s <= 1.0:
                break
        ln = f32(math.log(s))
        q = f32(f32(-2.0 * ln) / s)
        m = f32(math.sqrt(q))
        value = to_int(f32(f32(f32(y * m) * f32(deviation)) + f32(mean)))
        return min(max(value, low), high)


def main():
    mode = sys.argv[1]
    if mode == "engine":
        engine = Engine()
        for _ in range(int(sys.argv[2])):
            v = engine.next()
        print(v)
        return 0
    lines = [[int(w) for w in line.split()] for line in sys.stdin if line.strip()]
    if mode == "ops":
        for words in lines:
            print(op(words[0], words[1:]))
    elif mode == "uniform":
        libc = ctypes.CDLL(ctypes.util.find_library("c"))
        libc.srand(1)
        for opcode, n in lines:
            r = f32(libc.rand())
            factor = f32(n + 1) if opcode == 319 else f32(n)
            print(to_int(f32(f32(factor * f32(TWO_TO_MINUS_31)) * r)))
    elif mode == "normal":
        engine = Engine()
        for low, high, mean, deviation in lines:
            print(engine.normal(low, high, mean, deviation))
    return 0


if __name__ == "__main__":
    sys.exit(main())
