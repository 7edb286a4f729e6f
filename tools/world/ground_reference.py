"""Random scenes of 3 x 3 map squares with the tile flags, ground heights, tile columns,
hidden-region marks and lighting-ramp values the client must answer for them, modelled from
the query rules alone:

  squares  cell status NotFound / Pending / Ready; a Ready cell holds a square; the draw window
           lists a square with a priority (0x7fffffff: listed but not drawn). A square has a
           current and a previous terrain, each settled or not, with or without terrain data;
           per level a 66 x 66 grid of corner heights and of flag bytes ([tile x + 1][tile z + 1])
           and per-tile object offsets (first, second)
  flags    square = tile >> 6; -1 outside the grid or the level's grid; 0 without a square or a
           settled terrain (current first, else previous); raised 0x02 (read on level 1),
           covered 0x04, ground-linked 0x08
  heights  integer bilinear interpolation, divisions by 512 rounding toward zero; a point on a
           square's edge goes to the neighbour square (offset 32,768 or -1) when its own square
           has no usable terrain and the neighbour is in the grid, not NotFound and drawn
  fill     the covered tiles joined to the start tile (diagonals only across two uncovered
           tiles) and the ring of uncovered tiles around them, marked on every level above the
           start level except on ground-linked tiles, inside the 3 x 3 squares around the focus
  ramp     the source before start, the target from end on, else source + (target - source) * t
           with t = (now - start) / (end - start) in double precision, all in float32

Command line:
  world_content.py ground-reference OUT [--seed N]   writes OUT/ground-reference.json
"""

import json
import os
import random
import struct
import sys

SIDE = 66
NOT_IN_WINDOW = 0x7FFFFFFF


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def tmod(a, b):
    return a - tdiv(a, b) * b


# ---------------------------------------------------------------- scene model


def random_grid(rng, lo, hi):
    return [[rng.randint(lo, hi) for _ in range(SIDE)] for _ in range(SIDE)]


def random_flags(rng, covered):
    choices = [0, 0, 2, 8, 10, 6]
    out = []
    for _ in range(SIDE):
        row = []
        for _ in range(SIDE):
            v = rng.choice(choices)
            if rng.random() < covered:
                v |= 4
            row.append(v)
        out.append(row)
    return out


def random_terrain(rng, covered):
    t = {
        "settled": rng.random() < 0.8,
        "empty": rng.random() < 0.08,
        "heights": [random_grid(rng, -700, 3000) if rng.random() < 0.95 else None for _ in range(4)],
        "alternate": random_grid(rng, -700, 3000) if rng.random() < 0.6 else None,
        "flags": [random_flags(rng, covered) for _ in range(4)],
        "offsets": [],
    }
    for _ in range(rng.randint(0, 12)):
        t["offsets"].append([rng.randint(0, 3), rng.randint(0, 63), rng.randint(0, 63),
                             rng.randint(-300, 300), rng.randint(-300, 300)])
    return t


def random_scene(rng):
    squares = []
    for x in range(3):
        for z in range(3):
            roll = rng.random()
            sq = {"x": x, "z": z, "status": "Ready", "square": True, "window": 1,
                  "terrain": None, "previous": None}
            covered = rng.choice([0.3, 0.6, 0.9])
            if roll < 0.08:
                sq.update(status="NotFound", square=False, window=None)
            elif roll < 0.16:
                sq.update(status="Pending", square=False)
            elif roll < 0.22:
                sq.update(status="Pending", square=False, window=NOT_IN_WINDOW)
            else:
                if rng.random() < 0.9:
                    sq["terrain"] = random_terrain(rng, covered)
                if rng.random() < 0.3:
                    sq["previous"] = random_terrain(rng, covered)
                if rng.random() < 0.05:
                    sq["window"] = None
            squares.append(sq)
    return {"squares": squares}


class Model:
    def __init__(self, scene):
        self.squares = {(s["x"], s["z"]): s for s in scene["squares"]}

    def in_grid(self, sx, sz):
        return 0 <= sx <= 2 and 0 <= sz <= 2

    def cell(self, sx, sz):
        if not self.in_grid(sx, sz):
            return None
        return self.squares[(sx, sz)]

    def square(self, sx, sz):
        c = self.cell(sx, sz)
        return c if c is not None and c["square"] else None

    def in_window(self, sx, sz):
        c = self.cell(sx, sz)
        return c is not None and c["window"] is not None and c["window"] != NOT_IN_WINDOW

    @staticmethod
    def settled(sq):
        for key in ("terrain", "previous"):
            t = sq[key]
            if t is not None and t["settled"]:
                return t
        return None

    def flags(self, level, tx, tz):
        sx, sz = tx >> 6, tz >> 6
        if not self.in_grid(sx, sz):
            return -1
        sq = self.square(sx, sz)
        if sq is None:
            return 0
        t = self.settled(sq)
        if t is None:
            return 0
        if level < 0 or level >= 4:
            return -1
        return t["flags"][level][(tx & 63) + 1][(tz & 63) + 1]

    def raised(self, tx, tz):
        f = self.flags(1, tx, tz)
        return f != -1 and f & 2 != 0

    def covered(self, level, tx, tz):
        if level > 0 and self.raised(tx, tz):
            level -= 1
        f = self.flags(level, tx, tz)
        return f != -1 and f & 4 != 0

    def drawn(self, view, level, tx, tz):
        f = self.flags(level, tx, tz)
        if f == -1:
            return True
        if f & 8:
            return view == 0
        if level > 0 and f & 2:
            return view == level - 1
        return view == level

    @staticmethod
    def offset(t, level, tx, tz, mode):
        tx = min(max(tx, 0), 63)
        tz = min(max(tz, 0), 63)
        first = second = 0
        for lv, x, z, a, b in t["offsets"]:
            if lv == level and x == tx and z == tz:
                first, second = a, b
        if mode == 1:
            return first
        if mode == 2:
            return max(first, second)
        return 0

    @staticmethod
    def sample(t, level, ox, oz, alt, mode):
        if level < 0 or level >= 4:
            return None
        grid = t["alternate"] if level == 0 and alt else t["heights"][level]
        if grid is None:
            return None
        tx, tz = ox >> 9, oz >> 9
        fx, fz = ox & 511, oz & 511
        if tx + 1 < 0 or tz + 1 < 0:
            return None
        if tx + 1 + (1 if fx else 0) >= SIDE or tz + 1 + (1 if fz else 0) >= SIDE:
            return None
        h00 = grid[tx + 1][tz + 1]
        if fx and fz:
            a = tdiv(h00 * (512 - fx) + grid[tx + 2][tz + 1] * fx, 512)
            b = tdiv(grid[tx + 1][tz + 2] * (512 - fx) + grid[tx + 2][tz + 2] * fx, 512)
            h = tdiv(a * (512 - fz) + b * fz, 512)
        elif fx:
            h = tdiv(h00 * (512 - fx) + grid[tx + 2][tz + 1] * fx, 512)
        elif fz:
            h = tdiv(h00 * (512 - fz) + grid[tx + 1][tz + 2] * fz, 512)
        else:
            h = h00
        if mode:
            h += Model.offset(t, level, tx, tz, mode)
        return h

    def ground(self, level, x, z, alt, mode):
        sx, sz = tdiv(x, 32768), tdiv(z, 32768)
        ox, oz = tmod(x, 32768), tmod(z, 32768)
        if not self.in_grid(sx, sz):
            return "NotFound", 0
        own = self.square(sx, sz)
        no_terrain = own is None or own["terrain"] is None or own["terrain"]["empty"]
        if no_terrain and (ox in (0, 32767) or oz in (0, 32767)):
            def step(s, o):
                if o == 0:
                    return s - 1, 32768
                if o == 32767:
                    return s + 1, -1
                return s, o
            cx, cox = step(sx, ox)
            cz, coz = step(sz, oz)
            c = self.cell(cx, cz)
            if c is not None and c["status"] != "NotFound" and self.in_window(cx, cz):
                if not c["square"]:
                    return "Pending", -1
                sx, sz, ox, oz = cx, cz, cox, coz
        c = self.cell(sx, sz)
        if c["status"] == "NotFound" or not self.in_window(sx, sz):
            return "NotFound", -1
        if not c["square"]:
            return "Pending", -1
        t = c["terrain"]
        if t is not None and t["settled"]:
            if t["empty"]:
                return "NotFound", 0
            h = self.sample(t, level, ox, oz, alt, mode)
            return ("NotFound", -1) if h is None else ("Ready", h)
        p = c["previous"]
        if p is not None and p["settled"]:
            if p["empty"]:
                return "NotFound", 0
            h = self.sample(p, level, ox, oz, alt, mode)
            if h is not None and h != -1:
                return "Ready", h
            return "Pending", -1
        return "Pending", -1

    def column(self, x, z):
        sq = self.square(x >> 15, z >> 15)
        if sq is None:
            return None
        cx, cz = (x & 0x7E00) | 0x100, (z & 0x7E00) | 0x100
        t = self.settled(sq)
        heights = []
        for level in range(4):
            if t is None:
                heights.append(-1)
            elif t["empty"]:
                heights.append(0)
            else:
                h = self.sample(t, level, cx, cz, 0, 0)
                heights.append(-1 if h is None else h)
        return {"ok": heights[0] != -1, "heights": heights, "ceiling": heights[3] + 4096}


class HiddenRegion:
    def __init__(self, model, focus):
        self.model = model
        self.focus = focus
        self.stamp = 0
        self.marks = {}
        self.count = 0
        self.bounds = [None] * 4
        self.window = (0, 0, 0, 0)
        self.visit = {}
        self.first = (0, 0)
        self.end = (0, 0)

    def fill(self, stamp, level, tx, tz):
        m = self.model
        if stamp != self.stamp:
            self.stamp = stamp
            fx, fz = self.focus
            self.window = ((fx - 1) * 64, (fz - 1) * 64, (fx + 2) * 64, (fz + 2) * 64)
            self.count = 0
            self.bounds = [None] * 4
            self.visit = {}
            self.first = (tx - 128, tz - 128)
            self.end = (tx + 127, tz + 127)
        if not m.covered(level, tx, tz):
            return

        def visited(lv, x, z):
            if x < self.first[0] or z < self.first[1]:
                return True
            return (lv, x, z) in self.visit

        def mark_visited(lv, x, z):
            if x >= self.first[0] and z >= self.first[1]:
                self.visit[(lv, x, z)] = True

        work = [(tx, tz)]
        i = 0
        while i < len(work):
            x, z = work[i]
            i += 1
            c = m.covered(level, x, z)
            for n in range(level + 1, 4):
                if not (self.first[0] <= x < self.end[0] and self.first[1] <= z < self.end[1]):
                    continue
                if visited(n, x, z):
                    continue
                f = m.flags(n, x, z)
                if f != -1 and f & 8:
                    continue
                w = self.window
                if stamp != 0 and w[0] <= x < w[2] and w[1] <= z < w[3]:
                    self.marks[(n, x, z)] = stamp
                    self.count += 1
                    if c:
                        b = self.bounds[n]
                        if b is None:
                            self.bounds[n] = [x, z, 1, 1]
                        else:
                            ex, ez = max(b[0] + b[2], x + 1), max(b[1] + b[3], z + 1)
                            b[0], b[1] = min(b[0], x), min(b[1], z)
                            b[2], b[3] = ex - b[0], ez - b[1]
                mark_visited(n, x, z)
            if not c:
                continue
            for dx, dz in ((-1, 0), (-1, 1), (0, 1), (1, 1), (1, 0), (-1, -1), (0, -1), (1, -1)):
                nx, nz = x + dx, z + dz
                if nx >= self.end[0] or nz >= self.end[1] or visited(level, nx, nz):
                    continue
                if dx and dz and (m.covered(level, x, z + dz) or m.covered(level, x + dx, z)):
                    continue
                work.append((nx, nz))
                mark_visited(level, nx, nz)

    def hidden(self, level, x, z):
        if self.stamp == 0 or level == -1 or self.count <= 0:
            return False
        if level > 0:
            f = self.model.flags(level, x, z)
            if f != -1 and f & 8:
                level -= 1
        w = self.window
        if not (w[0] <= x < w[2] and w[1] <= z < w[3]):
            return False
        return self.marks.get((level, x, z)) == self.stamp


# ---------------------------------------------------------------- cases


def scene_cases(rng):
    scene = random_scene(rng)
    m = Model(scene)
    flags = []
    for _ in range(400):
        level = rng.choice([-1, 0, 1, 2, 3, 3, 4])
        tx, tz = rng.randint(-70, 200), rng.randint(-70, 200)
        flags.append([level, tx, tz, m.flags(level, tx, tz), m.raised(tx, tz), m.covered(level, tx, tz),
                      m.drawn(rng.randint(0, 3), level, tx, tz) if False else None])
    drawn = []
    for _ in range(300):
        view, level = rng.randint(0, 3), rng.randint(0, 3)
        tx, tz = rng.randint(-10, 200), rng.randint(-10, 200)
        drawn.append([view, level, tx, tz, m.drawn(view, level, tx, tz)])
    heights = []
    edges = [0, 1, 32767, 32768, 32769, 65535, 65536, 98303, 98304]
    for _ in range(1500):
        def coord():
            r = rng.random()
            if r < 0.35:
                return rng.choice(edges)
            if r < 0.45:
                return rng.randint(-2000, -1)
            return rng.randint(0, 99000)
        level, x, z = rng.randint(-1, 4), coord(), coord()
        alt, mode = rng.randint(0, 1), rng.choice([0, 0, 1, 2, 3])
        status, h = m.ground(level, x, z, alt, mode)
        heights.append([level, x, z, alt, mode, status, h])
    columns = []
    for _ in range(200):
        x, z = rng.randint(0, 98303), rng.randint(0, 98303)
        columns.append([x, z, m.column(x, z)])
    fills = []
    region = HiddenRegion(m, (rng.randint(0, 2), rng.randint(0, 2)))
    stamp = 1
    for _ in range(6):
        if rng.random() < 0.6:
            stamp += 1
        level, tx, tz = rng.randint(0, 3), rng.randint(0, 191), rng.randint(0, 191)
        region.fill(stamp, level, tx, tz)
        hidden = [[lv, x, z] for lv in range(4) for x in range(region.window[0], region.window[2])
                  for z in range(region.window[1], region.window[3]) if region.hidden(lv, x, z)]
        fills.append({"stamp": stamp, "level": level, "x": tx, "z": tz, "count": region.count,
                      "bounds": [b if b is not None else [0, 0, 0, 0] for b in region.bounds],
                      "hidden": hidden})
    for row in flags:
        row.pop()
    return {"scene": scene, "focus": list(region.focus), "flags": flags, "drawn": drawn, "heights": heights,
            "columns": columns, "fills": fills}


def ramp_cases(rng):
    out = []
    for _ in range(300):
        a = [f32(rng.uniform(-4, 4)) for _ in range(28)]
        b = [f32(rng.uniform(-4, 4)) for _ in range(28)]
        start = rng.randint(0, 10000)
        end = start if rng.random() < 0.2 else start + rng.randint(1, 2000)
        now = rng.choice([start, end, start - 1 if start else 0, end + 5, rng.randint(max(0, start - 100), end + 100)])
        if now >= end:
            r = b
        elif now < start:
            r = a
        else:
            t = f32((now - start) / (end - start))
            r = [f32(x + f32(f32(y - x) * t)) for x, y in zip(a, b)]
        out.append({"start": start, "end": end, "now": now, "source": a, "target": b, "result": r})
    return out


def main(argv):
    args = list(argv)
    seed = 136
    if "--seed" in args:
        i = args.index("--seed")
        seed = int(args[i + 1])
        del args[i:i + 2]
    if len(args) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out = args[0]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(seed)
    doc = {"scenes": [scene_cases(rng) for _ in range(4)], "ramps": ramp_cases(rng)}
    with open(os.path.join(out, "ground-reference.json"), "w") as f:
        json.dump(doc, f, separators=(",", ":"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
