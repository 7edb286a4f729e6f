"""The test world's material textures: every texture id in the S3TC archive as a DXT5 DDS group
and in the uncompressed archive as a raw RGBA mip chain (the group layouts of
tools/texture_group_fixtures.py), each beside the level bytes a reader keeps.

Every texture is square with a full mip chain down to 1 x 1. DXT5 blocks differ from texture to
texture and from block to block (alpha end points and colours carry the id and the block's
position), so a region uploaded to the wrong place or from the wrong level does not compare
equal; the raw texels carry the id, the level and the position.

Command line:
  world_content.py textures OUT --key PEM
      OUT/world/...            the served tree (tools/world/served_tree.py; the materials kind
                               adds its groups to the same tree): group = texture id, file 0,
                               in archive 52 (DXT5) and archive 54 (RGBA)
      OUT/world-textures/dds-<id>, raw-<id>   every level's bytes, level 0 first
      OUT/world-textures.txt   one line per texture: <id> <edge> <levels>; written last
"""
import os
import sys

from world import served_tree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import archive_fixtures as af  # noqa: E402
import texture_fixtures as tf  # noqa: E402
import texture_group_fixtures as tg  # noqa: E402

# The game's archives of S3TC and of uncompressed textures.
DXT_ARCHIVE = 52
RAW_ARCHIVE = 54

# Texture id -> edge in texels. Edges are what the materials' size codes give (64 << code).
TEXTURES = {1: 128, 2: 128, 3: 64, 4: 64, 5: 64}


def levels_of(edge):
    count = 0
    while edge >> count:
        count += 1
    return count


def dxt5_blocks(texture_id, level):
    def block_for(bx, by):
        alpha = tf.alpha_block((texture_id * 37 + level) & 0xFF, (bx * 8 + by) & 0xFF, tf.STRIPES)
        colour = tf.colour_block((texture_id << 11 | bx << 5 | by) & 0xFFFF, (level << 8 | bx ^ by) & 0xFFFF,
                                 tf.CHECKER)
        return alpha + colour, [(0, 0, 0, 0)] * 16
    return block_for


def dxt5_chain(texture_id, edge):
    data = b""
    for level in range(levels_of(edge)):
        side = max(edge >> level, 1)
        blocks, _ = tf.dxt_image(side, side, dxt5_blocks(texture_id, level))
        data += blocks
    return data


def raw_chain(texture_id, edge):
    # The raw builder's texel pattern, its "face" standing for the texture.
    return tg.raw_chain(texture_id, edge, levels_of(edge))


def build():
    """{id: (dds group, dds levels, raw group, raw levels)}."""
    built = {}
    for texture_id, edge in sorted(TEXTURES.items()):
        levels = levels_of(edge)
        dds = dxt5_chain(texture_id, edge)
        raw = raw_chain(texture_id, edge)
        built[texture_id] = (tg.dds_group(tg.dds_image(edge, edge, levels, b"DXT5", dds)), dds,
                             tg.raw_group(levels, edge, edge, raw), raw)
    return built


def main(argv):
    if len(argv) != 3 or argv[1] != "--key":
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out = argv[0]
    built = build()
    expect = os.path.join(out, "world-textures")
    os.makedirs(expect, exist_ok=True)
    for texture_id, (_, dds, _, raw) in built.items():
        for kind, data in (("dds", dds), ("raw", raw)):
            with open(os.path.join(expect, "%s-%d" % (kind, texture_id)), "wb") as f:
                f.write(data)
    served_tree.update(out, argv[2], {
        DXT_ARCHIVE: {i: [b[0]] for i, b in built.items()},
        RAW_ARCHIVE: {i: [b[2]] for i, b in built.items()},
    })
    lines = ["%d %d %d" % (i, TEXTURES[i], levels_of(TEXTURES[i])) for i in sorted(TEXTURES)]
    af.write_output_last(os.path.join(out, "world-textures.txt"), "\n".join(lines) + "\n")
    return 0
