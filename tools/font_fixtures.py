#!/usr/bin/env python3
"""Builds the font fixtures from Debian's DejaVu fonts (fonts-dejavu-core), independently of the
client's decoders. Run through `ui_content.py fonts OUT_DIR FONT_DUMP`, where FONT_DUMP is the
small FreeType program built from tools/font_dump.cpp (it prints each glyph's FreeType metrics and
coverage, and the kerning pairs).

Written into OUT_DIR:
  archive59/<g>.bin   the font files: 0 DejaVuSans.ttf (with a legacy 'kern' table), 1
                      DejaVuSansMono.ttf (without)
  archive58/<g>.bin   one metric file per font id (group g = font id):
                        10 DejaVuSans 13 px, 11 DejaVuSans 20 px, 12 DejaVuSansMono 13 px (version 2)
                        0 version 0, no profiles, scale 1      1 version 1, profiles, scale 1
                        2 version 0, profiles, scale 2         3 version 1, no profiles, scale 2
                      (the bitmap fonts draw DejaVuSans 12 px from one sprite: sprite id = font
                      id for version 0, 100 for version 1)
  archive8/<id>.bin   the bitmap fonts' sprites: true-colour packed sprite files with alpha
  expected/<id>.json  per font id: version, imageId, imageWidth, imageHeight, lineHeight,
                      topExtent, bottomExtent, auxMetric1, auxMetric2, metrics [[width, height,
                      advance, bearingX, yOffset] x 256], placements [[x, y, w, h] x 256],
                      kerning (65,536 values row by row, or null)
  expected/<id>.rgba  outline fonts: the font image composed from the coverage and placements
                      (imageWidth x imageHeight RGBA, white with coverage as alpha)
  fonts.txt           one line per font id: <id> <kind> (written last)

`ui_content.py fonts-tree OUT_DIR FIXTURE_DIR --key PEM` then writes the server tree "fonts" of
these archives for tools/archive_server.py (see write_tree).

The rules followed: bitmap metric files carry widths, heights and y offsets (from the top of the
line) in columns of 256, the image size, the x and y of every glyph, then either the delta-coded
left and right edge profiles (leading and trailing transparent pixels per row) or the line
height, then two further bytes, the extents above and below the baseline and the scale.
Kerning of a bitmap font: for each pair (neither the space) minus the smallest sum over shared
rows of the left glyph's right profile and the right glyph's left profile, at most minus the
smaller width; the line height is the space's y offset plus its height. A scale divides
everything but the placements and image size (truncating toward zero). An outline face's
values are FreeType's 26.6 values divided by 64 (truncated toward zero); its glyphs are shelf
packed in code order with a 2-pixel margin and rows of at most 400 pixels.
"""
import json
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import image_fixtures  # noqa: E402

DEJAVU = "/usr/share/fonts/truetype/dejavu"
SANS = os.path.join(DEJAVU, "DejaVuSans.ttf")
MONO = os.path.join(DEJAVU, "DejaVuSansMono.ttf")
OUTLINE_FONTS = {10: (0, 13), 11: (0, 20), 12: (1, 13)}
FONT_FILES = {0: SANS, 1: MONO}
BITMAP_FONTS = {0: (0, False, 1), 1: (1, True, 1), 2: (0, True, 2), 3: (1, False, 2)}
BITMAP_SPRITE_V1 = 100
BITMAP_SIZE = 12
AUX = (7, 9)


def code_points():
    """The Unicode code point FreeType is asked for, per Windows-1252 byte."""
    result = []
    for b in range(256):
        if b == 0:
            result.append(ord("?"))
            continue
        try:
            result.append(ord(bytes([b]).decode("cp1252")))
        except UnicodeDecodeError:
            result.append(ord("?"))
    return result


def trunc64(value):
    """26.6 to whole pixels, truncating toward zero."""
    return int(value / 64) if value >= 0 else -int(-value / 64)


def dump(tool, path, size):
    text = subprocess.run([tool, path, str(size)], input="\n".join(map(str, code_points())) + "\n",
                          capture_output=True, text=True, check=True).stdout
    font = {"glyphs": [None] * 256, "kern": None}
    for line in text.splitlines():
        parts = line.split()
        if parts[0] == "size":
            font["ascender"], font["descender"], font["height"] = map(int, parts[1:4])
            font["has_kerning"] = parts[4] == "1"
        elif parts[0] == "glyph":
            b = int(parts[1])
            w, h, adv, bx, by, rows, cols = map(int, parts[3:10])
            cover = bytes.fromhex(parts[10]) if parts[10] != "-" else b""
            font["glyphs"][b] = {"w": w, "h": h, "adv": adv, "bx": bx, "by": by, "rows": rows,
                                 "cols": cols, "cover": cover}
        elif parts[0] == "kern":
            if font["kern"] is None:
                font["kern"] = [None] * 256
            font["kern"][int(parts[1])] = parts[2:]
    return font


def byte(value):
    return value & 0xFF


def signed_byte(value):
    value &= 0xFF
    return value - 256 if value >= 128 else value


def outline_expected(font, file_id, size):
    metrics = []
    for g in font["glyphs"]:
        metrics.append([byte(trunc64(g["w"])), byte(trunc64(g["h"])), byte(trunc64(g["adv"])),
                        signed_byte(trunc64(g["bx"])), signed_byte(-trunc64(g["by"]))])
    kerning = None
    if font["has_kerning"]:
        kerning = []
        for b in range(256):
            for value in font["kern"][b]:
                kerning.append(metrics[b][0] if value == "E" else trunc64(int(value)))
    placements, width, height = shelves([(g["w"] >> 6, g["h"] >> 6) for g in font["glyphs"]])
    return {"version": 2, "imageId": file_id, "pixelSize": size, "imageWidth": width, "imageHeight": height,
            "lineHeight": trunc64(font["height"]), "topExtent": abs(trunc64(font["ascender"])),
            "bottomExtent": abs(trunc64(font["descender"])), "auxMetric1": 0, "auxMetric2": 0,
            "metrics": metrics, "placements": placements, "kerning": kerning}


def shelves(sizes):
    x, y, row_height, widest = 2, 2, 2, 0
    placements = []
    for w, h in sizes:
        if x + w <= 400:
            placements.append([x, y, w, h])
            x += w + 2
            row_height = max(row_height, h + 2)
        else:
            widest = max(widest, x)
            y += row_height
            placements.append([2, y, w, h])
            x = w + 4
            row_height = h + 2
    return placements, max(widest, x), y + row_height + 2


def compose(font, expected):
    width, height = expected["imageWidth"], expected["imageHeight"]
    image = bytearray(width * height * 4)
    for b, (x, y, w, h) in enumerate(expected["placements"]):
        if w == 0 or h == 0:
            continue
        g = font["glyphs"][b]
        for k in range(h):
            for j in range(w):
                alpha = g["cover"][k * g["cols"] + j] if k < g["rows"] and j < g["cols"] else 0
                at = ((y + k) * width + x + j) * 4
                image[at:at + 4] = bytes((255, 255, 255, alpha))
    return bytes(image)


def bitmap_glyphs(font):
    """The bitmap font's glyphs from the rendered coverage: boxes as rendered, y offsets from the
    top of a line whose baseline is the ascender below it."""
    ascender = trunc64(font["ascender"])
    glyphs = []
    for g in font["glyphs"]:
        rows = [g["cover"][r * g["cols"]:(r + 1) * g["cols"]] for r in range(g["rows"])]
        glyphs.append({"w": g["cols"], "h": g["rows"], "y": ascender - trunc64(g["by"]), "rows": rows})
    # The space has no pixels: give it the line's box so that the line height follows from it.
    glyphs[32] = {"w": trunc64(font["glyphs"][32]["adv"]), "h": trunc64(font["height"]) - 1, "y": 1,
                  "rows": [bytes(trunc64(font["glyphs"][32]["adv"]))] * (trunc64(font["height"]) - 1)}
    return glyphs


def pack_sprite(glyphs):
    """Glyphs side by side in rows of at most 256 pixels; (positions, width, height, pixels)."""
    positions, x, y, row_height, widest = [], 0, 0, 0, 0
    for g in glyphs:
        if x + g["w"] > 256:
            y += row_height
            x, row_height = 0, 0
        positions.append((x, y))
        x += g["w"]
        widest = max(widest, x)
        row_height = max(row_height, g["h"])
    width, height = max(widest, 1), max(y + row_height, 1)
    pixels = [[(0, 0, 0, 0)] * width for _ in range(height)]
    for g, (px, py) in zip(glyphs, positions):
        for r, row in enumerate(g["rows"]):
            for c, alpha in enumerate(row):
                pixels[py + r][px + c] = (255, 255, 255, alpha)
    return positions, width, height, pixels


def profiles(g):
    left, right = [], []
    for row in g["rows"]:
        ink = [c for c, alpha in enumerate(row) if alpha != 0]
        left.append(ink[0] if ink else g["w"])
        right.append(g["w"] - 1 - ink[-1] if ink else g["w"])
    return left, right


def delta(values):
    out, previous = bytearray(), 0
    for v in values:
        out.append((v - previous) & 0xFF)
        previous = v
    return bytes(out)


def trunc_div(value, scale):
    return int(value / scale)


def bitmap_font(font_id, version, with_profiles, scale, glyphs, packed, line_height, extents):
    positions, width, height, _ = packed
    sprite = font_id if version == 0 else BITMAP_SPRITE_V1
    data = bytearray((version, 1 if with_profiles else 0))
    if version == 1:
        data += struct.pack(">I", sprite)
    data += bytes(g["w"] for g in glyphs) + bytes(g["h"] for g in glyphs)
    data += bytes(g["y"] & 0xFF for g in glyphs)
    data += struct.pack(">HH", width, height)
    data += b"".join(struct.pack(">H", x) for x, _ in positions)
    data += b"".join(struct.pack(">H", y) for _, y in positions)
    kerning = None
    if with_profiles:
        sides = [profiles(g) for g in glyphs]
        data += b"".join(delta(left) for left, _ in sides) + b"".join(delta(right) for _, right in sides)
        kerning = []
        for i in range(256):
            for j in range(256):
                if i == 32 or j == 32:
                    kerning.append(0)
                    continue
                a, b = glyphs[i], glyphs[j]
                gap = min(a["w"], b["w"])
                for y in range(max(a["y"], b["y"]), min(a["y"] + a["h"], b["y"] + b["h"])):
                    gap = min(gap, sides[i][1][y - a["y"]] + sides[j][0][y - b["y"]])
                kerning.append(-gap)
        line = glyphs[32]["y"] + glyphs[32]["h"]
    else:
        data.append(line_height)
        line = line_height
    data += bytes((AUX[0], AUX[1], extents[0], extents[1], scale))
    metrics = []
    for g in glyphs:
        w, h = trunc_div(g["w"], scale), trunc_div(g["h"], scale)
        metrics.append([w, h, w, 0, trunc_div(g["y"], scale)])
    expected = {"version": version, "imageId": sprite, "pixelSize": 0, "imageWidth": width, "imageHeight": height,
                "lineHeight": trunc_div(line, scale), "topExtent": extents[0] // scale,
                "bottomExtent": extents[1] // scale, "auxMetric1": AUX[0] // scale, "auxMetric2": AUX[1] // scale,
                "metrics": metrics,
                "placements": [[x, y, g["w"], g["h"]] for (x, y), g in zip(positions, glyphs)],
                "kerning": [trunc_div(v, scale) for v in kerning] if kerning is not None else None}
    return bytes(data), sprite, expected


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def build(out_dir, tool):
    lines = []
    for file_id, path in FONT_FILES.items():
        with open(path, "rb") as f:
            write(os.path.join(out_dir, "archive59", "%d.bin" % file_id), f.read())
    for font_id, (file_id, size) in OUTLINE_FONTS.items():
        write(os.path.join(out_dir, "archive58", "%d.bin" % font_id), struct.pack(">BIB", 2, file_id, size))
        font = dump(tool, FONT_FILES[file_id], size)
        expected = outline_expected(font, file_id, size)
        write(os.path.join(out_dir, "expected", "%d.json" % font_id), json.dumps(expected).encode())
        write(os.path.join(out_dir, "expected", "%d.rgba" % font_id), compose(font, expected))
        lines.append("%d outline" % font_id)

    font = dump(tool, SANS, BITMAP_SIZE)
    glyphs = bitmap_glyphs(font)
    packed = pack_sprite(glyphs)
    sprite_file = image_fixtures.true_colour_sprite([packed[3]], packed[1], packed[2], True)
    extents = (trunc64(font["ascender"]), abs(trunc64(font["descender"])))
    for font_id, (version, with_profiles, scale) in BITMAP_FONTS.items():
        data, sprite, expected = bitmap_font(font_id, version, with_profiles, scale, glyphs, packed,
                                             trunc64(font["height"]), extents)
        write(os.path.join(out_dir, "archive58", "%d.bin" % font_id), data)
        write(os.path.join(out_dir, "archive8", "%d.bin" % sprite), sprite_file)
        write(os.path.join(out_dir, "expected", "%d.json" % font_id), json.dumps(expected).encode())
        lines.append("%d bitmap" % font_id)
    write(os.path.join(out_dir, "fonts.txt"), ("\n".join(lines) + "\n").encode())


def write_tree(out_dir, fixture_dir, key_path):
    """The server tree "fonts" for tools/archive_server.py (layout of tools/store_fixtures.py, with
    key.txt): archive 58 holds the metric files, archive 59 the font files, each group one file;
    archives 0 to 57 are empty."""
    import archive_fixtures as af
    import store_fixtures as sf
    key = af.RsaKey.load_or_generate(key_path)
    tree = sf.Tree()
    for archive in range(58):
        tree.groups[archive] = []
    for archive in (58, 59):
        folder = os.path.join(fixture_dir, "archive%d" % archive)
        for name in sorted(os.listdir(folder), key=lambda n: int(n.split(".")[0])):
            with open(os.path.join(folder, name), "rb") as f:
                tree.add_group(archive, int(name.split(".")[0]), [f.read()], "gzip", 1)
    tree.write(out_dir, "fonts", key)
    af.write_output_last(os.path.join(out_dir, "key.txt"), "%x %x\n" % (key.public_exponent, key.modulus))


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    build(argv[0], argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
