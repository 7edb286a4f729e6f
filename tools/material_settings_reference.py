#!/usr/bin/env python3
"""Reference encoder of the material settings block: the 3 x 4 RGBA8 texels an atlas keeps per
material (texture cells and edges, wrap bits, UV animation, specular, normal scale, refraction,
emissive values). Written from the block's layout alone, python3 standard library only.

  material_settings_reference.py OUT

writes one line per case: the case name, the record's values and texture coordinates as the
C++ test reads them back, then the 48 expected bytes in hex. Arithmetic follows 32-bit floats,
as the client's encoder does.
"""
import math
import os
import struct
import sys


def f32(value):
    """Rounds to the nearest 32-bit float (infinities and NaN kept)."""
    if math.isnan(value) or math.isinf(value):
        return value
    try:
        return struct.unpack("<f", struct.pack("<f", value))[0]
    except OverflowError:
        return math.copysign(math.inf, value)


def saturate(value, top):
    if not value > 0.0:
        return 0
    if value >= top:
        return top
    return int(value)


def clamp(value, low, high):
    # NaN stays NaN (and saturates to 0 afterwards).
    if math.isnan(value):
        return value
    return min(max(value, low), high)


def uv(value):
    return saturate(f32(f32(value + 2.0) * 16383.75), 0xFFFF)


def normal_scale(value):
    return saturate(f32(f32(8.0 + value) * 2550.0), 0xFFFF)


def wrap_bits(u, v):
    bits = 0
    if u in (0, 3):
        bits |= 1
    if v in (0, 3):
        bits |= 2
    if u == 1:
        bits |= 4
    if v == 1:
        bits |= 8
    return bits


def refraction(r):
    red = 255 if r >= 1.0 else (saturate(f32(r * 255.0), 255) if r > 0.0 else 0)
    green = 255 if r >= 3.0 else (saturate(f32(f32(r - 1.0) * 127.5), 255) if r > 1.0 else 0)
    ba = 0xFFFF if r >= 10.0 else (saturate(f32(r * 6553.5), 0xFFFF) if r > 0.0 else 0)
    return [red, green, ba >> 8, ba & 0xFF]


def pair(first, second):
    return [first >> 8, first & 0xFF, second >> 8, second & 0xFF]


def encode(m, coords):
    """m: the record's values; coords: three (x, y, size) triples of interior cells."""
    t = [[0, 0, 0, 0] for _ in range(12)]
    wrap = wrap_bits(m["wrapU"], m["wrapV"])
    ns = normal_scale(m["normalScale"])
    xs = [c[0] for c in coords]
    ys = [c[1] for c in coords]
    sizes = [min(c[2], 255) for c in coords]
    high = ((xs[0] >> 8) & 1) | (((ys[0] >> 8) & 1) << 1) | (((xs[1] >> 8) & 1) << 2) | (((ys[1] >> 8) & 1) << 3)
    t[0] = [xs[0] & 255, ys[0] & 255, xs[1] & 255, ys[1] & 255]
    if not m["altLayout"]:
        t[1] = [sizes[0], sizes[1], high, wrap]
        t[2] = pair(uv(m["uvAnim"][0]), uv(m["uvAnim"][1]))
        t[3] = pair(saturate(f32(clamp(m["specular"], 5.0, 32.0) * 255.0), 0xFFFF), ns)
        t[4] = refraction(m["refraction"])
        t[5] = pair(uv(m["vmScale"][0]), uv(m["vmScale"][1]))
        t[6] = pair(uv(m["vmAnim"][0]), uv(m["vmAnim"][1]))
    else:
        high |= (((xs[2] >> 8) & 1) << 4) | (((ys[2] >> 8) & 1) << 5)
        es = m["emissiveScale"]
        escale = 0xFFFF if es >= 32.0 else saturate(f32(es * 2047.96875), 0xFFFF)
        t[1] = [xs[2] & 255, ys[2] & 255, escale >> 8, escale & 0xFF]
        t[2] = [sizes[0], sizes[1], sizes[2], wrap]
        t[3] = pair(uv(m["uvAnim"][0]), uv(m["uvAnim"][1]))
        spec = saturate(f32(f32(clamp(m["specularScale"], f32(0.01), 8192.0)) * 7.9998779296875), 0xFFFF)
        t[4] = pair(spec, ns)
        c = m["emissiveColour"] & 0xFFFFFFFF
        t[5] = [(c >> 16) & 255, (c >> 8) & 255, c & 255, 255 if c != 0 else 0]
        t[6] = refraction(m["refraction"])
        fe = m["fresnelExponent"]
        fresnel = 0xFFFF if fe >= 10.0 else saturate(f32(fe * 6553.5), 0xFFFF)
        t[7] = [saturate(f32(clamp(m["nonMetalSpecular"], 0.0, 1.0) * 255.0), 255), fresnel >> 8, fresnel & 0xFF, high]
        t[8] = pair(uv(m["vmScale"][0]), uv(m["vmScale"][1]))
        t[9] = pair(uv(m["vmAnim"][0]), uv(m["vmAnim"][1]))
    return bytes(b for texel in t for b in texel)


def record(**changes):
    m = {
        "altLayout": 0, "wrapU": 0, "wrapV": 0, "uvAnim": [0.0, 0.0], "vmScale": [0.0, 0.0],
        "vmAnim": [0.0, 0.0], "specular": 0.0, "specularScale": 1.0, "normalScale": 1.0,
        "refraction": 0.0, "emissiveColour": 0, "emissiveScale": 1.0, "fresnelExponent": 0.0,
        "nonMetalSpecular": 0.0,
    }
    m.update(changes)
    return m


NAN = float("nan")
INF = float("inf")
DEFAULT_COORDS = [(2, 2, 4), (10, 2, 4), (18, 2, 4)]

CASES = [
    ("normal-defaults", record(), DEFAULT_COORDS),
    ("alt-defaults", record(altLayout=1), [(26, 2, 4), (10, 2, 4), (18, 2, 4)]),
    ("specular-2", record(specular=2.0, normalScale=0.0), DEFAULT_COORDS),
    ("specular-40", record(specular=40.0), DEFAULT_COORDS),
    ("refraction-2.5", record(refraction=2.5), DEFAULT_COORDS),
    ("cell-300", record(), [(300, 5, 16), (7, 256, 999), (0, 0, 0)]),
    ("wrap-mirrored", record(wrapU=2, wrapV=2), DEFAULT_COORDS),
    ("wrap-mixed", record(wrapU=1, wrapV=3, uvAnim=[-2.0, 1.75]), DEFAULT_COORDS),
    ("uv-values", record(uvAnim=[0.5, -1.25], vmScale=[2.0, -2.0], vmAnim=[1.0, 0.125]), DEFAULT_COORDS),
    ("nan-everywhere", record(specular=NAN, normalScale=NAN, refraction=NAN, uvAnim=[NAN, NAN]), DEFAULT_COORDS),
    ("huge-values", record(specular=1e30, normalScale=1e30, refraction=1e30, uvAnim=[-1e30, 1e30]), DEFAULT_COORDS),
    ("alt-emissive", record(altLayout=1, emissiveColour=0x123456, emissiveScale=64.0, fresnelExponent=1.0,
                            nonMetalSpecular=2.0, specularScale=INF, refraction=2.5),
     [(1, 3, 4), (2, 4, 8), (300, 260, 16)]),
    ("alt-small", record(altLayout=1, emissiveScale=0.5, fresnelExponent=0.25, nonMetalSpecular=0.5,
                         specularScale=0.001, normalScale=-8.5, wrapU=3, wrapV=1), DEFAULT_COORDS),
    ("alt-nan", record(altLayout=1, emissiveScale=NAN, fresnelExponent=NAN, nonMetalSpecular=NAN,
                       specularScale=NAN), DEFAULT_COORDS),
]


def number(value):
    return "nan" if math.isnan(value) else repr(float(value))


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    lines = []
    for name, m, coords in CASES:
        m = dict(m)
        for key in ("specular", "specularScale", "normalScale", "refraction", "emissiveScale",
                    "fresnelExponent", "nonMetalSpecular"):
            m[key] = f32(m[key])
        for key in ("uvAnim", "vmScale", "vmAnim"):
            m[key] = [f32(v) for v in m[key]]
        values = [m["altLayout"], m["wrapU"], m["wrapV"]] + m["uvAnim"] + m["vmScale"] + m["vmAnim"] + [
            m["specular"], m["specularScale"], m["normalScale"], m["refraction"], m["emissiveColour"],
            m["emissiveScale"], m["fresnelExponent"], m["nonMetalSpecular"]]
        flat = [v for c in coords for v in c]
        text = " ".join(number(v) if isinstance(v, float) else str(v) for v in values + flat)
        lines.append("%s %s %s" % (name, text, encode(m, coords).hex()))
    folder = os.path.dirname(os.path.abspath(argv[0]))
    os.makedirs(folder, exist_ok=True)
    with open(argv[0], "w") as out:
        out.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
