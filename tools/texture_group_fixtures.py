#!/usr/bin/env python3
"""Builds the group files of the four texture archives (DDS, KTX, raw mip chains), each beside
the pixel bytes a correct reader must take from it.

Usage: texture_group_fixtures.py <output folder>
       texture_group_fixtures.py --tree <output folder> --key PEM

The second form writes a server tree for tools/archive_server.py (the layout of
store_fixtures.py, tree name "textures", with key.txt): archive 0 holds DDS groups, archive 1
KTX groups and archive 2 raw groups as PNG texture sets (quill_fixtures.py's writer), which the
transport decodes into the raw layout. Beside it, expect-<archive>-<group> holds the level bytes
a reader must keep.

Written from the published DDS and KTX 1 layouts and the archives' group framing with the
standard library only, independently of the C++ code. The DXT blocks come from
texture_fixtures.py's block writers.

Written into the folder:
  groups.txt       one line per group: <name> <dds|ktx|raw> <2d|cube> <width> <height> <mips>
                   <ok|bad>
  <name>.group     the group's file 0
  <name>.levels    (ok only) the bytes the reader keeps: every level one after another, for a
                   cube six such chains, face 0 first
  <name>.rgba      (DXT ok groups only) level 0 of face 0 decoded to 8-bit RGBA

Group framing:
  DDS   1 unused byte, big-endian u32 L, then L bytes of DDS image: "DDS ", the 124-byte header
        (height at offset 12 from the magic, width at 16, mip count at 28, all little-endian),
        then the level data
  KTX   image count N (u8), then N times a big-endian u32 M and an M-byte KTX 1 image: the
        12-byte identifier, 13 little-endian u32 fields (pixelWidth at offset 36,
        numberOfMipmapLevels at 56, bytesOfKeyValueData at 60), key/value data, then per level a
        little-endian u32 imageSize and the level's bytes
  raw   level count C (u8), edge S and height H (big-endian u32), then C levels of
        (S >> i) x (S >> i) RGBA pixels (six chains for a cube)

ETC2 RGBA blocks (16 bytes): an EAC alpha block (base 255, multiplier 0: every alpha 255) and an
ETC1-compatible colour block in individual mode with the same 4-bit colour twice, table 0 and
every pixel index 0. Only the bytes are compared after upload, not a decode.
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import texture_fixtures as tf  # noqa: E402

DDS_MAGIC = b"DDS "
KTX_IDENTIFIER = b"\xabKTX 11\xbb\r\n\x1a\n"
GL_COMPRESSED_RGBA8_ETC2_EAC = 0x9278
GL_RGBA = 0x1908


def dds_image(width, height, mips, fourcc, data):
    header = bytearray(124)
    struct.pack_into("<IIIIIII", header, 0, 124, 0x000A1007, height, width, 0, 0, mips)
    # Pixel format at header offset 72: size, flags (FOURCC), fourCC.
    struct.pack_into("<II4s", header, 72, 32, 0x4, fourcc)
    struct.pack_into("<I", header, 104, 0x401008)
    return DDS_MAGIC + bytes(header) + data


def dds_group(image):
    return b"\x00" + struct.pack(">I", len(image)) + image


def dxt_chain(width, height, mips, block_for):
    """Every level's blocks and level 0's expected RGBA."""
    data = b""
    first = None
    w, h = width, height
    for level in range(mips):
        blocks, expected = tf.dxt_image(max(w, 1), max(h, 1), block_for)
        data += blocks
        if first is None:
            first = expected
        w, h = w // 2, h // 2
    return data, first


def etc2_block(r4, g4, b4):
    alpha = bytes([255, 0]) + bytes(6)
    colour = bytes([(r4 << 4) | r4, (g4 << 4) | g4, (b4 << 4) | b4, 0]) + bytes(4)
    return alpha + colour


def etc2_chain(width, height, mips, colour):
    data = b""
    w, h = width, height
    for _ in range(mips):
        blocks = ((max(w, 1) + 3) // 4) * ((max(h, 1) + 3) // 4)
        data += etc2_block(*colour) * blocks
        w, h = w // 2, h // 2
    return data


def ktx_image(width, height, levels, key_value=b""):
    """levels: the byte strings of the levels."""
    header = struct.pack("<13I", 0x04030201, 0, 1, 0, GL_COMPRESSED_RGBA8_ETC2_EAC, GL_RGBA, width, height, 0, 0,
                         1, len(levels), len(key_value))
    body = b"".join(struct.pack("<I", len(level)) + level for level in levels)
    return KTX_IDENTIFIER + header + key_value + body


def ktx_group(images):
    return bytes([len(images)]) + b"".join(struct.pack(">I", len(image)) + image for image in images)


def etc2_levels(width, height, mips, colour):
    levels = []
    w, h = width, height
    for _ in range(mips):
        blocks = ((max(w, 1) + 3) // 4) * ((max(h, 1) + 3) // 4)
        levels.append(etc2_block(*colour) * blocks)
        w, h = w // 2, h // 2
    return levels


def raw_pixel(face, level, x, y):
    return bytes([(x * 16 + face * 40) & 0xFF, (y * 16 + level * 60) & 0xFF, (face * 30 + 7) & 0xFF, 255 - level])


def raw_chain(face, edge, mips):
    data = b""
    for level in range(mips):
        side = edge >> level
        data += b"".join(raw_pixel(face, level, x, y) for y in range(side) for x in range(side))
    return data


def raw_group(mips, edge, height, body):
    return bytes([mips]) + struct.pack(">II", edge, height) + body


def write_tree(out, key_path):
    import archive_fixtures as af
    import quill_fixtures as qf
    import store_fixtures as sf
    key = af.RsaKey.load_or_generate(key_path)
    tree = sf.Tree()
    expected = {}
    data, _ = dxt_chain(8, 8, 2, tf.dxt1_checker)
    tree.add_group(0, 3, [dds_group(dds_image(8, 8, 2, b"DXT1", data))], "gzip", 1)
    expected[(0, 3)] = data
    levels = etc2_levels(8, 8, 2, (15, 0, 0))
    tree.add_group(1, 4, [ktx_group([ktx_image(8, 8, levels)])], "gzip", 1)
    expected[(1, 4)] = b"".join(levels)
    texture_set, decoded = qf.texture_set(1, 3, 8, 8)
    tree.add_group(2, 6, [texture_set], "gzip", 1)
    expected[(2, 6)] = decoded[9:]
    cube_set, cube_decoded = qf.texture_set(6, 1, 4, 4)
    tree.add_group(2, 7, [cube_set], "gzip", 1)
    expected[(2, 7)] = cube_decoded[9:]
    os.makedirs(out, exist_ok=True)
    tree.write(out, "textures", key)
    for (archive, group), levels_bytes in expected.items():
        with open(os.path.join(out, "expect-%d-%d" % (archive, group)), "wb") as f:
            f.write(levels_bytes)
    af.write_output_last(os.path.join(out, "key.txt"), "%x %x\n" % (key.public_exponent, key.modulus))


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--tree" and sys.argv[3] == "--key":
        write_tree(sys.argv[2], sys.argv[4])
        return
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    lines = []

    def put(name, kind, shape, width, height, mips, group, levels=None, rgba=None):
        with open(os.path.join(out, name + ".group"), "wb") as f:
            f.write(group)
        if levels is not None:
            with open(os.path.join(out, name + ".levels"), "wb") as f:
                f.write(levels)
        if rgba is not None:
            with open(os.path.join(out, name + ".rgba"), "wb") as f:
                f.write(rgba)
        lines.append("%s %s %s %d %d %d %s" % (name, kind, shape, width, height, mips,
                                               "ok" if levels is not None else "bad"))

    # DDS: a 2-level DXT1 checker, a 4-level DXT5 picture that is wider than high, a DXT1 cube.
    data, rgba = dxt_chain(8, 8, 2, tf.dxt1_checker)
    put("dds_dxt1", "dds", "2d", 8, 8, 2, dds_group(dds_image(8, 8, 2, b"DXT1", data)), data, rgba)
    data, rgba = dxt_chain(16, 8, 4, tf.dxt5_stripes)
    put("dds_dxt5", "dds", "2d", 16, 8, 4, dds_group(dds_image(16, 8, 4, b"DXT5", data)), data, rgba)
    faces = b""
    for face in range(6):
        colour = [tf.RED, tf.GREEN, tf.BLUE, tf.RED | tf.GREEN, tf.GREEN | tf.BLUE, tf.RED | tf.BLUE][face]
        faces += tf.colour_block(colour, 0, [0] * 16)
    put("dds_cube", "dds", "cube", 4, 4, 1, dds_group(dds_image(4, 4, 1, b"DXT1", faces)), faces)

    # KTX: one 2-level image with key/value data, six one-level faces, no images at all.
    levels = etc2_levels(8, 8, 2, (15, 0, 0))
    put("ktx_etc2", "ktx", "2d", 8, 8, 2, ktx_group([ktx_image(8, 8, levels, b"\x08\x00\x00\x00key\x00val\x00")]),
        b"".join(levels))
    images = [ktx_image(4, 4, etc2_levels(4, 4, 1, (face * 2, 15 - face * 2, 8))) for face in range(6)]
    put("ktx_cube", "ktx", "cube", 4, 4, 1, ktx_group(images),
        b"".join(etc2_levels(4, 4, 1, (face * 2, 15 - face * 2, 8))[0] for face in range(6)))
    put("ktx_empty", "ktx", "2d", 0, 0, 0, ktx_group([]), b"")

    # Raw: a 3-level chain, a one-level cube, and the 256 x 16 colour-grading strip of 16 slices
    # (level size follows the edge alone, so the file holds 256 rows of which 16 are the strip).
    chain = raw_chain(0, 4, 3)
    put("raw_rgba", "raw", "2d", 4, 4, 3, raw_group(3, 4, 4, chain), chain)
    cube = b"".join(raw_chain(face, 2, 1) for face in range(6))
    put("raw_cube", "raw", "cube", 2, 2, 1, raw_group(1, 2, 2, cube), cube)
    strip = b"".join(bytes([x & 0xFF, (y * 16) & 0xFF, x >> 4, 255]) for y in range(256) for x in range(256))
    put("raw_strip", "raw", "2d", 256, 16, 1, raw_group(1, 256, 16, strip), strip)

    # A DDS whose header promises three levels but holds two: it reads, but no upload may use it.
    data, _ = dxt_chain(8, 8, 2, tf.dxt1_checker)
    put("dds_levels_short", "dds", "2d", 8, 8, 3, dds_group(dds_image(8, 8, 3, b"DXT1", data)), data)

    # Groups that state more than they hold.
    good_dds = dds_group(dds_image(8, 8, 2, b"DXT1", dxt_chain(8, 8, 2, tf.dxt1_checker)[0]))
    put("dds_short_header", "dds", "2d", 0, 0, 0, b"\x00" + struct.pack(">I", 100) + good_dds[5:105])
    put("dds_length_past_group", "dds", "2d", 0, 0, 0, good_dds[:-1])
    image = ktx_image(8, 8, etc2_levels(8, 8, 2, (1, 2, 3)))
    put("ktx_level_past_image", "ktx", "2d", 0, 0, 0,
        ktx_group([image[:-4]]))
    put("ktx_image_past_group", "ktx", "2d", 0, 0, 0, ktx_group([image])[:-1])
    put("ktx_key_value_past_image", "ktx", "2d", 0, 0, 0,
        ktx_group([image[:60] + struct.pack("<I", 0x10000) + image[64:]]))
    put("ktx_short_header", "ktx", "2d", 0, 0, 0, ktx_group([image[:40]]))
    put("raw_edge_65536", "raw", "2d", 0, 0, 0, raw_group(1, 65536, 65536, bytes(64)))
    put("raw_short", "raw", "2d", 0, 0, 0, raw_group(3, 4, 4, chain[:-1]))
    put("raw_cube_short", "raw", "cube", 0, 0, 0, raw_group(1, 2, 2, cube[:-4]))
    put("raw_header_cut", "raw", "2d", 0, 0, 0, b"\x01\x00\x00")

    with open(os.path.join(out, "groups.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
