#!/usr/bin/env python3
"""Builds the folder that the archive stand-ins serve (tools/archive_server.py and the /ms
endpoint of tools/web_standin.py) for the archive transport tests.

Layout: <out>/<archive>/<group> holds the exact container bytes a server sends for that request
(the master index is 255/255, the index of archive a is 255/<a>). Beside the tree:
  manifest.txt      one line per served file: archive group crc32 whirlpool-hex expect-file
                    (crc32 signed decimal; expect-file is what the client should deliver after
                    decoding, "-" when there is nothing to compare)
  expect/<a>-<g>    the expected decoded bytes

Written from the byte layouts with python3's standard library and the fixture builder of
archive_fixtures.py; PNG files are encoded here with zlib, not with the client's decoder library.

Usage: quill_fixtures.py OUT_DIR [--key PEM]
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import archive_fixtures as af  # noqa: E402


def png(width, height, pixel, *, colour_type=6):
    """A non-interlaced 8-bit PNG; pixel(x, y) answers an RGBA tuple."""
    channels = {6: 4, 2: 3}[colour_type]
    raw = b""
    for y in range(height):
        raw += b"\x00" + b"".join(bytes(pixel(x, y)[:channels]) for x in range(width))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


def texture_pixel(image, mip):
    return lambda x, y: (image * 40 + x, mip * 50 + y, (x * y) & 0xFF, 255 - image)


def texture_set(images, mips, width, height, *, corrupt=None, odd_mips=None):
    """N images of M mips each; corrupt=(image, mip) breaks that PNG's image data; odd_mips=(image,
    count) gives one image another mip count, which ends the decoding there (the rest stays zero).
    Answers the set and the decoded bytes the client must produce (M, W, H, then every mip's
    pixels)."""
    out = bytes([images])
    if images == 0:
        return out, b""
    decoded = bytes([mips]) + struct.pack(">II", width, height)
    per_image = sum((width >> m) * (height >> m) * 4 for m in range(mips))
    total = 9 + images * per_image
    for i in range(images):
        count = odd_mips[1] if odd_mips and odd_mips[0] == i else mips
        out += bytes([count])
        for m in range(count):
            w, h = width >> m, height >> m
            data = png(w, h, texture_pixel(i, m))
            if corrupt == (i, m):
                data = data[:40] + b"\xde\xad" * 8 + data[56:]
            out += struct.pack(">I", len(data)) + data
            if count == mips and len(decoded) < total and not (odd_mips and i > odd_mips[0]):
                decoded += b"".join(bytes(texture_pixel(i, m)(x, y)) for y in range(h) for x in range(w))
    return out, decoded + bytes(total - len(decoded))


def write_tree(out, key_path):
    served = []  # (archive, group, container, expected)

    def put(archive, group, data, expected):
        folder = os.path.join(out, str(archive))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, str(group)), "wb") as f:
            f.write(data)
        served.append((archive, group, data, expected))

    single = af._sample_text(5000, 11)
    put(2, 7, af.container("gzip", single), single)
    # A stored container of 250,000 bytes in all: three windows on the wire.
    big = af._sample_text(250000 - 5, 12)
    put(2, 8, af.container("stored", big), big)
    files = [af._sample_text(n, 20 + n) for n in (700, 30, 1200)]
    put(2, 9, af.container("bzip2", af.transfer_group(files, 2)), af.indexed_group(files))
    large = af._sample_text(400000, 13)
    put(2, 10, af.container("lzma", large), large)
    put(2, 11, af.container("stored", b""), b"")
    tex, tex_decoded = texture_set(2, 2, 8, 4)
    put(3, 1, af.container("gzip", tex), tex_decoded)
    bad, _ = texture_set(2, 2, 8, 4, corrupt=(1, 1))
    put(3, 2, af.container("gzip", bad), None)
    odd, odd_decoded = texture_set(3, 2, 8, 4, odd_mips=(1, 1))
    put(3, 3, af.container("gzip", odd), odd_decoded)
    none, none_decoded = texture_set(0, 0, 0, 0)
    put(3, 4, af.container("stored", none), none_decoded)

    index = af.archive_index([af.IndexGroup(7, crc=1, version=1, file_ids=[0])], version=5)
    put(255, 2, af.container("gzip", index), index)
    key = af.RsaKey.load_or_generate(key_path)
    entries = [af.MasterEntry(crc=0x2000 + i, version=i, group_id_count=10 + i, archive_size=100 * i,
                              digest=af.whirlpool(b"quill %d" % i)) for i in range(4)]
    master = af.master_index(entries, key)
    put(255, 255, master, master)

    os.makedirs(os.path.join(out, "expect"), exist_ok=True)
    manifest = []
    for archive, group, data, expected in served:
        name = "-"
        if expected is not None:
            name = "%d-%d" % (archive, group)
            with open(os.path.join(out, "expect", name), "wb") as f:
                f.write(expected)
        crc = zlib.crc32(data) & 0xFFFFFFFF
        crc = crc - (1 << 32) if crc >= (1 << 31) else crc
        manifest.append("%d %d %d %s %s\n" % (archive, group, crc, af.whirlpool(data).hex(), name))
    # The build's stamp for the whole tree.
    af.write_output_last(os.path.join(out, "manifest.txt"), "".join(manifest))


def main(argv):
    if not argv:
        sys.stderr.write(__doc__)
        return 2
    key = argv[argv.index("--key") + 1] if "--key" in argv else os.path.join(argv[0], "test-key.pem")
    write_tree(argv[0], key)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
