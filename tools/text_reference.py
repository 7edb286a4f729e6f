#!/usr/bin/env python3
"""Independent reference for the client's text conversions, used by the core tests.

Usage: text_reference.py OPERATION [HEX...]
Prints one line of hex per HEX argument (the input bytes), or per line of standard input when
no argument is given, computed with Python's codecs:
  cp1252-to-utf8   Windows-1252 bytes -> UTF-8 (the five unassigned bytes produce nothing)
  utf8-to-cp1252   UTF-8 text -> one Windows-1252 byte per code point, "?" when it has none
  form-encode      UTF-8 text -> form encoding (letters, digits and *-._ kept, blank -> +,
                   others %XX of the Windows-1252 byte, ? for code points without one)

Usage: text_reference.py layout COUNT [SEED]
Prints COUNT random marked-up strings with this module's own measuring, line breaking and caret
placement over the synthetic face described by layout_face(), one case a line:
  text-hex|width|literal width|width of 5 code points|lines (hex, comma-separated)|carets
The lines are broken at width 60 dropping break spaces; the carets are those of CARET_POINTS with
width 60 and the face's line height, markup on.

Usage: text_reference.py images FONT_FIXTURE_DIR OUT_DIR
Composes the pictures of drawn text (see text_images.py): scenes.txt lists every scene's
operations, <scene>.png is its expected picture.

Usage: text_reference.py colour-ramp VALUE,LOW,HIGH...
Prints the overlays' value colour (RGBA, eight hex digits) of each VALUE over [LOW, HIGH], one a
line: red through yellow to green across the range, pale blue far above it, mirrored for a
reversed range, "unchanged" for an empty one.
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import urllib.parse


def cp1252_to_utf8(data: bytes) -> bytes:
    out = []
    for b in data:
        try:
            out.append(bytes([b]).decode("cp1252"))
        except UnicodeDecodeError:
            pass  # unassigned in Windows-1252
    return "".join(out).replace("\0", "").encode("utf-8")


def utf8_to_cp1252(data: bytes) -> bytes:
    return data.decode("utf-8").encode("cp1252", errors="replace")


def form_encode(data: bytes) -> bytes:
    text = data.decode("utf-8")
    encoded = urllib.parse.quote_plus(text, safe="*", encoding="cp1252", errors="replace")
    # quote_plus keeps "~"; the client's encoding escapes it.
    return encoded.replace("~", "%7E").encode("ascii")


# The synthetic face shared with the layout test: advances 4 + (7 b mod 9), the space 5, 'M' 9
# (tab stops every 36), line height 12, and a few kerning pairs.
LINE_HEIGHT = 12
KERNING = {(ord("A"), ord("V")): -2, (ord("a"), ord("-")): -1, (ord("x"), 60): -3, (32, ord("a")): 2,
           (ord("?"), ord("b")): 1}
ENTITIES = {b"lt": 60, b"gt": 62, b"nbsp": 160, b"shy": 173, b"times": 215, b"euro": 128, b"copy": 169,
            b"reg": 174}
CARET_POINTS = [(0, 0), (17, 5), (33, 14), (100, 30), (25, 100), (-4, 13)]


def layout_face():
    advances = [4 + (7 * b) % 9 for b in range(256)]
    advances[32] = 5
    advances[77] = 9
    return advances


ADVANCES = layout_face()


def use_face(advances, kerning):
    """Measures and breaks lines with another face's advances and kerning pairs from now on."""
    global ADVANCES, KERNING
    ADVANCES, KERNING = list(advances), dict(kerning)


def glyph_code(point: int) -> int:
    """The glyph of a code point: Windows-1252 bytes, '?' for 0, 128-159 and the rest."""
    if 1 <= point <= 127 or 160 <= point <= 255:
        return point
    if point == 0 or 128 <= point <= 159:
        return 63
    try:
        encoded = chr(point).encode("cp1252")
    except UnicodeEncodeError:
        return 63
    return encoded[0]


def code_points(text: bytes):
    """(glyph, start, end) per code point of valid UTF-8 text."""
    result = []
    position = 0
    for ch in text.decode("utf-8"):
        size = len(ch.encode("utf-8"))
        result.append((glyph_code(ord(ch)), position, position + size))
        position += size
    return result


def kern(previous: int, current: int) -> int:
    return KERNING.get((previous, current), 0) if previous != -1 else 0


def measure(text: bytes, limit: int, literal: bool) -> int:
    width = 0
    previous = -1
    tag_start = None
    tab = 4 * ADVANCES[77]
    for count, (code, start, end) in enumerate(code_points(text)):
        if limit != -1 and count >= limit:
            break
        if code == 9:
            width = tab * (width // tab + 1)
            continue
        if not literal:
            if code == 60:
                tag_start = end
                continue
            if tag_start is not None:
                if code == 62:
                    name = text[tag_start:start]
                    tag_start = None
                    if name in ENTITIES:
                        character = ENTITIES[name]
                        width += ADVANCES[character] + kern(previous, character)
                        previous = character
                    # Icons and sprites: none are known to this face's tables.
                continue
        width += ADVANCES[code] + kern(previous, code)
        previous = code
    return width


def token_width(token: bytes, previous: int):
    if token == b"<>":
        return 0, -1
    if not token.startswith(b"<") or token == b"<":
        code = code_points(token)[0][0]
        return ADVANCES[code] + kern(previous, code), code
    name = token[1:-1]
    if name == b"br":
        return 0, -1
    if name in ENTITIES:
        character = ENTITIES[name]
        return ADVANCES[character] + kern(previous, character), character
    if name[:4] == b"img=":
        return 0, -1
    if len(name) >= 8 and name.startswith(b"sprite="):
        return 0, -1
    return 0, previous


def break_lines(text: bytes, max_width: int, drop: bool, literal: bool):
    lines = []
    position = 0
    line_start = 0
    line_width = 0
    previous = -1
    break_at = None
    break_width = 0
    drop_count = 0
    while position < len(text):
        token_start = position
        close = text.find(b">", position + 1) if not literal and text[position:position + 1] == b"<" else -2
        if close >= 0:
            position = close + 1
        elif close == -1:
            position += 1
        else:
            lead = text[position]
            position += 1 if lead < 0x80 else 2 if lead < 0xE0 else 3 if lead < 0xF0 else 4
        token = text[token_start:position]
        w, previous = token_width(token, previous)
        if token == b"<br>":
            lines.append(text[line_start:position])
            line_start = position
            line_width = 0
            break_at = None
            continue
        if w == 0:
            continue
        line_width += w

        def emit():
            nonlocal line_start, line_width, previous, break_at
            if break_at is not None:
                lines.append(text[line_start:break_at + 1 - drop_count])
                line_start = break_at + 1
                line_width -= break_width
            else:
                lines.append(text[line_start:token_start])
                line_start = token_start
                line_width = w
            previous = -1
            break_at = None

        if max_width > 0:
            if previous == 32:
                drop_count = 1 if drop else 0
                break_at = token_start
                break_width = line_width
                if line_width > max_width:
                    emit()
            elif line_width > max_width:
                emit()
            if token == b"-":
                break_at = token_start
                break_width = line_width
                drop_count = 0
    if line_start < len(text):
        lines.append(text[line_start:][:511])
    return lines


def caret_index(text: bytes, max_width: int, line_height: int, x: int, y: int, literal: bool) -> int:
    lines = break_lines(text, max_width, False, literal)
    if not lines:
        return 0
    index = min(max(y, 0) // line_height, len(lines) - 1)
    line = lines[index]
    n = len(code_points(line))
    k = w = p = 0
    if x > 0 and n > 0:
        for k in range(1, n + 1):
            p = w
            w = measure(line, k, literal)
            if w >= x:
                break
    if k == n and line.endswith(b"<br>"):
        k -= 4
    if w - x > x - p:
        k -= 1
    k = max(k, 0)
    return k + sum(len(code_points(before)) for before in lines[:index])


PIECES = ["ab", "AV", "x", "W", "M", "a-b", "-", " ", "  ", "\t", "\n", "\u00e9", "\u20ac", "\u4e2d",
          "\u0085", "<br>", "<col=ff0000>", "</col>", "<lt>", "<gt>", "<nbsp>", "<euro>", "<img=0>",
          "<sprite=1,2>", "<>", "<", ">", "<unclosed", "<b<i>", "word", "longerword", "x<lt>"]


def layout_cases(count: int, seed: int):
    generator = random.Random(seed)
    for _ in range(count):
        text = "".join(generator.choice(PIECES) for _ in range(generator.randint(0, 24))).encode("utf-8")
        lines = break_lines(text, 60, True, False)
        carets = [caret_index(text, 60, LINE_HEIGHT, x, y, False) for x, y in CARET_POINTS]
        print("%s|%d|%d|%d|%s|%s" % (text.hex(), measure(text, -1, False), measure(text, -1, True),
                                     measure(text, 5, False), ",".join(line.hex() for line in lines),
                                     " ".join(str(c) for c in carets)))


def trunc_div(a: int, b: int) -> int:
    """Integer division truncating toward zero, as C does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def colour_ramp(value: int, low: int, high: int):
    if low == high:
        return None
    if low > high:
        # The mirrored value over the swapped range: large values come out red.
        value, low, high = low + high - value, high, low
    span = high - low
    if value > high:
        a = trunc_div((value - high) * 255, span)
        rgb = (min(a, 128), max(255 - 2 * a, 128), min(3 * a + 64, 255))
    else:
        a = trunc_div((value - low) * 255, span)
        if a <= 0:
            rgb = (255, 0, 64)
        elif a < 128:
            rgb = (255, 2 * a, 64)
        else:
            rgb = (510 - 2 * a, 255, 64)
    return "%02X%02X%02XFF" % rgb


def main() -> int:
    operation = sys.argv[1]
    if operation == "images":
        import text_images
        text_images.write_all(sys.argv[2], sys.argv[3])
        return 0
    if operation == "colour-ramp":
        for case in sys.argv[2:]:
            value, low, high = (int(part) for part in case.split(","))
            colour = colour_ramp(value, low, high)
            print("unchanged" if colour is None else colour)
        return 0
    if operation == "layout":
        layout_cases(int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) > 3 else 1)
        return 0
    function = {
        "cp1252-to-utf8": cp1252_to_utf8,
        "utf8-to-cp1252": utf8_to_cp1252,
        "form-encode": form_encode,
    }[operation]
    inputs = sys.argv[2:] if len(sys.argv) > 2 else sys.stdin.read().split()
    for argument in inputs:
        print(function(bytes.fromhex(argument)).hex())
    return 0


if __name__ == "__main__":
    sys.exit(main())
