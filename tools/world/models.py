"""The test world's model files, written from the model file format alone, each with a JSON of
what a reader must decode it to.

Model file (little-endian except the texture coordinates, which are big-endian):
  header    3 bytes not read, u16 mesh part count P, u8 quad batch count Q, u8 triangle
            attachment count T, u8 point attachment count N
  P mesh part records: i32 flags, u8 sort key, u16 material + 1, then the geometry:
            u16 F; [F u16 colours if flag 1]; [F u8 alphas if flag 2]; [F u16 labels if flag 4];
            u8 L; L x (u16 n, n u16 indices); u16 V; V x 3 i16 positions; V x 3 i8 normals;
            V x 4 i8 tangents; V x 2 u16 big-endian texture coordinates; [V u16 bone ids if
            flag 8]
  Q quad batch records: u8 sort key, u16 material + 1, u16 second material + 1, u16 m, m quads of
            30 bytes: 5 floats (centre x y z, half width, half height), u16 colour, u8 alpha,
            u16 label, u16 bone, u16 billboard label, i8 depth offset
  T triangle records of 44 bytes (u16 id, 3 x (3 floats, i16 bone)); N point records of 16
            bytes (u16 id, 3 floats, i16 bone)

What the file decodes to (the JSON): faces without colours get 0xFFFF, without alphas 0xFF;
index lists past L copy list L-1; bone and label slots count up from 1 in order of first
appearance (8 bits, 0 = none), bone vertex lists in slot order; quad labels and bones are told
apart by their low 8 bits, billboard labels by all 16; a quad's corners are (-w, -h) u0 v1,
(+w, -h) u1 v1, (+w, +h) u1 v0, (-w, +h) u0 v0 and its indices 4q, 4q+2, 4q+1, 4q, 4q+3, 4q+2.
A reader refuses a mesh part whose L is 0 or above 5, whose index count is not a multiple of 3
(reading stops right after that count), whose index names no vertex, or whose list 0 is shorter
than its faces, and a quad batch of more than 16,384 quads; it goes on with the next record.

Command line:
  world_content.py models OUT --key PEM
      OUT/files/<name>.bin   every model file (the world's models and the decoder cases)
      OUT/models.json        {"archive": A, "models": [{name, id, file, mesh_parts, quad_parts,
                             triangle_attachments, point_attachments}, ...], "cube_transform":
                             the cube after a matrix, a rotation, a translation and turns}
      OUT/key.txt, OUT/models/...  the tree tools/archive_server.py serves: archive A (the
                             number in src/archive/ModelArchive.h), group = model id, file 0
  world_content.py models OUT --files-only
      only OUT/files and OUT/models.json
"""
import json
import math
import os
import re
import struct
import sys

NO_ID = 0xFFFF
MAX_QUADS = 16384


def model_archive():
    """The models archive's number, read from the one constant the client uses."""
    here = os.path.dirname(os.path.abspath(__file__))
    header = os.path.join(here, "..", "..", "src", "archive", "ModelArchive.h")
    with open(header) as f:
        match = re.search(r"kModelArchive\s*=\s*(\d+)", f.read())
    return int(match.group(1))


def f32(v):
    """v rounded to a 32-bit float, as the file stores it."""
    return struct.unpack("<f", struct.pack("<f", v))[0]


# ---------------------------------------------------------------------------------------------
# Descriptions. A mesh part is a dict:
#   flags, sort_key, material (the file's field: id + 1, 0 = none)
#   faces: F; colours [F] (flag 1), alphas [F] (flag 2), labels [F] (flag 4)
#   lists: index lists (L = len); positions [[x, y, z] i16]; normals [[x, y, z] i8];
#   tangents [[x, y, z, s] i8]; uvs [[u, v] u16]; bones [V] (flag 8)
#   raw_tail: bytes written instead of the part's geometry after the list count (refusal cases)
# A quad batch: sort_key, material, second, quads [[cx, cy, cz, hw, hh, colour, alpha, label,
#   bone, billboard, depth]], or quad_count with quads repeated to build a huge batch.
# An attachment: id, points [[x, y, z, bone]] (three or one).


def mesh_bytes(p):
    out = struct.pack("<iBH", p["flags"], p["sort_key"], p["material"])
    faces = p["faces"]
    out += struct.pack("<H", faces)
    if p["flags"] & 1:
        out += struct.pack("<%dH" % faces, *p["colours"])
    if p["flags"] & 2:
        out += bytes(p["alphas"])
    if p["flags"] & 4:
        out += struct.pack("<%dH" % faces, *p["labels"])
    lists = p["lists"]
    out += bytes([p.get("list_count", len(lists))])
    for lst in lists:
        out += struct.pack("<H", p.get("list_length", {}).get(id(lst), len(lst)))
        out += struct.pack("<%dH" % len(lst), *lst)
    positions = p["positions"]
    v = len(positions)
    out += struct.pack("<H", v)
    for x, y, z in positions:
        out += struct.pack("<hhh", x, y, z)
    for n in p["normals"]:
        out += struct.pack("<bbb", *n)
    for t in p["tangents"]:
        out += struct.pack("<bbbb", *t)
    for u, w in p["uvs"]:
        out += struct.pack(">HH", u, w)
    if p["flags"] & 8 and v > 0:
        out += struct.pack("<%dH" % v, *p["bones"])
    return out


def quad_bytes(b):
    quads = b["quads"]
    out = struct.pack("<BHHH", b["sort_key"], b["material"], b["second"], len(quads))
    for cx, cy, cz, hw, hh, colour, alpha, label, bone, billboard, depth in quads:
        out += struct.pack("<fffffHBHHHb", cx, cy, cz, hw, hh, colour, alpha, label, bone, billboard, depth)
    return out


def attachment_bytes(a):
    out = struct.pack("<H", a["id"])
    for x, y, z, bone in a["points"]:
        out += struct.pack("<fffh", x, y, z, bone)
    return out


def model_bytes(m):
    mesh = m.get("mesh_parts", [])
    quads = m.get("quad_parts", [])
    tris = m.get("triangle_attachments", [])
    points = m.get("point_attachments", [])
    out = b"KLN" + struct.pack("<HBBB", len(mesh), len(quads), len(tris), len(points))
    for p in mesh:
        out += p["raw"] if "raw" in p else mesh_bytes(p)
    for b in quads:
        out += quad_bytes(b)
    for a in tris + points:
        out += attachment_bytes(a)
    return out


# ---------------------------------------------------------------------------------------------
# What a reader decodes: the rules of the format, written out independently of any reader.


class SlotMap:
    def __init__(self):
        self.slots = {}
        self.next = 1

    def slot(self, key):
        if key not in self.slots:
            self.slots[key] = self.next
            self.next = (self.next + 1) & 0xFF
        return self.slots[key]

    def pairs(self):
        return [[k, self.slots[k]] for k in sorted(self.slots)]


def mesh_refused(p):
    lists = p["lists"]
    if "raw" in p or p.get("refused"):
        return True
    if not 1 <= len(lists) <= 5:
        return True
    if any(len(lst) % 3 for lst in lists):
        return True
    v = len(p["positions"])
    if any(i >= v for lst in lists for i in lst):
        return True
    return len(lists[0]) < 3 * p["faces"]


def bounds_of(points):
    if not points:
        return None
    return [min(q[0] for q in points), min(q[1] for q in points), min(q[2] for q in points),
            max(q[0] for q in points), max(q[1] for q in points), max(q[2] for q in points)]


def expect_mesh(p):
    flags = p["flags"]
    faces = p["faces"]
    lists = [list(lst) for lst in p["lists"]]
    while len(lists) < 5:
        lists.append(list(lists[-1]))
    v = len(p["positions"])
    bone_slots = [0] * v
    label_slots = [0] * v
    bones = SlotMap()
    labels = SlotMap()
    vertex_lists = {}
    if flags & 8:
        for i, bone in enumerate(p["bones"]):
            bone_slots[i] = 0 if bone == NO_ID else bones.slot(bone)
        for i in range(v):
            vertex_lists.setdefault(bone_slots[i], []).append(i)
    if flags & 4:
        for f, label in enumerate(p["labels"]):
            if label == NO_ID:
                continue
            s = labels.slot(label)
            for k in range(3):
                label_slots[lists[0][3 * f + k]] = s
    positions = [[float(x), float(y), float(z), bone_slots[i], label_slots[i]]
                 for i, (x, y, z) in enumerate(p["positions"])]
    draw = None
    if not flags & 0x10:
        draw = {"sort_key": p["sort_key"], "material_id": p["material"] - 1,
                "index_ends": [len(lst) for lst in lists], "vertex_end": v}
    return {
        "flags": flags,
        "face_colours": list(p["colours"]) if flags & 1 else [0xFFFF] * faces,
        "face_alphas": list(p["alphas"]) if flags & 2 else [0xFF] * faces,
        "index_lists": lists,
        "positions": positions,
        "normals": [list(n) for n in p["normals"]],
        "tangents": [list(t) for t in p["tangents"]],
        "uvs": [list(uv) for uv in p["uvs"]],
        "bone_map": bones.pairs(),
        "label_map": labels.pairs(),
        "bone_vertex_lists": [[k, vertex_lists[k]] for k in sorted(vertex_lists)],
        "no_render_data": 1 if flags & 0x10 else 0,
        "bounds": bounds_of(positions),
        "draw_range": draw,
    }


SUMMARY_QUADS = 1024
CORNERS = [(-1, -1, 0, 1), (1, -1, 1, 1), (1, 1, 1, 0), (-1, 1, 0, 0)]


def expect_quads(b):
    labels, bones, billboards = SlotMap(), SlotMap(), SlotMap()
    vertices, indices, vertex_lists = [], [], {}
    for q, (cx, cy, cz, hw, hh, colour, alpha, label, bone, billboard, depth) in enumerate(b["quads"]):
        ls = 0 if label == NO_ID else labels.slot(label & 0xFF)
        bs = 0 if bone == NO_ID else bones.slot(bone & 0xFF)
        cs = 0 if billboard == NO_ID else billboards.slot(billboard)
        for i, (sx, sy, u, v) in enumerate(CORNERS):
            # A half size of 0 gives -0.0 on the minus corners; JSON keeps the sign.
            # The minus corners flip the sign bit: a half size of 0 gives -0.0 there.
            vertices.append([f32(cx), f32(cy), f32(cz), float(depth), f32(hw) if sx > 0 else -f32(hw),
                             f32(hh) if sy > 0 else -f32(hh), u, v, bs, ls, (cs * 2) & 0xFF])
            vertex_lists.setdefault(bs, []).append(4 * q + i)
        indices += [(4 * q + k) & 0xFFFF for k in (0, 2, 1, 0, 3, 2)]
    n = len(b["quads"])
    if n > SUMMARY_QUADS:
        # Large batches are checked by their counts, their last quad's indices and their maps.
        vertices = None
        indices = indices[-6:]
    return {
        "quad_count": n,
        "colours": [q[5] for q in b["quads"]] if vertices is not None else None,
        "alphas": [q[6] for q in b["quads"]] if vertices is not None else None,
        "indices": indices,
        "vertices": vertices,
        "label_map": labels.pairs(),
        "bone_map": bones.pairs(),
        "billboard_label_map": billboards.pairs(),
        "bone_vertex_lists": [[k, vertex_lists[k]] for k in sorted(vertex_lists)],
        "draw_range": {"sort_key": b["sort_key"], "material_id": b["material"] - 1,
                       "second_material_id": b["second"] - 1, "index_end": 6 * n, "vertex_end": 4 * n},
    }


def expect_attachment(a):
    pts = a["points"]
    if len(pts) == 1:
        pts = pts * 3
    return {"id": a["id"], "points": [[f32(x), f32(y), f32(z), bone] for x, y, z, bone in pts]}


def expect_model(m):
    return {
        "name": m["name"],
        "id": m["id"],
        "file": m["name"] + ".bin",
        "mesh_parts": [expect_mesh(p) for p in m.get("mesh_parts", []) if not mesh_refused(p)],
        "quad_parts": [expect_quads(b) for b in m.get("quad_parts", []) if len(b["quads"]) <= MAX_QUADS],
        "triangle_attachments": [expect_attachment(a) for a in m.get("triangle_attachments", [])],
        "point_attachments": [expect_attachment(a) for a in m.get("point_attachments", [])],
    }


# ---------------------------------------------------------------------------------------------
# Geometry.


def unit_byte(v):
    """A unit component as a normal byte: times 127, truncated toward zero."""
    return int(v * 127.0)


def box(cx, cy, cz, sx, sy, sz, first_vertex=0):
    """A flat-shaded box: 24 vertices (four per side, each side its own normal), 12 faces.
    Answers positions, normals, tangents, uvs and the 36 indices."""
    sides = [((1, 0, 0), (0, 0, -1)), ((-1, 0, 0), (0, 0, 1)), ((0, 1, 0), (1, 0, 0)),
             ((0, -1, 0), (1, 0, 0)), ((0, 0, 1), (1, 0, 0)), ((0, 0, -1), (-1, 0, 0))]
    positions, normals, tangents, uvs, indices = [], [], [], [], []
    for n, t in sides:
        b = (n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2], n[0] * t[1] - n[1] * t[0])
        base = first_vertex + len(positions)
        for su, sv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            p = [n[k] + su * t[k] + sv * b[k] for k in range(3)]
            positions.append([cx + p[0] * sx, cy + p[1] * sy, cz + p[2] * sz])
            normals.append([unit_byte(c) for c in n])
            tangents.append([unit_byte(c) for c in t] + [127])
            uvs.append([0 if su < 0 else 0xFFFF, 0 if sv < 0 else 0x1234])
        indices += [base, base + 1, base + 2, base, base + 2, base + 3]
    return positions, normals, tangents, uvs, indices


def boxes_part(boxes, flags, sort_key, material, colour_of=None, bone_of=None, label_of=None):
    """One mesh part made of boxes (cx, cy, cz, sx, sy, sz, tag)."""
    part = {"flags": flags, "sort_key": sort_key, "material": material, "positions": [], "normals": [],
            "tangents": [], "uvs": [], "bones": [], "colours": [], "alphas": [], "labels": []}
    indices = []
    for k, (cx, cy, cz, sx, sy, sz, tag) in enumerate(boxes):
        pos, nor, tan, uv, idx = box(cx, cy, cz, sx, sy, sz, len(part["positions"]))
        part["positions"] += pos
        part["normals"] += nor
        part["tangents"] += tan
        part["uvs"] += uv
        indices += idx
        part["bones"] += [bone_of(tag) if bone_of else NO_ID] * len(pos)
        part["colours"] += [colour_of(tag, f) if colour_of else 0 for f in range(12)]
        part["alphas"] += [255 - 10 * (f % 6) for f in range(12)]
        part["labels"] += [label_of(tag, f) if label_of else NO_ID for f in range(12)]
    part["faces"] = len(indices) // 3
    part["lists"] = [indices]
    return part


def cube():
    part = boxes_part([(0, 0, 0, 64, 64, 64, 0)], 0x01 | 0x02, 3, 5,
                      colour_of=lambda tag, f: [0x0F80, 0x1F80, 0x2F80, 0x3F80, 0x4F80, 0x5F80][f // 2])
    part["alphas"] = [255, 255, 200, 200, 128, 128, 64, 64, 1, 1, 0, 0]
    return {"name": "cube", "id": 1, "mesh_parts": [part]}


def sphere_part(radius, rings, segments, lods, flags=0, sort_key=0, material=0, jitter=None):
    """A UV sphere: rings + 1 rows of segments + 1 vertices (the seam doubled for texture
    coordinates), normals from the unit direction; lods lists the row and column steps of each
    index list (1 = every vertex, 2 = every other one)."""
    positions, normals, tangents, uvs = [], [], [], []
    for r in range(rings + 1):
        theta = math.pi * r / rings
        for s in range(segments + 1):
            phi = 2.0 * math.pi * s / segments
            d = (math.sin(theta) * math.cos(phi), math.cos(theta), math.sin(theta) * math.sin(phi))
            scale = radius * (jitter(r, s) if jitter else 1.0)
            positions.append([int(round(d[k] * scale)) for k in range(3)])
            normals.append([unit_byte(c) for c in d])
            tangents.append([unit_byte(-math.sin(phi)), 0, unit_byte(math.cos(phi)), 127])
            uvs.append([s * 0xFFFF // segments, r * 0xFFFF // rings])
    row = segments + 1
    lists = []
    for step in lods:
        idx = []
        for r in range(0, rings, step):
            for s in range(0, segments, step):
                a = r * row + s
                b = min(r + step, rings) * row + s
                c = min(r + step, rings) * row + min(s + step, segments)
                d = r * row + min(s + step, segments)
                idx += [a, b, c, a, c, d]
        lists.append(idx)
    return {"flags": flags, "sort_key": sort_key, "material": material, "faces": len(lists[0]) // 3,
            "colours": [], "alphas": [], "labels": [], "bones": [], "lists": lists, "positions": positions,
            "normals": normals, "tangents": tangents, "uvs": uvs}


def sphere():
    return {"name": "sphere", "id": 2, "mesh_parts": [sphere_part(100, 8, 16, [1, 2, 4], sort_key=1, material=0)]}


# The strap's corners and the upper arm box's top corners, all at height 80.
STRAP = ((-12, -12), (12, -12), (12, 12), (-12, 12))
UPPER_TOP = ((-10, -10), (10, -10), (10, 10), (-10, 10))


def add_loose_vertices(part, corners, normal, tangent, uv, bone):
    """Vertices at height 80 that no face uses, each with the given normal, tangent and bone."""
    for x, z in corners:
        part["positions"].append([x, 80, z])
        part["normals"].append(list(normal))
        part["tangents"].append(list(tangent))
        part["uvs"].append([uv, uv])
        part["bones"].append(bone)


def arm():
    """Two boxes, the upper arm bound to bone 7 and the forearm to bone 300, a strap of four
    unbound vertices between them; the hand faces carry label 9, the others none."""
    part = boxes_part([(0, 40, 0, 10, 40, 10, 7), (0, 120, 0, 8, 40, 8, 300)], 0x08 | 0x04, 2, 1,
                      bone_of=lambda tag: tag, label_of=lambda tag, f: 9 if tag == 300 and f >= 8 else NO_ID)
    add_loose_vertices(part, STRAP, [0, 127, 0], [127, 0, 0, -127], 0x8000, NO_ID)
    return {"name": "arm", "id": 3, "mesh_parts": [part]}


def arm_upper():
    """The arm's upper half as a file of its own: the upper box on bone 7 and the unbound strap."""
    part = boxes_part([(0, 40, 0, 10, 40, 10, 7)], 0x01 | 0x08, 2, 1, bone_of=lambda tag: tag,
                      colour_of=lambda tag, f: 0x1A40 + f % 3)
    add_loose_vertices(part, STRAP, [0, 127, 0], [127, 0, 0, -127], 0x8000, NO_ID)
    return {"name": "arm-upper", "id": 14, "mesh_parts": [part]}


def arm_lower():
    """The arm's lower half: the forearm on bone 300, with the strap and the upper box's top
    corners repeated on bone 300, where a weld with the upper half must rebind them."""
    part = boxes_part([(0, 120, 0, 8, 40, 8, 300)], 0x01 | 0x02 | 0x08, 4, 3, bone_of=lambda tag: tag,
                      colour_of=lambda tag, f: 0x2B50 + f % 2)
    add_loose_vertices(part, STRAP + UPPER_TOP, [0, -127, 0], [0, 0, 127, 127], 0x4000, 300)
    return {"name": "arm-lower", "id": 15, "mesh_parts": [part]}


def quads():
    q = [
        # cx, cy, cz, half width, half height, colour, alpha, label, bone, billboard, depth
        [0.0, 10.0, 0.0, 4.0, 2.0, 0x1234, 255, 0x0105, NO_ID, 0x0105, -3],
        [1.5, 10.0, -2.0, 0.0, 3.0, 0x4321, 128, 0x0005, 0x0107, 0x0005, 5],
        [-1.5, 12.0, 2.0, 2.5, 0.0, 0xFFFF, 0, NO_ID, 0x0007, NO_ID, 0],
        [3.25, 0.5, 7.0, 1.0, 1.0, 0x0001, 77, 0x00FF, 0x0207, 0xABCD, -128],
    ]
    return {"name": "quads", "id": 4,
            "quad_parts": [{"sort_key": 9, "material": 0, "second": 0, "quads": q},
                           {"sort_key": 2, "material": 12, "second": 31, "quads": []}]}


def attachments():
    core = boxes_part([(0, 0, 0, 8, 8, 8, 0)], 0, 0, 1)
    return {"name": "attachments", "id": 5, "mesh_parts": [core],
            "triangle_attachments": [
                {"id": 11, "points": [[0.0, 8.0, 0.0, -1], [1.0, 8.0, 0.0, 3], [0.0, 8.0, 1.0, 300]]},
                {"id": 0xFFFF, "points": [[-8.5, 0.25, 3.0, 7], [8.5, -0.25, -3.0, -1], [1e-3, 2e5, -7.0, 0]]}],
            "point_attachments": [{"id": 40, "points": [[2.0, 9.0, -1.5, 12]]},
                                  {"id": 41, "points": [[-0.0, 0.0, 0.0, -1]]}]}


def character():
    """A box-built figure over a skeleton: each box moves with its bone; a second part is a
    collision hull that is never drawn (flag 0x10)."""
    boxes = [
        (0, 100, 0, 20, 30, 10, 1),    # torso
        (0, 145, 0, 10, 12, 10, 2),    # head
        (-28, 100, 0, 6, 28, 6, 3),    # left arm
        (28, 100, 0, 6, 28, 6, 4),     # right arm
        (-10, 35, 0, 8, 35, 8, 5),     # left leg
        (10, 35, 0, 8, 35, 8, 6),      # right leg
    ]
    body = boxes_part(boxes, 0x01 | 0x08 | 0x04, 4, 21, colour_of=lambda tag, f: 0x2200 + tag * 0x100 + f,
                      bone_of=lambda tag: 0x100 + tag, label_of=lambda tag, f: 20 + tag if f < 2 else NO_ID)
    hull = boxes_part([(0, 80, 0, 30, 80, 15, 0)], 0x10, 0, 0)
    return {"name": "character", "id": 10, "mesh_parts": [body, hull],
            "point_attachments": [{"id": 1, "points": [[0.0, 160.0, 0.0, 0x102]]}]}


def tree():
    trunk = boxes_part([(0, 60, 0, 8, 60, 8, 0)], 0x01, 1, 3, colour_of=lambda tag, f: 0x0A40)
    leaves = []
    for k in range(24):
        angle = 2.0 * math.pi * k / 24
        leaves.append([math.cos(angle) * 30.0, 130.0 + (k % 4) * 8.0, math.sin(angle) * 30.0,
                       12.0, 10.0, 0x5A30 + k, 255, NO_ID, NO_ID, k % 3, k % 5 - 2])
    return {"name": "tree", "id": 11, "mesh_parts": [trunk],
            "quad_parts": [{"sort_key": 5, "material": 4, "second": 0, "quads": leaves}]}


def rock():
    def jitter(r, s):
        return 0.8 + 0.2 * ((r * 7 + (s % 12) * 13) % 10) / 10.0
    part = sphere_part(40, 6, 12, [1, 2], flags=0x02, sort_key=0, material=7, jitter=jitter)
    part["alphas"] = [255 - (f % 3) for f in range(part["faces"])]
    return {"name": "rock", "id": 12, "mesh_parts": [part]}


def wall():
    part = boxes_part([(0, 50, 0, 100, 50, 10, 0)], 0x01, 6, 2, colour_of=lambda tag, f: 0x3C3C)
    return {"name": "wall", "id": 13, "mesh_parts": [part]}


# Two saturated colours, dark enough that white light of twice their strength does not clip
# them: a red and a blue.
TWO_TONE_COLOURS = [0x0790, 0xAF90]


def two_tone():
    """A box of the cube's size whose sides take the two colours in turn (+x, +y and +z the
    first, -x, -y and -z the second), without alphas, so every face is opaque."""
    part = boxes_part([(0, 0, 0, 64, 64, 64, 0)], 0x01, 0, 5,
                      colour_of=lambda tag, f: TWO_TONE_COLOURS[(f // 2) % 2])
    return {"name": "two-tone", "id": 16, "mesh_parts": [part]}


# ---------------------------------------------------------------------------------------------
# The cube moved in 32-bit floats, operation by operation, in the order of float operations a
# reader uses: a column-major matrix (its fourth row ignored), a quaternion rotation of positions
# and normals (v + 2 (w t + u x t), t = u x v; normal bytes through 1/127 and back, truncated), a
# translation, then three quarter turns about y.

TRANSFORM_MATRIX = [0.5, 0.25, 0.0, 9.0, -0.25, 1.5, 0.125, 9.0, 0.0, 0.0, 2.0, 9.0, 3.0, -7.5, 0.25, 1.0]
TRANSFORM_QUATERNION = [0.18257418, 0.36514837, 0.54772256, 0.73029673]
TRANSFORM_OFFSET = [1.25, -3.5, 100.0]
TRANSFORM_TURNS = 3
BYTE_TO_UNIT = 0.007874016


def _rotate(v, q):
    x, y, z = v
    qx, qy, qz, qw = (f32(c) for c in q)
    tx = f32(f32(qy * z) - f32(qz * y))
    ty = f32(f32(qz * x) - f32(qx * z))
    tz = f32(f32(qx * y) - f32(qy * x))
    ux = f32(f32(qy * tz) - f32(qz * ty))
    uy = f32(f32(qz * tx) - f32(qx * tz))
    uz = f32(f32(qx * ty) - f32(qy * tx))
    return [f32(x + f32(2.0 * f32(f32(qw * tx) + ux))), f32(y + f32(2.0 * f32(f32(qw * ty) + uy))),
            f32(z + f32(2.0 * f32(f32(qw * tz) + uz)))]


def _rotate_bytes(b, q):
    k = f32(BYTE_TO_UNIT)
    v = _rotate([f32(c * k) for c in b], q)
    return [int(f32(c * 127.0)) for c in v]


def cube_transform():
    part = cube()["mesh_parts"][0]
    m = [f32(c) for c in TRANSFORM_MATRIX]
    positions, normals = [], []
    for (x, y, z), n in zip(part["positions"], part["normals"]):
        x, y, z = float(x), float(y), float(z)
        p = [f32(f32(f32(m[0] * x) + f32(m[4] * y)) + f32(f32(m[8] * z) + m[12])),
             f32(f32(f32(m[1] * x) + f32(m[5] * y)) + f32(f32(m[9] * z) + m[13])),
             f32(f32(f32(m[2] * x) + f32(m[6] * y)) + f32(f32(m[10] * z) + m[14]))]
        p = _rotate(p, TRANSFORM_QUATERNION)
        p = [f32(p[k] + f32(TRANSFORM_OFFSET[k])) for k in range(3)]
        p = [-p[2], p[1], p[0]]  # three quarter turns: (x, z) becomes (-z, x)
        b = _rotate_bytes(n, TRANSFORM_QUATERNION)
        b = [-b[2] if b[2] != -128 else -128, b[1], b[0]]
        positions.append(p)
        normals.append(b)
    return {"model": "cube", "matrix": TRANSFORM_MATRIX, "quaternion": TRANSFORM_QUATERNION,
            "offset": TRANSFORM_OFFSET, "turns": TRANSFORM_TURNS, "positions": positions, "normals": normals}


# ---------------------------------------------------------------------------------------------
# Records a reader must refuse, each between two good parts.


def small_part(sort_key):
    p = boxes_part([(0, 0, 0, 1, 1, 1, 0)], 0, sort_key, 0)
    p["lists"] = [p["lists"][0][:6]]
    p["faces"] = 2
    p["positions"] = p["positions"][:4]
    for key in ("normals", "tangents", "uvs", "bones"):
        p[key] = p[key][:4]
    return p


def with_lists(lists, faces=None, count=None, extra=None):
    p = small_part(7)
    p["lists"] = lists
    p["faces"] = len(lists[0]) // 3 if faces is None and lists else (faces or 0)
    if count is not None:
        p["list_count"] = count
    if extra:
        p.update(extra)
    return p


def refusals():
    good = [0, 1, 2, 0, 2, 3]
    cases = {
        "refuse-no-lists": with_lists([], faces=0),
        "refuse-six-lists": with_lists([good] * 6),
        "refuse-index-past-vertices": with_lists([[0, 1, 4]]),
        "refuse-short-list0": with_lists([good], faces=3),
        "refuse-short-list0-lod": with_lists([good, good + [0, 1, 2]], faces=3),
    }
    models = []
    for k, (name, bad) in enumerate(sorted(cases.items())):
        bad["refused"] = True
        models.append({"name": name, "id": 100 + k, "mesh_parts": [small_part(1), bad, small_part(2)],
                       "point_attachments": [{"id": 3, "points": [[1.0, 2.0, 3.0, -1]]}]})
    # An index count of 7: reading stops right after that count, so the bytes after it are read as
    # the next record. Here they are made to be a whole good part.
    follow = small_part(2)
    bad = struct.pack("<iBHHB", 0, 7, 0, 0, 1) + struct.pack("<H", 7)
    models.append({"name": "refuse-count-seven", "id": 110,
                   "mesh_parts": [small_part(1), {"raw": bad, "lists": [], "refused": True}, follow]})
    # A batch of 16,385 quads is refused whole, and the batch after it is read.
    huge = [[0.0, 0.0, 0.0, 1.0, 1.0, 0, 255, NO_ID, NO_ID, NO_ID, 0]] * (MAX_QUADS + 1)
    edge = [[0.0, 0.0, 0.0, 1.0, 1.0, 0, 255, NO_ID, NO_ID, NO_ID, 0]] * MAX_QUADS
    models.append({"name": "refuse-huge-quads", "id": 111,
                   "quad_parts": [{"sort_key": 1, "material": 0, "second": 0, "quads": huge},
                                  {"sort_key": 2, "material": 0, "second": 0, "quads": edge}]})
    return models


def many_labels():
    """257 quads with distinct label, bone and billboard ids: the 256th new id of each gets slot
    0 again (the slot counter is 8 bits)."""
    q = [[float(i), 0.0, 0.0, 1.0, 1.0, 0, 255, i, 0x300 + i, 0x1000 + i, 0] for i in range(255)]
    q.append([0.0, 0.0, 0.0, 1.0, 1.0, 0, 255, 0x0100 + 255, 0x0400 + 255, 0x2000, 0])
    q.append([0.0, 0.0, 0.0, 1.0, 1.0, 0, 255, 0x0203, 0x0204, 0x2001, 0])
    return {"name": "many-labels", "id": 120, "quad_parts": [{"sort_key": 0, "material": 0, "second": 0, "quads": q}]}


def empty():
    return {"name": "empty", "id": 121}


def world_models():
    return [cube(), sphere(), arm(), quads(), attachments(), character(), tree(), rock(), wall(), arm_upper(),
            arm_lower(), two_tone()]


def all_models():
    return world_models() + refusals() + [many_labels(), empty()]


def write(out, key_path):
    files = os.path.join(out, "files")
    os.makedirs(files, exist_ok=True)
    models = all_models()
    served = {m["name"] for m in world_models()} | {"empty"}
    expected = {"archive": model_archive(), "models": [], "cube_transform": cube_transform()}
    payloads = {}
    for m in models:
        data = model_bytes(m)
        payloads[m["id"]] = data
        with open(os.path.join(files, m["name"] + ".bin"), "wb") as f:
            f.write(data)
        e = expect_model(m)
        e["size"] = len(data)
        e["served"] = m["name"] in served
        expected["models"].append(e)
    if key_path is not None:
        write_tree(out, key_path, [m for m in models if m["name"] in served], payloads)
    with open(os.path.join(out, "models.json"), "w") as f:
        json.dump(expected, f, separators=(",", ":"))


def write_tree(out, key_path, models, payloads):
    tools = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    sys.path.insert(0, tools)
    import archive_fixtures as af
    import store_fixtures as sf
    key = af.RsaKey.load_or_generate(key_path)
    archive = model_archive()
    tree = sf.Tree()
    # The master index lists archives by position: the ones before the models archive are empty.
    for a in range(archive):
        tree.groups[a] = []
    for m in models:
        tree.add_group(archive, m["id"], [payloads[m["id"]]], "gzip", 1)
    tree.write(out, "models", key)
    with open(os.path.join(out, "key.txt"), "w") as f:
        f.write("%x %x\n" % (key.public_exponent, key.modulus))


def main(argv):
    if len(argv) == 3 and argv[1] == "--key":
        write(argv[0], argv[2])
        return 0
    if len(argv) == 2 and argv[1] == "--files-only":
        write(argv[0], None)
        return 0
    print(__doc__.strip(), file=sys.stderr)
    return 2
