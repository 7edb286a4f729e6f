"""What placing the test world's cube, sphere and quads over a map square must give: an
independent model of how a placed object's copy is moved into the square before it is merged
into its batch, and of the shape an object keeps when it stays a model of its own.

Placed into a batch (per placement, in this order, 32-bit floats where the client keeps floats):
  scale      every position and quad centre times the placement's scale
  angle      starts at rotation x 1.5707964; shape 5 stands off its wall by T5[rot] x (d ? d + 1
             : 65) x scale (T5x = 1 0 -1 0, T5z = 0 -1 0 1) and keeps the angle; shape 6 (or a
             shape of 4-8 and 24 with the forced flag) starts at f = d ? d / 2 + 1 : 33 along
             Tx = 1 -1 -1 1, Tz = -1 -1 1 1; shapes 6, 7, 8, 24 then add the diagonal step (shape
             7 first turns half way) with A = 0.707 x 256 x scale x, B = -A: offZ += B cos + A
             sin(-angle), offX += A cos - B sin(-angle), and an eighth of a turn; shape 11 adds
             an eighth; every offset truncated
  turn       an angle other than rotation x 1.5707964 turns by the quaternion (0, sin a/2, 0,
             cos a/2) (v + 2 (w t + u x t), t = u x v; normal bytes through 1/127 and back,
             truncated); otherwise quarter turns (x, z) -> (z, -x), (-x, -z), (-z, x), normal
             bytes likewise
  ground     mode 1: every y plus the ground under (x, z) truncated, the footprint unturned,
             minus the object's height, the sum truncated; mode 3: the placement matrix of the
             footprint (16-unit steps of parameter bytes 0 and 1, tilt limits in 4-degree
             steps of bytes 2 and 3): a pitch about x by atan2(max(A, B) - max(C, D), depth),
             then a roll about z by atan2(max(A, C) - max(B, D), width), each held within its
             limit, lifted along the tilted up axis by half the larger sum of opposite corners
  attachments  every point moves as the positions do (scaled, turned, fitted, moved)
  move       by the angle's offsets, turned by the placement's orientation (positions, normals
             and quad centres), moved by (x + tx, (height + model offset) + ty, z + tz)
  tiles      every vertex gets the draw level and the tile of its x and z (see model_edits.py)
  weld       coinciding vertices of the copy (no two copies touch here) take the truncated unit
             average of their normals, unless a flat triangle (three equal normals) holds them
Kept as a model of its own (instance-only placements): only the ground fit, with the footprint
turned by the rotation (mode 1) or the matrix built for the rotation (mode 3).

The test square's placements (square_contents.py) are grouped as the job must group them (see
group_square). A last case welds two smoothly shaded boxes that share an edge and the flat-shaded cube
touching one of them at a corner.

Command line:
  world_content.py placed-batch OUT     writes OUT/placed-batch.json
"""
import json
import math
import os
import sys

from world import model_edits
from world import models

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import ground_fit_reference as gf  # noqa: E402

f32 = models.f32
QUARTER = f32(1.5707964)
EIGHTH = f32(0.7853982)
HALF_TURN = f32(3.1415927)
INV127 = f32(0.007874016)
TILE = 512
SQUARE_ORIGIN = (8, 16)  # the tile origin of the request within the square


def i8(v):
    return ((int(v) + 128) & 255) - 128


def trunc_div(a, b):
    return gf.tdiv(a, b)


# ---- the placement ---------------------------------------------------------------------------

def placement_angle(shape, rotation, d, forced, sx, sz):
    rot = rotation & 3
    angle = f32(rot * QUARTER)
    off_x = off_z = 0
    if 4 <= shape <= 8 or shape == 24:
        if shape == 5:
            dist = d + 1 if d else 65
            return angle, int(f32([1, 0, -1, 0][rot] * dist * f32(sx))), int(f32([0, -1, 0, 1][rot] * dist * f32(sz)))
        if shape == 6 or forced:
            f = trunc_div(d, 2) + 1 if d else 33
            off_x = int(f32([1, -1, -1, 1][rot] * f * f32(sx)))
            off_z = int(f32([-1, -1, 1, 1][rot] * f * f32(sz)))
        if shape in (6, 7, 8, 24):
            if shape == 7:
                angle = f32(angle + HALF_TURN)
            a = f32(f32(f32(0.707) * 256.0) * f32(sx))
            b = -a
            c, s = f32(math.cos(angle)), f32(math.sin(-angle))
            off_z += int(f32(f32(b * c) + f32(a * s)))
            off_x += int(f32(f32(a * c) - f32(b * s)))
            angle = f32(angle + EIGHTH)
    elif shape == 11:
        angle = f32(angle + EIGHTH)
    return angle, off_x, off_z


def quarter_point(p, r):
    x, y, z = p
    if r == 1:
        return [z, y, -x]
    if r == 2:
        return [-x, y, -z]
    if r == 3:
        return [-z, y, x]
    return [x, y, z]


def quarter_normal(n, r):
    x, y, z = n
    if r == 1:
        return [z, y, i8(-x)]
    if r == 2:
        return [i8(-x), y, i8(-z)]
    if r == 3:
        return [i8(-z), y, x]
    return [x, y, z]


def matrix_rows(pitch, roll, lift):
    """The rows of identity x rotation about x x rotation about z, lifted along its up row."""
    cp, sp, cr, sr = math.cos(pitch), math.sin(pitch), math.cos(roll), math.sin(roll)
    rx = [[1, 0, 0], [0, cp, sp], [0, -sp, cp]]
    rz = [[cr, sr, 0], [-sr, cr, 0], [0, 0, 1]]
    m = [[sum(rx[i][k] * rz[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
    t = [m[1][j] * lift * 0.5 for j in range(3)]
    return m, t


def apply_rows(p, rows):
    m, t = rows
    return [f32(p[0] * m[0][j] + p[1] * m[1][j] + p[2] * m[2][j] + t[j]) for j in range(3)]


def byte_of(word, k):
    return (word >> (8 * k)) & 0xFF


def ground_rows(record, turns):
    p = record["contour_parameters"]
    width, depth = byte_of(p, 0) * 16, byte_of(p, 1) * 16
    deg = math.pi / 180.0
    placed = gf.place(record["ground"], width, depth, byte_of(p, 2) * 4 * deg, byte_of(p, 3) * 4 * deg, turns,
                      record["height"])
    if placed is None:
        return None
    _, _, _, _, pitch, roll, lift = placed
    return matrix_rows(pitch, roll, lift)


def fit_ground(points, record, turns):
    """Mode 1 and mode 3 of the ground fit on a list of [x, y, z] (changed in place)."""
    mode = record["contour_mode"]
    if mode == 0 or not record["ground"]:
        return
    if mode == 3:
        rows = ground_rows(record, turns)
        if rows is not None:
            for p in points:
                p[:] = apply_rows(p, rows)
        return
    assert mode == 1
    for p in points:
        g = gf.sample(record["ground"], int(p[0]), int(p[2]), record["size_x"], record["size_z"], turns,
                      record["height"])
        p[1] = float(int(f32(p[1] + g)))


def decoded_template(name):
    e = models.expect_model(getattr(models, name)())
    mesh = [{"positions": [[p[0], p[1], p[2]] for p in part["positions"]], "normals": [list(n) for n in part["normals"]],
             "indices": part["index_lists"][0]} for part in e["mesh_parts"]]
    quads = [[[v[0], v[1], v[2]] for v in part["vertices"]] for part in e["quad_parts"]]
    attachments = [[[[p[0], p[1], p[2]] for p in a["points"]] for a in e[kind]]
                   for kind in ("triangle_attachments", "point_attachments")]
    return mesh, quads, attachments


def place(record, template):
    mesh, quads, attachments = template
    parts = [{"positions": [list(p) for p in part["positions"]], "normals": [list(n) for n in part["normals"]],
              "indices": part["indices"]} for part in mesh]
    quad_points = [[list(v) for v in part] for part in quads]
    # Attachment points move with the model (a point attachment's unused points too).
    points = [[[list(p) for p in a] for a in kind] for kind in attachments]
    every = [p for part in parts for p in part["positions"]] + [v for part in quad_points for v in part]
    every += [p for kind in points for a in kind for p in a]

    sx, sy, sz = (f32(c) for c in record["scale"])
    for p in every:
        p[0], p[1], p[2] = f32(p[0] * sx), f32(p[1] * sy), f32(p[2] * sz)

    turns = record["rotation"] & 3
    angle, off_x, off_z = placement_angle(record["shape"], turns, record["decor_offset"], record["decor_offset_flag"],
                                          sx, sz)
    if angle != f32(turns * QUARTER):
        half = f32(angle * 0.5)
        q = [0.0, f32(math.sin(half)), 0.0, f32(math.cos(half))]
        for p in every:
            p[:] = models._rotate(p, q)
        for part in parts:
            part["normals"] = [models._rotate_bytes(n, q) for n in part["normals"]]
    elif turns:
        for p in every:
            p[:] = quarter_point(p, turns)
        for part in parts:
            part["normals"] = [quarter_normal(n, turns) for n in part["normals"]]

    fit_ground(every, record, 0)

    orientation = [f32(c) for c in record["orientation"]]
    t = record["translation"]
    final = [f32(record["world_x"] + f32(t[0])), f32(float(record["height"] + record["model_offset_y"]) + f32(t[1])),
             f32(record["world_z"] + f32(t[2]))]
    for p in every:
        p[:] = [f32(p[0] + off_x), p[1], f32(p[2] + off_z)]
        p[:] = models._rotate(p, orientation)
        p[:] = [f32(p[k] + final[k]) for k in range(3)]
    for part in parts:
        part["normals"] = [models._rotate_bytes(n, orientation) for n in part["normals"]]

    bx, bz = SQUARE_ORIGIN
    fx, fz = record["tile_x"] + bx, record["tile_z"] + bz
    cx, cz = trunc_div(record["size_x"], TILE), trunc_div(record["size_z"], TILE)
    for part in parts:
        part["tiles"] = [[record["render_level"], model_edits.tile(p[0], bx, fx, cx), model_edits.tile(p[2], bz, fz, cz)]
                         for p in part["positions"]]
        part["welded"] = weld([part])[0]
    return {"mesh": [{"positions": part["positions"], "normals": part["welded"], "tiles": part["tiles"]} for part in parts],
            "quads": quad_points, "triangles": points[0], "points": points[1],
            "position": final}


def keep_separate(record, template):
    mesh, quads, _ = template
    parts = [[list(p) for p in part["positions"]] for part in mesh]
    quad_points = [[list(v) for v in part] for part in quads]
    every = [p for part in parts for p in part] + [v for part in quad_points for v in part]
    fit_ground(every, record, record["rotation"])
    return {"mesh": parts, "quads": quad_points}


# ---- the weld --------------------------------------------------------------------------------

def weld(parts):
    """New normals of the parts ({positions, normals, indices}) welded together."""
    sums = {}
    for part in parts:
        for p, n in zip(part["positions"], part["normals"]):
            key = tuple(p)
            count, s = sums.get(key, (0, [0.0, 0.0, 0.0]))
            sums[key] = (count + 1, [f32(s[k] + f32(n[k] * INV127)) for k in range(3)])
    out = []
    for part in parts:
        normals = [list(n) for n in part["normals"]]
        flat = [False] * len(normals)
        idx = part["indices"]
        for f in range(0, len(idx) - 2, 3):
            a, b, c = idx[f:f + 3]
            if part["normals"][a] == part["normals"][b] == part["normals"][c]:
                flat[a] = flat[b] = flat[c] = True
        for i, p in enumerate(part["positions"]):
            count, s = sums[tuple(p)]
            if flat[i] or count < 2 or s == [0.0, 0.0, 0.0]:
                continue
            length = math.sqrt(sum(c * c for c in s))
            normals[i] = [int(f32(f32(c / length) * 127.0)) for c in s]
        out.append(normals)
    return out


def smooth_box(x0, y0, z0, size):
    positions, normals = [], []
    for k in range(8):
        sx, sy, sz = (1 if k & 1 else -1), (1 if k & 2 else -1), (1 if k & 4 else -1)
        positions.append([float(x0 + (size if sx > 0 else 0)), float(y0 + (size if sy > 0 else 0)),
                          float(z0 + (size if sz > 0 else 0))])
        normals.append([73 * sx, 73 * sy, 73 * sz])
    faces = [(0, 2, 3), (0, 3, 1), (4, 5, 7), (4, 7, 6), (0, 1, 5), (0, 5, 4),
             (2, 6, 7), (2, 7, 3), (0, 4, 6), (0, 6, 2), (1, 3, 7), (1, 7, 5)]
    return {"positions": positions, "normals": normals, "indices": [i for f in faces for i in f]}


def weld_case():
    first = smooth_box(0, 0, 0, 100)
    second = smooth_box(100, 100, 0, 100)  # shares the edge x = 100, y = 100
    mesh, _, _ = decoded_template("cube")
    cube = {"positions": [[p[0] - 64.0, p[1] - 64.0, p[2] + 36.0] for p in mesh[0]["positions"]],
            "normals": mesh[0]["normals"], "indices": mesh[0]["indices"]}  # a corner on (0, 0, 100)
    parts = [first, second, cube]
    return {"parts": parts, "welded": weld(parts)}


# ---- the placements --------------------------------------------------------------------------

TEMPLATES = ["cube", "sphere", "quads"]
SHAPES = [10, 11, 5, 6, 7]
ROTATIONS = [0, 1, 2, 3]
GROUND_MODES = [0, 1, 3]
SCALES = [[1.0, 1.0, 1.0], [1.5, 0.75, 2.0], [0.5, 2.0, 0.5], [1.25, 1.25, 1.25]]
ORIENTATIONS = [[0.0, 0.0, 0.0, 1.0], [0.0, 0.38268343, 0.0, 0.9238795], [0.08715574, 0.0, 0.0, 0.9961947],
                [0.0, 0.0, -0.05233596, 0.99862953]]
CONTOUR_PARAMETERS = [0x00002020, 0x01011812, 0x00001020]  # the middle one limits both tilts to 4 degrees
COUNT = 40
ATTACHED = 4  # placements of the model with attachments after the others


def sloped_ground(k):
    """A 4 x 4 grid of heights rising along x and z, different for each placement."""
    return [[110 * c + 70 * r + 7 * k - 15 * c * r for r in range(4)] for c in range(4)]


def record_of(k):
    template = TEMPLATES[k % 3] if k < COUNT else "attachments"
    mode = GROUND_MODES[(k // 3) % 3]
    tile_x, tile_z = 2 + 4 * (k % 8), 2 + 4 * (k // 8)
    size = [(1, 1), (2, 1), (1, 2), (2, 2)][k % 4]
    rotation = ROTATIONS[k % 4]
    size_x, size_z = (size[1], size[0]) if rotation in (1, 3) else size
    return {
        "template": template,
        "object_id": 1 + (TEMPLATES + ["attachments"]).index(template),
        "instance_only": 1 if k % 9 == 4 else 0,
        "level": k % 3 - 1 if k % 5 == 0 else 0,
        "render_level": k % 4,
        "tile_x": tile_x, "tile_z": tile_z,
        "world_x": tile_x * TILE + 256, "world_z": tile_z * TILE + 256,
        "height": -40 + 13 * k, "model_offset_y": [0, 5, -12][k % 3],
        "size_x": size_x * TILE, "size_z": size_z * TILE,
        "shape": SHAPES[k % 5], "rotation": rotation,
        "orientation": ORIENTATIONS[(k // 5) % 4],
        "translation": [float(k % 3) * 1.5, float(k % 2) * -2.0, 0.25 * (k % 4)],
        "scale": SCALES[(k // 2) % 4],
        "decor_offset": [0, 9, 0, 20][(k // 5) % 4],
        "decor_offset_flag": 0,
        "contour_mode": mode,
        "contour_parameters": CONTOUR_PARAMETERS[k % 3],
        "ground": sloped_ground(k) if mode != 0 else [],
    }


# ---- grouping a square's placements ----------------------------------------------------------
# The test square's placements (tools/world/square_contents.py) with world models for their
# objects, grouped as the job must: a record joins the first group (in creation order) with fewer
# than 300 members, a compatible material (its own or the group's -1), its definition and
# placement classes and room for its indices within 65,535; a template with several materials,
# or an instance-only record, stays separate.

SQUARE_MODELS = {1: "cube", 7: "rock", 40: "tree", 65539: "wall", 300: "sphere"}


def template_facts(name):
    e = models.expect_model(getattr(models, name)())
    materials = {part["draw_range"]["material_id"] for part in e["mesh_parts"] if part["draw_range"]}
    materials |= {part["draw_range"]["material_id"] for part in e["quad_parts"]}
    indices = sum(len(part["index_lists"][0]) for part in e["mesh_parts"])
    several = len(materials) > 1
    single = len(materials) == 1 and -1 not in materials
    return {"material": min(materials) if single else -1, "several": several, "indices": indices}


def square_records():
    from world import square_contents as sc
    records = []
    for objects, index in ((sc.PLAIN_FILE0, 0), (sc.PLAIN_FILE1, 1), (sc.SOURCE_A, 0), (sc.SOURCE_B, 1)):
        records += sc.placement_file(objects, index)[1]
    out = []
    for r in records:
        out.append({"object_id": r["id"], "template": SQUARE_MODELS[r["id"]], "level": r["level"], "tile_x": r["x"],
                    "tile_z": r["z"], "shape": r["shape"], "rotation": r["rotation"],
                    "definition_class": 1 if r["id"] == 65539 else 0,
                    "placement_class": 1 if r["shape"] <= 3 else 2 if r["shape"] <= 8 else 0,
                    "instance_only": 1 if r["level"] == 3 else 0})
    return out


def group_square(records):
    facts = {name: template_facts(name) for name in set(SQUARE_MODELS.values())}
    groups, separate = [], []
    for i, r in enumerate(records):
        f = facts[r["template"]]
        if r["instance_only"] or f["several"]:
            separate.append(i)
            continue
        m = f["material"]
        for g in groups:
            if (len(g["members"]) < 300 and (m == -1 or g["material"] in (m, -1))
                    and g["definition_class"] == r["definition_class"] and g["placement_class"] == r["placement_class"]
                    and g["indices"] + f["indices"] <= 65535):
                g["indices"] += f["indices"]
                if g["material"] == -1:
                    g["material"] = m
                g["members"].append(i)
                break
        else:
            groups.append({"members": [i], "material": m, "indices": f["indices"],
                           "definition_class": r["definition_class"], "placement_class": r["placement_class"]})
    return {"records": records, "groups": groups, "separate": separate}


def build():
    templates = {name: decoded_template(name) for name in TEMPLATES + ["attachments"]}
    placements = []
    for k in range(COUNT + ATTACHED):
        r = record_of(k)
        key = (r["level"] + 1) + r["tile_x"] * 8 + r["tile_z"] * 512 + r["rotation"] * 32768 + r["shape"] * 131072
        r["key"] = key & 0xFFFFFFFF
        r["placed"] = place(r, templates[r["template"]])
        r["separate"] = keep_separate(r, templates[r["template"]])
        placements.append(r)
    return {"tile_origin": list(SQUARE_ORIGIN), "placements": placements, "weld": weld_case(),
            "square": group_square(square_records())}


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    os.makedirs(argv[0], exist_ok=True)
    with open(os.path.join(argv[0], "placed-batch.json"), "w") as f:
        json.dump(build(), f, separators=(",", ":"))
    return 0
