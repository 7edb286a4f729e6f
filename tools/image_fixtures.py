#!/usr/bin/env python3
"""Builds the image decoder fixtures: packed sprite files and PNG files, each beside the pictures
a correct decoder must produce.

Usage: image_fixtures.py <output folder>

Everything is written byte by byte from the two formats with the standard library only (struct
for the numbers, zlib for PNG's compressed data and its CRC-32), independently of the C++ code.

Written into the folder:
  sprites.txt        one line per sprite fixture: <name> <ok|fail> <frames expected in the list>
  <name>.sprite      the packed sprite file
  <name>.pam         the expected frames, one PAM image (RGB_ALPHA, 8 bits) after another; the
                     header line "# margins L T R B" gives the frame's four margins
  pngs.txt           one line per PNG fixture: <name> <ok|fail>
  <name>.png         the PNG file
  <name>.pam         (ok only) the expected 8-bit RGBA picture, margins 0 0 0 0
  huge.sprite        a small file claiming a 65535 x 65535 frame, for the fuzz seeds and tests
  scrollbar_*.sprite the track (8 x 50, one colour), arrow and thumb (8 x 32, four state rows of
                     8 texels) sprites of a vertical scrollbar, and scrollbar_<scene>.pam the 64 x 64
                     image of the bar drawn at (4, 4), 8 x 50, thickness 8, arrows 8, content 200:
                     the track, the two arrows and the thumb, each piece in its state row
  focus_*.sprite     the text input and list scenes' sprites: an input background (4 x 16, one
                     colour), a white font image (16 x 16), a list body (4 x 4), a drop-down header
                     (56 x 64) and arrow button (16 x 64), each of four 16-texel state rows, an
                     item icon (4 x 4, one colour); and focus_<scene>.pam the 64 x 64 image of each scene (see focus_fixtures)
  component_*.sprite the interface component pictures: a 32 x 32 picture of 8 x 8 blocks
                     (pattern), a 32 x 32 canvas holding one 16 x 16 frame of 4 x 4 blocks at
                     (8, 4) (trimmed), and eight 8-texel state rows of a skin (rows); and
                     component_<scene>.pam the 64 x 64 image of each graphic, button and check box
                     scene the component drawing test draws
  variants.txt       one line per atlas variant: <name> <sprite file> <outline mode> <shadow RRGGBB>
  <name>.pam         the variant the sprite atlas must hold: the sprite's first frame padded by
                     one edge-repeating pixel, outlined (black, then white for mode 2) and
                     shadowed one pixel down and right, each pass adding a transparent border

Packed sprite file, read from its end. The last two bytes are the frame word: bits 0-14 the frame
count C, bit 15 set for the true-colour form.
  Indexed form: frame data from offset 0 (per frame: a layout byte, bit 0 column order, bit 1 an
  alpha plane follows; then width x height palette indices; then the alpha plane if any), then
  the palette (P colours of three bytes r, g, b; index 0 is transparent and has no entry), then
  canvas width (u16), canvas height (u16), P (u8), the C x offsets, C y offsets, C widths and
  C heights (u16 each), then the frame word. Margins: left = x, top = y,
  right = canvas width - width - x, bottom = canvas height - height - y. A stored black palette
  colour decodes as 00 00 01. An alpha plane replaces every pixel's alpha only when one of its
  bytes is not 255.
  True-colour form: version (u8, 0), alpha flag (u8), width (u16), height (u16), then per frame
  width x height r, g, b triples and, when the flag is 1, width x height alpha bytes; margins 0.
All numbers are big-endian.
"""

import os
import struct
import sys
import zlib

# ---------------------------------------------------------------------------------------------
# Pictures: lists of rows of (r, g, b, a) tuples.


def picture(width, height, pixel):
    return [[pixel(x, y) for x in range(width)] for y in range(height)]


def write_pam(handle, pixels, margins=(0, 0, 0, 0)):
    height = len(pixels)
    width = len(pixels[0]) if height else 0
    header = (
        "P7\n# margins %d %d %d %d\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
        % (margins[0], margins[1], margins[2], margins[3], width, height)
    )
    handle.write(header.encode("ascii"))
    for row in pixels:
        for pixel in row:
            handle.write(bytes(pixel))


def write_expected(folder, name, frames):
    """frames: list of (pixels, margins); pixels may be [] with a (width, height) of 0."""
    with open(os.path.join(folder, name + ".pam"), "wb") as handle:
        for pixels, margins in frames:
            write_pam(handle, pixels, margins)


# ---------------------------------------------------------------------------------------------
# Packed sprite files.


class IndexedFrame:
    def __init__(self, width, height, indices, x=0, y=0, alpha=None, column_order=False):
        assert len(indices) == width * height
        self.width, self.height = width, height
        self.indices, self.alpha = indices, alpha
        self.x, self.y = x, y
        self.column_order = column_order

    def layout(self):
        return (1 if self.column_order else 0) | (2 if self.alpha is not None else 0)


def indexed_sprite(canvas, palette, frames):
    data = bytearray()
    for frame in frames:
        data.append(frame.layout())
        data += bytes(frame.indices)
        if frame.alpha is not None:
            data += bytes(frame.alpha)
    for r, g, b in palette:
        data += bytes((r, g, b))
    data += struct.pack(">HHB", canvas[0], canvas[1], len(palette))
    for field in ("x", "y", "width", "height"):
        for frame in frames:
            data += struct.pack(">H", getattr(frame, field))
    data += struct.pack(">H", len(frames))
    return bytes(data)


def expected_indexed(canvas, palette, frames):
    colours = [None] + [tuple(c) if tuple(c) != (0, 0, 0) else (0, 0, 1) for c in palette]
    result = []
    for frame in frames:
        w, h = frame.width, frame.height
        pixels = [[(0, 0, 0, 0)] * w for _ in range(h)]
        use_alpha = frame.alpha is not None and any(a != 255 for a in frame.alpha)
        for i, index in enumerate(frame.indices):
            if frame.column_order:
                x, y = i // h, i % h
            else:
                x, y = i % w, i // w
            colour = colours[index]
            pixel = (0, 0, 0, 0) if colour is None else colour + (255,)
            if use_alpha:
                pixel = pixel[:3] + (frame.alpha[i],)
            pixels[y][x] = pixel
        margins = (frame.x, frame.y, canvas[0] - w - frame.x, canvas[1] - h - frame.y)
        result.append((pixels, margins))
    return result


def true_colour_sprite(frames, width, height, with_alpha, version=0):
    data = bytearray(struct.pack(">BBHH", version, 1 if with_alpha else 0, width, height))
    for pixels in frames:
        for row in pixels:
            for r, g, b, _ in row:
                data += bytes((r, g, b))
        if with_alpha:
            for row in pixels:
                for pixel in row:
                    data.append(pixel[3])
    data += struct.pack(">H", 0x8000 | len(frames))
    return bytes(data)


def sprite_fixtures(folder):
    lines = []

    def emit(name, data, ok, frames):
        with open(os.path.join(folder, name + ".sprite"), "wb") as handle:
            handle.write(data)
        if frames is not None:
            write_expected(folder, name, frames)
        lines.append("%s %s %d" % (name, "ok" if ok else "fail", len(frames) if frames is not None else -1))

    palette = [(255, 0, 0), (0, 0, 0), (10, 200, 30), (1, 2, 3), (250, 250, 250)]

    # A sheet of three frames on a 6 x 5 canvas: row order, column order, alpha plane.
    sheet = [
        IndexedFrame(3, 2, [1, 2, 3, 0, 4, 5], x=1, y=2),
        IndexedFrame(2, 3, [1, 2, 3, 4, 5, 0], x=0, y=0, column_order=True),
        IndexedFrame(2, 2, [0, 1, 2, 3], x=4, y=3, alpha=[9, 255, 128, 0]),
    ]
    emit("sheet3", indexed_sprite((6, 5), palette, sheet), True, expected_indexed((6, 5), palette, sheet))

    # 2 x 3 column order with indices 1..6: 1, 2, 3 down the left column.
    six = [(10, 0, 0), (20, 0, 0), (30, 0, 0), (40, 0, 0), (50, 0, 0), (60, 0, 0)]
    column = [IndexedFrame(2, 3, [1, 2, 3, 4, 5, 6], column_order=True)]
    emit("column2x3", indexed_sprite((2, 3), six, column), True, expected_indexed((2, 3), six, column))

    # A stored black decodes as 00 00 01; index 0 is transparent.
    black = [IndexedFrame(2, 1, [1, 0])]
    emit("black", indexed_sprite((2, 1), [(0, 0, 0)], black), True, expected_indexed((2, 1), [(0, 0, 0)], black))

    # Alpha planes: all 255 leaves index 0 transparent; one 254 makes every pixel take its byte.
    opaque = [IndexedFrame(2, 2, [0, 1, 2, 0], alpha=[255, 255, 255, 255])]
    emit("alpha_all_255", indexed_sprite((2, 2), palette, opaque), True, expected_indexed((2, 2), palette, opaque))
    one = [IndexedFrame(2, 2, [0, 1, 2, 0], alpha=[255, 254, 255, 255])]
    emit("alpha_one_254", indexed_sprite((2, 2), palette, one), True, expected_indexed((2, 2), palette, one))

    # A zero-width frame consumes only its layout byte (its alpha bit included); the next frame
    # starts right after it. Frames sticking out of the canvas get negative margins.
    empty_then = [
        IndexedFrame(0, 4, [], x=1, y=1, alpha=[]),
        IndexedFrame(2, 1, [3, 1], x=3, y=0),
    ]
    emit("zero_width", indexed_sprite((4, 2), palette, empty_then), True,
         expected_indexed((4, 2), palette, empty_then))

    # Five frames, and two: decoding the second into the first's list leaves two images.
    five = [IndexedFrame(1, 1, [i % 5 + 1], x=i) for i in range(5)]
    emit("five", indexed_sprite((5, 1), palette, five), True, expected_indexed((5, 1), palette, five))
    two = [IndexedFrame(1, 2, [1, 2]), IndexedFrame(2, 1, [4, 5], y=1)]
    emit("two", indexed_sprite((2, 2), palette, two), True, expected_indexed((2, 2), palette, two))

    # 7 bytes: no frames, no palette.
    emit("empty7", indexed_sprite((0, 0), [], []), True, [])

    # True colour: two opaque 2 x 1 frames (frame word 0x8002); with alpha; another version.
    tc = [picture(2, 1, lambda x, y: (10 + x, 20, 30, 255)), picture(2, 1, lambda x, y: (40, 50 + x, 60, 255))]
    emit("truecolour2", true_colour_sprite(tc, 2, 1, False), True, [(p, (0, 0, 0, 0)) for p in tc])
    tca = [picture(3, 2, lambda x, y: (x * 50, y * 60, 7, (x * 3 + y * 5) * 20))]
    emit("truecolour_alpha", true_colour_sprite(tca, 3, 2, True), True, [(p, (0, 0, 0, 0)) for p in tca])
    # Another version decodes to nothing and succeeds: the list stays as it was.
    emit("version1", true_colour_sprite(tc, 2, 1, False, version=1), True, None)

    # Malformed files: every one must fail without reading past its end.
    emit("one_byte", b"\x00", False, None)
    # Frame count 4 but only the trailer and part of the tables.
    emit("tables_before_start", b"\x00\x01\x00\x01\x00" + struct.pack(">H", 4), False, None)
    # Frame count 32767: the tables would start far before offset 0.
    emit("count_32767", bytes(40) + struct.pack(">H", 0x7FFF), False, None)
    # A palette of 255 colours in a file too short to hold it.
    emit("palette_outside", struct.pack(">HHB", 1, 1, 255) + struct.pack(">HHHHH", 0, 0, 1, 1, 1), False, None)
    # A frame whose pixels would run into the palette.
    cut = indexed_sprite((4, 4), palette, [IndexedFrame(4, 4, [1] * 16)])
    emit("pixels_outside", cut[:10] + cut[17:], False, None)
    # True colour frames longer than the file.
    emit("truecolour_cut", true_colour_sprite(tc, 2, 1, False)[:-5] + struct.pack(">H", 0x8002), False, None)
    # A 65535 x 65535 frame in a tiny file: refused before any pixel memory is taken.
    huge = bytearray([2]) + bytes(8) + struct.pack(">HHB", 65535, 65535, 0) + struct.pack(">HHHH", 0, 0, 65535, 65535)
    huge += struct.pack(">H", 1)
    emit("huge", bytes(huge), False, None)
    emit("huge_truecolour", struct.pack(">BBHH", 0, 1, 65535, 65535) + bytes(16) + struct.pack(">H", 0x8001),
         False, None)
    # A frame one pixel wider than the side limit, whose pixels are all in the file.
    wide = [IndexedFrame(16385, 1, [1] * 16385)]
    emit("too_wide", indexed_sprite((16385, 1), palette, wide), False, None)

    with open(os.path.join(folder, "sprites.txt"), "w") as handle:
        handle.write("\n".join(lines) + "\n")


# ---------------------------------------------------------------------------------------------
# Sprite atlas variants.

CLEAR = (0, 0, 0, 0)


def pad(pixels, repeat):
    height, width = len(pixels), len(pixels[0])

    def at(x, y):
        if repeat:
            return pixels[min(max(y, 0), height - 1)][min(max(x, 0), width - 1)]
        if 0 <= x < width and 0 <= y < height:
            return pixels[y][x]
        return CLEAR

    return [[at(x - 1, y - 1) for x in range(width + 2)] for y in range(height + 2)]


def outline(pixels, colour):
    before = pad(pixels, False)
    height, width = len(before), len(before[0])

    def solid(x, y):
        return 0 <= x < width and 0 <= y < height and before[y][x][3] != 0

    return [[colour if before[y][x][3] == 0 and (solid(x - 1, y) or solid(x, y - 1) or solid(x + 1, y)
                                                  or solid(x, y + 1)) else before[y][x]
             for x in range(width)] for y in range(height)]


def shadow(pixels, rgb):
    before = pad(pixels, False)
    colour = (rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF, 255)
    return [[colour if x > 0 and y > 0 and pixel[3] == 0 and before[y - 1][x - 1][3] != 0 else pixel
             for x, pixel in enumerate(row)] for y, row in enumerate(before)]


def atlas_variant(frame, mode, rgb):
    pixels = pad(frame, True)
    if mode != 0:
        pixels = outline(pixels, (0, 0, 0, 255))
    if mode == 2:
        pixels = outline(pixels, (255, 255, 255, 255))
    if rgb != 0:
        pixels = shadow(pixels, rgb)
    return pixels


def variant_fixtures(folder):
    # A 10 x 8 true-colour sprite: a ring of colours around a transparent hole, transparent
    # corners, so that padding, outlines and the shadow all show inside and outside the shape.
    def pixel(x, y):
        if (x, y) in ((0, 0), (9, 0), (0, 7), (9, 7)) or (3 <= x <= 5 and 3 <= y <= 4):
            return CLEAR
        return (20 * x + 5, 30 * y + 7, 200 - 15 * x, 255 if (x + y) % 3 else 128)

    frame = picture(10, 8, pixel)
    with open(os.path.join(folder, "ring10x8.sprite"), "wb") as handle:
        handle.write(true_colour_sprite([frame], 10, 8, True))
    lines = []
    for name, mode, rgb in (("plain", 0, 0), ("black", 1, 0), ("black_white", 2, 0), ("black3", 3, 0),
                            ("shadow", 0, 0x336699), ("white_shadow", 2, 0x102030)):
        with open(os.path.join(folder, "variant_" + name + ".pam"), "wb") as handle:
            write_pam(handle, atlas_variant(frame, mode, rgb))
        lines.append("variant_%s ring10x8.sprite %d %06x" % (name, mode, rgb))
    with open(os.path.join(folder, "variants.txt"), "w") as handle:
        handle.write("\n".join(lines) + "\n")


# ---------------------------------------------------------------------------------------------
# Scrollbar drawing.

TRACK = (40, 40, 40, 255)
ARROW_ROWS = [(200, 0, 0, 255), (0, 200, 0, 255), (0, 0, 200, 255), (90, 90, 90, 255)]
THUMB_ROWS = [(250, 200, 0, 255), (0, 220, 220, 255), (220, 0, 220, 255), (130, 130, 130, 255)]


def scrollbar_fixtures(folder):
    sprites = {
        "track": picture(8, 50, lambda x, y: TRACK),
        "arrows": picture(8, 32, lambda x, y: ARROW_ROWS[y // 8]),
        "thumb": picture(8, 32, lambda x, y: THUMB_ROWS[y // 8]),
    }
    for name, pixels in sprites.items():
        with open(os.path.join(folder, "scrollbar_%s.sprite" % name), "wb") as handle:
            handle.write(true_colour_sprite([pixels], 8, len(pixels), False))

    # Bar at (4, 4), 8 x 50; the drawn track is 50 - 2 x 8 = 34 long, the thumb
    # trunc(50 / 200 x 34) = 8 long at 8 + trunc(value / 200 x 34) along the bar.
    def scene(name, value, first_row, second_row, thumb_row):
        image = [[(0, 0, 0, 0)] * 64 for _ in range(64)]

        def fill(x, y, width, height, colour):
            for row in range(y, y + height):
                for column in range(x, x + width):
                    image[row][column] = colour

        fill(4, 4, 8, 50, TRACK)
        fill(4, 4, 8, 8, ARROW_ROWS[first_row])
        fill(4, 46, 8, 8, ARROW_ROWS[second_row])
        fill(4, 4 + 8 + value * 34 // 200, 8, 8, THUMB_ROWS[thumb_row])
        with open(os.path.join(folder, "scrollbar_%s.pam" % name), "wb") as handle:
            write_pam(handle, image)

    scene("first_arrow_pressed", 0, 2, 0, 0)
    scene("thumb_hovered", 100, 0, 0, 1)
    scene("disabled", 100, 3, 3, 3)


# ---------------------------------------------------------------------------------------------
# Text input and list drawing.
#
# The scenes' font draws every glyph as a solid block from its white image: advance 10, block
# 8 x 6 at bearing 0 and y offset 10, line height 16, extents 4 above and 2 below the baseline.
# An edit text's glyph top is its line's top less (top extent - bottom extent) plus the y offset;
# a glyph of a line drawn in a box is placed from its baseline: the glyph's top is the baseline
# less the line height plus the y offset, and a line centred vertically in a box of height h at
# y has its baseline at y + top extent + (h - top extent - bottom extent) // 2.

FOCUS_ADVANCE = 10
FOCUS_GLYPH = (8, 6)
FOCUS_Y_OFFSET = 10
FOCUS_LINE = 16
FOCUS_TOP = 4
FOCUS_BOTTOM = 2
INPUT_BACKGROUND = (40, 40, 40, 255)
LIST_BODY = (20, 20, 60, 255)
HEADER_ROWS = [(200, 60, 60, 255), (60, 200, 60, 255), (60, 60, 200, 255), (120, 120, 120, 255)]
BUTTON_ROWS = [(250, 250, 10, 255), (10, 250, 250, 255), (250, 10, 250, 255), (90, 90, 90, 255)]
ITEM_ICON = (200, 40, 160, 255)


def rgba(value):
    return ((value >> 24) & 255, (value >> 16) & 255, (value >> 8) & 255, value & 255)


def focus_fixtures(folder):
    sprites = {
        "background": picture(4, 16, lambda x, y: INPUT_BACKGROUND),
        "font": picture(16, 16, lambda x, y: (255, 255, 255, 255)),
        "body": picture(4, 4, lambda x, y: LIST_BODY),
        "header": picture(56, 64, lambda x, y: HEADER_ROWS[y // 16]),
        "button": picture(16, 64, lambda x, y: BUTTON_ROWS[y // 16]),
        "icon": picture(4, 4, lambda x, y: ITEM_ICON),
    }
    for name, pixels in sprites.items():
        with open(os.path.join(folder, "focus_%s.sprite" % name), "wb") as handle:
            handle.write(true_colour_sprite([pixels], len(pixels[0]), len(pixels), False))

    def blank():
        return [[(0, 0, 0, 0)] * 64 for _ in range(64)]

    def fill(image, x, y, width, height, colour, clip=(0, 0, 64, 64)):
        for row in range(max(y, clip[1]), min(y + height, clip[1] + clip[3])):
            for column in range(max(x, clip[0]), min(x + width, clip[0] + clip[2])):
                image[row][column] = colour

    def glyphs(image, count, x, top, colour, clip=(0, 0, 64, 64)):
        for i in range(count):
            fill(image, x + i * FOCUS_ADVANCE, top, FOCUS_GLYPH[0], FOCUS_GLYPH[1], colour, clip)

    def centred_top(box_y, box_height):
        baseline = box_y + FOCUS_TOP + (box_height - FOCUS_TOP - FOCUS_BOTTOM) // 2
        return baseline - FOCUS_LINE + FOCUS_Y_OFFSET

    def save(name, image):
        with open(os.path.join(folder, "focus_%s.pam" % name), "wb") as handle:
            write_pam(handle, image)

    # A focused one-line input at (2, 4), 60 x 24, holding "abcd" with the caret after "c" and the
    # anchor after "a": the text box is 2 pixels inside (4, 6, 56 x 20), the selection covers "bc"
    # one line high (16), the caret is 1 x 14 (90 % of the line) after "c", and "d", drawn after
    # the caret, covers it where they meet.
    image = blank()
    fill(image, 2, 4, 60, 24, INPUT_BACKGROUND)
    box = (4, 6, 56, 20)
    fill(image, 4 + 10, 6, 20, 16, rgba(0x3050A0FF), box)
    top = 6 - (FOCUS_TOP - FOCUS_BOTTOM) + FOCUS_Y_OFFSET
    text = rgba(0xF0D000FF)
    glyphs(image, 3, 4, top, text, box)
    fill(image, 4 + 30, 6, 1, int(16 * 0.9), (255, 255, 255, 255), box)
    glyphs(image, 1, 34, top, text, box)
    save("input_selection", image)

    # A plain list at (2, 2), 60 x 52, rows 12 high: "ab" selected, "cd" under the pointer, "ef"
    # disabled, "gh" hidden (no row) and "ij" plain with an icon. Row texts start 3 pixels in and
    # are centred vertically in their row; the icon is a square of the row height where the text
    # would start, and its text moves right by the icon and 3 pixels more.
    image = blank()
    fill(image, 2, 2, 60, 52, LIST_BODY)
    rows = [
        (rgba(0x406040FF), rgba(0xFFEE88FF), False),
        (rgba(0x804020FF), rgba(0x00FFFFFF), False),
        (rgba(0x202020FF), rgba(0x808080FF), False),
        (None, (255, 255, 255, 255), True),
    ]
    for i, (background, colour, icon) in enumerate(rows):
        y = 2 + i * 12
        if background:
            fill(image, 2, y, 60, 12, background)
        text_x = 5
        if icon:
            fill(image, text_x, y, 12, 12, ITEM_ICON, (2, 2, 60, 52))
            text_x += 12 + 3
        glyphs(image, 2, text_x, centred_top(y, 12), colour, (2, 2, 60, 52))
    save("list_rows", image)

    # A closed drop-down at (4, 4), 56 x 16, hovered (state row 1), its 16 x 16 arrow button at the
    # right end, and the selected item "ab" with its icon, in the header less the button and 3
    # pixels on every side (7, 7, 34 x 10): the icon a 10 x 10 square at the box's start, the
    # text left aligned after it and centred vertically.
    image = blank()
    fill(image, 4, 4, 56, 16, HEADER_ROWS[1])
    fill(image, 44, 4, 16, 16, BUTTON_ROWS[1])
    fill(image, 7, 7, 10, 10, ITEM_ICON)
    glyphs(image, 2, 17, centred_top(7, 10), rgba(0x10E010FF))
    save("dropdown_closed", image)


# ---------------------------------------------------------------------------------------------
# Interface components: graphics flipped, turned, tiled and trimmed; buttons and check boxes in
# their state rows.

BLOCKS = [(40 + 50 * (i % 4), 40 + 50 * (i // 4), 220 - 45 * (i % 4), 255) for i in range(16)]
SKIN_ROWS = [
    (200, 30, 30, 255), (30, 200, 30, 255), (30, 30, 200, 255), (120, 120, 120, 255),
    (220, 220, 40, 255), (40, 220, 220, 255), (220, 40, 220, 255), (250, 150, 60, 255),
]
EMPTY = (0, 0, 0, 0)


def blank():
    return [[EMPTY] * 64 for _ in range(64)]


def turned_quad(image, rect, angle, texels, clip=None):
    """Fills the pixels whose centre falls inside `rect` (x, y, width, height) turned about its
    centre by -angle x 2 pi / 65536 radians (y pointing down), each with the texel of `texels`
    (rows of pixels) that the centre maps to when the picture is stretched over the rectangle;
    `clip` (x, y, width, height) limits the pixels written."""
    import math

    x, y, width, height = rect
    theta = -angle * 2.0 * math.pi / 65536.0
    cos, sin = math.cos(theta), math.sin(theta)
    cx, cy = x + width / 2.0, y + height / 2.0
    rows, columns = len(texels), len(texels[0])
    for py in range(64):
        for px in range(64):
            if clip and not (clip[0] <= px < clip[0] + clip[2] and clip[1] <= py < clip[1] + clip[3]):
                continue
            ex, ey = px + 0.5 - cx, py + 0.5 - cy
            # Back through the turn: the inverse rotation of the offset.
            sx = ex * cos + ey * sin
            sy = -ex * sin + ey * cos
            u = (sx + width / 2.0) / width
            v = (sy + height / 2.0) / height
            if 0.0 < u < 1.0 and 0.0 < v < 1.0:
                image[py][px] = texels[int(v * rows)][int(u * columns)]


def component_fixtures(folder):
    pattern = picture(32, 32, lambda x, y: BLOCKS[(y // 8) * 4 + x // 8])
    small = picture(16, 16, lambda x, y: BLOCKS[(y // 4) * 4 + x // 4])
    rows = picture(8, 64, lambda x, y: SKIN_ROWS[y // 8])
    with open(os.path.join(folder, "component_pattern.sprite"), "wb") as handle:
        handle.write(true_colour_sprite([pattern], 32, 32, False))
    with open(os.path.join(folder, "component_rows.sprite"), "wb") as handle:
        handle.write(true_colour_sprite([rows], 8, 64, False))
    palette = [colour[:3] for colour in BLOCKS]
    indices = [1 + (y // 4) * 4 + x // 4 for y in range(16) for x in range(16)]
    with open(os.path.join(folder, "component_trimmed.sprite"), "wb") as handle:
        handle.write(indexed_sprite((32, 32), palette, [IndexedFrame(16, 16, indices, x=8, y=4)]))

    def emit(name, image):
        with open(os.path.join(folder, "component_%s.pam" % name), "wb") as handle:
            write_pam(handle, image)

    def mirrored(texels, horizontal):
        return [list(reversed(row)) for row in texels] if horizontal else list(reversed(texels))

    def fill(x, y, width, height, colour):
        image = blank()
        for row in range(y, y + height):
            for column in range(x, x + width):
                image[row][column] = colour
        return image

    image = blank()
    turned_quad(image, (16, 16, 32, 32), 0, pattern)
    emit("plain", image)
    image = blank()
    turned_quad(image, (16, 16, 32, 32), 0, mirrored(pattern, True))
    emit("flip_h", image)
    image = blank()
    turned_quad(image, (16, 16, 32, 32), 0, mirrored(pattern, False))
    emit("flip_v", image)
    image = blank()
    turned_quad(image, (16, 16, 32, 32), 0x4000, pattern)
    emit("quarter_square", image)
    image = blank()
    turned_quad(image, (0, 16, 64, 32), 0x8000, pattern)
    emit("half_wide", image)
    image = blank()
    turned_quad(image, (0, 16, 64, 32), 0x4000, pattern, clip=(0, 16, 64, 32))
    emit("quarter_wide_clipped", image)
    image = blank()
    turned_quad(image, (16, 16, 32, 32), 0x2000, pattern, clip=(16, 16, 32, 32))
    emit("eighth_clipped", image)
    image = blank()
    for py in range(8, 48):
        for px in range(8, 56):
            image[py][px] = pattern[(py - 8) % 32][(px - 8) % 32]
    emit("tiled", image)
    # The frame keeps its margins when the component has the canvas's size, and they scale with
    # the frame when it does not: 64 / 32 doubles both.
    image = blank()
    turned_quad(image, (24, 20, 16, 16), 0, small)
    emit("trimmed", image)
    image = blank()
    turned_quad(image, (16, 8, 32, 32), 0, small)
    emit("trimmed_scaled", image)
    # A 48 x 16 button at (8, 8) showing one whole state row; a 64 x 20 check box at (0, 8) whose
    # 20 x 20 box sits right (alignment 1) or left (alignment -1).
    for name, row in (("normal", 0), ("hover", 1), ("pressed", 2), ("disabled", 3), ("selected", 4),
                      ("selected_hover", 5), ("toggled_pressed", 6), ("selected_disabled", 7)):
        emit("button_" + name, fill(8, 8, 48, 16, SKIN_ROWS[row]))
    emit("check_ticked_right", fill(44, 8, 20, 20, SKIN_ROWS[4]))
    emit("check_clear_left", fill(0, 8, 20, 20, SKIN_ROWS[0]))


# ---------------------------------------------------------------------------------------------
# PNG files.

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def pack_row(samples, depth):
    """Packs one row of samples (already in channel order) at the bit depth."""
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out = bytearray()
    per_byte = 8 // depth
    for start in range(0, len(samples), per_byte):
        byte = 0
        group = samples[start:start + per_byte]
        for i, s in enumerate(group):
            byte |= s << (8 - depth * (i + 1))
        out.append(byte)
    return bytes(out)


def png_file(width, height, depth, colour_type, rows, interlaced=False, extra_chunks=()):
    """rows: per row, a list of per-pixel sample tuples."""
    def scanlines(sub_rows):
        # Filter type 0 for most rows, and 1 (sub) for every third, so both paths are used.
        out = bytearray()
        for index, row in enumerate(sub_rows):
            flat = [s for pixel in row for s in pixel]
            raw = pack_row(flat, depth)
            if index % 3 == 2:
                bpp = max(1, (len(row[0]) * depth) // 8) if row else 1
                filtered = bytearray(raw)
                for i in range(len(raw) - 1, bpp - 1, -1):
                    filtered[i] = (raw[i] - raw[i - bpp]) & 0xFF
                out.append(1)
                out += filtered
            else:
                out.append(0)
                out += raw
        return out

    if interlaced:
        data = bytearray()
        for x0, y0, dx, dy in ADAM7:
            sub = [[rows[y][x] for x in range(x0, width, dx)] for y in range(y0, height, dy)]
            if sub and sub[0]:
                data += scanlines(sub)
    else:
        data = scanlines(rows)
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 1 if interlaced else 0)
    body = chunk(b"IHDR", header)
    for kind, content in extra_chunks:
        body += chunk(kind, content)
    compressed = zlib.compress(bytes(data), 9)
    # Two IDAT chunks, so the decoder must join them.
    half = len(compressed) // 2
    body += chunk(b"IDAT", compressed[:half]) + chunk(b"IDAT", compressed[half:])
    body += chunk(b"IEND", b"")
    return PNG_SIGNATURE + body


def png_fixtures(folder):
    lines = []
    width, height = 11, 7  # odd sizes: partial bytes at low depths and short interlace passes

    def emit(name, data, expected):
        with open(os.path.join(folder, name + ".png"), "wb") as handle:
            handle.write(data)
        if expected is not None:
            write_expected(folder, name, [(expected, (0, 0, 0, 0))])
        lines.append("%s %s" % (name, "ok" if expected is not None else "fail"))

    def both(name, depth, colour_type, samples, expected, extra=()):
        rows = [[samples(x, y) for x in range(width)] for y in range(height)]
        pixels = picture(width, height, expected)
        emit(name, png_file(width, height, depth, colour_type, rows, False, extra), pixels)
        emit(name + "_interlaced", png_file(width, height, depth, colour_type, rows, True, extra), pixels)

    for depth in (1, 2, 4, 8):
        top = (1 << depth) - 1
        scale = 255 // top

        def grey(x, y, top=top):
            return ((x * 3 + y * 5) % (top + 1),)

        both("grey%d" % depth, depth, 0, grey, lambda x, y, g=grey, s=scale: (g(x, y)[0] * s,) * 3 + (255,))

    def grey16(x, y):
        return (x * 5000 + y * 700 + 0x00FF,)

    both("grey16", 16, 0, grey16, lambda x, y: ((grey16(x, y)[0] >> 8),) * 3 + (255,))
    both("grey_alpha8", 8, 4, lambda x, y: (x * 20, y * 30),
         lambda x, y: (x * 20, x * 20, x * 20, y * 30))

    def rgb(x, y):
        return (x * 23 % 256, y * 37 % 256, (x * y * 11) % 256)

    both("rgb8", 8, 2, rgb, lambda x, y: rgb(x, y) + (255,))

    def rgb16(x, y):
        return tuple(v * 256 + ((x * 29 + y) & 0xFF) for v in rgb(x, y))

    both("rgb16", 16, 2, rgb16, lambda x, y: tuple(v >> 8 for v in rgb16(x, y)) + (255,))
    both("rgba8", 8, 6, lambda x, y: rgb(x, y) + ((x + y) * 19 % 256,),
         lambda x, y: rgb(x, y) + ((x + y) * 19 % 256,))

    palette = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255), (9, 99, 199), (250, 240, 230)]
    plte = (b"PLTE", b"".join(bytes(c) for c in palette))

    def index(x, y):
        return ((x + 2 * y) % len(palette),)

    both("palette", 8, 3, index, lambda x, y: palette[index(x, y)[0]] + (255,), (plte,))
    # The transparency chunk covers the first four entries; the others stay opaque.
    trns_alpha = [0, 64, 128, 200]
    trns = (b"tRNS", bytes(trns_alpha))

    def with_trns(x, y):
        i = index(x, y)[0]
        return palette[i] + (trns_alpha[i] if i < len(trns_alpha) else 255,)

    both("palette_trns", 8, 3, index, with_trns, (plte, trns))

    def index4(x, y):
        return ((x + y) % len(palette),)

    both("palette4", 4, 3, index4, lambda x, y: palette[index4(x, y)[0]] + (255,), (plte,))

    good = png_file(width, height, 8, 2, [[rgb(x, y) for x in range(width)] for y in range(height)])
    emit("bad_signature", b"\x89PNH" + good[4:], None)
    idat = good.index(b"IDAT")
    emit("cut_image_data", good[:idat + 20], None)
    broken = bytearray(good)
    broken[idat + 4 + 3] ^= 0x01  # a byte of the first IDAT's data, so its CRC no longer matches
    emit("bad_crc", bytes(broken), None)
    emit("empty", b"", None)
    emit("signature_only", PNG_SIGNATURE, None)
    # Headers far beyond the side limit, with a tiny image stream.
    huge_header = struct.pack(">IIBBBBB", 1000000, 1000000, 8, 6, 0, 0, 0)
    emit("huge_header", PNG_SIGNATURE + chunk(b"IHDR", huge_header) + chunk(b"IDAT", zlib.compress(b"\x00" * 64))
         + chunk(b"IEND", b""), None)
    side_header = struct.pack(">IIBBBBB", 16385, 1, 8, 0, 0, 0, 0)
    emit("one_over_the_side", PNG_SIGNATURE + chunk(b"IHDR", side_header)
         + chunk(b"IDAT", zlib.compress(b"\x00" * 16386)) + chunk(b"IEND", b""), None)
    # The largest accepted side, one row.
    longest = [[(x % 256,) for x in range(16384)]]
    emit("side_16384", png_file(16384, 1, 8, 0, longest), [[(x % 256,) * 3 + (255,) for x in range(16384)]])

    with open(os.path.join(folder, "pngs.txt"), "w") as handle:
        handle.write("\n".join(lines) + "\n")


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    sprite_fixtures(folder)
    variant_fixtures(folder)
    scrollbar_fixtures(folder)
    focus_fixtures(folder)
    component_fixtures(folder)
    png_fixtures(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
