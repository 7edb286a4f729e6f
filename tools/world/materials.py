"""The test world's materials in both file forms (the encoders of tools/material_fixtures.py),
served as group 0 of archive 8 (file id = material id), and what one atlas must hold once the
whole list is admitted: where each texture is placed and each material's settings block.

Materials (textures of tools/world/textures.py):
  0  legacy, 128-texel primary 1 and secondary 2, wrap U repeat, V clamp (mode 3)
  1  legacy, 64-texel primary 3, wrap U mirrored (mode 2)
  2  extended, 64-texel textures 4 and 5 in slots 0 and 2, wrap U mode 3, V repeat
  3  legacy, 128-texel primary 1 (shared with material 0)
  4  legacy, no texture (every component is a reserved default texture)

Placement is modelled from the packing rules alone: the list is sorted by the sum of its
squared texture edges (largest first; the keys above differ), a fresh atlas holds the four
reserved 4-cell textures side by side on the top row, each new texture takes the first free
square of edge / cellSize + 2 x border cells in a row-major scan that resumes at the last fit of
the same size and jumps over occupied regions, and each material takes the lowest free settings
slot. The blocks are encoded by tools/material_settings_reference.py from the record values
the files give (the shading values keep the records' defaults) and the interior cells.

Command line:
  world_content.py materials OUT --key PEM
      OUT/world/...            the served tree (tools/world/served_tree.py), shared with the
                               textures kind
      OUT/world-materials.txt  "grid <gridWidth> <cellSize> <border>", then per material in
                               admission order "material <id> <slot> <48 bytes hex>" and per
                               placed texture "texture <id> <edge> <cellX> <cellY>"; written last
"""
import os
import sys

from world import served_tree
from world import textures

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import archive_fixtures as af  # noqa: E402
import material_fixtures as mf  # noqa: E402
import material_settings_reference as msr  # noqa: E402

MATERIAL_ARCHIVE = mf.MATERIAL_ARCHIVE

# The atlas geometry the test gives its atlases (a 1,024-texel atlas).
CELL_SIZE = 16
GRID_WIDTH = 64
BORDER = 2
RESERVED_CELLS = 4
SETTINGS_SLOTS = 1344

MATERIALS = {
    0: ("legacy", {"sizeCode": 1, "hasPrimary": 1, "primaryTextureId": 1, "hasSecondaryA": 1,
                   "secondaryTextureId": 2, "scalar2000": 0.5, "wrapU": 1, "wrapV": 3}),
    1: ("legacy", {"sizeCode": 0, "hasPrimary": 1, "primaryTextureId": 3, "wrapU": 2, "wrapV": 0}),
    2: ("extended", {"slots": {0: (0, 4), 2: (0, 5)}, "wrapU": 3, "wrapV": 1}),
    3: ("legacy", {"sizeCode": 1, "hasPrimary": 1, "primaryTextureId": 1}),
    4: ("legacy", {}),
}


def build_files():
    """{id: (bytes, record)}."""
    files = {}
    for material_id, (form, description) in MATERIALS.items():
        data, record = (mf.extended if form == "extended" else mf.legacy)(description)
        record["id"] = material_id
        files[material_id] = (data, record)
    return files


def request(record):
    """(material id, three (texture id, edge) pairs) at texture detail 1."""
    pairs = [(-1, 0)] * 3
    if record["altLayout"]:
        pairs = [(record["altTextureIds"][j], record["altTextureSizes"][j]) for j in range(3)]
    else:
        if record["hasPrimary"]:
            pairs[0] = (record["primaryTextureId"], record["textureSize"])
        if record["hasSecondaryA"] or record["hasSecondaryB"]:
            pairs[1] = (record["secondaryTextureId"], record["textureSize"])
    return record["id"], pairs


class Packer:
    """A fresh atlas's cells, texture slots and settings slots."""

    def __init__(self):
        self.cells = [[0] * GRID_WIDTH for _ in range(GRID_WIDTH)]
        self.slots = {}
        self.last = None
        edge = 2 * BORDER + RESERVED_CELLS
        for k in range(1, 5):
            self.place(-k, RESERVED_CELLS * CELL_SIZE, (k - 1) * edge, 0)
        self.settings = [True] * 4 + [False] * (SETTINGS_SLOTS - 4)

    @staticmethod
    def span(size):
        return size // CELL_SIZE + 2 * BORDER

    def place(self, texture_id, size, x, y):
        n = self.span(size)
        for row in range(y, y + n):
            for column in range(x, x + n):
                self.cells[row][column] = size
        self.slots[texture_id] = (x, y, size)

    def find(self, size):
        n = self.span(size)
        x, y = (self.last[0], self.last[1]) if self.last and self.last[2] == size else (0, 0)
        while y < GRID_WIDTH:
            column = x
            while column < GRID_WIDTH:
                used = self.cells[y][column]
                if used:
                    column += self.span(used)
                    continue
                if column + n > GRID_WIDTH or y + n > GRID_WIDTH:
                    column += 1
                    continue
                blocked = next(((c, self.cells[r][c]) for r in range(y, y + n) for c in range(column, column + n)
                                if self.cells[r][c]), None)
                if blocked:
                    column = blocked[0] + self.span(blocked[1])
                    continue
                self.last = (column, y, size)
                return column, y
            y += 1
            x = 0
        return None

    def admit(self, requests):
        """requests in admission order; answers {material id: slot}."""
        self.last = None
        slots = {}
        for material_id, pairs in requests:
            for texture_id, size in pairs:
                if size and texture_id not in self.slots:
                    where = self.find(size)
                    assert where is not None, "the test world fits one atlas"
                    self.place(texture_id, size, *where)
            slot = self.settings.index(False)
            self.settings[slot] = True
            slots[material_id] = slot
        return slots

    def coords(self, pairs):
        """Three (x, y, size in cells) of the interiors; absent textures are the defaults."""
        out = []
        for j, (texture_id, _) in enumerate(pairs):
            x, y, size = self.slots[texture_id if texture_id >= 0 else -(j + 1)]
            out.append((x + BORDER, y + BORDER, size // CELL_SIZE))
        return out


def expected(files):
    """(lines of world-materials.txt)."""
    requests = sorted((request(record) for _, record in files.values()),
                      key=lambda r: -sum(size * size for _, size in r[1]))
    packer = Packer()
    slots = packer.admit(requests)
    lines = ["grid %d %d %d" % (GRID_WIDTH, CELL_SIZE, BORDER)]
    for material_id, pairs in requests:
        record = files[material_id][1]
        values = msr.record(altLayout=record["altLayout"], wrapU=record["wrapU"], wrapV=record["wrapV"])
        block = msr.encode(values, packer.coords(pairs))
        lines.append("material %d %d %s" % (material_id, slots[material_id], block.hex()))
    for texture_id, (x, y, size) in sorted(packer.slots.items()):
        if texture_id >= 0:
            lines.append("texture %d %d %d %d" % (texture_id, size, x, y))
    return lines


def main(argv):
    if len(argv) != 3 or argv[1] != "--key":
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out = argv[0]
    files = build_files()
    for _, record in files.values():
        for texture_id, size in request(record)[1]:
            assert texture_id < 0 or textures.TEXTURES[texture_id] == size, "edges agree with the textures"
    ids = sorted(files)
    assert ids == list(range(len(ids))), "material ids are dense file ids"
    served_tree.update(out, argv[2], {MATERIAL_ARCHIVE: {0: [files[i][0] for i in ids]}})
    af.write_output_last(os.path.join(out, "world-materials.txt"), "\n".join(expected(files)) + "\n")
    return 0
