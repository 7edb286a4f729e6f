"""Terrain cell grids of the test world, with the packed level meshes and water surfaces the
client must build from them.

    world_content.py terrain OUT [--grid FILE.json] [--key KEY.pem]

writes into the folder OUT, for every grid (the built-in ones below, or the one JSON grid given
with --grid):

    <name>.grid.json      the grid: grid size, level, cells, level 0's corner surface heights,
                          the texture-slot map and the flow areas
    <name>.level.bin      the packed 36-byte terrain vertices of the level, before the water
    <name>.extras.bin     the 8-byte packed positions, one per packed vertex
    <name>.ground.bin     the packed vertices after the water build darkened them (level 0)
    <name>.water.bin      the 16-byte water vertices
    <name>.indices.bin    the water indices (u16)
    <name>.expected.json  group ranges by id, triangle count, bounds of both meshes and the
                          first slot value
    terrain.json          the list of grid names

and the test world's terrain area, a 2 x 2 block of squares from their terrain files:

    area/square_X_Z.bin   the terrain file of square (X, Z) (squares (0, 0), (1, 0), (0, 1))
    area.json             the tile definitions (layer and base id to material id), every
                          square with its files or its chunk map (square (1, 1) is assembled from
                          rotated chunks of (0, 0) and (1, 0)), and the level grids
                          tools/terrain_reference.py fills from them; under borderSquares a
                          square assembled from the same files by a chunk map that covers its
                          border, with chunks missing, whose grids have their borders completed
    terrain/, key.txt     with --key KEY.pem: the archive tree that serves the own squares'
                          files (archive 5, group (z << 7) | x, file 5) and its public key

A grid JSON names each cell in use by its row x and column z with its cell members; a header is
the list [textureId, materialSlot, textureScale, colour, plainColour, tileValue, tileWeight,
mayOverride, priority, attributeA, attributeB, greyAmount, brightness]; a layer is a header with
its presence; `shape` is the tile shape number 0..11. Floats in a grid are single-precision
values.

Everything is computed here from the formats alone, in double precision where the client
computes in double and rounded to single precision where it stores a float. Little-endian.
"""
import argparse
import json
import math
import os
import random
import struct
import sys

POSITION_OFFSET = 16383
INSIDE_ANGLE_SUM = 6.2203536
FLOW_SCALE = 2047.0
DARKENING_DEPTH = 4096.0
HEADER_FIELDS = ["textureId", "materialSlot", "textureScale", "colour", "plainColour", "tileValue",
                 "tileWeight", "mayOverride", "priority", "attributeA", "attributeB", "greyAmount",
                 "brightness"]


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def sat_trunc(v, lo, hi):
    if v != v:
        return 0
    return int(clamp(v, float(lo), float(hi)))


# ---------------------------------------------------------------------------------------------
# Records


class Attr:
    def __init__(self, **kw):
        self.textureId = -1
        self.materialSlot = 0
        self.textureScale = 1.0
        self.colour = 0
        self.plainColour = 0
        self.tileValue = 0
        self.tileWeight = 0.0
        self.mayOverride = 1
        self.priority = 0
        self.attributeA = 0
        self.attributeB = 0
        self.greyAmount = 0
        self.brightness = 0
        for k, v in kw.items():
            setattr(self, k, v)

    def copy(self):
        a = Attr()
        a.__dict__.update(self.__dict__)
        return a

    def visible(self):
        return (self.colour & 0xFF) != 0

    def to_list(self):
        return [getattr(self, f) for f in HEADER_FIELDS]

    @staticmethod
    def from_list(values):
        a = Attr()
        for f, v in zip(HEADER_FIELDS, values):
            setattr(a, f, v)
        return a


DEFAULT = Attr(textureScale=512.0, priority=-1)


class Layer:
    def __init__(self):
        self.header = Attr()
        self.inUse = 0
        self.group = -1
        self.assignedGroup = -1
        self.height = 0
        self.secondHeight = 0
        self.hasSecondHeight = 0
        self.rotation = 0
        self.shape = None


class Cell(Layer):
    def __init__(self):
        super().__init__()
        self.firstLayer = Layer()
        self.secondLayer = Layer()
        self.altLayer = Layer()


class Vertex:
    def __init__(self):
        self.header = Attr()
        self.x = self.y = self.z = 0.0
        self.nx = self.ny = self.nz = 0.0

    def copy(self):
        v = Vertex()
        v.__dict__.update(self.__dict__)
        v.header = self.header.copy()
        return v


def select_attributes(prefer_later, candidates):
    pick = candidates[0]
    for c in candidates:
        if c is None or not c.visible():
            continue
        if pick is None:
            pick = c
            continue
        if c.mayOverride and (c.priority > pick.priority or (c.priority == pick.priority and prefer_later)):
            pick = c
    return pick


# ---------------------------------------------------------------------------------------------
# Mesh queries and vertex makers

CORNERS = [(0, 0), (0, 1), (1, 1), (1, 0)]
EDGES = [(-1.0, 0.0), (0.0, 1.0), (1.0, 0.0), (0.0, -1.0)]


class Mesh:
    def __init__(self, grid_size, cells):
        self.n = grid_size
        self.tile = (64 // grid_size) << 9 if grid_size > 0 else 0
        self.cells = cells
        self.packed = []
        self.extras = []
        self.bmin = [f32(3.4028234663852886e38)] * 3
        self.bmax = [f32(-3.4028234663852886e38)] * 3

    def get_cell(self, x, z):
        if x < 0 or z < 0 or x >= len(self.cells) or z >= len(self.cells[x]):
            return None
        return self.cells[x][z]

    def corner_normal(self, x, z):
        def slope(ax, az, bx, bz):
            a, b = self.get_cell(ax, az), self.get_cell(bx, bz)
            if a is None or b is None or not a.inUse or not b.inUse:
                return 0.0
            return float(a.height) - float(b.height)
        dx = slope(x - 1, z, x + 1, z) if x <= self.n else 0.0
        dz = slope(x, z - 1, x, z + 1) if z <= self.n else 0.0
        if x == 1 or x == self.n + 1:
            dx = 0.0
        if z == 1 or z == self.n + 1:
            dz = 0.0
        dy = 2.0 * float(self.tile)
        length = math.sqrt(dx * dx + dy * dy + dz * dz)
        if length == 0.0:
            return (0.0, 0.0, 0.0)
        return (f32(dx / length), f32(dy / length), f32(dz / length))

    def make_corner_vertex(self, x, z, attrs):
        own = self.get_cell(x, z)
        if own is not None and not own.inUse:
            own = None
        pick = attrs
        if attrs.mayOverride:
            state = {"prefer": True, "pick": pick}

            def consider(cell, corner_type):
                if cell is None or not cell.inUse or cell.shape is None:
                    return
                offered = select_corner(cell, corner_type)
                state["pick"] = select_attributes(state["prefer"], [state["pick"], offered])
                state["prefer"] = False
            consider(own, 4)
            consider(self.get_cell(x - 1, z - 1), 6)
            consider(self.get_cell(x, z - 1), 5)
            consider(self.get_cell(x - 1, z), 7)
            pick = state["pick"]
        v = Vertex()
        v.x = f32(x * self.tile)
        v.y = f32(own.height if own is not None else 0)
        v.z = f32(z * self.tile)
        v.nx, v.ny, v.nz = self.corner_normal(x, z)
        if pick is not None:
            for f in ("textureId", "textureScale", "colour", "plainColour", "tileValue", "tileWeight",
                      "greyAmount", "brightness"):
                setattr(v.header, f, getattr(pick, f))
        return v

    def make_inner_vertex(self, cell, x, z, attrs, ox, oz):
        fx, fz = float(ox), float(oz)
        weights = [(1.0 - fx) * (1.0 - fz), (1.0 + fx) * (1.0 - fz), (1.0 + fx) * (1.0 + fz),
                   (1.0 - fx) * (1.0 + fz)]

        def sample(c):
            if c is not None and c.inUse:
                return (c.height, c.secondHeight, c.header.tileWeight)
            return (0, 0, 0.0)
        samples = [sample(cell), sample(self.get_cell(x + 1, z)), sample(self.get_cell(x + 1, z + 1)),
                   sample(self.get_cell(x, z + 1))]
        all_below = all(not (weights[i] > 0.0 and samples[i][0] >= samples[i][1]) for i in range(4))
        height = 0.0
        weight = 0.0
        for i in range(4):
            h = samples[i][0] if all_below else max(samples[i][0], samples[i][1])
            height += weights[i] * float(h)
            weight += weights[i] * float(samples[i][2])
        v = Vertex()
        v.x = f32((fx + 1.0) / 2.0 * float(self.tile) + float(x) * float(self.tile))
        v.y = f32(height / 4.0)
        v.z = f32((fz + 1.0) / 2.0 * float(self.tile) + float(z) * float(self.tile))
        normals = [self.corner_normal(x, z), self.corner_normal(x + 1, z), self.corner_normal(x + 1, z + 1),
                   self.corner_normal(x, z + 1)]
        normal = [0.0, 0.0, 0.0]
        for i in range(4):
            for axis in range(3):
                normal[axis] += weights[i] * float(normals[i][axis])
        v.nx, v.ny, v.nz = (f32(normal[0] * 0.25), f32(normal[1] * 0.25), f32(normal[2] * 0.25))
        for f in ("textureId", "textureScale", "colour", "plainColour", "tileValue", "greyAmount", "brightness"):
            setattr(v.header, f, getattr(attrs, f))
        v.header.tileWeight = f32(weight / 4.0)
        return v


# ---------------------------------------------------------------------------------------------
# Tile-shape processors

# Fan shapes: config (0 none, 1 second layer, 2 first layer) and centre offset.
FANS = {
    2: ([1, 1, 0, 2], (0.0, 1.0)),
    3: ([1, 2, 0, 1], (0.0, 1.0)),
    4: ([2, 2, 0, 1], (0.0, 1.0)),
    5: ([2, 1, 0, 2], (0.0, 1.0)),
    9: ([1, 1, 2, 2], (-0.5, 0.5)),
    10: ([2, 2, 1, 1], (-0.5, 0.5)),
    11: ([2, 1, 1, 1], (0.0, 0.0)),
}


def header_of(layer):
    return layer.header if layer is not None else None


def draws(record):
    return record is not None and record.visible()


def layers_of(cell):
    return (cell.firstLayer if cell.firstLayer.inUse else None,
            cell.secondLayer if cell.secondLayer.inUse else None)


def centre_attributes(first, second):
    return select_attributes(False, [DEFAULT, header_of(first), header_of(second)])


def inner(made, record):
    v = made.copy()
    if not record.mayOverride:
        v.header = record.copy()
    return v


def select_corner(cell, corner_type):
    first, second = layers_of(cell)
    shape = cell.shape
    r = cell.rotation
    k = (corner_type - 4 - r) & 3
    if shape == 0:
        return cell.header
    if shape == 1:
        if k == 0:
            return header_of(first)
        if k == 2:
            return header_of(second)
        return select_attributes(False, [header_of(first), header_of(second)])
    if shape == 6:
        return header_of(first) if k <= 1 else header_of(second)
    if shape in (7, 8):
        corner, rest = (first, second) if shape == 7 else (second, first)
        return header_of(corner) if k == 0 else header_of(rest)
    config = FANS[shape][0]
    slots = [(0, 3), (2, 3), (1, 2), (0, 1)][(corner_type - 4) & 3]

    def layer(slot):
        return header_of(first) if config[(slot + (r & 3)) & 3] == 2 else header_of(second)
    return select_attributes(False, [layer(slots[0]), layer(slots[1])])


def emit(cell, x, z, mesh):
    first, second = layers_of(cell)
    shape = cell.shape
    r = cell.rotation
    out = []

    def corner(k, record):
        cx, cz = CORNERS[k & 3]
        return mesh.make_corner_vertex(x + cx, z + cz, record)

    if shape in (0, 1):
        lower, upper = (cell.header, cell.header) if shape == 0 else (header_of(first), header_of(second))
        if draws(lower):
            out += [corner(0 + r, lower), corner(3 + r, lower), corner(1 + r, lower)]
        if draws(upper):
            out += [corner(3 + r, upper), corner(2 + r, upper), corner(1 + r, upper)]
        return out

    if shape in (6, 7, 8):
        for layer in (first, second):
            if layer is not None:
                layer.header.tileValue = cell.header.tileValue
                layer.header.tileWeight = cell.header.tileWeight
        centre = centre_attributes(first, second)
        a, b = ((1, 3) if shape == 6 else (0, 3))
        ea, eb = EDGES[(a + r) & 3], EDGES[(b + r) & 3]
        m1 = mesh.make_inner_vertex(cell, x, z, centre, ea[0], ea[1])
        m2 = mesh.make_inner_vertex(cell, x, z, centre, eb[0], eb[1])
        if shape == 6:
            if first is not None and draws(first.header):
                rec = first.header
                out += [inner(m1, rec), corner(1 + r, rec), corner(0 + r, rec)]
                out += [inner(m1, rec), corner(0 + r, rec), inner(m2, rec)]
            if second is not None and draws(second.header):
                rec = second.header
                out += [inner(m1, rec), inner(m2, rec), corner(3 + r, rec)]
                out += [inner(m1, rec), corner(3 + r, rec), corner(2 + r, rec)]
            return out
        corner_rec = header_of(first if shape == 7 else second)
        rest_rec = header_of(second if shape == 7 else first)
        if draws(corner_rec):
            out += [inner(m1, corner_rec), corner(0 + r, corner_rec), inner(m2, corner_rec)]
        if draws(rest_rec):
            rec = rest_rec
            out += [inner(m1, rec), corner(2 + r, rec), corner(1 + r, rec)]
            out += [inner(m1, rec), inner(m2, rec), corner(2 + r, rec)]
            out += [inner(m2, rec), corner(3 + r, rec), corner(2 + r, rec)]
        return out

    config, (cox, coz) = FANS[shape]
    rr = r & 3

    def build(entry):
        source = second if entry == 1 else first if entry == 2 else None
        if source is None:
            return None
        q = Attr()
        for f in ("textureId", "textureScale", "colour", "plainColour", "mayOverride", "priority",
                  "greyAmount", "brightness"):
            setattr(q, f, getattr(source.header, f))
        q.tileValue = cell.header.tileValue
        q.tileWeight = cell.header.tileWeight
        return q
    quadrants = [build(config[(s + rr) & 3]) for s in range(4)]
    ox, oz = [(cox, coz), (coz, -cox), (-cox, -coz), (-coz, cox)][rr]
    centre = mesh.make_inner_vertex(cell, x, z, centre_attributes(first, second), ox, oz)
    sides = [(0, 3), (3, 2), (2, 1), (1, 0)]
    for s in range(4):
        q = quadrants[s]
        if q is None or (q.plainColour & 0xFF) == 0:
            continue
        out += [inner(centre, q), corner(sides[s][0], q), corner(sides[s][1], q)]
    return out


# ---------------------------------------------------------------------------------------------
# Level mesh


def pack_triangle(mesh, a, b, c):
    tile = float(mesh.tile)
    scales = [sat_trunc(8.0 * v.header.textureScale, 0, 255) for v in (a, b, c)]
    nibbles = [(v.header.greyAmount & 0xF0) | (v.header.brightness >> 4) for v in (a, b, c)]
    props = ((a.header.attributeA | b.header.attributeA | c.header.attributeA) + 2 * a.header.attributeB
             + 4 * b.header.attributeB + 8 * c.header.attributeB) & 0xFF
    for i, v in enumerate((c, b, a)):
        x = math.floor(v.x - tile)
        y = math.floor(v.y)
        z = math.floor(v.z - tile)
        pos = (clamp(x - POSITION_OFFSET, -32768, 32767), clamp(y, -32768, 32767),
               clamp(z - POSITION_OFFSET, -32768, 32767))
        weights = [0, 0, 0, 0]
        weights[2 - i] = 1
        normal_fog = [sat_trunc(float(n) * 127.0, -128, 127) for n in (v.nx, v.ny, v.nz, v.header.tileWeight)]
        pc = v.header.plainColour
        mesh.packed.append(bytearray(struct.pack(
            "<3hH2H2H4b4B4B4B4B", pos[0], pos[1], pos[2], 0,
            a.header.materialSlot, b.header.materialSlot, c.header.materialSlot & 0xFF, c.header.materialSlot >> 8,
            *normal_fog, scales[0], scales[1], scales[2], 0,
            (pc >> 24) & 0xFF, (pc >> 16) & 0xFF, (pc >> 8) & 0xFF, pc & 0xFF,
            *weights, nibbles[0], nibbles[1], nibbles[2], props)))
        mesh.extras.append(struct.pack("<3hH", pos[0], pos[1], pos[2], 0))
        for axis, value in enumerate((x, y, z)):
            value = f32(float(value))
            mesh.bmin[axis] = min(mesh.bmin[axis], value)
            mesh.bmax[axis] = max(mesh.bmax[axis], value)


def resolve_slot(slot_map, header):
    if header.textureId == -1 or header.textureId not in slot_map:
        return
    slot, a, b, _ = slot_map[header.textureId]
    header.materialSlot = slot
    header.attributeA = a
    header.attributeB = b


def new_range(group_id):
    return {"groupId": group_id, "firstVertex": 0, "cellCount": 0, "triangleCount": 0,
            "minX": 999, "maxX": -2, "minZ": 999, "maxZ": -2}


def build_level(grid):
    n = grid["n"]
    mesh = Mesh(n, grid["cells"])
    groups = {0: new_range(0)}
    largest = 0
    for z in range(1, n + 1):
        for x in range(1, n + 1):
            cell = mesh.get_cell(x, z)
            if cell is None or not cell.inUse:
                continue
            if cell.group == -1:
                cell.group = 0
            if cell.assignedGroup != -1:
                cell.group = cell.assignedGroup
            largest = max(largest, cell.group)
            groups.setdefault(cell.group, new_range(cell.group))["cellCount"] += 1
    triangles = 0
    for g in range(largest + 1):
        if g not in groups:
            continue
        rng = groups[g]
        rng["firstVertex"] = len(mesh.packed)
        for z in range(1, n + 1):
            for x in range(1, n + 1):
                cell = mesh.get_cell(x, z)
                if cell is None or not cell.inUse or cell.group != g or cell.shape is None:
                    continue
                out = emit(cell, x, z, mesh)
                for i in range(0, len(out) - 2, 3):
                    a, b, c = out[i].copy(), out[i + 1].copy(), out[i + 2].copy()
                    for v in (a, b, c):
                        resolve_slot(grid["slots"], v.header)
                    pack_triangle(mesh, a, b, c)
                    triangles += 1
                    rng["triangleCount"] += 1
                if len(out) >= 3:
                    rng["minX"] = min(rng["minX"], x - 1)
                    rng["maxX"] = max(rng["maxX"], x - 1)
                    rng["minZ"] = min(rng["minZ"], z - 1)
                    rng["maxZ"] = max(rng["maxZ"], z - 1)
    first_slot = -1
    for tid in sorted(grid["slots"]):
        if grid["slots"][tid][3] != -1:
            first_slot = grid["slots"][tid][3]
            break
    return mesh, groups, triangles, first_slot


# ---------------------------------------------------------------------------------------------
# Water


def surface_height_at(rows, n, x, z):
    c = (64 // n) << 9

    def pick(index, count):
        a = max(0, index)
        b = a + 1
        if b >= count:
            a = b = count - 1
        return a, b
    r0, r1 = pick(tdiv(x, c) + 1, len(rows))
    j0, j1 = pick(tdiv(z, c) + 1, len(rows[r0]))

    def at(row, j):
        return rows[row][min(j, len(rows[row]) - 1)]
    fx = x & (c - 1)
    fz = z & (c - 1)
    a = tdiv(at(r0, j0) * (c - fx) + fx * at(r1, j0), c)
    b = tdiv(fx * at(r1, j1) + (c - fx) * at(r0, j1), c)
    return tdiv((c - fz) * a + fz * b, c)


def linear(channel):
    return math.pow(float(channel & 0xFF) * 0.003921569, 2.2)


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def rotate_by_conjugate(v, q, w):
    vq = cross(v, q)
    vqq = cross(vq, q)
    return tuple(v[i] + 2.0 * (w * vq[i] + vqq[i]) for i in range(3))


def acos_c(x):
    if x != x or x < -1.0 or x > 1.0:
        return float("nan")
    return math.acos(x)


def angle_between(ax, az, bx, bz):
    lengths = math.sqrt(ax * ax + az * az) * math.sqrt(bx * bx + bz * bz)
    dot = ax * bx + az * bz
    if lengths == 0.0:
        return float("nan")
    return acos_c(dot / lengths)


def flow_area_contains(area, x, z):
    hx = float(area["sizeX"]) * 0.5
    hz = float(area["sizeZ"]) * 0.5
    q = tuple(float(v) for v in area["rotation"][:3])
    w = float(area["rotation"][3])
    corners = [rotate_by_conjugate(c, q, w) for c in ((-hx, 0.0, -hz), (-hx, 0.0, hz), (hx, 0.0, hz), (hx, 0.0, -hz))]
    px = float(x) - float(area["centreX"])
    pz = float(z) - float(area["centreZ"])
    total = 0.0
    for k in range(4):
        a, b = corners[k], corners[(k + 1) & 3]
        total += angle_between(a[0] - px, a[2] - pz, b[0] - px, b[2] - pz)
    return total >= INSIDE_ANGLE_SUM


def build_water(grid, mesh):
    n = grid["n"]
    tile = (64 // n) << 9
    rows = grid["surface"]
    cells = grid["cells"]
    vertices = []
    indices = []
    bmin = [f32(3.4028234663852886e38)] * 3
    bmax = [f32(-3.4028234663852886e38)] * 3

    def unpack(p):
        return struct.unpack_from("<3h", p, 0)

    def cell_at(x, z):
        row, column = tdiv(x, tile) + 1, tdiv(z, tile) + 1
        if x < 0 or z < 0 or row >= len(cells) or column >= len(cells[row]):
            return None
        return cells[row][column]

    packed = mesh.packed
    for t in range(0, len(packed) - 2, 3):
        admitting = None
        for k in range(3):
            px, py, pz = unpack(packed[t + k])
            x, z = px + POSITION_OFFSET, pz + POSITION_OFFSET
            cell = cell_at(x, z)
            if cell is not None and cell.altLayer.inUse and surface_height_at(rows, n, x, z) > py:
                admitting = cell
                break
        if admitting is None:
            continue
        colour = admitting.altLayer.header.colour
        lin = [linear(colour >> 24), linear(colour >> 16), linear(colour >> 8)]
        lin_bytes = [int(255.0 * v) for v in lin]
        first = len(vertices)
        for k in range(3):
            p = packed[t + k]
            px, py, pz = unpack(p)
            x, z = px + POSITION_OFFSET, pz + POSITION_OFFSET
            h = surface_height_at(rows, n, x, z)
            depth = h - py
            for axis, value in enumerate((x, h, z)):
                value = f32(float(value))
                bmin[axis] = min(bmin[axis], value)
                bmax[axis] = max(bmax[axis], value)
            p[19] = struct.pack("<b", clamp(tdiv(depth, 2), 0, 127))[0]
            if depth > 0:
                for ch in range(3):
                    factor = min(lin[ch] * DARKENING_DEPTH / float(depth), 1.0)
                    p[24 + ch] = int(float(p[24 + ch]) * factor)
            flow = (0, 0)
            cx, cz = (x & 0xFFFFFFFF) // tile, (z & 0xFFFFFFFF) // tile
            if (cx & ~64) != 0 and (cz & ~64) != 0 and grid["flows"]:
                sx = sz = 0.0
                count = 0
                for area in grid["flows"]:
                    if area["flowX"] == 0.0 and area["flowZ"] == 0.0:
                        continue
                    if not flow_area_contains(area, x, z):
                        continue
                    sx += float(area["flowX"])
                    sz += float(area["flowZ"])
                    count += 1
                if count >= 2:
                    flow = (sat_trunc(sx * FLOW_SCALE / float(count), -32768, 32767),
                            sat_trunc(sz * FLOW_SCALE / float(count), -32768, 32767))
                else:
                    flow = (sat_trunc(sx * FLOW_SCALE, -32768, 32767), sat_trunc(sz * FLOW_SCALE, -32768, 32767))
            vertices.append(struct.pack("<4h4B2h", px, clamp(h, -32768, 32767), pz, clamp(depth, -32768, 32767),
                                        lin_bytes[0], lin_bytes[1], lin_bytes[2], colour & 0xFF, flow[0], flow[1]))
            indices.append(struct.pack("<H", (first + k) & 0xFFFF))
    return vertices, indices, bmin, bmax


# ---------------------------------------------------------------------------------------------
# Grids: JSON form and the built-in ones


def layer_json(layer):
    return {"present": layer.inUse, "header": layer.header.to_list()}


def grid_to_json(name, n, level, cells, surface, slots, flows):
    out = []
    for x, row in enumerate(cells):
        for z, c in enumerate(row):
            if not c.inUse:
                continue
            out.append({"x": x, "z": z, "group": c.group, "assignedGroup": c.assignedGroup, "height": c.height,
                        "secondHeight": c.secondHeight, "hasSecondHeight": c.hasSecondHeight,
                        "rotation": c.rotation, "shape": -1 if c.shape is None else c.shape,
                        "header": c.header.to_list(), "firstLayer": layer_json(c.firstLayer),
                        "secondLayer": layer_json(c.secondLayer), "altLayer": layer_json(c.altLayer)})
    return {"name": name, "gridSize": n, "level": level, "cells": out, "surfaceHeights": surface,
            "slotMap": [[k] + list(v) for k, v in sorted(slots.items())], "flowAreas": flows}


def grid_from_json(d):
    n = d["gridSize"]
    cells = [[Cell() for _ in range(n + 2)] for _ in range(n + 2)]
    for e in d["cells"]:
        c = cells[e["x"]][e["z"]]
        c.inUse = 1
        for f in ("group", "assignedGroup", "height", "secondHeight", "hasSecondHeight", "rotation"):
            setattr(c, f, e[f])
        c.shape = None if e["shape"] < 0 else e["shape"]
        c.header = Attr.from_list(e["header"])
        for name in ("firstLayer", "secondLayer", "altLayer"):
            layer = getattr(c, name)
            layer.inUse = e[name]["present"]
            layer.header = Attr.from_list(e[name]["header"])
    return {"n": n, "cells": cells, "surface": d["surfaceHeights"],
            "slots": {s[0]: tuple(s[1:]) for s in d["slotMap"]}, "flows": d["flowAreas"]}


def random_header(rng, textures):
    alpha = rng.choice([0, 255, 255, 255, 128])
    colour = (rng.randrange(1 << 24) << 8) | alpha
    plain_alpha = rng.choice([0, 255, 255, 200])
    return Attr(textureId=rng.choice(textures), textureScale=f32(rng.choice([0.5, 1.0, 2.0, 3.75, 40.0, -1.0])),
                colour=colour, plainColour=(rng.randrange(1 << 24) << 8) | plain_alpha,
                tileValue=rng.randrange(0, 5), tileWeight=f32(rng.choice([0.0, 0.25, 0.5, 1.0, 1.5])),
                mayOverride=rng.choice([0, 1, 1]), priority=rng.randrange(0, 4),
                greyAmount=rng.randrange(256), brightness=rng.randrange(256))


def make_grid(name, n, seed, shapes, water_rows):
    """A level-0 grid of n x n cells with a border; `shapes` gives (shape, rotation) per cell in
    row order, cycling. Cells whose row x is in water_rows hold water."""
    rng = random.Random(seed)
    textures = [-1, 3, 7, 11, 40]
    cells = [[Cell() for _ in range(n + 2)] for _ in range(n + 2)]
    heights = {}
    for x in range(n + 2):
        for z in range(n + 2):
            heights[(x, z)] = rng.randrange(-200, 1400)
    i = 0
    for x in range(n + 2):
        for z in range(n + 2):
            c = cells[x][z]
            # The border ring is in use on most sides, as neighbouring squares fill it.
            if (x in (0, n + 1) or z in (0, n + 1)) and rng.random() < 0.3:
                continue
            c.inUse = 1
            c.height = heights[(x, z)]
            c.secondHeight = rng.choice([0, 0, 600, 900])
            c.hasSecondHeight = 1 if c.secondHeight else 0
            shape, rotation = shapes[i % len(shapes)]
            i += 1
            c.shape = shape
            c.rotation = rotation
            c.header = random_header(rng, textures)
            if rng.random() < 0.15:
                c.header.colour &= ~0xFF
            for layer in (c.firstLayer, c.secondLayer):
                layer.inUse = 1 if rng.random() < 0.85 else 0
                layer.header = random_header(rng, textures)
            if x in water_rows:
                c.altLayer.inUse = 1
                c.altLayer.header = Attr(colour=(rng.randrange(1 << 24) << 8) | rng.choice([255, 160]))
            roll = rng.random()
            if roll < 0.1:
                c.group, c.assignedGroup = 1, -1
            elif roll < 0.2:
                c.group, c.assignedGroup = 1, rng.choice([2, 3, 5])
            elif roll < 0.3:
                c.group = 0
    surface = [[rng.choice([500, 700, 800, 1000]) if x < 20 else 0 for _ in range(66)] for x in range(66)]
    slots = {3: (0x0102, 0x11, 0x02, -1), 7: (0x2A05, 0x40, 0x01, 9), 40: (0xFFFF, 0xFF, 0xFF, 12)}
    tile = (64 // n) << 9
    side = n * tile

    def area(cx, cz, sx, sz, angle, fx, fz):
        half = angle / 2.0
        return {"centreX": f32(cx), "centreZ": f32(cz), "sizeX": sx, "sizeZ": sz,
                "rotation": [0.0, f32(math.sin(half)), 0.0, f32(math.cos(half))], "flowX": f32(fx), "flowZ": f32(fz)}
    flows = [
        area(side * 0.3, side * 0.3, int(side * 0.5), int(side * 0.5), 0.0, 1.0, 0.0),
        area(side * 0.45, side * 0.45, int(side * 0.5), int(side * 0.5), 0.0, 0.0, 1.0),
        area(side * 0.7, side * 0.6, int(side * 0.4), int(side * 0.2), 0.7, -0.5, 0.25),
        area(side * 0.5, side * 0.5, side * 2, side * 2, 0.0, 0.0, 0.0),
    ]
    return grid_to_json(name, n, 0, cells, surface, slots, flows)


def builtin_grids():
    every = [(s, r) for s in range(12) for r in range(4)]
    grids = [make_grid("shapes", 8, 107, every, set(range(0, 6)))]
    rng = random.Random(64)
    mixed = [(rng.randrange(12), rng.randrange(4)) for _ in range(97)]
    grids.append(make_grid("square", 64, 4096, mixed, set(range(0, 33))))
    grids.append(make_grid("coarse", 16, 16, every[::-1], set(range(3, 12))))
    return grids


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def build(out, d):
    name = d["name"]
    grid = grid_from_json(d)
    with open(os.path.join(out, name + ".grid.json"), "w") as f:
        json.dump(d, f)
    mesh, groups, triangles, first_slot = build_level(grid)
    write(os.path.join(out, name + ".level.bin"), b"".join(bytes(p) for p in mesh.packed))
    write(os.path.join(out, name + ".extras.bin"), b"".join(mesh.extras))
    vertices, indices, wmin, wmax = build_water(grid, mesh)
    write(os.path.join(out, name + ".ground.bin"), b"".join(bytes(p) for p in mesh.packed))
    write(os.path.join(out, name + ".water.bin"), b"".join(vertices))
    write(os.path.join(out, name + ".indices.bin"), b"".join(indices))
    expected = {
        "groups": [[g["groupId"], g["firstVertex"], g["cellCount"], g["triangleCount"], g["minX"], g["maxX"],
                    g["minZ"], g["maxZ"]] for _, g in sorted(groups.items())],
        "triangleCount": triangles,
        "boundsMin": mesh.bmin + [0.0], "boundsMax": mesh.bmax + [-1.0],
        "waterBoundsMin": wmin + [0.0], "waterBoundsMax": wmax + [-1.0],
        "firstSlotValue": first_slot,
    }
    with open(os.path.join(out, name + ".expected.json"), "w") as f:
        json.dump(expected, f)
    return name


# The area's tile definitions: layer id -> material id (layer 3 is the water) and base id ->
# material id. Layer 9, named by one tile of square (0, 1), has no definition.
AREA_LAYERS = {1: 11, 2: 12, 3: -1}
AREA_BASES = {0: 20, 1: 21, 2: -1}


def area_tile(sx, sz, x, z):
    """Level 0 of an own square: hills under three bases, layers of every shape here and there,
    water along the low rows of square (1, 0), a raised patch of square (0, 0) linked above."""
    gx, gz = sx * 64 + x, sz * 64 + z
    h = 2 + int(14 + 8 * math.sin(gx / 9.0) + 6 * math.cos(gz / 7.0))
    f = 0x01
    if sx == 0 and sz == 0 and ((20 <= x < 30 and 20 <= z < 40) or (40 <= x < 44 and 10 <= z < 20)):
        f |= 0x08
    t = {"f": f, "h": h, "h2": 0, "base": (x // 16 + z // 16) % 3, "colour": (gx * 131 + gz * 17) & 0xFFFF,
         "layer": -1, "alt": -1, "shape": 0, "altbase": -1}
    if (x * z) % 11 == 0:
        t["layer"] = 1 + x % 2
        t["shape"] = ((x + z) % 12) * 4 + x % 4
    if sx == 1 and sz == 0 and x < 12:
        t.update(f=f | 0x10, h=6, h2=0, alt=3)
        if t["layer"] != -1:
            t["altbase"] = (z % 4) - 1
    if sx == 0 and sz == 1 and x == 30 and z == 30:
        t["layer"] = 9
    return t


def area_raised(x, z):
    """Level 1 of square (0, 0): textured ground over the linked patches and around them."""
    if 18 <= x < 32 and 18 <= z < 42 or 38 <= x < 46 and 8 <= z < 22:
        return {"f": 0x01, "h": 1 if (x + z) % 3 else 3, "h2": 0, "base": -1, "colour": 0, "layer": 1,
                "alt": -1, "shape": 0, "altbase": -1}
    return {"f": 0, "h": 0, "h2": 0, "base": -1, "colour": 0, "layer": -1, "alt": -1, "shape": 0,
            "altbase": -1}


def build_area(out, key_path=None):
    tools = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    sys.path.insert(0, tools)
    import terrain_reference as ref

    folder = os.path.join(out, "area")
    os.makedirs(folder, exist_ok=True)
    files = {}
    for sx, sz in ((0, 0), (1, 0), (0, 1)):
        blocks = [(0, lambda x, z, sx=sx, sz=sz: area_tile(sx, sz, x, z))]
        if (sx, sz) == (0, 0):
            blocks.append((1, area_raised))
        files[(sx, sz)] = ref.write_file(blocks)
        write(os.path.join(folder, "square_%d_%d.bin" % (sx, sz)), files[(sx, sz)])
    chunks = [[{"level": 0, "x": (cx * 3) % 8, "z": (cz * 5) % 8, "rotation": (cx + cz) % 4, "file": (cx + cz) % 2}
               for cz in range(10)] for cx in range(10)]
    chunks[4][4] = {"level": -1, "x": 0, "z": 0, "rotation": 0, "file": 0}  # a chunk without source
    chunk_map = {"coversBorder": 0, "levels": [chunks, None, None, None], "sourceSquares": [[0, 0], [1, 0]]}
    squares = []
    for sx, sz in ((0, 0), (1, 0), (0, 1), (1, 1)):
        if (sx, sz) == (1, 1):
            names = ["square_0_0.bin", "square_1_0.bin"]
            fill = ref.TerrainFill([files[(0, 0)], files[(1, 0)]], AREA_LAYERS, AREA_BASES, chunk_map)
        else:
            names = ["square_%d_%d.bin" % (sx, sz)]
            fill = ref.TerrainFill([files[(sx, sz)]], AREA_LAYERS, AREA_BASES)
        fill.fill()
        squares.append({"x": sx, "z": sz, "files": names, "chunkMap": chunk_map if (sx, sz) == (1, 1) else None,
                        "levels": fill.expected()})
    # A square assembled from chunks of squares (0, 0) and (1, 0) whose map covers the border,
    # with chunks missing inside, along the far z border and on level 1 along the far x border:
    # the build completes the ground next to them.
    covering = {"coversBorder": 1, "levels": [None, None, None, None], "sourceSquares": [[0, 0], [1, 0]]}
    level0 = [[{"level": 0, "x": (cx * 5) % 8, "z": (cz * 3) % 8, "rotation": (cx * cz) % 4, "file": (cx + 2 * cz) % 2}
               for cz in range(10)] for cx in range(10)]
    level1 = [[{"level": 1, "x": (cx + 7) % 8, "z": (cz + 7) % 8, "rotation": 0, "file": 0}
               for cz in range(10)] for cx in range(10)]
    for cx, cz in [(3, 6), (6, 2), (9, 9)] + [(cx, 9) for cx in range(5)]:
        level0[cx][cz] = {"level": -1, "x": 0, "z": 0, "rotation": 0, "file": 0}
    for cz in range(10):
        level1[9][cz] = {"level": -1, "x": 0, "z": 0, "rotation": 0, "file": 0}
    level1[4][4] = {"level": -1, "x": 0, "z": 0, "rotation": 0, "file": 0}
    level1[2][7]["file"] = 1  # square (1, 0) has no level 1: no source
    covering["levels"][0] = level0
    covering["levels"][1] = level1
    fill = ref.TerrainFill([files[(0, 0)], files[(1, 0)]], AREA_LAYERS, AREA_BASES, covering)
    fill.fill()
    border_squares = [{"x": 2, "z": 2, "files": ["square_0_0.bin", "square_1_0.bin"], "chunkMap": covering,
                       "levels": fill.expected()}]
    if key_path is not None:
        write_area_tree(out, key_path, files)
    with open(os.path.join(out, "area.json"), "w") as f:
        json.dump({"layers": {str(k): v for k, v in AREA_LAYERS.items()},
                   "bases": {str(k): v for k, v in AREA_BASES.items()}, "squares": squares,
                   "borderSquares": border_squares}, f)


TERRAIN_ARCHIVE = 5
TERRAIN_FILE = 5


def write_area_tree(out, key_path, files):
    """The archive tree that serves the own squares' terrain files: archive 5, group (z << 7) | x,
    file 5 (files 0-4 of each group are empty)."""
    tools = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    sys.path.insert(0, tools)
    import archive_fixtures as af
    import store_fixtures as sf
    key = af.RsaKey.load_or_generate(key_path)
    tree = sf.Tree()
    # The master index lists archives by position: the ones before the terrain archive are empty.
    for a in range(TERRAIN_ARCHIVE):
        tree.groups[a] = []
    for (sx, sz), data in sorted(files.items()):
        tree.add_group(TERRAIN_ARCHIVE, (sz << 7) | sx, [b""] * TERRAIN_FILE + [data], "gzip", 1)
    tree.write(out, "terrain", key)
    with open(os.path.join(out, "key.txt"), "w") as f:
        f.write("%x %x\n" % (key.public_exponent, key.modulus))


def main(argv):
    parser = argparse.ArgumentParser(prog="world_content.py terrain", description=__doc__.split("\n")[0])
    parser.add_argument("out")
    parser.add_argument("--grid", help="a grid JSON to compute instead of the built-in grids")
    parser.add_argument("--key", help="an RSA key (made when missing) to sign the area's archive tree with")
    args = parser.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    if args.grid:
        with open(args.grid) as f:
            grids = [json.load(f)]
    else:
        grids = builtin_grids()
    names = [build(args.out, d) for d in grids]
    if not args.grid:
        build_area(args.out, args.key)
    with open(os.path.join(args.out, "terrain.json"), "w") as f:
        json.dump({"grids": names}, f)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
