#!/usr/bin/env python3
"""Reference tables and models of the client's graphics option, display and download-screen
script operations, written independently of the C++ code (standard library only).

Subcommands (each prints one answer per line):

    cases        the opcode tables: "read OPCODE INDEX", "write OPCODE INDEX", "set OPCODE INDEX",
                 "avail OPCODE INDEX", then "preset LEVEL FIELD VALUE" for every preset level
    cap          stdin lines "NAME CURRENT MIN MAX MAXLOWER": "NAME VALUE", the value each preset
                 option has after the cap at the level-2 preset (other options are left out)
    prefetch     stdin: a first line "STATE", then "SELECTED SIZE T D N" per archive; prints the
                 selected size, the size still to fetch and the size fetched, in MiB
    scale        stdin lines "WIDTH HEIGHT WINDOW_WIDTH WINDOW_HEIGHT": the fitted scale as a
                 float32 bit pattern, or "none" when nothing changes
    target       stdin lines "VALUE D F WINDOW_WIDTH WINDOW_HEIGHT": "scale BITS",
                 "auto TARGET SCALE_BITS" or "none"
"""

import math
import struct
import sys

# Option index -> the fixed read and checked-write opcodes.
READS = {
    0: [795], 1: [1761], 2: [656], 3: [1618], 4: [1630], 5: [1082], 6: [660], 7: [1595],
    8: [1116], 9: [772], 10: [389], 11: [1302], 12: [117], 13: [218], 14: [208], 15: [266],
    16: [1377], 18: [262], 19: [648, 1353], 20: [150], 21: [892], 22: [1170], 23: [1606],
    24: [1511], 25: [483], 26: [1016], 27: [119], 28: [1733],
}
WRITES = {
    0: [1100], 1: [757], 2: [1469], 3: [267], 4: [747], 7: [1659], 9: [84], 10: [643],
    11: [517], 12: [96], 13: [852], 14: [1503], 15: [1376], 18: [118], 19: [1372, 47],
    20: [1477], 21: [1102], 27: [1346], 28: [366],
}
# Option index -> the fixed set and availability opcodes.
SETS = {
    0: [1123], 1: [161], 2: [1501], 3: [1714], 4: [1055], 5: [577], 6: [78], 7: [333],
    8: [884], 9: [367], 10: [886], 11: [1167], 12: [1183], 13: [1751], 14: [1617], 15: [663],
    16: [1662], 17: [289], 18: [1443], 19: [1285, 601], 20: [293], 21: [1144], 22: [930],
    23: [1574], 24: [137], 25: [1099], 26: [573], 27: [1002], 28: [1661],
}
AVAILABILITY = {
    0: [1383], 1: [432], 2: [1522], 3: [813], 4: [1276], 7: [1637], 9: [1202], 10: [1692],
    11: [1430], 12: [1776], 13: [853], 14: [413], 15: [736], 18: [1122], 19: [1738, 1582],
    20: [556], 21: [683], 27: [500], 28: [727],
}

# The automatic setup levels 1..5: field -> value per level.
PRESETS = [
    ("AntialiasingMode",     [0, 0, 1, 2, 2]),
    ("AntialiasingQuality",  [0, 0, 0, 1, 2]),
    ("Bloom",                [0, 0, 1, 2, 3]),
    ("DOF",                  [0, 0, 0, 1, 1]),
    ("DrawDistance",         [0, 0, 1, 2, 3]),
    ("LightingQuality",      [0, 0, 1, 2, 3]),
    ("Shadows",              [0, 1, 1, 1, 1]),
    ("ShadowQuality",        [0, 0, 1, 2, 3]),
    ("Texturing",            [0, 1, 1, 1, 1]),
    ("Reflections",          [0, 0, 1, 2, 3]),
    ("AmbientOcclusion",     [0, 0, 0, 0, 2]),
    ("AnisotropicFiltering", [0, 0, 1, 2, 3]),
    ("VolumetricLighting",   [0, 0, 0, 0, 3]),
    ("GroundDecor",          [0, 1, 1, 1, 1]),
    ("SmoothClipFade",       [0, 0, 1, 1, 1]),
    ("CanopyCutout",         [0, 0, 1, 1, 1]),
    ("EntityHighlights",     [0, 1, 1, 1, 1]),
]


def f32(x):
    """Rounds to single precision."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def to_int(x):
    """Truncation toward zero; INT_MIN for NaN and anything outside the int range."""
    if x != x:
        return -2**31
    t = math.trunc(x) if math.isfinite(x) else None
    if t is None or t < -2**31 or t > 2**31 - 1:
        return -2**31
    return t


def cases():
    for table, kind in ((READS, "read"), (WRITES, "write"), (SETS, "set"), (AVAILABILITY, "avail")):
        for index, opcodes in sorted(table.items()):
            for opcode in opcodes:
                print(kind, opcode, index)
    for name, levels in PRESETS:
        for level, value in enumerate(levels, 1):
            print("preset", level, name, value)


def cap():
    level2 = {name: levels[1] for name, levels in PRESETS}
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        field = words[0]
        if field not in level2:
            continue
        current, low, high, lowered = (int(w) for w in words[1:5])
        value = max(min(current, high, lowered, level2[field]), low)
        print(field, value)


def saturate(total):
    return min(total, 2**64 - 1)


def weighted(size, weight):
    """trunc(size * weight) as an unsigned 64-bit count (the size as a double)."""
    product = float(size) * weight
    if not product > 0.0:
        return 0
    return min(int(product), 2**64 - 1)


def prefetch():
    lines = [l.split() for l in sys.stdin if l.strip()]
    state = int(lines[0][0])
    archives = [[int(w) for w in l] for l in lines[1:]]
    selected = remaining = fetched = 0
    for sel, size, t, d, n in archives:
        if not sel:
            continue
        selected = saturate(selected + size)
        # Still to fetch.
        r = f32(1.0 - min(f32(f32(d) / f32(n)), 1.0)) if n > 0 else 0.0
        w = f32(min(f32(f32(n) / f32(t)), 1.0) * r) if t > 0 else 0.0
        remaining = saturate(remaining + weighted(size, w))
        # Fetched.
        if t > 0:
            g = min(f32(f32(n) / f32(t)), 1.0)
            l = min(f32(f32(d) / f32(n)), 1.0) if n > 0 else 1.0
            weight = f32(f32(l * g) + f32(1.0 - g))
        else:
            weight = 1.0
        fetched = saturate(fetched + weighted(size, weight))
    mib = 2.0 ** -20
    print(to_int(selected * mib))
    print(to_int(remaining * mib))
    print(to_int(float(fetched >> 20)) if state >= 2 else 0)


def scale():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        width, height, ww, wh = (int(w) for w in words)
        if ww == 0 or wh == 0:
            print("none")
            continue
        s = min(f32(f32(height) / f32(wh)), f32(f32(width) / f32(ww)))
        print(bits(s) if math.isfinite(s) else "none")


def target():
    step_factor = f32(0.2857143)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        value, d = int(words[0]), int(words[1])
        f = f32(float(words[2]))
        w, h = int(words[3]), int(words[4])
        if d <= 0:
            print("none")
            continue
        if value >= 1:
            t = value
            step = f32(step_factor * f)
            if step > 1.0:
                t = to_int(math.ceil(f32(f32(value) / step)))
            print("scale", bits(f32(f32(t) / f32(d))))
            continue
        if h == 0:
            print("none")
            continue
        r = f32(1.0 / f32(h))
        a = to_int(f32(f32(w * 600) * r))
        if a <= 0:
            print("none")
            continue
        k = 600 if a > 1065 else 639600 // a
        u = to_int(math.ceil(f32(f32(d * k) * r)))
        if u <= 0:
            print("none")
            continue
        print("auto", u, bits(f32(f32(u) / f32(d))))


def main(argv):
    commands = {"cases": cases, "cap": cap, "prefetch": prefetch, "scale": scale, "target": target}
    if len(argv) != 2 or argv[1] not in commands:
        sys.stderr.write(__doc__)
        return 2
    commands[argv[1]]()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
