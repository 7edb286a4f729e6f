"""What composing a model from component files must give: an independent model of the model
build job, run on the test world's cube and the arm split into its upper and lower files, and
on both arm halves as the two parts of one file (a single component, which is not welded).

For each case the job decodes every component (the decoded form of tools/world/models.py) and
edits it, in this order, in 32-bit floats:
  component scale s (when not 1): every position times s
  component rotation (a, b, c) (when not all 0): the quaternion rotY(a) rotX(b) rotZ(c) from the
      half-angle sines and cosines, x = sa cb sc + ca sb cc, y = sa cb cc - ca sb sc,
      z = ca cb sc - sa sb cc, w = ca cb cc + sa sb sc; positions turn by v + 2 (w t + u x t),
      t = u x v; normal and tangent bytes through 1/127, turned, times 127, truncated
  component translation, recolour pairs (skipping -1), retexture pairs (modulo 65,536, 65,535
      read as -1)
  mirror: whole triangles swap their second and third index; z, normal z and tangent z negated
      (bytes in two's complement); the tangent sign becomes -128 when it was 127, else 127
  component offset, the whole scale, the list recolour (later pairs see earlier ones), the list
      retexture, colour and material slots (slot g, base k: replaced by variants[g][k][choice[g]]
      when that candidate exists; only slots and positions present in all three lists), the
      tint (each targeted field moves by floor(amount (target - field) / 128), held in range), the
      lightness (L = min(127, L factor >> 7); every draw range's grey level = factor)
Then the parts are concatenated in component order and, with two or more components, welded: the
first vertex at an exact position decides the bone of every later vertex there (none when it
had none); a part lacking the bone gets it with its next free slot, never above 55. At build
level 2 the draw ranges are sorted (one range per part: nothing moves), the bone vertex lists are
rebuilt from the slots (every slot present, vertices ascending) and every corner gets the HSL
colour and alpha of the last face of list 0 that names it (the default material: no tint). Last:
the whole model moves by the result translation and every draw range takes the model id.

Command line:
  world_content.py model-build OUT
      OUT/files/<name>.bin   the component files
      OUT/model-build.json   {"cases": [{name, components, params, level, model_id, parts: [...]}]}
"""

import json
import math
import os
import struct
import sys

from world import models

f32 = models.f32
BYTE_TO_UNIT = f32(0.007874016)


def i8(v):
    return ((int(v) + 128) & 255) - 128


# v + 2 (w t + u x t) in 32-bit floats, as the reader of the test world's models turns them.
rotate_point = models._rotate


def rotate_bytes(b, q):
    v = rotate_point([f32(c * BYTE_TO_UNIT) for c in b[:3]], q)
    return [i8(int(f32(c * 127.0))) for c in v] + list(b[3:])


def euler_quaternion(a, b, c):
    def half(angle):
        h = f32(f32(angle) * 0.5)
        return f32(math.sin(h)), f32(math.cos(h))
    sa, ca = half(a)
    sb, cb = half(b)
    sc, cc = half(c)
    x = f32(f32(f32(sa * cb) * sc) + f32(f32(ca * sb) * cc))
    y = f32(f32(f32(sa * cb) * cc) - f32(f32(ca * sb) * sc))
    z = f32(f32(f32(ca * cb) * sc) - f32(f32(sa * sb) * cc))
    w = f32(f32(f32(ca * cb) * cc) + f32(f32(sa * sb) * sc))
    return [x, y, z, w]


def material16(v):
    v &= 0xFFFF
    return -1 if v == 0xFFFF else v


def tint_colour(c, hue, sat, light, amount):
    def field(value, target, top):
        if target == -1:
            return value
        return min(max(value + ((amount * (target - value)) >> 7), 0), top)
    return field(c >> 10, hue, 63) << 10 | field((c >> 7) & 7, sat, 7) << 7 | field(c & 127, light, 127)


class Part:
    """One decoded mesh part being edited."""

    def __init__(self, decoded):
        self.positions = [[f32(p[0]), f32(p[1]), f32(p[2])] for p in decoded["positions"]]
        self.slots = [p[3] for p in decoded["positions"]]
        self.normals = [list(n) for n in decoded["normals"]]
        self.tangents = [list(t) for t in decoded["tangents"]]
        self.lists = [list(lst) for lst in decoded["index_lists"]]
        self.colours = list(decoded["face_colours"])
        self.alphas = list(decoded["face_alphas"])
        self.bone_map = {k: s for k, s in decoded["bone_map"]}
        self.counter = max([s for _, s in decoded["bone_map"]] + [0]) + 1
        self.sort_key = decoded["draw_range"]["sort_key"]
        self.material = decoded["draw_range"]["material_id"]
        self.grey = 64

    def scale(self, sx, sy, sz):
        self.positions = [[f32(x * sx), f32(y * sy), f32(z * sz)] for x, y, z in self.positions]

    def translate(self, tx, ty, tz):
        tx, ty, tz = f32(tx), f32(ty), f32(tz)
        self.positions = [[f32(x + tx), f32(y + ty), f32(z + tz)] for x, y, z in self.positions]

    def rotate(self, q):
        self.positions = [rotate_point(p, q) for p in self.positions]
        self.normals = [rotate_bytes(n, q) for n in self.normals]
        self.tangents = [rotate_bytes(t, q) for t in self.tangents]

    def recolour(self, f, t):
        self.colours = [t if c == f else c for c in self.colours]

    def retexture(self, f, t):
        if self.material == f:
            self.material = t

    def mirror(self):
        for lst in self.lists:
            for k in range(0, len(lst) // 3 * 3, 3):
                lst[k + 1], lst[k + 2] = lst[k + 2], lst[k + 1]
        self.positions = [[x, y, -z] for x, y, z in self.positions]
        self.normals = [[n[0], n[1], i8(-n[2])] for n in self.normals]
        self.tangents = [[t[0], t[1], i8(-t[2]), -128 if t[3] == 127 else 127] for t in self.tangents]


def differs(v, neutral):
    return v < neutral or v > neutral


def slot_pairs(slots):
    """The (from, to) replacements of a slot set, in order."""
    out = []
    choices, bases, variants = slots["choices"], slots["base"], slots["variants"]
    for g in range(min(10, len(choices), len(bases), len(variants))):
        for k in range(min(len(bases[g]), len(variants[g]))):
            candidates = variants[g][k]
            if choices[g] < len(candidates):
                out.append((bases[g][k], candidates[choices[g]]))
    return out


def edit_component(parts, params, i):
    def entry(key):
        lst = params.get(key, [])
        return lst[i] if i < len(lst) else None

    s = entry("component_scales")
    if s is not None and differs(f32(s), 1.0):
        for p in parts:
            p.scale(f32(s), f32(s), f32(s))
    r = entry("component_rotations")
    if r is not None and any(differs(f32(v), 0.0) for v in r):
        q = euler_quaternion(*[f32(v) for v in r])
        for p in parts:
            p.rotate(q)
    t = entry("component_translations")
    if t is not None and any(differs(f32(v), 0.0) for v in t):
        for p in parts:
            p.translate(*t)
    pairs = entry("component_recolour_pairs") or []
    for k in range(0, len(pairs) - 1, 2):
        if pairs[k] != -1 and pairs[k + 1] != -1:
            for p in parts:
                p.recolour(pairs[k] & 0xFFFF, pairs[k + 1] & 0xFFFF)
    pairs = entry("component_retexture_pairs") or []
    for k in range(0, len(pairs) - 1, 2):
        if pairs[k] != -1 and pairs[k + 1] != -1:
            for p in parts:
                p.retexture(material16(pairs[k]), material16(pairs[k + 1]))
    if params.get("mirror", 0):
        for p in parts:
            p.mirror()
    o = entry("component_offsets")
    if o is not None and any(differs(f32(v), 0.0) for v in o):
        for p in parts:
            p.translate(*o)
    scale = [f32(v) for v in params.get("scale", [1, 1, 1])]
    if any(differs(v, 1.0) for v in scale):
        for p in parts:
            p.scale(*scale)
    rf, rt = params.get("recolour_from", []), params.get("recolour_to", [])
    if rf and rt and (params.get("colours_overridden", 0) or not params.get("recolour_guard", [])):
        for f, t in zip(rf, rt):
            for p in parts:
                p.recolour(f, t)
    tf, tt = params.get("retexture_from", []), params.get("retexture_to", [])
    if tf and tt:
        for f, t in zip(tf, tt):
            for p in parts:
                p.retexture(material16(f), material16(t))
    if "colour_slots" in params and params["colour_slots"]["choices"]:
        for f, t in slot_pairs(params["colour_slots"]):
            for p in parts:
                p.recolour(f, t)
    if "material_slots" in params and params["material_slots"]["choices"]:
        for f, t in slot_pairs(params["material_slots"]):
            for p in parts:
                p.retexture(material16(f), material16(t))
    tint = params.get("tint", [-1, -1, -1, 0])
    if tint[3]:
        for p in parts:
            p.colours = [tint_colour(c, *tint) for c in p.colours]
    factor = params.get("lightness", 0)
    if factor:
        for p in parts:
            p.colours = [(c & 0xFF80) | min(127, ((c & 127) * factor) >> 7) for c in p.colours]
            p.grey = factor


def weld(parts):
    if not any(p.counter > 1 for p in parts):
        return
    seen = {}
    for p in parts:
        bone_of_slot = {}
        for key, slot in sorted(p.bone_map.items()):
            bone_of_slot.setdefault(slot, key)
        for v, pos in enumerate(p.positions):
            key = (pos[0] + 0.0, pos[1] + 0.0, pos[2] + 0.0)  # +0 and -0 alike
            if key not in seen:
                slot = p.slots[v]
                seen[key] = None if slot == 0 else bone_of_slot.get(slot)
                continue
            bone = seen[key]
            if bone is None:
                p.slots[v] = 0
            elif bone in p.bone_map:
                p.slots[v] = p.bone_map[bone]
            elif p.counter <= 55:
                p.bone_map[bone] = p.counter
                p.slots[v] = p.counter
                p.counter += 1


def build(case, decoded_of):
    params = case["params"]
    parts = []
    for i, name in enumerate(case["components"]):
        component = [Part(m) for m in decoded_of[name]["mesh_parts"]]
        edit_component(component, params, i)
        parts += component
    if len(case["components"]) >= 2:
        weld(parts)
    out = []
    for p in parts:
        p.translate(*params.get("result_translation", [0, 0, 0]))
        e = {
            "sort_key": p.sort_key, "material_id": p.material, "model_id": case["model_id"], "grey_level": p.grey,
            "positions": [[x, y, z, s] for (x, y, z), s in zip(p.positions, p.slots)],
            "normals": p.normals, "tangents": p.tangents, "index_lists": p.lists,
            "face_colours": p.colours, "face_alphas": p.alphas,
            "bone_map": [[k, p.bone_map[k]] for k in sorted(p.bone_map)],
        }
        if case["level"] >= 2:
            lists = {}
            for v, s in enumerate(p.slots):
                lists.setdefault(s, []).append(v)
            e["bone_vertex_lists"] = [[s, lists[s]] for s in sorted(lists)]
            corners = [None] * len(p.positions)
            faces = min(len(p.colours), len(p.alphas))
            for j, v in enumerate(p.lists[0]):
                if j // 3 < faces and v < len(corners):
                    corners[v] = [p.colours[j // 3], p.alphas[j // 3]]
            e["vertex_colours"] = corners
        out.append(e)
    return out


COMPONENTS = ["cube", "arm-upper", "arm-lower"]


def arm_halves():
    """Both arm halves as two mesh parts of one file: as a single component it is not welded, so
    the lower part's repeated corners keep their own bone."""
    world = {m["name"]: m for m in models.world_models()}
    return {"name": "arm-halves", "id": 0,
            "mesh_parts": world["arm-upper"]["mesh_parts"] + world["arm-lower"]["mesh_parts"]}


# Only the cube (component 0) moves on its own, so that the two arm halves still meet where the
# weld must join them; the whole scale and the mirror move all three alike.
CASES = [
    {"name": "three-components-level-1", "level": 1, "model_id": 77, "components": COMPONENTS, "params": {
        "component_scales": [1.5, 1.0],
        "component_rotations": [[0.5, 0.25, -0.75], [0.0, 0.0, 0.0]],
        "component_translations": [[10.0, 0.0, 0.0], [0.0, 0.0, 0.0]],
        "component_recolour_pairs": [[0x0F80, 0x0100, 0x0100, 0x0200, 0x1F80, -1], [], [0x2B50, 0x7000]],
        "component_retexture_pairs": [[4, 9], [0, 65535]],
        "component_offsets": [[0.0, 0.0, 5.0]],
        "scale": [1.0, 1.0, 2.0],
        "recolour_from": [0x1A40, 0x0200], "recolour_to": [0x1A41, 0x0300],
        "retexture_from": [2], "retexture_to": [65535],
        "lightness": 100,
    }},
    {"name": "mirrored-slots-tint-level-2", "level": 2, "model_id": 78, "components": COMPONENTS, "params": {
        "component_rotations": [[1.25, 0.0, 0.0]],
        "component_translations": [[3.0, 0.0, 0.0]],
        "mirror": 1,
        "component_offsets": [[0.0, 1.0, 0.0]],
        "scale": [0.5, 1.0, 1.0],
        "recolour_from": [0x2B50], "recolour_to": [0x2B00], "recolour_guard": [1], "colours_overridden": 0,
        "colour_slots": {"choices": [1, 0, 255] + [0] * 7,
                         "base": [[0x0F80, 0x2B51], [0x1A42], [0x1A40]] + [[]] * 7,
                         "variants": [[[0x0001, 0x0F00], [0x0002, 0x2000]], [[0x3333]], [[0x4444]]] + [[]] * 7},
        "material_slots": {"choices": [0, 1], "base": [[0], [2, 65535]],
                           "variants": [[[65535]], [[5, 6], [7]]]},
        "tint": [-1, 3, 100, 64],
        "result_translation": [1.0, 2.0, 3.0],
    }},
    {"name": "one-component-level-2", "level": 2, "model_id": 79, "components": ["arm-halves"], "params": {
        "component_scales": [2.0, 3.0],
        "component_offsets": [[0.0, -4.0, 0.0], [9.0, 9.0, 9.0]],
        "tint": [40, -1, -1, 255],
    }},
]


def write(out):
    files = os.path.join(out, "files")
    os.makedirs(files, exist_ok=True)
    world = {m["name"]: m for m in models.world_models()}
    world["arm-halves"] = arm_halves()
    decoded_of = {}
    for name in COMPONENTS + ["arm-halves"]:
        m = world[name]
        with open(os.path.join(files, name + ".bin"), "wb") as f:
            f.write(models.model_bytes(m))
        decoded_of[name] = models.expect_model(m)
    cases = []
    for case in CASES:
        c = dict(case)
        c["parts"] = build(case, decoded_of)
        cases.append(c)
    with open(os.path.join(out, "model-build.json"), "w") as f:
        json.dump({"cases": cases}, f, separators=(",", ":"))


def main(argv):
    if len(argv) == 1:
        write(argv[0])
        return 0
    print(__doc__.strip(), file=sys.stderr)
    return 2
