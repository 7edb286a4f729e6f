#!/usr/bin/env python3
"""Pictures of drawn text, composed from the font fixtures (tools/font_fixtures.py) with this
module's own reading of the text drawing rules, for the image tests of the text painter.

Run through `text_reference.py images FONT_FIXTURE_DIR OUT_DIR`. Written into OUT_DIR:
  scenes.txt     every scene: "scene NAME WIDTH HEIGHT BACKGROUND FONT", then its operations, then
                 "end"; texts are hex-encoded UTF-8, colours 0xRRGGBBAA, "-" for no shadow:
                   fill X Y W H COLOUR
                   line X Y WIDTH ALIGN COLOUR SHADOW LITERAL TEXT        (an aligned line)
                   box X Y W H HALIGN VALIGN LINEHEIGHT MAXLINES COLOUR SHADOW LITERAL TEXT
                 (MAXLINES "-" for as many as fit)
                   edit X Y WRAP MASK SHOWLAST COLOUR SHADOW TEXT    (an edit buffer's whole text)
  NAME.png       the picture the scene must give: the background, then every operation in order
  consoles.txt   the developer console's scenes in the same form: "consoleline LEVEL TEXT" adds an
                 output line (oldest first); "console WINDOW_WIDTH WINDOW_HEIGHT FRAME CURSOR ANCHOR
                 PROMPT EDIT" opens the console with that prompt and edit line and draws it;
                 "description NAME TEXT" and "matches NAME..." before it open the completion popup
                 with those candidates and the description of one
  components.txt interface components that show text, in the same form: "fill" paints the
                 background straight away, and
                   text X Y W H HALIGN VALIGN LINEHEIGHT MAXLINES SHADOW RGB ALPHA LANGUAGE TEXT
                 draws a text component (LANGUAGE -1 shows TEXT, else the component is the
                 registered loading-message one and shows that language's message);
                   button X Y W H HALIGN VALIGN SHADOW TEXTRGB TEXTALPHA RGB ALPHA SKIN
                          EDGE_L EDGE_T EDGE_R EDGE_B OFFSET_L OFFSET_T OFFSET_R OFFSET_B TEXT
                 draws a button's label (SKIN 1: the button has a skin sprite with those edges, not
                 drawn here)
  overlays.txt   the developer overlay column: "overlay HIGHER KEEP SCALE COLOUR TEXT TEXT TEXT" adds
                 an overlay (higher values better, kept expanded, the graph's scale maximum, its
                 lines' colour and three lines); "sample INDEX AGO VALUE" gives overlay INDEX a
                 sample AGO ms before the drawn frame; "frames ANCHOR TOP FIRST SECOND" draws a
                 frame at FIRST (which starts the expansions) and the pictured one at SECOND

  menus.txt      open option lists, in the same form:
                   style plain | style framed BG_RGB BG_TRANSPARENCY HL_RGB HL_TRANSPARENCY TEXT_RGB HOVER_RGB
                   box X Y W H        mouse X Y        entry SELECTABLE OPTEXT TARGETTEXT
                   group NAME COUNT   (the next COUNT entries are its options)
                   open INDEX X Y W H (the group shown in a side list in that box)
                 flat entries are listed in the menu's order (the first is drawn at the bottom);
                 the list is titled "Choose Option" and option and target are joined by " "
  framed_menus.txt  lists of the framed style drawn with its five sprites, as menus.txt, with
                 "sprites TITLE_EDGE TITLE BOTTOM_EDGE SIDE_EDGE BOTTOM_CORNER" (the style's sprite
                 ids) and "spritefile ID FILE" (each sprite as a packed true-colour sprite file)
  icon_menus.txt plain lists whose rows carry icons ("icons ID..." after an entry) and the marker
                 ("marked" after an entry; "markersprite ID" names the marker's sprite), with the
                 sprites as "spritefile ID FILE"
  opened_menus.txt  plain lists opened by a right click in a whole window: "click X Y" where the
                 click lands, then the box the list must open in, the pointer the picture is drawn
                 with and the entries as above; the picture is the window's whole frame

A glyph is the face image's rectangle at its placement, white with the coverage as alpha, tinted
by the drawing colour; everything is blended source-over into 8-bit RGBA, rounding after each
step (the alpha channel gets a + d(1 - a)).
"""
import json
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import text_reference as layout  # noqa: E402
import image_fixtures  # noqa: E402

ENTITIES = layout.ENTITIES


class Face:
    def __init__(self, folder, font_id):
        with open(os.path.join(folder, "expected", "%d.json" % font_id)) as handle:
            expected = json.load(handle)
        if expected["version"] != 2:
            raise ValueError("only outline faces are composed")
        self.top = expected["topExtent"]
        self.bottom = expected["bottomExtent"]
        self.line_height = expected["lineHeight"]
        self.metrics = expected["metrics"]
        self.placements = expected["placements"]
        self.image_width = expected["imageWidth"]
        with open(os.path.join(folder, "expected", "%d.rgba" % font_id), "rb") as handle:
            self.image = handle.read()
        kerning = expected["kerning"] or []
        self.kerning = {(i >> 8, i & 255): v for i, v in enumerate(kerning) if v != 0}
        self.advances = [m[2] for m in self.metrics]
        self.centring = expected["auxMetric1"]

    def texel(self, x, y):
        at = (y * self.image_width + x) * 4
        return self.image[at:at + 4]


class Picture:
    def __init__(self, width, height, background):
        self.width = width
        self.height = height
        self.px = [[(background >> s) & 0xFF for s in (24, 16, 8, 0)] for _ in range(width * height)]
        self.clip = None  # (left, top, right, bottom)

    def blend(self, x, y, src):
        if not (0 <= x < self.width and 0 <= y < self.height):
            return
        if self.clip is not None:
            left, top, right, bottom = self.clip
            if not (left <= x < right and top <= y < bottom):
                return
        d = self.px[y * self.width + x]
        a = src[3]
        rgb = [round(src[i] * a * 255.0 + d[i] * (1.0 - a)) for i in range(3)]
        self.px[y * self.width + x] = rgb + [round(a * 255.0 + d[3] * (1.0 - a))]

    def fill(self, x, y, w, h, colour):
        src = [((colour >> s) & 0xFF) / 255.0 for s in (24, 16, 8, 0)]
        for py in range(y, y + h):
            for px in range(x, x + w):
                self.blend(px, py, src)

    def glyph(self, face, code, gx, gy, colour):
        width, height, _, bearing, offset = face.metrics[code]
        px0, py0 = face.placements[code][0], face.placements[code][1]
        tint = [((colour >> s) & 0xFF) / 255.0 for s in (24, 16, 8, 0)]
        left, top = gx + signed(bearing), gy + signed(offset)
        for j in range(height):
            for i in range(width):
                texel = face.texel(px0 + i, py0 + j)
                self.blend(left + i, top + j, [texel[c] / 255.0 * tint[c] for c in range(4)])

    def png(self):
        raw = b"".join(b"\0" + bytes(c for p in self.px[y * self.width:(y + 1) * self.width] for c in p)
                       for y in range(self.height))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def signed(byte):
    return byte - 256 if byte > 127 else byte


def strtol_hex(text):
    """C's strtol/strtoul in base 16: white space, a sign and "0x" accepted, stops at a non-digit."""
    text = text.lstrip(b" \t\n\v\f\r")
    negative = text[:1] == b"-"
    if text[:1] in (b"-", b"+"):
        text = text[1:]
    if text[:2].lower() == b"0x" and text[2:3] and text[2:3] in b"0123456789abcdefABCDEF":
        text = text[2:]
    value = 0
    for c in text:
        if chr(c) not in "0123456789abcdefABCDEF":
            break
        value = value * 16 + int(chr(c), 16)
    return -value if negative else value


class Painter:
    """The style of one drawing call and the lines it draws."""

    def __init__(self, picture, face):
        self.picture = picture
        self.face = face

    def reset(self, colour, shadow):
        self.strike = None
        self.underline = None
        self.colour = self.default_colour = colour
        self.extra = 0
        self.shadow_on = shadow is not None
        self.shadow = self.default_shadow = shadow if shadow is not None else 0

    def draw_markup(self, text, x, y, literal):
        face = self.face
        pen = x
        tag_start = None
        previous = -1
        stack = []

        def glyph(code):
            nonlocal pen, previous
            if previous != -1:
                pen += face.kerning.get((previous, code), 0)
            if code == 32:
                if self.extra > 0:
                    pen += self.extra
            else:
                if self.shadow_on:
                    self.picture.glyph(face, code, pen + 1, y + 1, self.shadow)
                self.picture.glyph(face, code, pen, y, self.colour)
            line_top = y + face.line_height + face.bottom - ((face.top + face.bottom) % 256) // 2
            for colour, top in ((self.strike, line_top), (self.underline, y + face.line_height + 1)):
                if colour is not None:
                    self.picture.fill(pen, top, face.advances[code], 1, colour)
            pen += face.advances[code]
            previous = code

        for code, start, end in layout.code_points(text):
            if code == 9:
                tab = 4 * face.advances[77]
                pen = x + tab * ((pen - x) // tab + 1)
                continue
            if not literal:
                if code == 60:
                    tag_start = start
                    continue
                if tag_start is not None:
                    if code == 62:
                        name = text[tag_start + 1:start]
                        tag_start = None
                        if name in ENTITIES:
                            glyph(ENTITIES[name])
                        else:
                            self.style_tag(name, stack)
                    continue
            glyph(code)
        return pen - x

    def style_tag(self, name, stack):
        alpha = self.colour & 0xFF
        rgb = lambda rest: ((strtol_hex(rest) << 8) & 0xFFFFFFFF) | alpha  # noqa: E731
        if name.startswith(b"/colour"):
            if stack:
                self.colour = stack.pop()
            return
        if name.startswith(b"colour="):
            value = strtol_hex(name[7:]) & 0xFFFFFFFF
            stack.append(self.colour)
            self.colour = value * 256 + 255 if value < 0x1000000 else value
            return
        if name.startswith(b"img=") or name.startswith(b"sprite="):
            return  # no icons or sprites in these scenes
        if name.startswith(b"col="):
            self.colour = rgb(name[4:])
        elif name == b"/col":
            self.colour = (self.default_colour & 0xFFFFFF00) | alpha
        elif name.startswith(b"argb="):
            value = strtol_hex(name[5:]) & 0xFFFFFFFF
            self.colour = ((value << 8) | (value >> 24)) & 0xFFFFFFFF
        elif name == b"/argb":
            self.colour = self.default_colour
        elif name.startswith(b"str="):
            self.strike = rgb(name[4:])
        elif name == b"str":
            self.strike = 0x80000000 | alpha
        elif name == b"/str":
            self.strike = None
        elif name.startswith(b"u="):
            self.underline = rgb(name[2:])
        elif name == b"u":
            self.underline = alpha
        elif name == b"/u":
            self.underline = None
        elif name.startswith(b"shad="):
            self.shadow = 0 if name[5:].strip() == b"-1" else rgb(name[5:])
        elif name == b"shad":
            self.shadow = alpha
        elif name == b"/shad":
            self.shadow = self.default_shadow
        if name == b"br":
            self.strike = self.underline = None
            self.extra = 0
            self.shadow_on = True
            self.colour = self.default_colour
            self.shadow = self.default_shadow

    @staticmethod
    def spaces(text, literal):
        count = 0
        in_tag = False
        for b in text:
            if not literal and b == 60:
                in_tag = True
            elif not literal and b == 62:
                in_tag = False
            elif b == 32 and not in_tag:
                count += 1
        return count

    def draw_aligned(self, text, x, y, width, alignment, colour, shadow, literal):
        self.reset(colour, shadow)
        y += self.face.top - self.face.bottom
        if alignment == 0:
            return self.draw_markup(text, x, y, literal)
        w = layout.measure(text, -1, literal)
        if alignment == 1:
            self.draw_markup(text, x - layout.trunc_div(w, 2), y, literal)
        elif alignment == 2:
            self.draw_markup(text, x - w, y, literal)
        elif alignment == 3:
            n = self.spaces(text, literal)
            self.extra = (width - w) // n if n > 0 and w < width else 0
            self.draw_markup(text, x, y, literal)
        return w

    def draw_edit_buffer(self, text, x, y, wrap, mask, show_last, colour, shadow):
        """Characters laid out one by one, wrapped inside words at the wrap width; masked ones
        advance and draw like '*'."""
        face = self.face
        self.reset(colour, shadow)
        masked = mask in (1, 2)
        star = face.advances[42]

        def advance(code):
            if code == 10:
                return 0
            if masked:
                return star
            if face.advances[code] == 0:
                return face.advances[32] * (3 if code == 9 else 1)
            return face.advances[code]

        entries = []
        previous, px, py, padvance = 0, 0, 0, 0
        for code, _, _ in layout.code_points(text):
            if code == 10:
                ex, ey = 0, py + face.line_height
            else:
                kerning = face.kerning.get((42, 42) if masked else (previous, code), 0)
                ex, ey = px + padvance + kerning, py
                if ex + advance(code) > wrap:
                    ex, ey = 0, py + face.line_height
            entries.append((code, ex, ey))
            previous, px, py, padvance = code, ex, ey, advance(code)
        top = y + face.line_height - face.bottom
        for index, (code, ex, ey) in enumerate(entries):
            if code == 10:
                continue
            shown = code
            if mask == 2 or (mask == 1 and not (show_last and index == len(entries) - 1)):
                shown = 42
            elif code == 9:
                continue
            if self.shadow_on:
                self.picture.glyph(face, shown, x + ex + 1, top + ey + 1, self.shadow)
            self.picture.glyph(face, shown, x + ex, top + ey, self.colour)

    def cut_with_ellipsis(self, line, box_width):
        available = box_width - layout.measure(b"...", -1, False)
        if available < 0:
            return line  # compared unsigned: nothing exceeds it
        total = 0
        previous = -1
        position = 0
        while position < len(line):
            start = position
            close = line.find(b">", position + 1) if line[position:position + 1] == b"<" else -2
            if close >= 0:
                position = close + 1
            elif close == -1:
                position += 1
            else:
                lead = line[position]
                position += 1 if lead < 0x80 else 2 if lead < 0xE0 else 3 if lead < 0xF0 else 4
            w, previous = layout.token_width(line[start:position], previous)
            total += w
            if total > available:
                return line[:start] + b"..."
        return line

    def draw_in_box(self, text, x, y, bw, bh, horizontal, vertical, line_height, max_lines, colour, shadow,
                    literal):
        if not text:
            return
        face = self.face
        self.reset(colour, shadow)
        lh = line_height or face.line_height
        t, b, f = face.top, face.bottom, face.line_height
        wrap = 0 if t + b + lh > bh and 2 * lh > bh else bw
        lines = layout.break_lines(text, wrap, True, literal)
        limit = max_lines if max_lines is not None else max(1, bh // lh)
        if 0 < limit <= len(lines):
            lines = lines[:limit]
            last = lines[-1]
            if last and layout.measure(last, -1, False) > bw:
                lines[-1] = self.cut_with_ellipsis(last, bw)
        n = len(lines)
        middle = y + t + layout.trunc_div(bh - (n - 1) * lh - f, 2)
        if vertical == 0:
            yb = y + t - b
        elif vertical == 1 or (vertical == 3 and n == 1):
            yb = middle
        elif vertical == 2:
            yb = y + bh - n * lh + t
        elif vertical == 3:
            gap = max(0, layout.trunc_div(bh - ((n - 1) * lh + f), n + 1))
            lh += gap
            yb = y + gap + t
        else:
            yb = t
        if horizontal > 3:
            return
        for i, line in enumerate(lines):
            baseline = yb + i * lh
            if horizontal == 0:
                self.draw_markup(line, x, baseline, literal)
            elif horizontal in (1, 2):
                w = layout.measure(line, -1, literal)
                left = x + layout.trunc_div(bw - w, 2) if horizontal == 1 else x + bw - w
                self.draw_markup(line, left, baseline, literal)
            elif i + 1 < n:
                w = layout.measure(line, -1, False)
                spaces = self.spaces(line, literal)
                self.extra = layout.trunc_div(bw - w, spaces) if spaces > 0 and w < bw else 0
                self.draw_markup(line, x, baseline, literal)
            else:
                self.extra = 0
                self.draw_markup(line, x, baseline, literal)


BACKGROUND = 0x202830FF
LOREM = "Boxed words wrap at spaces and hy-phens, AVA kerning too."


def text_scenes():
    """(name, width, height, background, font id, operations)."""
    return [
        ("markup", 200, 84, BACKGROUND, 10, [
            ("line", 4, 2, 0, 0, 0xE0E0E0FF, 0x000000FF, 0, "Plain <col=ff4040>red</col> AVA <shad=2040ff>blue</shad>"),
            ("line", 4, 20, 0, 0, 0xFFFFFFFF, None, 0,
             "<colour=40ff40>green <colour=ff000080>half</colour> back</colour> end"),
            ("line", 4, 38, 0, 0, 0xFFD060FF, 0x000000C0, 0, "<str>strike</str> <u=40c0ff>under</u> <argb=80ffffff>argb"),
            ("line", 4, 56, 0, 0, 0xC0C0FFFF, 0x303030FF, 0, "x<lt>y<gt> <euro>\t\u00e9<br>tab"),
            ("line", 120, 56, 0, 0, 0xFFFFFFFF, None, 1, "<col=ff0000>"),
        ]),
        ("aligned", 200, 84, BACKGROUND, 10, [
            ("fill", 10, 0, 180, 84, 0x30384080),
            ("line", 10, 2, 180, 0, 0xFFFFFFFF, 0x000000FF, 0, "Left line"),
            ("line", 100, 22, 180, 1, 0xFFC080FF, 0x000000FF, 0, "<col=80ff80>Centred</col> line"),
            ("line", 190, 42, 180, 2, 0x80C0FFFF, None, 0, "Right aligned"),
            ("line", 10, 62, 180, 3, 0xFFFFFFFF, 0x402020FF, 0, "Justified across the width"),
        ]),
        ("boxes", 256, 200, BACKGROUND, 10, [
            ("fill", 4, 4, 120, 60, 0x404050FF),
            ("box", 4, 4, 120, 60, 0, 0, 0, None, 0xFFFFFFFF, 0x000000FF, 0, LOREM),
            ("fill", 132, 4, 120, 60, 0x404050FF),
            ("box", 132, 4, 120, 60, 1, 1, 0, None, 0xFFE0A0FF, 0x000000FF, 0, "Middle <col=ff8080>and</col> centred"),
            ("fill", 4, 70, 120, 60, 0x404050FF),
            ("box", 4, 70, 120, 60, 2, 2, 0, None, 0xA0FFA0FF, None, 0, "Bottom<br>right"),
            ("fill", 132, 70, 120, 60, 0x404050FF),
            ("box", 132, 70, 120, 60, 3, 3, 0, None, 0xFFFFFFFF, 0x000000FF, 0,
             "<colour=a0c0ff>Spread and justified lines of text"),
            ("fill", 4, 136, 120, 12, 0x404050FF),
            ("box", 4, 136, 120, 12, 0, 0, 0, None, 0xFFFFFFFF, None, 0, "A single line cut with dots at the end"),
            ("fill", 132, 136, 120, 60, 0x404050FF),
            ("box", 132, 136, 120, 60, 0, 2, 16, 2, 0xFFFFFFFF, 0x000080FF, 0, LOREM),
        ]),
        ("edit", 256, 96, BACKGROUND, 10, [
            ("edit", 4, 2, 120, 0, 0, 0xFFFFFFFF, 0x000000FF, 0, "Plain text wraps inside words\nAV <b>"),
            ("edit", 132, 2, 120, 2, 0, 0xFFE080FF, None, 0, "secret pass"),
            ("edit", 132, 24, 60, 1, 1, 0xA0FFA0FF, 0x000000FF, 0, "hunter2 shown last"),
        ]),
        ("large", 256, 64, BACKGROUND, 11, [
            ("line", 4, 2, 0, 0, 0xFFFFFFFF, 0x000000FF, 0, "AVA Tj <col=ffa040>W.</col> <str>Yo</str> <u>fe</u>"),
            ("box", 4, 28, 248, 34, 1, 1, 0, None, 0xA0E0FFFF, 0x102040FF, 0, "Centred <shad=ff0000>in</shad> a box"),
        ]),
        ("mono", 256, 64, BACKGROUND, 12, [
            ("line", 4, 2, 0, 0, 0xE0E0E0FF, 0x000000FF, 0, "col\tx<col=ff8080>red</col>\ty"),
            ("line", 252, 22, 0, 2, 0xFFFF80FF, None, 1, "<b>literal</b>"),
            ("box", 4, 40, 248, 20, 3, 0, 0, None, 0xFFFFFFFF, 0x000000FF, 0, "Mono justified words<br>last"),
        ]),
    ]


LEVEL_COLOURS = {1: 0xE0E0E0FF, 2: 0xA0FFA0FF, 3: 0xC0C040FF, 4: 0xFF6060FF, 5: 0xC0C0A0FF, 6: 0xA0FFA0FF}
CONSOLE_ALPHA = 196
EDIT_TEXT, EDIT_SHADOW, SELECTED_TEXT, SELECTION = 0xFFFFFFFF, 0x000000FF, 0x000000FF, 0x8080FFA0
BLACK = 0x000000FF


def float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


PANEL_DARK, PANEL_MID, PANEL_TEXT, PANEL_SHADOW = 0x303030FF, 0x707070FF, 0xE0E0E0FF, 0x20202080
LIST_SELECTION, LIST_SELECTED_TEXT = 0x8080FFFF, 0x000000FF


def scale_colour(colour, factor):
    result = colour & 0xFF
    for shift in (8, 16, 24):
        result |= min(255, int(float32(float32((colour >> shift) & 0xFF) * float32(factor)))) << shift
    return result


def draw_match_popup(picture, painter, face, left, separator, matches, description):
    """The completion popup: a framed panel holding the list "Matches" (the first entry selected)
    and the description label, its bottom on the separator, its left at the edit row's."""
    font_height = face.top + face.bottom
    line_height = max(font_height, 15)
    text_offset = face.top - face.line_height - 1
    centring = face.centring
    markup = lambda text: layout.measure(text, -1, False)  # noqa: E731

    def text(x, y, value, colour):
        if value:
            painter.draw_aligned(value, x, y - text_offset, 0, 0, colour, PANEL_SHADOW, False)

    def bevel(x, y, w, h, colour):
        light, dark = scale_colour(colour, 1.2), scale_colour(colour, 0.6)
        picture.fill(x, y, w, 1, light)
        picture.fill(x, y, 1, h, light)
        picture.fill(x, y + h, w + 1, 1, dark)
        picture.fill(x + w, y, 1, h, dark)

    entries = sorted(matches)
    label_width, label_height = markup(b"Matches"), font_height
    row = line_height + 4
    list_rows = min(separator - 1 - (row + label_height + 12), row * min(10, len(entries)))
    list_width = max(8 + max(markup(entry) for entry in entries) + 4, label_width + 24)
    list_height = list_rows + label_height + 4
    text_width, text_height = min(markup(description), 350), line_height
    width = max(list_width, text_width) + 8
    height = list_height + 2 + text_height + 2 + 8
    x, y = left, separator - height
    picture.clip = (x, y, x + width, y + separator - 1)

    picture.fill(x, y, width - 2, height - 2, PANEL_DARK)
    bevel(x, y, width - 2, height - 2, PANEL_MID)
    x, y = x + 4, y + 4

    half = label_height // 2
    bevel(x, y + half, list_width - 3, list_height - half - 3, PANEL_MID)
    picture.fill(x + 6, y, label_width + 4, label_height, PANEL_DARK)
    text(x + 8, y, b"Matches", PANEL_TEXT)
    top = y + label_height
    panel_clip = picture.clip
    picture.clip = (x + 4, top, x + 4 + list_width - 10, top + list_height - (label_height + 4))
    row_top = top
    for index, entry in enumerate(entries):
        if row_top >= y + list_height:
            break
        colour = PANEL_TEXT
        if index == 0:
            picture.fill(x + 4, row_top, list_width - 10, row, LIST_SELECTION)
            colour = LIST_SELECTED_TEXT
        text(x + 5, row_top + row // 2 - centring + 2, entry, colour)
        row_top += row
    picture.clip = panel_clip

    y += list_height + 2
    if description:
        box_top = y + text_height // 2 - centring + 2 - text_offset
        painter.draw_in_box(description, x, box_top, 350, text_height, 0, 2, face.line_height, None, PANEL_TEXT,
                            PANEL_SHADOW, False)


def draw_console(picture, painter, face, window_width, window_height, frame, cursor, anchor, prompt, edit, lines,
                 matches=(), description=b""):
    """The open console over the top of the window: panel, prompt, edit row with its selection and
    caret, scroll bar and the output lines newest first, bottom-aligned above the separator."""
    w = window_width
    h = int(float32(float32(window_height) * float32(0.30769232)))
    t, b, s = face.top, face.bottom, face.line_height
    row = t + b
    e = h - (t + b + 2)
    plain = lambda text, count=-1: layout.measure(text, count, True)  # noqa: E731

    def fill(x1, y1, x2, y2, colour):
        picture.fill(x1, y1, x2 - x1, y2 - y1, colour)

    def draw_row(text, x, y, colour, shadow):
        # A row's origin lies one line spacing above its baseline.
        painter.reset(colour, shadow)
        painter.draw_markup(text, x, y + s, True)

    picture.clip = (0, 0, w, h)
    fill(0, 0, w, h, 0x33227700 | CONSOLE_ALPHA)
    fill(0, e, w, e + 1, 0xFFFFFFFF)
    draw_row(prompt, w - 2 - plain(prompt), e, 0xFFFFFFFF, BLACK)
    origin = e + 2 + t - s
    draw_row(b"->", 4, origin, 0x808080FF, BLACK)
    left = plain(b"->") + 8
    available = w - left
    caret = plain(edit, cursor)
    scroll = 0
    margin = available // 5
    if caret - scroll > available - margin:
        scroll = max(0, 2 * margin + caret - available)
    picture.clip = (left, e + 2, w, h)
    x = left - scroll
    if anchor == -1 or anchor == cursor:
        draw_row(edit, x, origin, EDIT_TEXT, EDIT_SHADOW)
    else:
        first, last = min(anchor, cursor), max(anchor, cursor)
        cut = [len(edit.decode("utf-8")[:k].encode("utf-8")) for k in (first, last)]
        draw_row(edit[:cut[0]], x, origin, EDIT_TEXT, EDIT_SHADOW)
        fill(x + plain(edit, first), origin, x + plain(edit, last), h - 1, SELECTION)
        draw_row(edit[cut[0]:cut[1]], x + plain(edit, first), origin, SELECTED_TEXT, None)
        draw_row(edit[cut[1]:], x + plain(edit, last), origin, EDIT_TEXT, EDIT_SHADOW)
    if frame % 30 > 15:
        fill(left + caret - scroll, e + 3, left + caret - scroll + 1, h - 2, EDIT_TEXT)
    picture.clip = (0, 0, w, h)

    stored = []
    for level, text in lines:
        count = len(layout.break_lines(text, w - 20, True, level != 6))
        stored.append((level, text, count, row * (count - 1) + t + b))
    total = sum(count for _, _, count, _ in stored)
    fits = e // row
    if fits < total:
        z = e - 8
        thumb = max(1, fits * z // max(1, total - 1))
        position = (z - thumb) * (total - fits) // (total - fits)
        fill(w - 16, 4, w, z, 0x20202000 | CONSOLE_ALPHA)
        top = min(z - thumb, max(4, position + 4))
        fill(w - 16, top, w, top + thumb, 0x40408000 | CONSOLE_ALPHA)

    picture.clip = (0, 0, w - 20, e)
    bottom = e - 2
    for level, text, count, height in reversed(stored):
        painter.draw_in_box(text, 4, bottom - height, w - 24, height, 0, 2, row, None,
                            LEVEL_COLOURS.get(level, 0x808080FF), BLACK, level != 6)
        bottom -= height
        if bottom < 0:
            break
    picture.clip = (0, 0, w, h)
    if matches:
        draw_match_popup(picture, painter, face, left, e, matches, description)
    picture.clip = None


def console_scenes():
    """(name, window width, window height, frame, cursor, anchor, prompt, edit, [(level, text)],
    completion candidates, description of the first candidate)."""
    return [
        ("console", 320, 240, 20, 9, 4, "kiln>", "say hello world", [
            (1, "Plain output from a command"),
            (3, "A warning long enough to wrap onto a second row of the panel"),
            (4, "Error: <col=ff0000>tags show</col>"),
            (6, "Markup <col=40c0ff>coloured</col> line"),
            (1, "The newest line"),
        ], [], ""),
        ("popup", 400, 600, 0, 3, -1, "kiln>", "dis", [
            (1, "Earlier output"),
            (2, "Information"),
        ], ["dump", "displayfpssmall", "displayfps", "dl", "displayfpsfull"], "Shows the <col=ffc040>frame rate</col>"),
    ]


OVERLAY_WINDOW_MS = 15000


def ramp_colour(value, low, high):
    colour = layout.colour_ramp(value, low, high)
    return 0xFF if colour is None else int(colour, 16)


def draw_overlay_graph(picture, samples, scale, higher, x, y, w, h, now, alpha):
    """The bar graph of the samples of the last window: one column per pixel, each bar reaching
    from its sample's column to the next newer one's (the taller where two meet), the newest to
    the last column."""
    picture.fill(x, y, w, h, alpha)
    bars = [0] * w
    shown = [(time, value) for time, value in samples if now - time < OVERLAY_WINDOW_MS]
    # A sample's column is w - age x w / window taken whole after the division; the newest bar
    # lasts until now, the last column.
    columns = [min(w - 1, int(w - (now - time) * w / OVERLAY_WINDOW_MS)) for time, _ in shown]
    for i, (_, value) in enumerate(shown):
        bar = h * value // scale
        if value >= 1:
            bar = max(bar, 1)
        last = columns[i + 1] if i + 1 < len(shown) else w - 1
        for column in range(columns[i], last + 1):
            bars[column] = max(bars[column], bar)
    column = 0
    while column < w:
        run = column
        while run + 1 < w and bars[run + 1] == bars[column]:
            run += 1
        bar = bars[column]
        if bar > 0:
            colour = ramp_colour(bar, 0, h) if higher else ramp_colour(bar, h, 0)
            picture.fill(x + column, y + h - bar, run - column + 1, bar, (colour & 0xFFFFFF00) | alpha)
        column = run + 1


def draw_overlay_column(picture, painter, face, overlays, anchor, top, now):
    """Settled overlays from the anchor down: collapsed ones one line high at alpha 128, kept
    expanded ones three lines high at alpha 255, each with its graph left of its lines."""
    collapsed = face.top + face.bottom + 2
    expanded = 3 * (face.top + face.bottom) + 8
    y = top
    for higher, keep, scale, colour, texts, samples in overlays:
        height, alpha = (expanded, 255) if keep else (collapsed, 128)
        graph_width = 5 * height
        draw_overlay_graph(picture, samples, scale, higher, anchor - graph_width, y, graph_width, height - 2, now,
                           alpha)
        for line, text in enumerate(texts):
            line_alpha = 255 if line == 0 else max(0, min(255, (height - line * collapsed) * 255 // collapsed))
            if line_alpha <= 0 or not text:
                continue
            line_colour = colour if line == 0 else (colour & 0xFFFFFF00) | line_alpha
            painter.draw_aligned(text.encode("utf-8"), anchor - graph_width - 2,
                                 y - line * collapsed + height - collapsed, 0, 2, line_colour,
                                 255 if line == 0 else line_alpha, False)
        y += height


def overlay_scenes():
    """(name, width, height, anchor, top, first frame, second frame, [overlay]); an overlay is
    (higher is better, keep expanded, scale maximum, colour, three texts, [(ms ago, value)])."""
    return [
        ("overlays", 400, 100, 396, 4, 100000, 100600, [
            (1, 0, 80, 0x40FF40FF, ["Main FPS: <colour=ff80ff40>58.0</colour>", "Lowest 12", "Peak 60"],
             [(12000, 20), (9000, 60), (6000, 75), (3000, 40), (0, 10)]),
            (0, 1, 100, 0xFFFFFFFF, ["Heap <colour=ffa0a0ff>12 MB</colour>", "<col=80c0ff>Peak</col> 20 MB",
                                     "Free 3 MB"],
             [(13500, 90), (10500, 30), (7500, 55), (4500, 100), (1500, 5)]),
        ]),
    ]


LOADING_MESSAGES = {0: "Loading - please wait.", 1: "Ladevorgang - bitte warte.",
                    2: "Chargement en cours. Veuillez patienter.", 3: "Carregando. Aguarde.",
                    6: "Cargando. Por favor, espera."}
PANEL = 0x404050FF


def component_scenes():
    """(name, width, height, background, font id, operations): "fill" as in text_scenes, and
    ("text", x, y, w, h, align_h, align_v, line_height, max_lines, shadow, rgb, alpha, language, text)
    and ("button", x, y, w, h, align_h, align_v, shadow, text_rgb, text_alpha, rgb, alpha, skin,
    (edges left, top, right, bottom), (offsets left, top, right, bottom), text)."""
    return [
        ("component_texts", 256, 200, BACKGROUND, 10, [
            ("fill", 4, 4, 120, 40, PANEL),
            ("text", 4, 4, 120, 40, 0, 0, 0, 0, 1, 0xFFFFFF, 255, -1, "Top left <col=ff8080>text</col>"),
            ("fill", 132, 4, 120, 40, PANEL),
            ("text", 132, 4, 120, 40, 1, 1, 0, 0, 1, 0xFFE0A0, 255, -1, "Centred in the middle"),
            ("fill", 4, 48, 120, 40, PANEL),
            ("text", 4, 48, 120, 40, 2, 2, 0, 0, 0, 0x80FF80, 255, -1, "Bottom<br>right"),
            ("fill", 132, 48, 120, 40, PANEL),
            ("text", 132, 48, 120, 40, 3, 3, 0, 0, 1, 0xA0C0FF, 160, -1, "Spread justified words over lines"),
            ("fill", 4, 92, 120, 48, PANEL),
            ("text", 4, 92, 120, 48, 0, 1, 14, 2, 1, 0xFFFFFF, 255, -1, LOREM),
            ("fill", 132, 92, 120, 60, PANEL),
            ("text", 132, 92, 120, 60, 1, 0, 0, 0, 1, 0xFFFFFF, 255, 2, "not shown"),
            ("fill", 4, 146, 120, 20, PANEL),
            ("text", 4, 146, 120, 20, 0, 0, 0, 0, 1, 0xFFFFFF, 0, -1, "Fully transparent"),
            ("fill", 4, 172, 120, 24, PANEL),
            ("text", 4, 172, 120, 24, 1, 1, 0, 0, 0, 0xFFC0C0, 255, 5, "not shown"),
            ("fill", 132, 158, 120, 38, PANEL),
            ("text", 132, 158, 120, 38, 2, 0, 0, 0, 1, 0xFFFFFF, 255, 1, "not shown"),
        ]),
        ("component_large", 256, 72, BACKGROUND, 11, [
            ("text", 4, 4, 248, 64, 1, 1, 0, 0, 1, 0xA0E0FF, 220, -1, "Centred <shad=ff0000>two</shad> lines<br>of text"),
        ]),
        ("component_buttons", 256, 84, BACKGROUND, 10, [
            ("fill", 4, 4, 120, 30, PANEL),
            ("button", 4, 4, 120, 30, 1, 1, 1, 0xFFFFFF, 255, 0xFFFFFF, 255, 0, (0, 0, 0, 0), (0, 0, 0, 0), "Play now"),
            ("fill", 132, 4, 120, 30, PANEL),
            ("button", 132, 4, 120, 30, 1, 1, 1, 0xFFD080, 200, 0xC0C0FF, 255, 1, (8, 6, 20, 4), (2, 0, 4, 9),
             "Tinted label"),
            ("fill", 4, 40, 120, 40, PANEL),
            ("button", 4, 40, 120, 40, 0, 0, 0, 0x80FF80, 255, 0xFFFFFF, 128, 1, (6, 6, 6, 6), (0, 0, 0, 0),
             "Left top label that wraps"),
            ("fill", 132, 40, 120, 40, PANEL),
            ("button", 132, 40, 120, 40, 1, 1, 1, 0xFFFFFF, 255, 0xFFFFFF, 128, 1, (4, 4, 4, 4), (0, 0, 0, 0),
             "Half seen"),
            ("button", 132, 40, 120, 40, 1, 1, 1, 0xFFFFFF, 255, 0xFFFFFF, 0, 0, (0, 0, 0, 0), (0, 0, 0, 0),
             "Never seen"),
        ]),
    ]


def modulate(a, b):
    """Two RGBA words multiplied byte by byte (x * y / 255); white on either side leaves the other."""
    if a == 0xFFFFFFFF:
        return b
    if b == 0xFFFFFFFF:
        return a
    return sum(((a >> s) & 0xFF) * ((b >> s) & 0xFF) // 255 << s for s in (24, 16, 8, 0))


def component_line(op):
    if op[0] == "text":
        _, x, y, w, h, ha, va, lh, most, shadow, rgb, alpha, language, text = op
        return "text %d %d %d %d %d %d %d %d %d 0x%06X %d %d %s" % (x, y, w, h, ha, va, lh, most, shadow, rgb, alpha,
                                                                   language, hex_text(text))
    if op[0] == "button":
        _, x, y, w, h, ha, va, shadow, text_rgb, text_alpha, rgb, alpha, skin, edges, offsets, text = op
        return "button %d %d %d %d %d %d %d 0x%06X %d 0x%06X %d %d %d %d %d %d %d %d %d %d %s" % (
            (x, y, w, h, ha, va, shadow, text_rgb, text_alpha, rgb, alpha, skin) + edges + offsets + (hex_text(text),))
    return operation_line(op)


def compose_component(picture, painter, op):
    """A component's text as the component draws it: its box, its colour and its shadow."""
    if op[0] == "text":
        _, x, y, w, h, ha, va, lh, most, shadow, rgb, alpha, language, text = op
        if alpha == 0:
            return
        if language != -1:
            text = LOADING_MESSAGES.get(language, "")
        painter.draw_in_box(text.encode("utf-8"), x, y, w, h, ha, va, lh, most, (rgb << 8) | alpha,
                            alpha if shadow else None, False)
    elif op[0] == "button":
        _, x, y, w, h, ha, va, shadow, text_rgb, text_alpha, rgb, alpha, skin, edges, offsets, text = op
        if alpha == 0:
            return
        left, top, right, bottom = x, y, x + w, y + h
        if skin:
            left += max(edges[0] - offsets[0], 0)
            top += max(edges[1] - offsets[1], 0)
            right -= max(edges[2] - offsets[2], 0)
            bottom -= max(edges[3] - offsets[3], 0)
        colour = modulate((rgb << 8) | alpha, (text_rgb << 8) | text_alpha)
        painter.draw_in_box(text.encode("utf-8"), left, top, right - left, bottom - top, ha, va, 0, None, colour,
                            text_alpha * alpha // 255 if shadow else None, False)
    else:
        compose(picture, painter, op)


def hex_text(text):
    return text.encode("utf-8").hex() or "-"


def operation_line(op):
    kind = op[0]
    if kind == "fill":
        return "fill %d %d %d %d 0x%08X" % op[1:]
    if kind == "line":
        _, x, y, width, align, colour, shadow, literal, text = op
        return "line %d %d %d %d 0x%08X %s %d %s" % (x, y, width, align, colour,
                                                    "-" if shadow is None else "0x%08X" % shadow, literal,
                                                    hex_text(text))
    if kind == "edit":
        _, x, y, wrap, mask, show_last, colour, shadow, _, text = op
        return "edit %d %d %d %d %d 0x%08X %s %s" % (x, y, wrap, mask, show_last, colour,
                                                   "-" if shadow is None else "0x%08X" % shadow, hex_text(text))
    _, x, y, w, h, ha, va, lh, most, colour, shadow, literal, text = op
    return "box %d %d %d %d %d %d %d %s 0x%08X %s %d %s" % (x, y, w, h, ha, va, lh, "-" if most is None else most,
                                                           colour, "-" if shadow is None else "0x%08X" % shadow,
                                                           literal, hex_text(text))


def compose(picture, painter, op):
    kind = op[0]
    if kind == "fill":
        picture.fill(*op[1:])
    elif kind == "line":
        _, x, y, width, align, colour, shadow, literal, text = op
        painter.draw_aligned(text.encode("utf-8"), x, y, width, align, colour, shadow, literal != 0)
    elif kind == "edit":
        _, x, y, wrap, mask, show_last, colour, shadow, _, text = op
        painter.draw_edit_buffer(text.encode("utf-8"), x, y, wrap, mask, show_last, colour, shadow)
    else:
        _, x, y, w, h, ha, va, lh, most, colour, shadow, literal, text = op
        painter.draw_in_box(text.encode("utf-8"), x, y, w, h, ha, va, lh, most, colour, shadow, literal != 0)


MENU_TITLE = "Choose Option"
PLAIN_BOX = 0x5D5447FF
MENU_BLACK = 0x000000FF
MENU_WHITE = 0xFFFFFFFF
MENU_YELLOW = 0xFFFF00FF


def menu_scenes():
    """(name, width, height, background, font id, style, box, mouse, entries, groups, open).
    Entries are (selectable, option text, target text); groups (name, [entries])."""
    three = [(1, "Cancel", ""), (1, "Talk-to", "Hans"), (0, "Take", "Bread")]
    framed = ("framed", 0x203040, 64, 0x806040, 0, 0xE0E0A0, 0x40FF40)
    return [
        ("menu_plain", 150, 110, BACKGROUND, 10, ("plain",), (10, 8, 130, None), (60, None, 1), three, [], None),
        ("menu_plain_unselectable", 150, 110, BACKGROUND, 10, ("plain",), (10, 8, 130, None), (60, None, 0), three,
         [], None),
        ("menu_framed", 150, 110, BACKGROUND, 10, framed, (10, 8, 130, None), (60, None, 1), three, [], None),
        ("menu_grouped", 260, 130, BACKGROUND, 10, framed, (6, 8, 120, None), (150, None, 1), [],
         [("Hans", [(1, "Talk-to", "Hans"), (1, "Trade", "Hans"), (1, "Examine", "Hans")]),
          ("Bread", [(1, "Take", "Bread")])],
         (0, 130, 20, 120)),
    ]


class MenuMetrics:
    def __init__(self, face):
        self.row = face.line_height + face.centring
        self.title = face.line_height + 6
        self.hover_top = face.line_height + 1
        self.hover_bottom = face.centring + 1


def entry_text(entry):
    _, op, target = entry
    return op + (" " + target if target else "")


def menu_row(painter, m, box, top, entry, mouse, colour, hover):
    x, _, w, _ = box
    mx, my = mouse
    if entry[0] and x <= mx < x + w and top <= my < top + m.row:
        colour = hover
    painter.draw_aligned(entry_text(entry).encode("utf-8"), x + 3, top + 1, 0, 0, colour, None, False)


def menu_row_hit(m, box, count, my):
    """The entry index the menu's hit test gives (rows counted from the bottom), or -1."""
    first = box[1] + m.title
    if count <= 0 or my < first:
        return -1
    row = int((my - first) // m.row)
    return -1 if row >= count else count - 1 - row


def framed_fill(picture, x, y, w, h, colour):
    if w > 0 and h > 0:
        picture.fill(x, y, w, h, colour)


def compose_menu(picture, painter, face, style, box, mouse, entries, groups, open_group):
    m = MenuMetrics(face)
    x, y, w, h = box
    mx, my = mouse
    if style[0] == "plain":
        picture.fill(x, y, w, h, PLAIN_BOX)
        picture.fill(x + 1, y + 1, w - 2, m.title, MENU_BLACK)
        ox, oy, ow, oh = x + 1, y + m.title + 2, w - 2, h - m.title - 3
        picture.fill(ox, oy, ow, 1, MENU_BLACK)
        picture.fill(ox, oy + oh - 1, ow, 1, MENU_BLACK)
        picture.fill(ox, oy + 1, 1, oh - 2, MENU_BLACK)
        picture.fill(ox + ow - 1, oy + 1, 1, oh - 2, MENU_BLACK)
        painter.draw_aligned(MENU_TITLE.encode("utf-8"), x + 3, y, 0, 0, PLAIN_BOX, None, False)
        n = len(entries)
        for i, entry in enumerate(entries):
            menu_row(painter, m, box, y + m.title + (n - 1 - i) * m.row, entry, mouse, MENU_WHITE, MENU_YELLOW)
        return
    _, bg_rgb, bg_t, hl_rgb, hl_t, text_rgb, hover_rgb = style
    background = (bg_rgb << 8) | ((255 - bg_t) & 0xFF)
    highlight = (hl_rgb << 8) | ((255 - hl_t) & 0xFF)
    text = (text_rgb << 8) | 0xFF
    hover = (hover_rgb << 8) | 0xFF

    def back(b, title):
        bx, by, bw, bh = b
        framed_fill(picture, bx, by, bw, m.title, background)
        if title:
            painter.draw_aligned(title.encode("utf-8"), bx + 3, by + 2, 0, 0, text, None, False)
        framed_fill(picture, bx, by + m.title, bw, bh - m.title, background)

    back(box, MENU_TITLE)
    inside_x = x <= mx <= x + w
    if not groups:
        n = len(entries)
        if inside_x:
            i = menu_row_hit(m, box, n, my)
            if i != -1 and entries[i][0]:
                framed_fill(picture, x, y + m.title + m.row * (n - i - 1), w, m.row, highlight)
        for i, entry in enumerate(entries):
            menu_row(painter, m, box, y + m.title + (n - i - 1) * m.row, entry, mouse, text, hover)
        return
    count = len(groups)
    if inside_x:
        r = menu_row_hit(m, box, count, my)
        if r != -1:
            framed_fill(picture, x, y + m.title + (count - 1 - r) * m.row, w, m.row, highlight)
    if open_group is not None:
        index, gbox = open_group
        name, options = groups[index]
        back(gbox, name)
        gx, gy, gw, _ = gbox
        if gx <= mx <= gx + gw:
            r = menu_row_hit(m, gbox, len(options), my)
            if r != -1:
                row = len(options) - 1 - r
                if options[row][0]:
                    framed_fill(picture, gx, gy + m.title + row * m.row, gw, m.row, highlight)
    for i, (name, options) in enumerate(groups):
        top = y + m.title + i * m.row
        if len(options) == 1:
            menu_row(painter, m, box, top, options[0], mouse, text, hover)
            continue
        hovered = inside_x and top - m.hover_top <= my <= top + m.hover_bottom
        painter.draw_aligned((name + "<col=ffffff>  >").encode("utf-8"), x + 3, top, 0, 0,
                             hover if hovered else text, None, False)
    if open_group is not None:
        index, gbox = open_group
        for j, entry in enumerate(groups[index][1]):
            menu_row(painter, m, gbox, gbox[1] + m.title + j * m.row, entry, mouse, text, hover)


def resolve_menu_scene(face, scene):
    """Fills in the box height (rows x row height + title) and the mouse y (the middle of the
    given visual row of the main box, or of the open group's box)."""
    name, width, height, background, font_id, style, box, mouse, entries, groups, open_box = scene
    m = MenuMetrics(face)
    rows = len(groups) if groups else len(entries)
    x, y, w, _ = box
    box = (x, y, w, rows * m.row + m.title)
    open_group = None
    if open_box is not None:
        index, gx, gy, gw = open_box
        open_group = (index, (gx, gy, gw, len(groups[index][1]) * m.row + face.line_height + 6))
    mx, _, visual_row = mouse
    top = (open_group[1][1] if open_group is not None else y) + m.title
    mouse = (mx, top + visual_row * m.row + m.row // 2)
    return name, width, height, background, font_id, style, box, mouse, entries, groups, open_group


def menu_lines(scene):
    name, width, height, background, font_id, style, box, mouse, entries, groups, open_group = scene
    lines = ["scene %s %d %d 0x%08X %d" % (name, width, height, background, font_id)]
    if style[0] == "plain":
        lines.append("style plain")
    else:
        lines.append("style framed %d %d %d %d %d %d" % style[1:])
    lines.append("box %d %d %d %d" % box)
    lines.append("mouse %d %d" % mouse)

    def entry_line(entry):
        return "entry %d %s %s" % (entry[0], hex_text(entry[1]), hex_text(entry[2]))
    lines += [entry_line(entry) for entry in entries]
    for group_name, options in groups:
        lines.append("group %s %d" % (hex_text(group_name), len(options)))
        lines += [entry_line(entry) for entry in options]
    if open_group is not None:
        lines.append("open %d %d %d %d %d" % ((open_group[0],) + open_group[1]))
    lines.append("end")
    return lines


def opened_menu_scenes():
    """The list the application opens where a right click lands, drawn into a whole window:
    (name, window width, window height, background, font id, click, pointer row, entries).
    The pointer row is the visual row (0 at the top) the pointer hovers, None to leave it where
    the click was made."""
    walk = [(1, "Cancel", ""), (1, "Walk here", "")]
    return [
        ("menu_opened", 400, 300, BACKGROUND, 10, (200, 150), None, walk),
        ("menu_opened_hover", 400, 300, BACKGROUND, 10, (200, 150), 0, walk),
    ]


def open_menu_box(face, width, height, click, entries):
    """Where the list opens: as wide as its widest text (the title's included) and 18 more,
    centred on the click and kept inside the window; its top at the click."""
    m = MenuMetrics(face)
    w = layout.measure(MENU_TITLE.encode("utf-8"), -1, False)
    for entry in entries:
        w = max(w, layout.measure(entry_text(entry).encode("utf-8"), -1, False))
    w += 18
    h = len(entries) * m.row + m.title
    x = max(min(click[0] - w // 2, width - w), 0)
    y = max(min(click[1], height - h), 0)
    return (x, y, w, h)


def write_opened_menus(faces, font_folder, out):
    lines = []
    for name, width, height, background, font_id, click, row, entries in opened_menu_scenes():
        if font_id not in faces:
            faces[font_id] = Face(font_folder, font_id)
        face = faces[font_id]
        layout.use_face(face.advances, face.kerning)
        box = open_menu_box(face, width, height, click, entries)
        m = MenuMetrics(face)
        mouse = click if row is None else (box[0] + box[2] // 2, box[1] + m.title + row * m.row + m.row // 2)
        picture = Picture(width, height, background)
        painter = Painter(picture, face)
        compose_menu(picture, painter, face, ("plain",), box, mouse, entries, [], None)
        lines.append("scene %s %d %d 0x%08X %d" % (name, width, height, background, font_id))
        lines.append("click %d %d" % click)
        lines.append("box %d %d %d %d" % box)
        lines.append("mouse %d %d" % mouse)
        lines += ["entry %d %s %s" % (e[0], hex_text(e[1]), hex_text(e[2])) for e in entries]
        lines.append("end")
        with open(os.path.join(out, name + ".png"), "wb") as handle:
            handle.write(picture.png())
    with open(os.path.join(out, "opened_menus.txt"), "w") as handle:
        handle.write("\n".join(lines) + "\n")


# The framed style's five sprite ids in the order of its values: title edge, title (the bar's
# corner), bottom edge, side edge, bottom corner.
FRAMED_SPRITE_IDS = (701, 702, 703, 704, 705)


def framed_sprites(face):
    """The framed style's sprites as rows of (r, g, b, 255): every texel differs from its
    neighbours along the direction it is drawn in, so a mirrored, shifted or wrongly stretched
    piece shows. The title is as high as the title bar and the title edge one row higher, so
    both are drawn at their own height."""
    title_height = face.line_height + 6
    edge_height = face.line_height + 7

    def rows(width, height, texel):
        return [[texel(x, y) + (255,) for x in range(width)] for y in range(height)]
    return {
        701: rows(5, edge_height, lambda x, y: (200 if x == 2 else 10, 100 + 3 * y, 40 + 20 * x)),
        702: rows(6, title_height, lambda x, y: (50 + 25 * x, 30 + 5 * y, 90)),
        703: rows(5, 4, lambda x, y: (120 + 10 * x, 200 - 30 * y, 60)),
        704: rows(3, 5, lambda x, y: (70 + 60 * x, 150 + 15 * y, 200)),
        705: rows(4, 6, lambda x, y: (230 - 40 * x, 20 + 30 * y, 150)),
    }


def framed_sprite_scenes():
    """(name, width, height, background, font id, style, box, mouse, entries) of lists drawn by
    the framed style with its sprites; box and mouse as menu_scenes gives them."""
    three = [(1, "Cancel", ""), (1, "Talk-to", "Hans"), (0, "Take", "Bread")]
    framed = ("framed", 0x203040, 64, 0x806040, 0, 0xE0E0A0, 0x40FF40)
    return [
        ("menu_framed_sprites", 160, 120, BACKGROUND, 10, framed, (12, 8, 130, None), (60, None, 1), three),
    ]


def compose_framed_with_sprites(picture, painter, face, style, box, mouse, entries, sprites):
    """The framed style with all five sprites: the title edge's middle column stretched along the
    title bar between the title corners (the right one mirrored), the title, the body in the
    background colour, the hover band, then the frame: the bottom edge's middle column below the
    box, the side edge's middle row down both sides (the right mirrored) and the bottom corners
    (the right mirrored); the rows last."""
    m = MenuMetrics(face)
    x, y, w, h = box
    mx, my = mouse
    _, bg_rgb, bg_t, hl_rgb, hl_t, text_rgb, hover_rgb = style
    background = (bg_rgb << 8) | ((255 - bg_t) & 0xFF)
    highlight = (hl_rgb << 8) | ((255 - hl_t) & 0xFF)
    text = (text_rgb << 8) | 0xFF
    hover = (hover_rgb << 8) | 0xFF
    edge, title, bottom, side, corner = (sprites[i] for i in FRAMED_SPRITE_IDS)

    def put(px, py, texel):
        picture.blend(px, py, [c / 255.0 for c in texel])

    tw = len(title[0])
    for py in range(face.line_height + 7):
        for px in range(x + tw, x + w - tw):
            put(px, y + py, edge[py][len(edge[0]) // 2])
    for py in range(m.title):
        for c in range(tw):
            put(x + c, y + py, title[py][c])
            put(x + w - tw + c, y + py, title[py][tw - 1 - c])
    painter.draw_aligned(MENU_TITLE.encode("utf-8"), x + 3, y + 2, 0, 0, text, None, False)
    framed_fill(picture, x, y + m.title, w, h - m.title, background)
    n = len(entries)
    if x <= mx <= x + w:
        i = menu_row_hit(m, box, n, my)
        if i != -1 and entries[i][0]:
            framed_fill(picture, x, y + m.title + m.row * (n - i - 1), w, m.row, highlight)
    cw, ch = len(corner[0]), len(corner)
    for py in range(len(bottom)):
        for px in range(x + cw, x + w - cw):
            put(px, y + h + py, bottom[py][len(bottom[0]) // 2])
    sw = len(side[0])
    middle = side[len(side) // 2]
    for py in range(y + m.title, y + h):
        for c in range(sw):
            put(x + c, py, middle[c])
            put(x + w - sw + c, py, middle[sw - 1 - c])
    top = y + h + len(bottom) - ch
    for py in range(ch):
        for c in range(cw):
            put(x + c, top + py, corner[py][c])
            put(x + w - cw + c, top + py, corner[py][cw - 1 - c])
    for i, entry in enumerate(entries):
        menu_row(painter, m, box, y + m.title + (n - i - 1) * m.row, entry, mouse, text, hover)


def write_framed_sprite_menus(faces, font_folder, out):
    lines = []
    for name, width, height, background, font_id, style, box, mouse, entries in framed_sprite_scenes():
        if font_id not in faces:
            faces[font_id] = Face(font_folder, font_id)
        face = faces[font_id]
        layout.use_face(face.advances, face.kerning)
        scene = resolve_menu_scene(face, (name, width, height, background, font_id, style, box, mouse, entries,
                                          [], None))
        box, mouse = scene[6], scene[7]
        sprites = framed_sprites(face)
        picture = Picture(width, height, background)
        painter = Painter(picture, face)
        compose_framed_with_sprites(picture, painter, face, style, box, mouse, entries, sprites)
        lines += menu_lines(scene)[:-1]
        lines.append("sprites %d %d %d %d %d" % FRAMED_SPRITE_IDS)
        for sprite_id in FRAMED_SPRITE_IDS:
            rows = sprites[sprite_id]
            file_name = "framed_%d.sprite" % sprite_id
            with open(os.path.join(out, file_name), "wb") as handle:
                handle.write(image_fixtures.true_colour_sprite([rows], len(rows[0]), len(rows), False))
            lines.append("spritefile %d %s" % (sprite_id, file_name))
        lines.append("end")
        with open(os.path.join(out, name + ".png"), "wb") as handle:
            handle.write(picture.png())
    with open(os.path.join(out, "framed_menus.txt"), "w") as handle:
        handle.write("\n".join(lines) + "\n")


def icon_menu_scenes():
    """(name, width, height, background, font id, box, mouse, entries, icons, marked) of plain
    lists whose rows carry icons and the marker sprite: icons maps an entry's index to its icon
    sprite ids, marked lists the entries with the marker flag."""
    entries = [(1, "Cancel", ""), (1, "Talk-to", "Hans"), (1, "Take", "Bread")]
    return [
        ("menu_plain_icons", 190, 110, BACKGROUND, 10, (10, 22, 170, None), (60, None, 1), entries,
         {1: [801, 802]}, [1, 2]),
    ]


def icon_sprites():
    """The icons and the marker as rows of (r, g, b, 255), each texel its own colour."""
    def rows(width, height, texel):
        return [[texel(x, y) + (255,) for x in range(width)] for y in range(height)]
    return {
        801: rows(8, 8, lambda x, y: (30 * x, 255 - 30 * y, 80)),
        802: rows(6, 10, lambda x, y: (240, 40 * x, 20 * y)),
        803: rows(7, 5, lambda x, y: (100 + 20 * x, 50 * y, 255)),
    }


ICON_MARKER_SPRITE = 803


def blit(picture, rows, x, y):
    for py, row in enumerate(rows):
        for px, texel in enumerate(row):
            picture.blend(x + px, y + py, [c / 255.0 for c in texel])


def compose_icon_menu(picture, painter, face, box, mouse, entries, icons, marked, sprites):
    """The plain list, then for each row with icons the icons after its text and the byte 0x08
    (each the next after its width, the 0x08's width and 3), and for a marked row the marker
    sprite after them, a line higher."""
    compose_menu(picture, painter, face, ("plain",), box, mouse, entries, [], None)
    m = MenuMetrics(face)
    x, y = box[0], box[1]
    n = len(entries)
    for i, entry in enumerate(entries):
        top = y + m.title + (n - 1 - i) * m.row
        text = entry_text(entry).encode("utf-8")
        d = x
        width = 0
        if i in icons:
            text += b"\x08"
            width = layout.measure(text, -1, False)
            separator = layout.measure(b"\x08", -1, False)
            for icon in icons[i]:
                blit(picture, sprites[icon], d + width + 5, top)
                d += len(sprites[icon][0]) + separator + 3
        elif i in marked:
            width = layout.measure(text, -1, False)
        if i in marked:
            blit(picture, sprites[ICON_MARKER_SPRITE], d + width + 5, top - face.line_height)


def write_icon_menus(faces, font_folder, out):
    lines = []
    sprites = icon_sprites()
    for name, width, height, background, font_id, box, mouse, entries, icons, marked in icon_menu_scenes():
        if font_id not in faces:
            faces[font_id] = Face(font_folder, font_id)
        face = faces[font_id]
        layout.use_face(face.advances, face.kerning)
        scene = resolve_menu_scene(face, (name, width, height, background, font_id, ("plain",), box, mouse, entries,
                                          [], None))
        box, mouse = scene[6], scene[7]
        picture = Picture(width, height, background)
        painter = Painter(picture, face)
        compose_icon_menu(picture, painter, face, box, mouse, entries, icons, marked, sprites)
        lines += ["scene %s %d %d 0x%08X %d" % (name, width, height, background, font_id), "style plain",
                  "box %d %d %d %d" % box, "mouse %d %d" % mouse]
        for i, entry in enumerate(entries):
            lines.append("entry %d %s %s" % (entry[0], hex_text(entry[1]), hex_text(entry[2])))
            if i in icons:
                lines.append("icons " + " ".join(str(icon) for icon in icons[i]))
            if i in marked:
                lines.append("marked")
        lines.append("markersprite %d" % ICON_MARKER_SPRITE)
        for sprite_id, rows in sorted(sprites.items()):
            file_name = "icon_%d.sprite" % sprite_id
            with open(os.path.join(out, file_name), "wb") as handle:
                handle.write(image_fixtures.true_colour_sprite([rows], len(rows[0]), len(rows), False))
            lines.append("spritefile %d %s" % (sprite_id, file_name))
        lines.append("end")
        with open(os.path.join(out, name + ".png"), "wb") as handle:
            handle.write(picture.png())
    with open(os.path.join(out, "icon_menus.txt"), "w") as handle:
        handle.write("\n".join(lines) + "\n")


def write_all(font_folder, out):
    os.makedirs(out, exist_ok=True)
    faces = {}
    lines = []
    for name, width, height, background, font_id, operations in text_scenes():
        if font_id not in faces:
            faces[font_id] = Face(font_folder, font_id)
        face = faces[font_id]
        layout.use_face(face.advances, face.kerning)
        picture = Picture(width, height, background)
        painter = Painter(picture, face)
        lines.append("scene %s %d %d 0x%08X %d" % (name, width, height, background, font_id))
        for op in operations:
            compose(picture, painter, op)
            lines.append(operation_line(op))
        lines.append("end")
        with open(os.path.join(out, name + ".png"), "wb") as handle:
            handle.write(picture.png())
    with open(os.path.join(out, "scenes.txt"), "w") as handle:
        handle.write("\n".join(lines) + "\n")

    lines = []
    for name, width, height, frame, cursor, anchor, prompt, edit, output, matches, description in console_scenes():
        face = faces[10]
        layout.use_face(face.advances, face.kerning)
        picture = Picture(width, height, BACKGROUND)
        painter = Painter(picture, face)
        lines.append("scene %s %d %d 0x%08X %d" % (name, width, height, BACKGROUND, 10))
        lines += ["consoleline %d %s" % (level, hex_text(text)) for level, text in output]
        if matches:
            lines.append("description %s %s" % (hex_text(sorted(matches)[0]), hex_text(description)))
            lines.append("matches " + " ".join(hex_text(match) for match in matches))
        lines.append("console %d %d %d %d %d %s %s" % (width, height, frame, cursor, anchor, hex_text(prompt),
                                                      hex_text(edit)))
        lines.append("end")
        draw_console(picture, painter, face, width, height, frame, cursor, anchor, prompt.encode("utf-8"),
                     edit.encode("utf-8"), [(level, text.encode("utf-8")) for level, text in output],
                     [match.encode("utf-8") for match in matches], description.encode("utf-8"))
        with open(os.path.join(out, name + ".png"), "wb") as handle:
            handle.write(picture.png())
    with open(os.path.join(out, "consoles.txt"), "w") as handle:
        handle.write("\n".join(lines) + "\n")

    lines = []
    for name, width, height, anchor, top, first, second, overlays in overlay_scenes():
        face = faces[10]
        layout.use_face(face.advances, face.kerning)
        picture = Picture(width, height, BACKGROUND)
        painter = Painter(picture, face)
        lines.append("scene %s %d %d 0x%08X %d" % (name, width, height, BACKGROUND, 10))
        composed = []
        for index, (higher, keep, scale, colour, texts, samples) in enumerate(overlays):
            lines.append("overlay %d %d %d 0x%08X %s" % (higher, keep, scale, colour,
                                                         " ".join(hex_text(text) for text in texts)))
            lines += ["sample %d %d %d" % (index, ago, value) for ago, value in samples]
            composed.append((higher, keep, scale, colour, texts, [(second - ago, value) for ago, value in samples]))
        lines.append("frames %d %d %d %d" % (anchor, top, first, second))
        lines.append("end")
        draw_overlay_column(picture, painter, face, composed, anchor, top, second)
        with open(os.path.join(out, name + ".png"), "wb") as handle:
            handle.write(picture.png())
    with open(os.path.join(out, "overlays.txt"), "w") as handle:
        handle.write("\n".join(lines) + "\n")

    lines = []
    for name, width, height, background, font_id, operations in component_scenes():
        if font_id not in faces:
            faces[font_id] = Face(font_folder, font_id)
        face = faces[font_id]
        layout.use_face(face.advances, face.kerning)
        picture = Picture(width, height, background)
        painter = Painter(picture, face)
        lines.append("scene %s %d %d 0x%08X %d" % (name, width, height, background, font_id))
        for op in operations:
            compose_component(picture, painter, op)
            lines.append(component_line(op))
        lines.append("end")
        with open(os.path.join(out, name + ".png"), "wb") as handle:
            handle.write(picture.png())
    with open(os.path.join(out, "components.txt"), "w") as handle:
        handle.write("\n".join(lines) + "\n")

    lines = []
    for scene in menu_scenes():
        font_id = scene[4]
        if font_id not in faces:
            faces[font_id] = Face(font_folder, font_id)
        face = faces[font_id]
        layout.use_face(face.advances, face.kerning)
        scene = resolve_menu_scene(face, scene)
        name, width, height, background = scene[:4]
        picture = Picture(width, height, background)
        painter = Painter(picture, face)
        compose_menu(picture, painter, face, *scene[5:])
        lines += menu_lines(scene)
        with open(os.path.join(out, name + ".png"), "wb") as handle:
            handle.write(picture.png())
    with open(os.path.join(out, "menus.txt"), "w") as handle:
        handle.write("\n".join(lines) + "\n")
    write_opened_menus(faces, font_folder, out)
    write_framed_sprite_menus(faces, font_folder, out)
    write_icon_menus(faces, font_folder, out)
