#!/usr/bin/env python3
"""Builds the start-up screen's pictures and writes them as a C++ source file.

The pictures are small RGBA PNGs made here with the standard library alone (zlib and struct),
so the bytes in src/app/LoadingScreenImages.cpp can be rebuilt and checked at any time:

    python3 tools/startup_images.py > src/app/LoadingScreenImages.cpp

    python3 tools/startup_images.py --png DIR    (also writes every picture as DIR/*.png)

What they show, in pixels of a screen 1080 pixels high (the screen scales them by H / 1080):

- The background, 48 x 27, drawn over the whole screen with its 16:9 proportions kept: three
  vertical stripes of 16 texels in BACKGROUND_COLUMNS, left to right. Where the stripes meet on
  screen shows how wide the background was drawn.
- Image 2, 1400 x 120, centred 30.09 % of the height above the bottom edge, over the progress
  bar: an opaque band of 15 rows at the top (IMAGE2_TOP) and one at the bottom (IMAGE2_BOTTOM),
  transparent between them so that the bar shows through. A picture drawn upside down swaps
  the two bands.
- One image per language id 0 to 3 (LANGUAGE_IMAGES: width, height and colour), centred 15 % of
  the height above the bottom edge; ids 4 to 7 have none. The files lie back to back in id order
  and the size table gives each file's byte count (0 for no image).

The tests decode the same embedded files and take the sizes and colours from them.
"""

import os
import struct
import sys
import zlib

BACKGROUND_SIZE = (48, 27)
BACKGROUND_COLUMNS = [(40, 60, 110), (90, 30, 70), (30, 100, 60)]

IMAGE2_SIZE = (1400, 120)
IMAGE2_BAND = 15
IMAGE2_TOP = (220, 200, 40)
IMAGE2_BOTTOM = (40, 160, 220)

# id: (width, height, colour)
LANGUAGE_IMAGES = [
    (300, 60, (200, 70, 70)),
    (320, 64, (70, 200, 70)),
    (280, 56, (70, 70, 200)),
    (340, 70, (200, 200, 200)),
]
LANGUAGE_SLOTS = 8


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, pixel):
    """A colour-type-6 PNG whose pixel (x, y), y counted from the top, is pixel(x, y)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows += bytes(pixel(x, y))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


def background():
    width, height = BACKGROUND_SIZE
    stripe = width // len(BACKGROUND_COLUMNS)
    return png(width, height, lambda x, y: BACKGROUND_COLUMNS[x // stripe] + (255,))


def image2():
    width, height = IMAGE2_SIZE

    def pixel(x, y):
        if y < IMAGE2_BAND:
            return IMAGE2_TOP + (255,)
        if y >= height - IMAGE2_BAND:
            return IMAGE2_BOTTOM + (255,)
        return (0, 0, 0, 0)

    return png(width, height, pixel)


def language_images():
    files = [png(w, h, lambda x, y, c=colour: c + (255,)) for (w, h, colour) in LANGUAGE_IMAGES]
    return files + [b""] * (LANGUAGE_SLOTS - len(files))


def write_array(out, name, data, comment):
    out.write("// %s\n" % comment)
    out.write("const uint8_t %s[] = {\n" % name)
    for start in range(0, len(data), 16):
        out.write("    " + ", ".join("0x%02X" % b for b in data[start:start + 16]) + ",\n")
    out.write("};\n\n")


def main():
    back = background()
    second = image2()
    languages = language_images()
    if len(sys.argv) == 3 and sys.argv[1] == "--png":
        os.makedirs(sys.argv[2], exist_ok=True)
        named = [("background", back), ("image2", second)]
        named += [("language%d" % i, data) for i, data in enumerate(languages) if data]
        for name, data in named:
            with open(os.path.join(sys.argv[2], name + ".png"), "wb") as f:
                f.write(data)
    out = sys.stdout
    out.write("// Written by tools/startup_images.py; rebuild it with that script rather than by hand.\n")
    out.write('#include "app/LoadingScreenImages.h"\n\n')
    out.write("namespace hvn {\n\nnamespace {\n\n")
    write_array(out, "kBackgroundPng", back, "The background, %d x %d." % BACKGROUND_SIZE)
    write_array(out, "kImage2Png", second, "Image 2, %d x %d." % IMAGE2_SIZE)
    write_array(out, "kLanguagePngs", b"".join(languages),
                "The language images of ids 0 to %d, back to back in id order." % (LANGUAGE_SLOTS - 1))
    out.write("} // namespace\n\n")
    out.write("const std::array<uint32_t, %d> kStartupLanguageImageSizes {%s};\n\n"
              % (LANGUAGE_SLOTS, ", ".join(str(len(d)) for d in languages)))
    out.write("std::span<const uint8_t> StartupBackgroundPng()\n{\n    return kBackgroundPng;\n}\n\n")
    out.write("std::span<const uint8_t> StartupImage2Png()\n{\n    return kImage2Png;\n}\n\n")
    out.write("std::span<const uint8_t> StartupLanguageImageBlock()\n{\n    return kLanguagePngs;\n}\n\n")
    out.write("} // namespace hvn\n")


if __name__ == "__main__":
    main()
