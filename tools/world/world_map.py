"""World map area builder: one area's files as the client's archives hold them, and the pictures
and numbers the client must make of them, computed here independently.

  world_content.py world_map OUT [--tree KEY.pem]

writes into OUT:
  area-group0.bin, area-group1.bin   the area's two files of the world map archive (23, groups 0, 1)
  tiles.bin                          the area's tile data (archive 41, file 0 of its group)
  area-elements.bin                  the area's own element list (archive 41, file 1 of its group)
  detail.bin                         the detail file (archive 23, group 4): u32 length, PNG, overlays
  overview.png                       the overview picture (archive 23, group 2)
  square-<res>-<sx>-<sz>.rgba        square textures at a resolution, RGBA rows north first
  zoom.txt                           "zoom scale-bits readback" for zooms 0..520, single precision
  frame-64.rgba                      the 64 x 64 frame of the map component at scale 8.0 centred on
                                     area tile (68, 2), RGBA rows top first (see frame())
  expect.txt                         key value lines the test compares against
  defs/, key.txt                     with --tree: the served archive tree of the application's
                                     definition archives (tools/definition_fixtures.py) with the
                                     area as area 0 of archive 23 (groups 0, 1, 2 and 4) and its
                                     tile data and element list as archive 41's group named
                                     after the area, the definitions its objects name, the map
                                     scene and element sprites of the sprite archive (8) and
                                     the world map settings
                                     record (map_definitions), and as the login screen's root
                                     interface the map component that opens the area
                                     (map_interface, its load hook script map_script), signed with
                                     KEY.pem (made when missing); key.txt holds the key
Only python3's standard library is used.
"""
import os
import struct
import sys
import zlib

NAME = b"kiln map"
DISPLAY = b"Kiln Map"
# Map rectangle of the one section and the world rectangle it shows.
MAP_X0, MAP_Z0, MAP_X1, MAP_Z1 = 100, 64, 227, 191
WORLD_X0, WORLD_Z0 = 3200, 3136
DEFAULT_ZOOM = 100
BACKGROUND = 0x203040
ORIGIN_X = MAP_X0 & ~63
ORIGIN_Z = MAP_Z0 & ~63
AREA_W = ((MAP_X1) & ~63) - ORIGIN_X + 64
AREA_H = ((MAP_Z1) & ~63) - ORIGIN_Z + 64

# The tile-shape masks, rows north first, X = set. Shapes 1..8, rotations 0..3: 8x8, 4x4, 2x2.
MASKS = {
    (1, 0): ("XoooooooXXooooooXXXoooooXXXXooooXXXXXoooXXXXXXooXXXXXXXoXXXXXXXX", "XoooXXooXXXoXXXX", "XoXX"),
    (1, 1): ("XXXXXXXXXXXXXXXoXXXXXXooXXXXXoooXXXXooooXXXoooooXXooooooXooooooo", "XXXXXXXoXXooXooo", "XXXo"),
    (1, 2): ("XXXXXXXXoXXXXXXXooXXXXXXoooXXXXXooooXXXXoooooXXXooooooXXoooooooX", "XXXXoXXXooXXoooX", "XXoX"),
    (1, 3): ("oooooooXooooooXXoooooXXXooooXXXXoooXXXXXooXXXXXXoXXXXXXXXXXXXXXX", "oooXooXXoXXXXXXX", "oXXX"),
    (2, 0): ("XXXXooooXXXXooooXXXoooooXXXoooooXXooooooXXooooooXoooooooXooooooo", "XXooXXooXoooXooo", "XoXo"),
    (2, 1): ("XXXXXXXXooXXXXXXooooXXXXooooooXXoooooooooooooooooooooooooooooooo", "XXXXooXXoooooooo", "XXoo"),
    (2, 2): ("oooooooXoooooooXooooooXXooooooXXoooooXXXoooooXXXooooXXXXooooXXXX", "oooXoooXooXXooXX", "oXoX"),
    (2, 3): ("ooooooooooooooooooooooooooooooooXXooooooXXXXooooXXXXXXooXXXXXXXX", "ooooooooXXooXXXX", "ooXX"),
    (3, 0): ("ooooXXXXooooXXXXoooooXXXoooooXXXooooooXXooooooXXoooooooXoooooooX", "ooXXooXXoooXoooX", "oXoX"),
    (3, 1): ("ooooooooooooooooooooooooooooooooooooooXXooooXXXXooXXXXXXXXXXXXXX", "ooooooooooXXXXXX", "ooXX"),
    (3, 2): ("XoooooooXoooooooXXooooooXXooooooXXXoooooXXXoooooXXXXooooXXXXoooo", "XoooXoooXXooXXoo", "XoXo"),
    (3, 3): ("XXXXXXXXXXXXXXooXXXXooooXXoooooooooooooooooooooooooooooooooooooo", "XXXXXXoooooooooo", "XXoo"),
    (4, 0): ("oooXXXXXoooXXXXXooXXXXXXooXXXXXXoXXXXXXXoXXXXXXXXXXXXXXXXXXXXXXX", "oXXXoXXXXXXXXXXX", "XXXX"),
    (4, 1): ("XoooooooXXXoooooXXXXXoooXXXXXXXoXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", "XoooXXXoXXXXXXXX", "XoXX"),
    (4, 2): ("XXXXXXXXXXXXXXXXXXXXXXXoXXXXXXXoXXXXXXooXXXXXXooXXXXXoooXXXXXooo", "XXXXXXXXXXXoXXXo", "XXXX"),
    (4, 3): ("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXoXXXXXXXoooXXXXXoooooXXXoooooooX", "XXXXXXXXoXXXoooX", "XXoX"),
    (5, 0): ("XXXXXoooXXXXXoooXXXXXXooXXXXXXooXXXXXXXoXXXXXXXoXXXXXXXXXXXXXXXX", "XXXoXXXoXXXXXXXX", "XXXX"),
    (5, 1): ("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXoXXXXXoooXXXoooooXooooooo", "XXXXXXXXXXXoXooo", "XXXo"),
    (5, 2): ("XXXXXXXXXXXXXXXXoXXXXXXXoXXXXXXXooXXXXXXooXXXXXXoooXXXXXoooXXXXX", "XXXXXXXXoXXXoXXX", "XXXX"),
    (5, 3): ("oooooooXoooooXXXoooXXXXXoXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", "oooXoXXXXXXXXXXX", "oXXX"),
    (6, 0): ("XXXXXoooXXXXXoooXXXXXoooXXXXXoooXXXXXoooXXXXXoooXXXXXoooXXXXXooo", "XXXoXXXoXXXoXXXo", "XXXX"),
    (6, 1): ("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXoooooooooooooooooooooooo", "XXXXXXXXXXXXoooo", "XXXX"),
    (6, 2): ("ooooXXXXooooXXXXooooXXXXooooXXXXooooXXXXooooXXXXooooXXXXooooXXXX", "ooXXooXXooXXooXX", "oXoX"),
    (6, 3): ("ooooooooooooooooooooooooooooooooXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", "ooooooooXXXXXXXX", "ooXX"),
    (7, 0): ("ooooooooooooooooooooooooooooooooXoooooooXXooooooXXXoooooXXXXoooo", "ooooooooXoooXXoo", "ooXo"),
    (7, 1): ("XXXXooooXXXoooooXXooooooXooooooooooooooooooooooooooooooooooooooo", "XXooXooooooooooo", "Xooo"),
    (7, 2): ("ooooXXXXoooooXXXooooooXXoooooooXoooooooooooooooooooooooooooooooo", "ooXXoooXoooooooo", "oXoo"),
    (7, 3): ("oooooooooooooooooooooooooooooooooooooooXooooooXXoooooXXXooooXXXX", "oooooooooooXooXX", "oooX"),
    (8, 0): ("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXoXXXXXXXooXXXXXXoooXXXXX", "XXXXXXXXXXXXoXXX", "XXXX"),
    (8, 1): ("oooXXXXXooXXXXXXoXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", "oXXXXXXXXXXXXXXX", "XXXX"),
    (8, 2): ("XXXXXoooXXXXXXooXXXXXXXoXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", "XXXoXXXXXXXXXXXX", "XXXX"),
    (8, 3): ("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXoXXXXXXooXXXXXooo", "XXXXXXXXXXXXXXXo", "XXXX"),
}


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def zoom_scale(z):
    if z <= 25:
        return f32(2.0)
    if z < 200:
        return f32(f32(f32(z - 25) * f32(0.08)) + f32(2.0))
    return f32(16.0)


def zoom_readback(scale):
    import math
    return int(math.floor(f32(f32(f32(scale - f32(2.0)) * f32(12.500001)) + f32(25.0))))


def png(width, height, rgba_rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def detail_pixel(x, row):
    return ((x * 5) & 255, (row * 7) & 255, (x ^ row) & 255, 255)


def smart(v):
    return bytes([v]) if v < 128 else struct.pack(">H", v + 0x8000)


def smart_large(v):
    return struct.pack(">H", v) if v < 0x8000 else struct.pack(">I", v | 0x80000000)


def tile_data():
    out = bytearray()
    out += bytes([1]) + smart(5) + bytes([0])
    # A whole square: map square (1, 1), columns 0..3 full, 4..7 the lower four chunks only.
    out += bytes([0, 1, 1]) + bytes([0xFF] * 4 + [0x0F] * 4)
    for x in range(64):
        for z in range(64):
            if (x, z) == (3, 5):
                # One level with two objects: location 10 shape 0 rotation 1, location 11 shape 9
                # rotation 1.
                out += bytes([0x11, 5, 2]) + smart_large(10) + bytes([0 | 1 << 6]) + smart_large(11) + bytes([9 | 1 << 6])
            elif (x, z) == (20, 30):
                # Two levels, the second with a location that has a map scene (12), and a large id.
                out += bytes([0x13, 0x81, 0x02, 1]) + smart_large(40000) + bytes([3])
                out += bytes([0x81, 0x02, 1]) + smart_large(12) + bytes([2])
            elif (x, z) == (7, 7):
                # One level with the extra signed smart and byte, then location 13 shape 3.
                out += bytes([0x19, 4]) + smart(1) + bytes([0, 1]) + smart_large(13) + bytes([3])
            else:
                out += bytes([0xF8])
    # One chunk inside the area: map square (2, 1), chunk (1, 2).
    out += bytes([1, 2, 1, 1, 2, 1])
    for i in range(64):
        out += bytes([0xFE]) + smart(5) + bytes([0x40]) if i == 9 else bytes([0xF8])
    # One chunk far outside the area, with an object: read past and dropped.
    out += bytes([1, 60, 60, 0, 0, 1])
    for i in range(64):
        out += bytes([0x11, 5, 1]) + smart_large(10) + bytes([0]) if i == 0 else bytes([0xF8])
    return bytes(out)


OVERLAYS = [
    # x, z, clear colour, set colour, blend, pattern
    (10, 20, 0x11223344, 0xFF0000FF, 0, 1 | 1 << 6),
    (70, 5, 0x00FF0080, 0x0000FFC0, 1, 3),
    (100, 100, 0x80808080, 0xFFFFFF40, 1, 8 | 3 << 6),
    (65, 6, 0x12345678, 0x9ABCDEF0, 0, 0),  # shape 0 has no mask: left out
]


def detail_file():
    rows = [[c for x in range(AREA_W) for c in detail_pixel(x, row)] for row in range(AREA_H)]
    data = png(AREA_W, AREA_H, rows)
    out = struct.pack(">I", len(data)) + data
    for x, z, clear, sett, blend, pattern in OVERLAYS:
        out += struct.pack(">IIIBB", z * AREA_W + x, clear, sett, blend, pattern)
    # Outside the area: dropped.
    out += struct.pack(">IIIBB", AREA_H * AREA_W + 5, 0xFFFFFFFF, 0xFFFFFFFF, 0, 1)
    return out


def mask(shape, rotation, side):
    if side == 1:
        return [1]
    text = MASKS[(shape, rotation)][{8: 0, 4: 1, 2: 2}[side]]
    return [1 if c == "X" else 0 for c in text]


def square(sx, sz, res):
    def img(r, c):
        return detail_pixel(sx * 64 + c, (sz + 1) * 64 - 1 - r)
    out = []
    if res == 32:
        for r in range(32):
            for c in range(32):
                block = [img(r * 2 + dr, c * 2 + dc) for dr in range(2) for dc in range(2)]
                out.append(tuple(sum(p[k] for p in block) // 4 for k in range(3)) + (255,))
    else:
        n = res // 64
        for r in range(res):
            for c in range(res):
                out.append(img(r // n, c // n))
    n = 1 if res == 32 else res // 64
    for x, z, clear, sett, blend, pattern in OVERLAYS:
        if x // 64 != sx or z // 64 != sz or not 1 <= (pattern & 63) <= 8:
            continue
        lx, lz = x % 64, z % 64
        m = mask(pattern & 63, pattern >> 6, n)
        col0 = lx // 2 if res == 32 else lx * n
        row0 = (63 - lz) // 2 if res == 32 else (63 - lz) * n
        for mr in range(n):
            for mc in range(n):
                i = (row0 + mr) * res + col0 + mc
                colour = sett if m[mr * n + mc] else clear
                new = ((colour >> 24) & 255, (colour >> 16) & 255, (colour >> 8) & 255, colour & 255)
                if blend:
                    a = new[3]
                    old = out[i]
                    out[i] = tuple((old[k] * (255 - a) + new[k] * a) >> 8 for k in range(3)) + (255,)
                else:
                    out[i] = new
    return bytes(c for p in out for c in p)


# The drawn frame: a 64 x 64 component at the origin, scale 8.0 (cells of ceil(4 x 8) = 32 pixels,
# squares of 256 pixels, so 256-pixel square textures land one texel per pixel), centred on area
# tile (68, 2): the seam between squares 0 and 1, the blended overlay at (70, 5) and, below the
# area's south edge, the background colour.
FRAME_SIZE = 64
FRAME_CENTRE = (68, 2)
FRAME_CELL = 32


def frame():
    cx, cz = FRAME_CENTRE
    square_px = FRAME_CELL * 8
    left = int(FRAME_SIZE * 0.5 - cx * 0.125 * FRAME_CELL)
    bottom = int((cz + 0.5) * 0.125 * FRAME_CELL + FRAME_SIZE * 0.5)
    background = (BACKGROUND >> 16 & 255, BACKGROUND >> 8 & 255, BACKGROUND & 255, 255)
    textures = {}
    out = bytearray()
    for py in range(FRAME_SIZE):
        for px in range(FRAME_SIZE):
            ax, up = px - left, bottom - 1 - py
            sx, sz = ax // square_px, up // square_px
            if ax < 0 or up < 0 or sx >= AREA_W // 64 or sz >= AREA_H // 64:
                out += bytes(background)
                continue
            if (sx, sz) not in textures:
                textures[(sx, sz)] = square(sx, sz, 256)
            row = square_px - 1 - up % square_px
            i = (row * 256 + ax % square_px) * 4
            out += textures[(sx, sz)][i:i + 4]
    return bytes(out)


def area_files():
    g0 = NAME + b"\0" + DISPLAY + b"\0"
    default = (0 << 28) | (WORLD_X0 + 40) << 14 | (WORLD_Z0 + 30)
    g0 += struct.pack(">IiBBBB", default, BACKGROUND, 1, DEFAULT_ZOOM, 0, 1)
    g0 += struct.pack(">B8H", 0, WORLD_X0, WORLD_Z0, WORLD_X0 + (MAP_X1 - MAP_X0), WORLD_Z0 + (MAP_Z1 - MAP_Z0),
                      MAP_X0, MAP_Z0, MAP_X1, MAP_Z1)
    g1 = struct.pack(">HHBB", 0, 0, 1, 1)
    return g0, g1


TILE_GROUP = 3

# What the served definitions give the map (see map_definitions). The main area is another one,
# so the served area is drawn unmasked.
MAIN_AREA = 1
MASK_FILL_ARGB, MASK_BORDER_ARGB, SHADOW_ARGB = 0xFF112233, 0x80445566, 0xFF000001
LABEL_FONT = (1, 2, 11)          # size class, zoom band, font id
ELEMENT = 2                      # the labelled element of location 11
PLAIN_ELEMENT = 3                # the element of location 13
ELEMENT_CATEGORY = 7
# Minimap polygons that follow client variable MINIMAP_VARIABLE (type 62, a plain integer):
# SHOWN_POLYGON, a green square, only while the variable is 0; TURNING_ELEMENT stands for
# SHOWN_POLYGON at 0 and for OTHER_POLYGON, a blue triangle, at 1. No location places them.
SHOWN_POLYGON, TURNING_ELEMENT, OTHER_POLYGON = 4, 5, 6
CLIENT_VARIABLE_TYPE = 62
MINIMAP_VARIABLE = 1
SHOWN_FILL, OTHER_FILL, OUTLINE = 0xFF00C000, 0xFF0000C0, 0xFFFFFF00
MAP_SCENE, MAP_SCENE_SPRITE = 1, 5
# Map scene CUT_MAP_SCENE shows sprite CUT_SPRITE, whose served file is cut short.
CUT_MAP_SCENE, CUT_SPRITE = 2, 7
# The sprites of the sprite archive (8) that the map scene and element 2 show: 3 x 2 and 4 x 3
# pictures of distinct colours, opaque but for one see-through pixel of the map scene's.
SPRITE_ARCHIVE = 8
ELEMENT_SPRITE = 4
MAP_SCENE_PIXELS = [[(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 0)],
                    [(255, 255, 0, 255), (0, 255, 255, 255), (255, 0, 255, 255)]]
ELEMENT_PIXELS = [[((x * 60) & 255, (y * 90) & 255, 200, 255) for x in range(4)] for y in range(3)]
# The area's own elements (level, world tile x, world tile z, element id, restricted): the
# green square inside the area, and element 3 on level 1 shown only past the restricted gate.
AREA_ELEMENTS = [(0, WORLD_X0 + 10, WORLD_Z0 + 14, 4, False),
                 (1, WORLD_X0 + 100, WORLD_Z0 + 114, 3, True)]


def area_elements():
    """The area's element list: a u16 count, then per element its packed world position (u32:
    level bits 28-29, x bits 14-27, z bits 0-13), its element id (u16) and a flag byte (bit 0
    restricted)."""
    out = struct.pack(">H", len(AREA_ELEMENTS))
    for level, x, z, element, restricted in AREA_ELEMENTS:
        out += struct.pack(">IHB", level << 28 | x << 14 | z, element, 1 if restricted else 0)
    return out


def map_sprites():
    """{sprite id: [packed sprite file]} of the map scene's and the element's sprites, and the
    map scene sprite whose file is cut short."""
    import image_fixtures
    scene = image_fixtures.true_colour_sprite([MAP_SCENE_PIXELS], 3, 2, True)
    element = image_fixtures.true_colour_sprite([ELEMENT_PIXELS], 4, 3, True)
    # The pixels stop halfway while the frame word at the end still claims one whole frame.
    cut = scene[:len(scene) // 2] + scene[-2:]
    return {MAP_SCENE_SPRITE: [scene], ELEMENT_SPRITE: [element], CUT_SPRITE: [cut]}


# The served interface that opens the map: a FRAME_SIZE square world map component (content
# kind 1400) at MAP_RECT whose load hook runs script MAP_SCRIPT: "select area 0 and centre it on
# world position FRAME_CENTRE's" (operation 847).
MAP_KIND = 1400
MAP_RECT = (40, 30, FRAME_SIZE, FRAME_SIZE)
MAP_SCRIPT = 50


def frame_centre_world():
    """FRAME_CENTRE (area tiles) as a packed world position on level 0."""
    x = ORIGIN_X + FRAME_CENTRE[0] - MAP_X0 + WORLD_X0
    z = ORIGIN_Z + FRAME_CENTRE[1] - MAP_Z0 + WORLD_Z0
    return x << 14 | z


def map_script():
    return "PushInt 0\nPushInt %d\n847\nReturn\n" % frame_centre_world()


def map_interface():
    x, y, w, h = MAP_RECT
    return [{"type": 0, "name": "map", "content_kind": MAP_KIND, "x": x, "y": y, "width": w, "height": h,
             "hooks": {"36": [MAP_SCRIPT]}}]


def minimap_polygon(rec, points, fill):
    """A map element record shown on the world map and the minimap (op 7, flags 3) with a polygon
    (op 15): the points in tiles, the fill colour (ARGB), one outline colour for every edge."""
    rec.op(7).u8(3).op(15).u8(len(points))
    for x, z in points:
        rec.i16(x).i16(z)
    rec.u32(fill).u8(1).u32(OUTLINE)
    for _ in points:
        rec.i8(0)
    return rec


def map_definitions(Record):
    """The scenery (archive 16 group 0, ids 0..13), map scenes (type 34), map elements (type 36)
    and the world map settings record (archive 28 group 10) the tile data's objects use:
      location 10  usable (interaction mode 1): red walls
      location 11  a plain wall with map element ELEMENT
      location 12  map scene MAP_SCENE, turning with the object one quarter more, mirrored, 2 x 3
      location 13  map element PLAIN_ELEMENT, shown while client variable 0 is 0 (as it starts)
    and the minimap polygons SHOWN_POLYGON, TURNING_ELEMENT and OTHER_POLYGON; map scene
    CUT_MAP_SCENE shows the cut sprite CUT_SPRITE.
    Location 40000 of the tile data has no definition."""
    locations = [Record().end() for _ in range(14)]
    locations[10] = Record().op(19).u8(1).end()
    locations[11] = Record().op(107).u16(ELEMENT).end()
    locations[12] = Record().op(102).u16(MAP_SCENE).op(97).op(101).u8(1).op(105).op(14).u8(2).op(15).u8(3).end()
    locations[13] = Record().op(107).u16(PLAIN_ELEMENT).end()
    scenes = [Record().end(), Record().op(1).big_smart(MAP_SCENE_SPRITE).op(5).end(),
              Record().op(1).big_smart(CUT_SPRITE).op(5).end()]
    elements = [Record().end(), Record().op(200).end(),
                Record().op(1).big_smart(4).op(3).text("Kiln Mine").op(6).u8(1).op(17).text("Mine")
                .op(11).text("Visit").op(19).u16(ELEMENT_CATEGORY).op(5).u24(0x00FF00).op(22).u32(0x80000010)
                .op(21).u32(0xFFFFFF20).op(18).big_smart(9).end(),
                Record().op(19).u16(ELEMENT_CATEGORY + 1).op(9).id16(-1).id16(0).i32(0).i32(0).end(),
                minimap_polygon(Record(), [(0, 0), (2, 0), (2, 2), (0, 2)], SHOWN_FILL)
                .op(9).id16(-1).id16(MINIMAP_VARIABLE).i32(0).i32(0).end(),
                # The transform table: the variable picks entry 0 or 1, anything else the default.
                Record().op(7).u8(3).op(27).id16(-1).id16(MINIMAP_VARIABLE).id16(SHOWN_POLYGON).u8(1)
                .id16(SHOWN_POLYGON).id16(OTHER_POLYGON).end(),
                minimap_polygon(Record(), [(0, 0), (3, 0), (0, 3)], OTHER_FILL).end()]
    size_class, band, font = LABEL_FONT
    settings = (Record().op(1).u32(MAIN_AREA).op(2).u32(MASK_FILL_ARGB).op(3).u32(MASK_BORDER_ARGB)
                .op(7).u32(SHADOW_ARGB).op(100 + 8 * band + size_class).u16(font).end())
    return locations, scenes, elements, settings


def write_tree(out, key_path):
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    import archive_fixtures as af
    import definition_fixtures as df
    key = af.RsaKey.load_or_generate(key_path)
    with open(os.path.join(out, "key.txt"), "w") as f:
        f.write("%x %x\n" % (key.public_exponent, key.modulus))
    g0, g1 = area_files()
    overview = png(3, 2, [[200, 10, 10, 255] * 3, [10, 200, 10, 255] * 3])
    archives = df.registry_archives()
    archives[23] = {0: [g0], 1: [g1], 2: [overview], 4: [detail_file()]}
    archives[41] = {TILE_GROUP: [tile_data(), area_elements()]}
    archives[SPRITE_ARCHIVE].update(map_sprites())
    locations, scenes, elements, settings = map_definitions(df.Record)
    archives[16][0] = locations
    archives[2][34] = scenes
    archives[2][36] = elements
    # The minimap polygons' client variable (type 62, domain 2): a plain integer.
    archives[2][CLIENT_VARIABLE_TYPE][MINIMAP_VARIABLE] = df.Record().op(3).u8(0).end()
    archives[28][10] = [settings]
    # The login screen's root interface opens the map: its load hook selects the area centred on
    # the frame's centre.
    import script_asm
    import ui_content
    archives[3][ui_content.LOGIN_ROOT] = [ui_content.component_record(c) for c in map_interface()]
    archives[12][MAP_SCRIPT] = [script_asm.assemble(script_asm.parse(map_script()))]
    df.write_tree(out, key, archives, names={(41, TILE_GROUP): NAME.decode()})


def main(argv):
    tree_key = None
    if "--tree" in argv:
        i = argv.index("--tree")
        if i + 1 >= len(argv):
            print(__doc__.strip(), file=sys.stderr)
            return 2
        tree_key = argv[i + 1]
        argv = argv[:i] + argv[i + 2:]
    if len(argv) != 1 or argv[0] in ("-h", "--help"):
        print(__doc__.strip(), file=sys.stderr)
        return 0 if argv and argv[0] in ("-h", "--help") else 2
    out = argv[0]
    os.makedirs(out, exist_ok=True)

    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    g0, g1 = area_files()
    write("area-group0.bin", g0)
    write("area-group1.bin", g1)
    write("tiles.bin", tile_data())
    write("area-elements.bin", area_elements())
    write("detail.bin", detail_file())
    write("overview.png", png(3, 2, [[200, 10, 10, 255] * 3, [10, 200, 10, 255] * 3]))
    for res in (32, 64, 128, 256, 512):
        for sx, sz in ((0, 0), (1, 0), (1, 1)):
            write("square-%d-%d-%d.rgba" % (res, sx, sz), square(sx, sz, res))
    write("frame-64.rgba", frame())
    lines = []
    for z in range(0, 521):
        s = zoom_scale(z)
        lines.append("%d %d %d" % (z, struct.unpack("<I", struct.pack("<f", s))[0], zoom_readback(s)))
    write("zoom.txt", ("\n".join(lines) + "\n").encode())
    expect = {
        "origin": "%d %d" % (ORIGIN_X, ORIGIN_Z),
        "size": "%d %d" % (AREA_W, AREA_H),
    }
    write("expect.txt", "".join("%s %s\n" % kv for kv in expect.items()).encode())
    if tree_key is not None:
        write_tree(out, tree_key)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
