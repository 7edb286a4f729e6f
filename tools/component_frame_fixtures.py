#!/usr/bin/env python3
"""Builds the component frame fixture: the records of a small interface of containers, a panel, a
grid, rectangles and a line (written by tools/ui_content.py's record writer), and the picture a
correct layout and drawing of it must give, composed here from the same rectangles.

Usage: component_frame_fixtures.py OUT_DIR

Written into OUT_DIR:
  frame-<index>.rec  the records of the interface, component index by index
  count.txt          the number of records
  frame.png          64 x 64 RGBA, rows top to bottom: the interface drawn at (0, 0) on
                     transparent black

The interface (coordinates relative to the parent's content origin):
  0  container 64 x 64 at (0, 0), insets left 4 and top 4: its children are drawn 4 pixels in,
     clipped to (4, 4) .. (64, 64)
  1  red rectangle 20 x 8 at (0, 0)
  2  horizontal panel 44 x 10 at (0, 12), spacing 2, holding
       3  green rectangle 6 wide, height 0 (takes the panel's height)
       4  blue rectangle of width mode 1 and base 0 (takes the width left over)
  5  grid 40 x 20 at (0, 28), 2 columns, 2 rows, spacing 2, holding
       6, 7, 8  yellow, cyan, magenta rectangles of size modes 1 and base 0 (a cell each)
  9  white outline 14 x 14 at (46, 0)
  10 orange line of thickness 2 from (0, 54) to (40, 54): a band 4 rows high
  11 a hidden grey rectangle over everything: not drawn
  12 purple rectangle 12 x 4 at (-10, 48): half outside the container, cut at its clip
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ui_content  # noqa: E402

SIZE = 64
RED, GREEN, BLUE = 0xFF0000, 0x00FF00, 0x0000FF
YELLOW, CYAN, MAGENTA = 0xFFFF00, 0x00FFFF, 0xFF00FF
WHITE, ORANGE, GREY, PURPLE = 0xFFFFFF, 0xFF8000, 0x808080, 0x8000FF


def rect(parent, x, y, w, h, colour, filled=True, **extra):
    c = {"type": 3, "parent": parent, "x": x, "y": y, "width": w, "height": h,
         "block": {"colour": colour, "filled": filled, "transparency": 0}}
    c.update(extra)
    return c


def interface():
    return [
        {"type": 0, "x": 0, "y": 0, "width": SIZE, "height": SIZE, "block": {"insets": [4, 4, 0, 0]}},
        rect(0, 0, 0, 20, 8, RED),
        {"type": 11, "parent": 0, "x": 0, "y": 12, "width": 44, "height": 10,
         "block": {"vertical": False, "spacing": 2}},
        rect(2, 0, 0, 6, 0, GREEN),
        rect(2, 0, 0, 0, 10, BLUE, width_mode=1),
        {"type": 15, "parent": 0, "x": 0, "y": 28, "width": 40, "height": 20,
         "block": {"spacing": 2, "columns": 2, "rows": 2, "cell_size_mode": 0}},
        rect(5, 0, 0, 0, 0, YELLOW, width_mode=1, height_mode=1),
        rect(5, 0, 0, 0, 0, CYAN, width_mode=1, height_mode=1),
        rect(5, 0, 0, 0, 0, MAGENTA, width_mode=1, height_mode=1),
        rect(0, 46, 0, 14, 14, WHITE, filled=False),
        {"type": 9, "parent": 0, "x": 0, "y": 54, "width": 40, "height": 0,
         "block": {"line_width": 2, "colour": ORANGE, "mirrored": False}},
        rect(0, 0, 0, SIZE, SIZE, GREY, hidden=True),
        rect(0, -10, 48, 12, 4, PURPLE),
    ]


class Picture:
    def __init__(self):
        self.px = [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]

    def fill(self, x, y, w, h, colour, clip):
        cx, cy, cw, ch = clip
        for row in range(max(y, cy, 0), min(y + h, cy + ch, SIZE)):
            for col in range(max(x, cx, 0), min(x + w, cx + cw, SIZE)):
                self.px[row][col] = (colour >> 16 & 255, colour >> 8 & 255, colour & 255, 255)

    def outline(self, x, y, w, h, colour, clip):
        self.fill(x, y, w, 1, colour, clip)
        self.fill(x, y + h - 1, w, 1, colour, clip)
        self.fill(x, y, 1, h, colour, clip)
        self.fill(x + w - 1, y, 1, h, colour, clip)

    def rows(self):
        return [[c for p in row for c in p] for row in self.px]


def panel_children(width, height, spacing, children):
    """A horizontal panel's placement of children given as (width mode, base width, base
    height): (x, y, w, h) each, with one running position and the spacing counted once between
    every two children."""
    fixed = sum(base for mode, base, _ in children if mode == 0) - sum(base for mode, base, _ in children if mode == 1)
    fixed += (len(children) - 1) * spacing
    weights = sum(1 for mode, _, _ in children if mode == 1) or 1
    remaining = width - fixed
    placed, position = [], 0
    for mode, base, base_height in children:
        w = base if mode == 0 else -base + remaining // weights
        h = base_height if base_height else height
        placed.append((position, 0, w, h))
        position += w + spacing
    return placed


def grid_cells(width, height, spacing, columns, rows, count):
    cell_w = width // columns - spacing
    cell_h = height // rows - spacing
    left = (spacing + width - columns * (spacing + cell_w)) // 2
    top = (spacing + height - rows * (spacing + cell_h)) // 2
    return [(left + (cell_w + spacing) * (i % columns), top + (cell_h + spacing) * (i // columns), cell_w, cell_h)
            for i in range(count)]


def compose():
    pic = Picture()
    ox, oy = 4, 4                      # the root's insets
    clip = (4, 4, SIZE - 4, SIZE - 4)
    pic.fill(ox + 0, oy + 0, 20, 8, RED, clip)
    px, py = ox + 0, oy + 12
    panel_clip = (px, py, 44, 10)
    for (x, y, w, h), colour in zip(panel_children(44, 10, 2, [(0, 6, 0), (1, 0, 10)]), (GREEN, BLUE)):
        pic.fill(px + x, py + y, w, h, colour, panel_clip)
    gx, gy = ox + 0, oy + 28
    grid_clip = (gx, gy, 40, 20)
    for (x, y, w, h), colour in zip(grid_cells(40, 20, 2, 2, 2, 3), (YELLOW, CYAN, MAGENTA)):
        pic.fill(gx + x, gy + y, w, h, colour, grid_clip)
    pic.outline(ox + 46, oy + 0, 14, 14, WHITE, clip)
    # A thick line is a band reaching its thickness to either side: 2 rows above y, 2 below.
    pic.fill(ox + 0, oy + 54 - 2, 40, 4, ORANGE, clip)
    pic.fill(ox - 10, oy + 48, 12, 4, PURPLE, clip)
    return pic


def main(argv):
    if len(argv) != 1:
        sys.stderr.write(__doc__)
        return 2
    out = argv[0]
    os.makedirs(out, exist_ok=True)
    records = interface()
    for index, component in enumerate(records):
        with open(os.path.join(out, "frame-%d.rec" % index), "wb") as f:
            f.write(ui_content.component_record(component))
    with open(os.path.join(out, "frame.png"), "wb") as f:
        f.write(ui_content.png_rgba(SIZE, SIZE, compose().rows()))
    with open(os.path.join(out, "count.txt"), "w") as f:
        f.write("%d\n" % len(records))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
