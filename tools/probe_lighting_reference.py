#!/usr/bin/env python3
"""Independent model of the ambient lighting of a light probe: six cube faces read back side by
side in one image are projected onto the real second-order spherical-harmonic basis (one set of
nine coefficients per colour channel) and packed into the seven shader vectors. Written from the
rules in double precision with plain lists.

    probe_lighting_reference.py OUT.txt [--seed N] [--cases N]

Output lines, one block per case:

    case FORMAT SIDE             texel format id (7, 8: four bytes; 16: three) and face side
    solid R G B A ... (x6)       only for the solid-colour case: each face's colour, face order
    image HEX                    the 6 SIDE x SIDE texel image, rows of 6 * SIDE texels
    coefficients R0..R8 G0..G8 B0..B8
    packed V0.x V0.y V0.z V0.w ... V6.w   (28 values)
"""
import argparse
import math
import random
import sys

TEXEL_BYTES = {7: 4, 8: 4, 16: 3}

# Evaluation constants of the basis (exact) and the irradiance packing constants (pi as 3.142).
K0, K1, K2, K3, K4, K5 = 0.2820765, 0.3257139, 0.27311942, 0.07884278, 0.13655971, 0.23652834


# One colour per face (+X, -X, +Y, -Y, +Z, -Z), RGBA: the faces a device test fills with plain GL.
SOLID_FACES = [
    (255, 0, 0, 255),
    (0, 255, 0, 255),
    (0, 0, 255, 255),
    (255, 255, 0, 255),
    (0, 255, 255, 255),
    (128, 64, 32, 255),
]


def face_direction(face, s, t):
    return [
        (1.0, -t, -s),
        (-1.0, -t, s),
        (s, 1.0, t),
        (s, -1.0, -t),
        (-s, -t, -1.0),
        (s, -t, 1.0),
    ][face]


def basis(x, y, z):
    return [
        0.2820948,
        -0.48860252 * y,
        0.48860252 * z,
        -0.48860252 * x,
        1.0925485 * x * y,
        -1.0925485 * y * z,
        0.9461747 * z * z - 0.31539157,
        -1.0925485 * x * z,
        0.54627424 * (x * x - y * y),
    ]


def project(image, side, texel_bytes):
    row_bytes = 6 * side * texel_bytes
    sums = [[0.0] * 9 for _ in range(3)]
    weight_sum = 0.0
    for face in range(6):
        for j in range(side):
            t = (2 * j + 1) / side - 1
            for k in range(side):
                s = (2 * k + 1) / side - 1
                q = 1 + s * s + t * t
                w = 4 / (q * math.sqrt(q))
                x, y, z = face_direction(face, s, t)
                n = math.sqrt(x * x + y * y + z * z)
                c = basis(x / n, y / n, z / n)
                at = j * row_bytes + (face * side + k) * texel_bytes
                for ch in range(3):
                    value = image[at + ch] / 256
                    for i in range(9):
                        sums[ch][i] += w * c[i] * value
                weight_sum += w
    scale = 4 * math.pi / weight_sum
    return [[v * scale for v in channel] for channel in sums]


def pack(r, g, b):
    out = []
    for c in (r, g, b):
        out += [-K1 * c[3], -K1 * c[1], K1 * c[2], K0 * c[0] - K3 * c[6]]
    for c in (r, g, b):
        out += [K2 * c[4], -K2 * c[5], K5 * c[6], -K2 * c[7]]
    out += [K4 * r[8], K4 * g[8], K4 * b[8], 1.0]
    return out


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--seed", type=int, default=161)
    parser.add_argument("--cases", type=int, default=24)
    args = parser.parse_args(argv)
    rng = random.Random(args.seed)
    lines = []
    # Fixed corner cases first: a single texel per face and uniformly white faces.
    cases = [(7, 1, "random"), (16, 16, "white"), (8, 4, "white"), (7, 4, "solid")]
    for _ in range(args.cases):
        cases.append((rng.choice((7, 8, 16)), rng.randint(1, 16), "random"))
    for fmt, side, fill in cases:
        texel_bytes = TEXEL_BYTES[fmt]
        size = 6 * side * side * texel_bytes
        solid = None
        if fill == "white":
            image = bytes([255]) * size
        elif fill == "solid":
            solid = SOLID_FACES
            row = b"".join(bytes(colour) * side for colour in solid)
            image = row * side
        else:
            image = bytes(rng.randrange(256) for _ in range(size))
        r, g, b = project(image, side, texel_bytes)
        lines.append("case %d %d" % (fmt, side))
        if solid is not None:
            lines.append("solid " + " ".join("%d" % v for colour in solid for v in colour))
        lines.append("image " + image.hex())
        lines.append("coefficients " + " ".join("%.9g" % v for v in r + g + b))
        lines.append("packed " + " ".join("%.9g" % v for v in pack(r, g, b)))
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
