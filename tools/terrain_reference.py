"""Reference model of a map square's terrain files: the tile file format (writing and reading)
and the level grids a client fills from them: corner heights level on level, tile flags,
claimed and dressed cells, the split diagonal of whole-tile cells and the regions of linked
cells. Full detail only (64 x 64 cells plus the border); colours are not modelled.

Used by tools/world/terrain.py for the test world's terrain area; python3 standard library only.
"""

SIDE = 66
LEVELS = 4
HEIGHT_STEP = 32
LEVEL_HEIGHT = 960
EXTENDED = 0x10
SHAPES = 12


def put_smart(out, value):
    if value < 0x80:
        out.append(value)
    else:
        value += 0x8000
        out += bytes([(value >> 8) & 0xFF, value & 0xFF])


def tile(f=0, h=0, h2=0, base=-1, colour=0, layer=-1, alt=-1, shape=0, altbase=-1):
    return {"f": f, "h": h, "h2": h2, "base": base, "colour": colour, "layer": layer, "alt": alt,
            "shape": shape, "altbase": altbase}


def write_file(blocks):
    """blocks: list of (level, function (x, z) -> tile dict)."""
    out = bytearray()
    for level, fn in blocks:
        out.append(level)
        for x in range(SIDE):
            for z in range(SIDE):
                t = fn(x, z)
                out += bytes([t["f"], t["h"]])
                if t["f"] == 0:
                    continue
                ext = t["f"] & EXTENDED
                if ext:
                    out.append(t["h2"])
                put_smart(out, t["base"] + 1)
                if t["base"] != -1:
                    out += bytes([t["colour"] >> 8, t["colour"] & 0xFF])
                put_smart(out, t["layer"] + 1)
                if ext:
                    put_smart(out, t["alt"] + 1)
                if t["layer"] != -1:
                    out.append(t["shape"])
                    if ext:
                        put_smart(out, t["altbase"] + 1)
    return bytes(out)


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def u8(self):
        if self.pos >= len(self.data):
            raise ValueError("file ends early")
        v = self.data[self.pos]
        self.pos += 1
        return v

    def smart(self):
        if self.pos < len(self.data) and self.data[self.pos] < 0x80:
            return self.u8()
        hi = self.u8()
        return ((hi << 8) | self.u8()) - 0x8000


def decode_file(data):
    """Four levels, each None or 66 rows of 66 record dicts."""
    levels = [None] * LEVELS
    r = Reader(data)
    while r.pos < len(data):
        level = r.u8()
        if level >= LEVELS:
            raise ValueError("level byte above 3")
        if levels[level] is None:
            levels[level] = [[{"flags": 0, "ext": False, "h": 0, "h2": 0, "base": -1, "colour": 0,
                               "layer": -1, "rot": 0, "altbase": -1, "alt": -1, "shape": None}
                              for _ in range(SIDE)] for _ in range(SIDE)]
        for x in range(SIDE):
            for z in range(SIDE):
                t = levels[level][x][z]
                f = r.u8()
                t["h"] = r.u8()
                t["ext"] = f != 0 and (f & EXTENDED) != 0
                t["h2"] = 0
                if f == 0:
                    continue
                t["flags"] = ((f >> 1) & 7) | (((f >> 5) & 3) << 3)
                if t["ext"]:
                    t["h2"] = r.u8()
                t["base"] = r.smart() - 1
                if t["base"] != -1:
                    hi = r.u8()
                    t["colour"] = (hi << 8) | r.u8()
                layer = r.smart()
                t["layer"] = layer - 1
                if t["ext"]:
                    t["alt"] = r.smart() - 1
                if layer != 0:
                    shape = r.u8()
                    t["rot"] = shape & 3
                    t["shape"] = shape >> 2 if shape < SHAPES * 4 else None
                    if t["ext"]:
                        t["altbase"] = r.smart() - 1
    return levels


def new_cell():
    return {"inUse": 0, "group": -1, "assigned": -1, "height": 0, "second": 0, "hasSecond": 0,
            "rotation": 0, "baseId": -1, "textureId": -1, "shape": None, "first": -1, "second_": -1,
            "water": 0}


class TerrainFill:
    """layers: id -> material id of the layer definitions; bases: id -> material id."""

    def __init__(self, files, layers, bases, chunk_map=None):
        self.tiles = [decode_file(f) for f in files]
        self.layers = layers
        self.bases = bases
        self.chunk_map = chunk_map
        self.levels = [None] * LEVELS

    def base_height(self, level, x, z, h, ext):
        if h != 0:
            if ext:
                return h * HEIGHT_STEP
            own = 0 if h == 1 else h * HEIGHT_STEP
        else:
            if ext:
                return 0
            own = LEVEL_HEIGHT
        if level == 0:
            return own
        skipped = 0
        for lower in range(level - 1, -1, -1):
            below = self.levels[lower]
            if below is not None:
                grid = below["surface"] if lower == 0 else below["heights"]
                return own + skipped + grid[x][z]
            skipped += LEVEL_HEIGHT
        return own + level * LEVEL_HEIGHT

    def source(self, level, x, z):
        if self.chunk_map is None:
            if not self.tiles or self.tiles[0][level] is None:
                return None
            t = self.tiles[0][level][x][z]
            return t, t, 0
        covers = self.chunk_map["coversBorder"]

        def axis(t):
            u = min(max(t + 7, 7 if covers else 8), 72 if covers else 71)
            b = 0
            if not covers:
                b = -1 if t == 0 else (1 if t == 65 else 0)
            return u >> 3, u & 7, b

        cx, wx, bx = axis(x)
        cz, wz, bz = axis(z)
        chunks = self.chunk_map["levels"][level]
        if chunks is None:
            return None
        rec = chunks[cx][cz]
        if rec is None or not 0 <= rec["level"] <= 3 or rec["file"] >= len(self.tiles):
            return None
        grid = self.tiles[rec["file"]][rec["level"]]
        if grid is None:
            return None
        r = rec["rotation"] & 3
        sx, sz, mx, mz = wx, wz, False, False
        if r == 1:
            sx, sz, mx = 7 - wz, wx, True
        elif r == 2:
            sx, sz, mx, mz = 7 - wx, 7 - wz, True, True
        elif r == 3:
            sx, sz, mz = wz, 7 - wx, True

        def index(chunk, s, b):
            return ((chunk * 8 + s) & 63) + 1 + b

        kx = sx + 1 if mx and sx != 7 else sx
        kz = sz + 1 if mz and sz != 7 else sz
        t = grid[index(rec["x"], sx, bx)][index(rec["z"], sz, bz)]
        corner = grid[index(rec["x"], kx, bx)][index(rec["z"], kz, bz)]
        return t, corner, r

    def fill(self):
        for level in range(LEVELS):
            self.fill_level(level)
        self.complete_borders()
        self.group_linked()

    def complete_borders(self):
        """Only for a square assembled from chunks whose map covers the border: on every level
        with grids, a tile without source next to a sourced one (inner tiles 1..64, neighbours
        tried west, east, north, south) takes that tile's heights and cell; column and row 65
        continue 64 where they have no source; the corner (65, 65) continues the first of
        (64, 65), (65, 64), (64, 64) with ground of its own (level 0: a height that is not 0;
        above: a height other than the nearest lower level's there), and above level 0 lies on
        that level when none has."""
        if self.chunk_map is None or not self.chunk_map["coversBorder"]:
            return
        for level in range(LEVELS):
            g = self.levels[level]
            if g is None:
                continue
            sourced = g["sourced"]

            def copy(fx, fz, tx, tz):
                g["heights"][tx][tz] = g["heights"][fx][fz]
                if "surface" in g:
                    g["surface"][tx][tz] = g["surface"][fx][fz]
                cell = dict(g["cells"][fx][fz])
                cell["water"] = g["cells"][tx][tz]["water"]
                cell["height"] = g["heights"][tx][tz]
                g["cells"][tx][tz] = cell

            for x in range(1, SIDE - 1):
                for z in range(1, SIDE - 1):
                    if sourced[x][z]:
                        continue
                    for dx, dz in ((-1, 0), (1, 0), (0, -1), (0, 1)):
                        nx, nz = x + dx, z + dz
                        if 1 <= nx < SIDE - 1 and 1 <= nz < SIDE - 1 and sourced[nx][nz]:
                            copy(nx, nz, x, z)
                            break
            for i in range(1, SIDE - 1):
                if not sourced[i][65]:
                    copy(i, 64, i, 65)
                if not sourced[65][i]:
                    copy(64, i, 65, i)
            if sourced[65][65]:
                continue
            lower = None
            for below in range(level - 1, -1, -1):
                if self.levels[below] is not None:
                    lower = self.levels[below]["surface" if below == 0 else "heights"]
                    break

            def own_ground(x, z):
                h = g["heights"][x][z]
                if level == 0 or lower is None:
                    return h != 0
                return h != lower[x][z]

            for fx, fz in ((64, 65), (65, 64), (64, 64)):
                if own_ground(fx, fz):
                    copy(fx, fz, 65, 65)
                    break
            else:
                if level > 0 and lower is not None:
                    g["heights"][65][65] = lower[65][65]

    def fill_level(self, level):
        g = {"heights": [[0] * SIDE for _ in range(SIDE)], "flags": [[0] * SIDE for _ in range(SIDE)],
             "cells": [[new_cell() for _ in range(SIDE)] for _ in range(SIDE)],
             "sourced": [[False] * SIDE for _ in range(SIDE)]}
        if level == 0:
            g["surface"] = [[0] * SIDE for _ in range(SIDE)]
            g["secondFlags"] = [[0] * SIDE for _ in range(SIDE)]
        self.levels[level] = g
        any_tile = False
        for x in range(SIDE):
            for z in range(SIDE):
                cell = g["cells"][x][z]
                cell.update(inUse=1, textureId=-1, height=0, hasSecond=0, rotation=0, shape=0)
                src = self.source(level, x, z)
                if src is None:
                    continue
                any_tile = True
                g["sourced"][x][z] = True
                t, corner, rot = src
                ground = self.base_height(level, x, z, corner["h"], corner["ext"])
                g["heights"][x][z] = ground
                g["flags"][x][z] = t["flags"]
                if corner["ext"]:
                    s = self.base_height(level, x, z, corner["h2"], False)
                    if level == 0:
                        g["surface"][x][z] = s
                        g["secondFlags"][x][z] = 1
                    g["heights"][x][z] = s - ground
                elif level == 0:
                    g["surface"][x][z] = ground
                self.dress(cell, level, x, z, t, rot)
        self.split_diagonals(g)
        if not any_tile:
            self.levels[level] = None

    def dress(self, cell, level, x, z, t, rot):
        cell["group"] = 0
        for lower in range(level):
            below = self.levels[lower]
            if below is not None and below["flags"][x][z] & 4:
                cell["group"] = 1
        cell["height"] = self.base_height(level, x, z, t["h"], t["ext"])
        if t["ext"]:
            cell["second"] = self.base_height(level, x, z, t["h2"], False)
            cell["hasSecond"] = 1
            cell["height"] = cell["second"] - cell["height"]
        # A tile naming an id without a definition is left undressed.
        for key, table in (("base", self.bases), ("altbase", self.bases), ("layer", self.layers),
                           ("alt", self.layers)):
            if t[key] != -1 and t[key] not in table:
                return
        base = t["base"] if t["base"] != -1 else None
        altbase = t["altbase"] if t["altbase"] != -1 else None
        layer = t["layer"] if t["layer"] != -1 else None
        if base is not None:
            cell["baseId"] = base
        if t["alt"] != -1:
            cell["water"] = 1
        if layer is None:
            if base is not None:
                cell["textureId"] = self.bases[base]
            return
        cell["shape"] = t["shape"]
        if t["shape"] == 0:
            cell["textureId"] = self.layers[layer]
            return
        if base is None:
            cell["first"] = self.layers[layer]
        elif altbase is None:
            cell["first"], cell["second_"] = self.layers[layer], self.bases[base]
        else:
            cell["first"], cell["second_"] = self.bases[altbase], self.bases[base]
        cell["rotation"] = (rot + t["rot"]) & 3

    def split_diagonals(self, g):
        cells = g["cells"]
        for x in range(1, SIDE - 1):
            for z in range(1, SIDE - 1):
                c = cells[x][z]
                if not c["inUse"] or c["shape"] != 0:
                    continue
                b = c["baseId"]

                def e(dx, dz):
                    return 1 if cells[x + dx][z + dz]["baseId"] == b else -1

                def h(dx, dz):
                    return cells[x + dx][z + dz]["height"]

                qmm = e(-1, -1) + e(0, -1) + e(-1, 0)
                qpm = e(1, -1) + e(0, -1) + e(1, 0)
                qpp = e(1, 1) + e(1, 0) + e(0, 1)
                qmp = e(-1, 1) + e(0, 1) + e(-1, 0)
                d1, d2 = abs(qmm - qpp), abs(qpm - qmp)
                if d1 == d2:
                    d1, d2 = abs(h(0, 0) - h(1, 1)), abs(h(1, 0) - h(0, 1))
                c["rotation"] = 1 if d1 < d2 else 0

    def flagged(self, level, x, z):
        g = self.levels[level] if 0 <= level < LEVELS else None
        return g is not None and g["flags"][x][z] & 4 != 0

    def has_cell_above(self, level, x, z):
        if level < 0:
            return 0
        if self.flagged(level, x, z):
            f = level
        elif level == 0:
            return 0
        elif self.flagged(level - 1, x, z):
            f = level - 1
        elif level == 1:
            return 0
        elif self.flagged(0, x, z):
            f = 0
        else:
            return 0
        for above in range(f + 1, LEVELS):
            if self.levels[above] is not None:
                return self.levels[above]["cells"][x][z]["inUse"]
        return 0

    def group_linked(self):
        visited = set()
        for level in range(1, LEVELS):
            g = self.levels[level]
            if g is None:
                continue
            next_id = 2
            cells = g["cells"]
            for x in range(65):
                for z in range(65):
                    seed = cells[x][z]
                    if (level, x, z) in visited or not seed["inUse"] or seed["group"] != 1 or seed["assigned"] != -1:
                        continue
                    count = 0
                    queue = [(x, z)]
                    visited.add((level, x, z))
                    while queue:
                        px, pz = queue.pop(0)
                        d = cells[px][pz]
                        if not d["inUse"] or (d["textureId"] == -1 and d["shape"] == 0):
                            continue
                        d["assigned"] = next_id
                        count += 1
                        if self.has_cell_above(level - 1, px, pz) != 1:
                            continue
                        for nx, nz, ok in ((px - 1, pz, px > 0), (px, pz + 1, pz < 65), (px + 1, pz, px < 65),
                                           (px, pz - 1, pz > 0)):
                            if ok and nx < 65 and nz < 65 and (level, nx, nz) not in visited:
                                visited.add((level, nx, nz))
                                queue.append((nx, nz))
                    if count > 0:
                        next_id += 1

    def expected(self):
        """Per level None or its grids, cells as [height, textureId, baseId, rotation, group,
        assignedGroup, shape (-1 none), first layer texture, second layer texture, water]."""
        out = []
        for g in self.levels:
            if g is None:
                out.append(None)
                continue
            level = {"heights": g["heights"], "flags": g["flags"],
                     "cells": [[[c["height"], c["textureId"], c["baseId"], c["rotation"], c["group"],
                                 c["assigned"], -1 if c["shape"] is None else c["shape"], c["first"],
                                 c["second_"], c["water"]] for c in row] for row in g["cells"]]}
            if "surface" in g:
                level["surface"] = g["surface"]
                level["secondFlags"] = g["secondFlags"]
            out.append(level)
        return out
