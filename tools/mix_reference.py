#!/usr/bin/env python3
"""Independent model of the audio mixing primitive, used by the audio tests.

Usage: mix_reference.py OUTPUT

Writes a table of cases. Each case adds one channel of a source ring into one channel of a planar
float destination ring, with a gain, an equal-power pan and a rate conversion, and the file gives
the inputs and what the model expects: frames read, frames written and every sample of the
destination channel afterwards. Arithmetic is rounded to 32-bit floats where a float mixer would
round, so the expectations hold to a few units in the last place.

The model, step by step:
  room = free frames of the destination channel (0 when the destination is complete);
  available = filled frames of the source; nothing happens when either is 0 or a rate is 0;
  equal rates: n = min(available, room);
  otherwise ratio = destRate / sourceRate, n = min(room, trunc(available * ratio)); when n is 0
  the remainder is dropped: read = available, written = 0;
  a = (1 + pan) * pi / 4; gain * cos(a) on even destination channels, gain * sin(a) on odd ones;
  sample i of the output reads source frame i (equal rates), i // 2 (ratio exactly 2), or
  linearly interpolates at p = i * sourceRate / destRate, every index wrapping at the ring ends;
  written = n; read = round(sourceRate / destRate * n), halves away from zero.

Line format (one case per three lines):
  case NAME srcRate R dstRate R srcChannels K srcCapacity C srcRead R srcFilled F
       dstCapacity D dstWrite W dstFilled F gain G pan P srcChannel S dstChannel T silent B complete B
  expect read N written N
  samples X0 X1 ... (the destination channel's D samples)
Source sample k (ring index) of channel c is ((k * 37 + c * 11) % 101) / 50 - 1; every
destination sample starts at 0.25.
"""
import math
import os
import struct
import sys

QUARTER_PI = 0.7853982


def f32(x: float) -> float:
    return struct.unpack("f", struct.pack("f", x))[0]


def source_sample(k: int, c: int) -> float:
    return f32(((k * 37 + c * 11) % 101) / 50.0 - 1.0)


CASES = [
    # name                srcRate dstRate srcCh srcCap srcRead srcFilled dstCap dstWrite dstFilled gain pan  srcCh dstCh silent complete
    ("pan-left-even",      44100, 44100, 1, 64, 0, 40, 64, 0, 0, 0.8, -1.0, 0, 0, 0, 0),
    ("pan-left-odd",       44100, 44100, 1, 64, 0, 40, 64, 0, 0, 0.8, -1.0, 0, 1, 0, 0),
    ("pan-centre-even",    44100, 44100, 2, 64, 0, 40, 64, 0, 0, 1.0, 0.0, 0, 0, 0, 0),
    ("pan-centre-odd",     44100, 44100, 2, 64, 0, 40, 64, 0, 0, 1.0, 0.0, 1, 1, 0, 0),
    ("pan-right-even",     44100, 44100, 1, 64, 0, 40, 64, 0, 0, 0.5, 1.0, 0, 0, 0, 0),
    ("pan-right-odd",      44100, 44100, 1, 64, 0, 40, 64, 0, 0, 0.5, 1.0, 0, 1, 0, 0),
    ("mono-into-right",    44100, 44100, 1, 64, 5, 30, 64, 3, 0, 1.0, 0.0, 0, 1, 0, 0),
    ("room-limits",        44100, 44100, 1, 64, 0, 60, 32, 0, 20, 1.0, 0.0, 0, 0, 0, 0),
    ("double-rate",        22050, 44100, 1, 64, 0, 21, 64, 0, 0, 1.0, 0.0, 0, 0, 0, 0),
    ("double-rate-room",   22050, 44100, 1, 64, 0, 40, 64, 0, 33, 1.0, 0.3, 0, 0, 0, 0),
    ("32k-to-44k",         32000, 44100, 1, 128, 0, 50, 128, 0, 0, 1.0, 0.0, 0, 0, 0, 0),
    ("48k-to-44k",         48000, 44100, 2, 128, 7, 90, 128, 0, 0, 0.9, -0.4, 1, 1, 0, 0),
    ("remainder-dropped",  44100, 22050, 1, 16, 3, 1, 16, 0, 0, 1.0, 0.0, 0, 0, 0, 0),
    ("dest-wraps",         44100, 44100, 1, 64, 0, 20, 32, 27, 0, 1.0, 0.0, 0, 0, 0, 0),
    ("source-wraps",       44100, 44100, 1, 32, 25, 20, 64, 0, 0, 1.0, 0.0, 0, 0, 0, 0),
    ("interp-wraps-both",  32000, 44100, 1, 32, 28, 20, 32, 30, 0, 0.7, 0.5, 0, 1, 0, 0),
    ("silent-counts",      22050, 44100, 1, 64, 0, 10, 64, 0, 0, 1.0, 0.0, 0, 0, 1, 0),
    ("source-rate-zero",   0,     44100, 1, 64, 0, 10, 64, 0, 0, 1.0, 0.0, 0, 0, 0, 0),
    ("complete-dest",      44100, 44100, 1, 64, 0, 10, 64, 0, 0, 1.0, 0.0, 0, 0, 0, 1),
    ("nothing-available",  44100, 44100, 1, 64, 0, 0, 64, 0, 0, 1.0, 0.0, 0, 0, 0, 0),
]


def model(case):
    (name, sr, dr, src_ch, src_cap, src_read, src_filled, dst_cap, dst_write, dst_filled,
     gain, pan, s_ch, d_ch, silent, complete) = case
    dest = [0.25] * dst_cap
    room = 0 if complete else dst_cap - dst_filled
    available = src_filled
    if room == 0 or available == 0 or sr == 0 or dr == 0:
        return 0, 0, dest
    dest_rate, source_rate = float(dr), float(sr)
    equal = dest_rate == source_rate
    ratio = f32(dest_rate / source_rate)
    if equal:
        n = min(available, room)
    else:
        scaled = f32(available * ratio)
        n = room if scaled >= room else int(scaled)
        if n == 0:
            return available, 0, dest
    if not silent:
        angle = f32(f32(1.0 + pan) * f32(QUARTER_PI))
        trig = math.cos(angle) if d_ch % 2 == 0 else math.sin(angle)
        g = f32(gain * f32(trig))
        w = (dst_write + dst_filled) % dst_cap

        def s(k):
            return source_sample((src_read + k) % src_cap, s_ch)

        for i in range(n):
            if equal:
                v = s(i)
            elif ratio == 2.0:
                v = s(i // 2)
            else:
                p = f32(f32(i * source_rate) / dest_rate)
                i0 = int(p)
                f = f32(p - i0)
                i1 = i0 + 1 if f > 0 else i0
                v = f32(s(i0) + f32(f * f32(s(i1) - s(i0))))
            index = (w + i) % dst_cap
            dest[index] = f32(dest[index] + f32(v * g))
    read = f32(f32(source_rate / dest_rate) * n)
    read = int(math.floor(read + 0.5))
    return min(read, available), n, dest


def main() -> int:
    lines = []
    for case in CASES:
        (name, sr, dr, src_ch, src_cap, src_read, src_filled, dst_cap, dst_write, dst_filled,
         gain, pan, s_ch, d_ch, silent, complete) = case
        read, written, dest = model(case)
        lines.append(
            f"case {name} srcRate {sr} dstRate {dr} srcChannels {src_ch} srcCapacity {src_cap} "
            f"srcRead {src_read} srcFilled {src_filled} dstCapacity {dst_cap} dstWrite {dst_write} "
            f"dstFilled {dst_filled} gain {gain!r} pan {pan!r} srcChannel {s_ch} dstChannel {d_ch} "
            f"silent {silent} complete {complete}")
        lines.append(f"expect read {read} written {written}")
        lines.append("samples " + " ".join(repr(x) for x in dest))
    os.makedirs(os.path.dirname(os.path.abspath(sys.argv[1])), exist_ok=True)
    with open(sys.argv[1], "w") as out:
        out.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
