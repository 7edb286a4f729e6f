#!/usr/bin/env python3
"""Independent model of the renderer's shared vertex formats and light-volume sphere.

Writes one text file the renderer tests compare against: per format its stream count, the
strides of streams 0 and 1, the format hash, and each attribute's offset and hash; then the
sphere's vertices (position and normal) and indices. Before writing, it checks that every edge
of the sphere is shared by exactly two triangles that run along it in opposite directions.

Usage: shared_geometry_reference.py OUTPUT
"""
import math
import struct
import sys

MASK = 0xFFFFFFFF

# Bytes per attribute of the format-table rows used here.
ROW_BYTES = {1: 8, 2: 12, 3: 16, 8: 4, 9: 1, 11: 3, 12: 4, 14: 4, 15: 6, 16: 8, 17: 2, 18: 4, 26: 4}


def combine(seed, value):
    return (seed ^ ((value + 0x9E3779B9 + (seed << 6) + (seed >> 2)) & MASK)) & MASK


def attribute_hash(stream, name, row, normalised, usage):
    name_hash = 0
    for byte in name.encode("latin-1"):
        signed = byte - 256 if byte >= 128 else byte
        name_hash = combine(name_hash, signed & MASK)
    seed = (stream + 0x9E3779B9) & MASK
    for value in (name_hash, row, normalised, usage, 0):
        seed = combine(seed, value)
    return seed


def layout(attributes):
    strides = [0] * 8
    offsets = []
    streams = 0
    for stream, _name, row, _norm, _usage in attributes:
        offsets.append(strides[stream])
        strides[stream] += ROW_BYTES[row]
        streams = max(streams, stream + 1)
    hashes = [attribute_hash(*a) for a in attributes]
    seed = combine(0, len(attributes))
    for h in hashes:
        seed = combine(seed, h)
    for o in offsets:
        seed = combine(seed, o)
    seed = combine(seed, streams)
    for s in range(streams):
        seed = combine(seed, strides[s])
    return streams, strides, seed, offsets, hashes


POS, NORMAL, UV, TANGENT, COLOUR, GENERIC, PAD = 0, 3, 5, 6, 10, 14, 15

BILLBOARD_TAIL = [
    (0, "aVertexColour", 12, 1, COLOUR),
    (0, "aBillboardSize", 1, 0, GENERIC),
    (0, "aMaterialSettingsSlotXY_UV", 12, 0, GENERIC),
    (0, "aBone_Label_BillboardLabel", 11, 0, GENERIC),
    (0, "aDummy0", 9, 0, PAD),
]

# In the order the renderer lists them.
FORMATS = [
    ("water", [(0, "aWaterPosition_Depth", 16, 0, POS), (0, "aVertexColour", 12, 1, COLOUR),
               (0, "aWaterFlow", 14, 0, GENERIC)]),
    ("terrain", [(0, "aVertexPosition", 15, 0, POS), (0, "aDummy0", 17, 0, PAD),
                 (0, "aMaterialSettingsSlotXY_MaterialSettingsSlotXY2", 12, 0, GENERIC),
                 (0, "aMaterialSettingsSlotXY3", 18, 0, GENERIC),
                 (0, "aVertexNormal_FogProportion", 8, 1, NORMAL), (0, "aTextureScale", 12, 0, GENERIC),
                 (0, "aVertexColour", 12, 1, COLOUR), (0, "aTextureWeight", 12, 0, GENERIC),
                 (0, "aMaterialProperties", 12, 0, GENERIC)]),
    ("terrainPosition", [(0, "aVertexPosition", 15, 0, POS), (0, "aDummy0", 17, 0, PAD)]),
    ("particle", [(0, "aVertexPosition", 2, 0, POS), (0, "aParticleSize", 1, 0, GENERIC),
                  (0, "aVertexColour", 12, 1, COLOUR), (0, "aMaterialSettingsSlotXY_Rotation", 12, 0, GENERIC),
                  (0, "aParticleUV", 14, 0, GENERIC)]),
    ("mesh", [(0, "aVertexPosition_BoneLabel", 16, 0, POS), (1, "aTextureUV", 26, 0, UV),
              (1, "aVertexNormal_BatchFlags", 8, 1, NORMAL), (1, "aVertexTangent", 8, 1, TANGENT),
              (1, "aVertexColour", 12, 1, COLOUR),
              (1, "aVertexColourUnwhitenedRGB_TilePositionLevel", 12, 1, COLOUR),
              (1, "aMaterialSettingsSlotXY_TilePositionXZ", 12, 0, GENERIC)]),
    ("billboardFloat", [(0, "aVertexPositionDepthOffset", 3, 0, POS)] + BILLBOARD_TAIL),
    ("billboardShort", [(0, "aVertexPositionDepthOffset", 16, 0, POS)] + BILLBOARD_TAIL),
    ("scatteringQuad", [(0, "aVertexPosition2D", 1, 0, POS), (0, "aVertexNormal", 2, 0, NORMAL),
                        (0, "aScatteringViewDirection", 2, 0, GENERIC)]),
    ("lightVolume", [(0, "aVertexPosition", 2, 0, POS), (0, "aVertexNormal", 2, 0, NORMAL)]),
]


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def sphere(segments, rings):
    positions = [(0.0, 1.0, 0.0)]
    for i in range(1, rings):
        a = i * math.pi / rings
        for j in range(segments):
            b = j * 2.0 * math.pi / segments
            positions.append((f32(math.cos(b) * math.sin(a)), f32(math.cos(a)), f32(math.sin(b) * math.sin(a))))
    positions.append((0.0, -1.0, 0.0))
    normals = []
    for x, y, z in positions:
        length = math.sqrt(x * x + y * y + z * z)
        normals.append((x / length, y / length, z / length) if length > 0 else (0.0, 0.0, 0.0))
    s = segments
    triangles = []
    for j in range(s):
        triangles.append((0, (j + 1) % s + 1, j + 1))
    for r in range(rings - 2):
        f = r * s + 1
        g = f + s
        for j in range(s):
            n = (j + 1) % s
            triangles.append((f + j, f + n, g + n))
            triangles.append((f + j, g + n, g + j))
    p = s * (rings - 1) + 1
    c = s * (rings - 1) - s + 1
    for j in range(s):
        triangles.append((p, c + (j + 1) % s, c + (j + 2) % s))
    return positions, normals, triangles


def check_closed(triangles, vertex_count):
    directed = {}
    for t in triangles:
        if len(set(t)) != 3 or max(t) >= vertex_count:
            raise SystemExit("degenerate or out-of-range triangle %r" % (t,))
        for a, b in ((t[0], t[1]), (t[1], t[2]), (t[2], t[0])):
            if (a, b) in directed:
                raise SystemExit("edge %d->%d used twice in one direction" % (a, b))
            directed[(a, b)] = True
    for a, b in directed:
        if (b, a) not in directed:
            raise SystemExit("edge %d->%d has no opposite" % (a, b))


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    lines = []
    for name, attributes in FORMATS:
        streams, strides, seed, offsets, hashes = layout(attributes)
        lines.append("format %s %d %d %d %u %d %s %s" % (
            name, streams, strides[0], strides[1], seed, len(attributes),
            " ".join(str(o) for o in offsets), " ".join(str(h) for h in hashes)))
    positions, normals, triangles = sphere(30, 15)
    check_closed(triangles, len(positions))
    lines.append("sphere %d %d" % (len(positions), 3 * len(triangles)))
    for p, n in zip(positions, normals):
        lines.append("v %.9g %.9g %.9g %.9g %.9g %.9g" % (p + n))
    lines.append("i " + " ".join(str(i) for t in triangles for i in t))
    with open(sys.argv[1], "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
