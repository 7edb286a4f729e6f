"""What the whole-model edits must make of the test world's cube, sphere, arm and attachment
model (tools/world/models.py), computed in 32-bit floats operation by operation:

  bounds   the box of each model as decoded, then after a scale; each mesh geometry's packed
           16-bit positions and position scale, and the box computed back from them
  ground   heights after ground fitting on a 3 x 3 sloped grid, modes 1, 2, 4 and 5, turns 0-3
  tiles    the tag and tile column and row stamped into each vertex, one row per case
  uploads  the vertex buffer bytes of quad batches once finalised (after a move), 16-bit or float
  colours  the cube's vertex colours, alphas and base colours after its face colours are
           applied, untinted and tinted by materials of tools/material_fixtures.py, through the
           HSL table built with a fixed power

Rules modelled:
  packing  factor 1 when the box lies within -32768..32767, else k = 32767 / m with m the larger
           of |smallest minimum| and the largest maximum, scale = m * 3.0518509e-05; each
           coordinate times k truncated toward zero
  ground   sample: the point (x, z) truncated, turned by the quarter turns, offset by half the
           footprint and one border tile, held inside the grid, interpolated bilinearly in
           integers (divisions truncating toward zero), minus the base height.
           vertex: mode 1 y + G; mode 2 s = trunc(65535 / top * y), below the threshold
           y + G * (threshold - s) / threshold; mode 4 (y - span) + U; mode 5
           y * (1 / span) * (U - G - threshold) + G; the result truncated.
           attachment point: mode 1 trunc(G + y); mode 2 with s = trunc(65535 * y / top) and the
           blended integer added as a float; mode 5 y * (U - G - threshold) / span + G.
  tiles    u = floor((x + base * 512) * 0.001953125), its low byte held within first ..
           (first + count - 1) & 0xFF, then at most 63
  uploads  a batch whose box (centre -+ half the larger corner offset) lies within -32768..32767
           (or is empty) is uploaded as 28-byte vertices: x, y, z and depth offset as i16
           truncated, colour bytes, corner x and y floats, the u16 field, u, v, bone, label,
           billboard slot bytes and a zero; otherwise as the 36-byte records as kept; a batch
           without indices is not uploaded and does not count as low precision
  colours  HSL (hue 6 bits, saturation 3, lightness 7) to RGB with the brightness power applied
           per channel (floor(256 * v^power)); tint weight d = the record's legacyByteC, or for
           extended records the low byte of trunc((1 - scalar4000) * 255); boost c =
           legacyByteB; grey g = 255 above level 127, else twice the level; per channel
           x = (x (256 - d) + g d) >> 8 when d, then min(x (256 + c), 0xFFFF) >> 8 when c

Command line:
  world_content.py model-edits OUT     writes OUT/model-edits.json
"""
import json
import math
import os
import struct
import sys

from world import models

f32 = models.f32


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def decoded(model):
    """The float positions of each mesh part, and the attachment records, as decoded."""
    e = models.expect_model(model)
    parts = [[[p[0], p[1], p[2], p[3], p[4]] for p in part["positions"]] for part in e["mesh_parts"]]
    attach = [(3, [pt[:3] for pt in a["points"]]) for a in e["triangle_attachments"]]
    attach += [(1, [pt[:3] for pt in a["points"]]) for a in e["point_attachments"]]
    return e, parts, attach


def box_of(points):
    if not points:
        return None
    return [min(p[0] for p in points), min(p[1] for p in points), min(p[2] for p in points),
            max(p[0] for p in points), max(p[1] for p in points), max(p[2] for p in points)]


def model_box(parts, attach):
    points = [p for part in parts for p in part]
    for kind, pts in attach:
        points += pts if kind == 3 else pts[:1]
    return box_of(points)


def int16(v):
    return max(-32768, min(32767, int(v)))


def pack(part):
    b = box_of(part)
    k, scale = 1.0, 1.0
    if not all(-32768.0 <= c <= 32767.0 for c in b):
        m = max(abs(min(b[0], b[1], b[2])), max(b[3], b[4], b[5]))
        k = f32(32767.0 / m)
        scale = f32(m * f32(3.0518509e-05))
    packed = [[int16(f32(p[0] * k)), int16(f32(p[1] * k)), int16(f32(p[2] * k)), p[3], p[4]] for p in part]
    back = box_of(packed)
    if scale != 1.0:
        back = [f32(c * scale) for c in back]
    return {"packed": packed, "position_scale": scale, "box": b, "packed_box": back}


def bounds_case(name, scale):
    model = getattr(models, name)()
    _, parts, attach = decoded(model)
    if scale is not None:
        parts = [[[f32(p[0] * f32(scale[0])), f32(p[1] * f32(scale[1])), f32(p[2] * f32(scale[2])), p[3], p[4]]
                  for p in part] for part in parts]
        attach = [(kind, [[f32(q[0] * f32(scale[0])), f32(q[1] * f32(scale[1])), f32(q[2] * f32(scale[2]))]
                          for q in pts]) for kind, pts in attach]
    return {"model": name, "scale": scale, "box": model_box(parts, attach), "parts": [pack(p) for p in parts]}


# ---------------------------------------------------------------------------------------------
# Ground fitting.

TILE = 512
GROUND = [[100 * c + 37 * r - 20 for r in range(3)] for c in range(3)]
UPPER = [[h + 400 + 13 * c for h, c in zip(col, (c,) * 3)] for c, col in enumerate(GROUND)]
FOOTPRINT = (300, 200)
BASE = 15
# Mode 2's second threshold equals the scaled height of the cube's top: that row stays.
THRESHOLDS = {1: [0], 2: [40000, 65535], 4: [0], 5: [30]}


def sample(grid, x, z, turns):
    if grid is None:
        return None
    px, pz = x, z
    if turns == 1:
        px, pz = pz, -px
    elif turns == 2:
        px, pz = -px, -pz
    elif turns == 3:
        px, pz = -pz, px
    cols, rows = len(grid), len(grid[0])
    gx = max(0, min(px + trunc_div(FOOTPRINT[0], 2) + TILE, cols * TILE - TILE - 1))
    gz = max(0, min(pz + trunc_div(FOOTPRINT[1], 2) + TILE, rows * TILE - TILE - 1))
    cx, cz, fx, fz = gx >> 9, gz >> 9, gx & 511, gz & 511
    h00, h10, h01, h11 = grid[cx][cz], grid[cx + 1][cz], grid[cx][cz + 1], grid[cx + 1][cz + 1]
    near = trunc_div(h00 * (TILE - fx) + h10 * fx, TILE)
    far = trunc_div(h11 * fx + h01 * (TILE - fx), TILE)
    return trunc_div((TILE - fz) * near + fz * far, TILE) - BASE


def vertex_height(mode, thr, top, span, x, y, z, turns):
    xi, zi = int(x), int(z)
    r = y
    if mode == 1:
        r = f32(y + sample(GROUND, xi, zi, turns))
    elif mode == 2:
        s = int(f32(f32(65535.0 / top) * y))
        if s < thr:
            r = f32(y + trunc_div(sample(GROUND, xi, zi, turns) * (thr - s), thr))
    elif mode == 4:
        r = f32(f32(y - span) + sample(UPPER, xi, zi, turns))
    elif mode == 5:
        hi, lo = sample(UPPER, xi, zi, turns), sample(GROUND, xi, zi, turns)
        r = f32(f32(f32(y * f32(1.0 / span)) * (hi - lo - thr)) + lo)
    return float(int(r))


def point_height(mode, thr, top, span, x, y, z, turns):
    xi, zi = int(x), int(z)
    if mode == 1:
        return float(int(f32(sample(GROUND, xi, zi, turns) + y)))
    if mode == 2:
        f = int(f32(f32(65535.0 * y) / top))
        if f >= thr:
            return float(int(y))
        h = sample(GROUND, xi, zi, turns)
        return float(int(f32(y + trunc_div(h * (thr - f), thr))))
    if mode == 4:
        return float(int(f32(f32(y - span) + sample(UPPER, xi, zi, turns))))
    if mode == 5:
        hi, lo = sample(UPPER, xi, zi, turns), sample(GROUND, xi, zi, turns)
        return float(int(f32(f32(f32(y * (hi - lo - thr)) / span) + lo)))
    return float(int(y))


def ground_cases():
    cases = []
    for name in ("cube", "attachments"):
        _, parts, attach = decoded(getattr(models, name)())
        b = model_box(parts, attach)
        top, span = int(b[4]), int(f32(b[4] - b[1]))
        for mode, thr in ((m, t) for m in (1, 2, 4, 5) for t in THRESHOLDS[m]):
            for turns in range(4):
                ys = [[vertex_height(mode, thr, top, span, p[0], p[1], p[2], turns) for p in part] for part in parts]
                points = [[point_height(mode, thr, top, span, q[0], q[1], q[2], turns) if i < kind else q[1]
                           for i, q in enumerate(pts)] for kind, pts in attach]
                cases.append({"model": name, "mode": mode, "threshold": thr, "turns": turns, "part_ys": ys,
                              "attachment_ys": points})
    return {"ground": GROUND, "upper": UPPER, "size": list(FOOTPRINT), "base": BASE, "cases": cases}


# ---------------------------------------------------------------------------------------------
# Tile stamping, on the cube stretched to (8, 1, 8) so that it spans three tiles each way.

TILE_SCALE = [8.0, 1.0, 8.0]
TILE_CASES = [
    # tag, base x, base z, first x, first z, count x, count z
    [7, 3, 3, 0, 0, 64, 64],
    [1, 3, 5, 3, 4, 1, 3],
    [2, 0, 0, 0, 0, 255, 255],
    [9, 70, 2, 60, 1, 10, 1],
    [3, 3, 3, 4, 0, 0, 0],
    [4, 3, 3, 0, 2, 0, 200],
    [5, 250, 1, 0, 0, 255, 2],
]


def tile(c, base, first, count):
    u = math.floor(f32(f32(c + f32(base * 512.0)) * 0.001953125))
    t = u & 0xFF
    last = (first + count - 1) & 0xFF
    if t < first:
        t = first
    if t > last:
        t = last
    return min(t, 63)


def tile_cases():
    _, parts, _ = decoded(models.cube())
    pts = [[f32(p[0] * TILE_SCALE[0]), p[1], f32(p[2] * TILE_SCALE[2])] for p in parts[0]]
    rows = []
    for case in TILE_CASES:
        tag, bx, bz, fx, fz, cx, cz = case
        rows.append({"case": case, "tiles": [[tag, tile(p[0], bx, fx, cx), tile(p[2], bz, fz, cz)] for p in pts]})
    return {"scale": TILE_SCALE, "rows": rows}


# ---------------------------------------------------------------------------------------------
# Face colours.

HSL_POWER = 0.7
CUBE_COLOURS = [0x0000, 0x007F, 0x03C0, 0x57C0, 0x1234, 0xABCD, 0x2F40, 0xFFFF, 0x8040, 0x4A7F, 0xC410, 0x0001]
# material id of the fixtures (None: no record in the map), grey level
COLOUR_CASES = [[None, 64], [4, 64], [5, 64], [5, 200], [5, 0], [5, 127], [5, 128], [7, 100], [1, 64], [2, 64]]


def hsl_rgb(i, power):
    L, S, H = i & 0x7F, (i >> 7) & 7, i >> 10
    l, s8, h = f32(L * 0.0078125), f32(S * 0.125), f32(H * 0.015625)
    if l < 0.5:
        q = f32(f32(s8 + 1.0625) * l)
    else:
        t = f32(s8 + 0.0625)
        q = f32(f32(t + l) - f32(t * l))
    p = f32(f32(l + l) - q)
    a, b, c = f32(0.6588541), f32(0.34114584), f32(0.32552084)
    t_r = f32(h - a) if h > a else f32(h + b)
    t_g = f32(h + 0.0078125)
    t_b = f32(h + f32(0.6744791)) if h < c else f32(h - c)
    k = f32(0.6666667)

    def v(t, green):
        d = f32(q - p)
        if f32(6.0 * t) < 1.0:
            return f32(f32(f32(6.0 * t) * d) + p) if green else f32(f32(f32(d * 6.0) * t) + p)
        if f32(2.0 * t) < 1.0:
            return q
        if f32(3.0 * t) < 2.0:
            return f32(f32(f32(f32(k - t) * 6.0) * d) + p) if green else f32(f32(f32(d * 6.0) * f32(k - t)) + p)
        return p

    channels = [int(math.floor(256.0 * f32(math.pow(v(t, g), f32(power))))) for t, g in
                ((t_r, False), (t_g, True), (t_b, False))]
    return channels


def tint(rgb, record, level):
    if record["altLayout"]:
        d = int(f32(f32(1.0 - f32(record["scalar4000"])) * 255.0)) & 0xFF
    else:
        d = record["legacyByteC"]
    c = record["legacyByteB"]
    g = 255 if level > 127 else 2 * level
    out = []
    for x in rgb:
        if d:
            x = (x * (256 - d) + g * d) >> 8
        if c:
            x = min(x * (256 + c), 0xFFFF) >> 8
        out.append(x)
    return out


def colour_cases():
    import material_fixtures as mf
    built = mf.build_materials()
    records = {mid: rec for mid, (_, rec) in built.items() if rec is not None}
    _, parts, _ = decoded(models.cube())
    cube = models.cube()["mesh_parts"][0]
    indices, alphas = cube["lists"][0], cube["alphas"]
    rows = []
    for material, level in COLOUR_CASES:
        colour = [None] * len(parts[0])
        base = [None] * len(parts[0])
        for j, v in enumerate(indices):
            f = j // 3
            rgb = hsl_rgb(CUBE_COLOURS[f], HSL_POWER)
            base[v] = rgb + [alphas[f]]
            colour[v] = (tint(rgb, records[material], level) if material is not None else rgb) + [alphas[f]]
        rows.append({"material": -1 if material is None else material, "grey_level": level, "colours": colour,
                     "base": [b[:3] for b in base]})
    files = {str(m): built[m][0].hex() for m, _ in COLOUR_CASES if m is not None}
    return {"power": HSL_POWER, "face_colours": CUBE_COLOURS, "device_level": mf.DEVICE_LEVEL, "material_files": files,
            "rows": rows}


# ---------------------------------------------------------------------------------------------
# Quad uploads.

UPLOAD_CASES = [["quads", [0.0, 0.0, 0.0]], ["tree", [0.0, 0.0, 0.0]], ["quads", [-40000.0, 0.0, 0.0]],
                ["quads", [0.25, -3.7, 2.5]], ["quads", [0.0, 0.0, 32760.5]],
                ["quads", [-32765.25, 0.0, 0.0]]]  # the box's minimum x lands on -32768 exactly


def quad_upload(name, offset):
    e = models.expect_model(getattr(models, name)())
    out = []
    for part in e["quad_parts"]:
        verts = [[f32(v[0] + f32(offset[0])), f32(v[1] + f32(offset[1])), f32(v[2] + f32(offset[2]))] + v[3:]
                 for v in part["vertices"]]
        points = []
        for v in verts:
            r = f32(0.5 * max(v[4], v[5]))
            points += [[f32(v[0] - r), f32(v[1] - r), f32(v[2] - r)], [f32(v[0] + r), f32(v[1] + r), f32(v[2] + r)]]
        b = box_of(points)
        low = b is None or all(-32768.0 <= c <= 32767.0 for c in b)
        if not part["indices"]:
            low = False  # a batch without indices is never uploaded and keeps its flag clear
        data = b""
        for x, y, z, depth, cx, cy, u, v, bone, label, billboard in verts:
            if low:
                data += struct.pack("<hhhh4BffHBBBBBB", int(x), int(y), int(z), int(depth), 0, 0, 0, 0, cx, cy, 0,
                                    u, v, bone, label, billboard, 0)
            else:
                data += struct.pack("<ffff4BffHBBBBBB", x, y, z, depth, 0, 0, 0, 0, cx, cy, 0, u, v, bone, label,
                                    billboard, 0)
        out.append({"low_precision": low, "index_count": len(part["indices"]), "vertices": data.hex()})
    return {"model": name, "offset": offset, "parts": out}


def build():
    bounds = [bounds_case(name, None) for name in ("cube", "sphere", "arm")]
    bounds += [bounds_case("sphere", [400.0, 1.5, -2.25]), bounds_case("arm", [-300.0, -500.0, 1.0]),
               bounds_case("cube", [512.0, 512.0, 511.984375])]
    return {"bounds": bounds, "ground": ground_cases(), "tiles": tile_cases(), "colours": colour_cases(),
            "uploads": [quad_upload(n, o) for n, o in UPLOAD_CASES]}


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    os.makedirs(argv[0], exist_ok=True)
    with open(os.path.join(argv[0], "model-edits.json"), "w") as f:
        json.dump(build(), f, separators=(",", ":"))
    return 0
