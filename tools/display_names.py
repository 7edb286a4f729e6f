#!/usr/bin/env python3
"""A reference model of player-name folding and comparison (python3 standard library only,
independent of the client's code), and random cases for the client's tests.

Folding: bytes 0x20, 0xA0, '_' and '-' are trimmed from both ends (byte by byte, so the second
byte of a two-byte no-break space goes too); the rest is decoded as UTF-8 of one to three bytes a
code point (a form cut off by the end decodes to 0 and moves one byte), each code point folded
and counted; more than 12 code points (20 in mode 2) give the empty name. Names beginning with
'#' compare byte for byte; other names by their folded forms, and an empty folded form equals
nothing.

Command line:
    display_names.py cases SEED N    N random pairs: "mode name-a-hex name-b-hex folded-a-hex equal"
        per line ("-" for an empty text; equal is 0 or 1)
"""

import random
import sys

TRIM = (0x20, 0xA0, 0x5F, 0x2D)


def fold(cp):
    if cp in (32, 45, 95, 160):
        return ord("_")
    if 192 <= cp <= 196 or 224 <= cp <= 228:
        return ord("a")
    if cp in (199, 231):
        return ord("c")
    if 200 <= cp <= 203 or 232 <= cp <= 235:
        return ord("e")
    if 205 <= cp <= 207 or 237 <= cp <= 239:
        return ord("i")
    if cp in (209, 241):
        return ord("n")
    if 210 <= cp <= 214 or 242 <= cp <= 246:
        return ord("o")
    if 217 <= cp <= 220 or 249 <= cp <= 252:
        return ord("u")
    if cp in (221, 253):
        return ord("y")
    if cp == 223:
        return ord("b")
    if cp in (170, 186, 338, 339, 352, 353):
        return ord("s")
    if ord("A") <= cp <= ord("Z"):
        return cp + 32
    return cp


def decode(data, i):
    """(code point, next index) for the one- to three-byte forms the client reads."""
    lead = data[i]
    if lead >= 0xF8:
        return 0xFFFD, i + 1
    if lead >= 0xF0:
        return (0, i + 1) if i + 4 > len(data) else (0xFFFD, i + 4)
    if lead >= 0xE0:
        if i + 3 > len(data):
            return 0, i + 1
        return (lead & 0x0F) << 12 | (data[i + 1] & 0x3F) << 6 | (data[i + 2] & 0x3F), i + 3
    if lead >= 0xC0:
        if i + 2 > len(data):
            return 0, i + 1
        return (lead & 0x1F) << 6 | (data[i + 1] & 0x3F), i + 2
    return lead & 0x7F, i + 1


def encode(cp):
    if cp == 0 or cp > 0xFFFF:
        return b""
    if cp < 0x80:
        return bytes([cp])
    if cp < 0x800:
        return bytes([0xC0 | cp >> 6, 0x80 | cp & 0x3F])
    return bytes([0xE0 | cp >> 12, 0x80 | (cp >> 6) & 0x3F, 0x80 | cp & 0x3F])


def normalise(name, mode):
    first, last = 0, len(name)
    while first < last and name[first] in TRIM:
        first += 1
    while last > first and name[last - 1] in TRIM:
        last -= 1
    data = name[first:last]
    out, count, i = b"", 0, 0
    while i < len(data):
        cp, i = decode(data, i)
        out += encode(fold(cp))
        count += 1
    return b"" if count > (20 if mode == 2 else 12) else out


def equals(a, b, mode):
    if a[:1] == b"#" or b[:1] == b"#":
        return a == b
    na, nb = normalise(a, mode), normalise(b, mode)
    return bool(na) and na == nb


ALPHABET = ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789" + " -_#[]"
            + "".join(map(chr, range(160, 256))) + "\u0152\u0153\u0160\u0161\u20ac")


def random_name(rng):
    length = rng.choice([0, 1, 3, 6, 11, 12, 13, 19, 20, 21, 22, rng.randint(0, 24)])
    text = "".join(rng.choice(ALPHABET) for _ in range(length))
    data = text.encode("utf-8")
    if rng.random() < 0.15:
        data += b"\xc2\xa0"
    if rng.random() < 0.05:
        data = data[:-1]
    return data


def variant(rng, data):
    """The same name spelt another way, or cut, so that equal pairs come up often."""
    text = data.decode("utf-8", "replace")
    pick = rng.randrange(5)
    if pick == 0:
        return text.swapcase().encode("utf-8")
    if pick == 1:
        return (rng.choice([" ", "_", "-", "\xa0"]) + text + rng.choice(["", " ", "-"])).encode("utf-8")
    if pick == 2:
        swaps = {"a": "\xe0", "e": "\xe9", "i": "\xee", "o": "\xf5", "u": "\xfc", "s": "\u0161", "c": "\xe7"}
        return "".join(swaps.get(ch, ch) if rng.random() < 0.5 else ch for ch in text).encode("utf-8")
    if pick == 3:
        return data + b"x"
    return data


def cases(seed, n):
    rng = random.Random(seed)
    for _ in range(n):
        mode = rng.choice([0, 1, 2])
        a = random_name(rng)
        b = variant(rng, a) if rng.random() < 0.6 else random_name(rng)
        print(mode, a.hex() or "-", b.hex() or "-", normalise(a, mode).hex() or "-", int(equals(a, b, mode)))


def main(argv):
    if len(argv) == 4 and argv[1] == "cases":
        cases(int(argv[2]), int(argv[3]))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
