#!/usr/bin/env python3
"""Depth a cascade tile holds after drawing a few triangles, rasterised independently.

The atlas is 512 x 512 texels; cascade 3's viewport is (257, 257, 254, 254) and its projection
is the identity (the fitted box is the clip cube). Before the pass every texel holds 0.25; the
pass clears its viewport to 1.0 and draws with a LESS depth test. Bucket 0 culls front faces
(counter-clockwise in window space), bucket 1 culls nothing.

Writes:
  triangles.txt  one line per triangle: bucket, then three vertices x y z in clip space
  depth.bin      512 x 512 little-endian float32 depths, row 0 at the bottom
"""
import os
import struct
import sys

SIZE = 512
VIEWPORT = (257, 257, 254, 254)

# Window-space vertices (x, y, clip z) and the bucket each triangle is filed in. The fractions
# keep every pixel centre off every edge, so no fill rule decides a pixel.
TRIANGLES = [
    (0, [(270.125, 300.375, 0.2), (300.5625, 480.3125, 0.6), (470.8125, 260.4375, -0.4)]),  # clockwise: drawn
    (1, [(330.0625, 290.1875, 0.9), (505.4375, 500.9375, -0.8), (280.3125, 470.5625, 0.1)]),  # any winding: drawn
    (0, [(380.1875, 380.3125, -0.9), (500.4375, 400.0625, -0.9), (420.0625, 505.5625, -0.9)]),  # front face: culled
]


def to_clip(x, y):
    vx, vy, vw, vh = VIEWPORT
    return (x - vx) / vw * 2.0 - 1.0, (y - vy) / vh * 2.0 - 1.0


def edge(a, b, px, py):
    return (b[0] - a[0]) * (py - a[1]) - (b[1] - a[1]) * (px - a[0])


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    depth = [0.25] * (SIZE * SIZE)
    vx, vy, vw, vh = VIEWPORT
    for y in range(vy, vy + vh):
        for x in range(vx, vx + vw):
            depth[y * SIZE + x] = 1.0
    lines = []
    for bucket, verts in TRIANGLES:
        clip = [to_clip(x, y) + (z,) for x, y, z in verts]
        lines.append("%d %s" % (bucket, " ".join("%.9g %.9g %.9g" % c for c in clip)))
        a, b, c = verts
        area = edge(a, b, c[0], c[1])
        if bucket == 0 and area > 0:
            continue  # counter-clockwise in window space: a front face, culled
        for py in range(SIZE):
            for px in range(SIZE):
                cx, cy = px + 0.5, py + 0.5
                w0 = edge(b, c, cx, cy)
                w1 = edge(c, a, cx, cy)
                w2 = edge(a, b, cx, cy)
                if 0.0 in (w0, w1, w2):
                    raise SystemExit("pixel centre on an edge: %d %d" % (px, py))
                inside = (w0 > 0 and w1 > 0 and w2 > 0) or (w0 < 0 and w1 < 0 and w2 < 0)
                if not inside or not (vx <= px < vx + vw and vy <= py < vy + vh):
                    continue
                z = (w0 * a[2] + w1 * b[2] + w2 * c[2]) / area
                d = z * 0.5 + 0.5
                if d < depth[py * SIZE + px]:
                    depth[py * SIZE + px] = d
    with open(out_dir + "/triangles.txt", "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(out_dir + "/depth.bin", "wb") as f:
        f.write(struct.pack("<%df" % len(depth), *depth))


if __name__ == "__main__":
    main()
