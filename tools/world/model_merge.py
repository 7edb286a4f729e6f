"""What merging the parts of the test world's models (tools/world/models.py) into one must give,
computed from the decoded form of each part, with labels kept and with labels dropped:

  mesh     the first mesh part of each listed model merged into the first one's, in order
  quads    the first quad part of each listed model merged the same way

Rules modelled:
  vertices appended after the target's; indices of the levels both have (the smaller level count;
           decoded parts have five) moved by the target's vertex count, in 16 bits
  ranges   a source draw range whose key (model id, sort key, material, second material for
           quads, grey level 64) equals the target's last range extends it by its lengths; any
           other is appended, moved by the target's index and vertex counts noted before the merge
  keep     each source slot byte is looked up through the inverse of the source's table (slot ->
           label); a label the target has keeps its slot, a new one takes the target's counter
           (which then grows by one); a byte that names nothing becomes 0. Mesh: only vertices of
           slots this merge created join their slot's vertex list. Quads: every vertex with a bone
           slot joins its slot's list; the billboard byte holds the slot times 2
  drop     counters 1, tables and lists empty, the bytes as copied

Command line:
  world_content.py model-merge OUT     writes OUT/model-merge.json
"""

import json
import os
import sys

from world import models

MESH_CASES = [["character", "arm", "cube"], ["character", "character"], ["arm", "sphere", "arm"]]
QUAD_CASES = [["quads", "tree"], ["tree", "quads", "tree"]]


def decoded(name):
    for m in models.world_models():
        if m["name"] == name:
            return m["id"], models.expect_model(m)
    raise KeyError(name)


def counter(pairs):
    return (len(pairs) + 1) & 0xFF


class Table:
    """A label table: label -> slot, with the counter of the next free slot."""

    def __init__(self, pairs):
        self.slots = {k: s for k, s in pairs}
        self.next = counter(pairs)

    def pairs(self):
        return [[k, self.slots[k]] for k in sorted(self.slots)]


def remap(source_pairs, target, byte):
    """The target slot of a source slot byte; inserts a new label into the target."""
    if byte == 0 or counter(source_pairs) <= 1:
        return 0, False
    inverse = {s: k for k, s in source_pairs}
    if byte not in inverse:
        return 0, False
    label = inverse[byte]
    if label in target.slots:
        return target.slots[label], False
    slot = target.next
    target.slots[label] = slot
    target.next += 1
    return slot, True


def mesh_state(model_id, part):
    d = part["draw_range"]
    return {
        "positions": [list(p) for p in part["positions"]],
        "index_lists": [list(lst) for lst in part["index_lists"]],
        "face_colours": list(part["face_colours"]),
        "face_alphas": list(part["face_alphas"]),
        "labels": Table(part["label_map"]),
        "bones": Table(part["bone_map"]),
        "lists": {k: list(v) for k, v in part["bone_vertex_lists"]},
        "ranges": [{"key": [model_id, d["sort_key"], d["material_id"], 64],
                    "index": [[0, e] for e in d["index_ends"]], "vertex": [0, d["vertex_end"]]}],
    }


def merge_mesh(target, model_id, part, keep):
    base = len(target["positions"])
    noted = [len(lst) for lst in target["index_lists"]]
    for level in range(5):
        target["index_lists"][level] += [(i + base) & 0xFFFF for i in part["index_lists"][level]]
    target["face_colours"] += part["face_colours"]
    target["face_alphas"] += part["face_alphas"]
    new_slots = set()
    bones = []
    for p in part["positions"]:
        x, y, z, bone, label = p
        if keep:
            label, _ = remap(part["label_map"], target["labels"], label)
            bone, new = remap(part["bone_map"], target["bones"], bone)
            if new:
                new_slots.add(bone)
        target["positions"].append([x, y, z, bone, label])
        bones.append(bone)
    if keep:
        for k, bone in enumerate(bones):
            if bone in new_slots:
                target["lists"].setdefault(bone, []).append(base + k)
    else:
        target["labels"], target["bones"], target["lists"] = Table([]), Table([]), {}
    d = part["draw_range"]
    r = {"key": [model_id, d["sort_key"], d["material_id"], 64],
         "index": [[0, e] for e in d["index_ends"]], "vertex": [0, d["vertex_end"]]}
    last = target["ranges"][-1]
    if last["key"] == r["key"]:
        for level in range(5):
            last["index"][level][1] += r["index"][level][1] - r["index"][level][0]
        last["vertex"][1] += r["vertex"][1] - r["vertex"][0]
    else:
        target["ranges"].append({"key": r["key"],
                                 "index": [[noted[i] + a, noted[i] + b] for i, (a, b) in enumerate(r["index"])],
                                 "vertex": [base + r["vertex"][0], base + r["vertex"][1]]})


def quad_state(model_id, part):
    d = part["draw_range"]
    return {
        "vertices": [list(v) for v in part["vertices"]],
        "indices": list(part["indices"]),
        "labels": Table(part["label_map"]),
        "bones": Table(part["bone_map"]),
        "billboards": Table(part["billboard_label_map"]),
        "lists": {k: list(v) for k, v in part["bone_vertex_lists"]},
        "ranges": [{"key": [model_id, d["sort_key"], d["material_id"], d["second_material_id"], 64],
                    "index": [0, d["index_end"]], "vertex": [0, d["vertex_end"]]}],
    }


def merge_quads(target, model_id, part, keep):
    base = len(target["vertices"])
    noted = len(target["indices"])
    target["indices"] += [(i + base) & 0xFFFF for i in part["indices"]]
    for i, v in enumerate(part["vertices"]):
        v = list(v)
        if keep:
            v[8], _ = remap(part["bone_map"], target["bones"], v[8])
            v[9], _ = remap(part["label_map"], target["labels"], v[9])
            slot, _ = remap(part["billboard_label_map"], target["billboards"], v[10] // 2)
            v[10] = slot * 2
            if v[8]:
                target["lists"].setdefault(v[8], []).append(base + i)
        target["vertices"].append(v)
    if not keep:
        target["labels"], target["bones"], target["billboards"], target["lists"] = Table([]), Table([]), Table([]), {}
    d = part["draw_range"]
    key = [model_id, d["sort_key"], d["material_id"], d["second_material_id"], 64]
    last = target["ranges"][-1]
    if last["key"] == key:
        last["index"][1] += d["index_end"]
        last["vertex"][1] += d["vertex_end"]
    else:
        target["ranges"].append({"key": key, "index": [noted, noted + d["index_end"]],
                                 "vertex": [base, base + d["vertex_end"]]})


def tables_out(state, names):
    out = {}
    for name in names:
        out[name + "_map"] = state[name].pairs()
        out[name + "_counter"] = state[name].next
    out["vertex_lists"] = [[k, state["lists"][k]] for k in sorted(state["lists"])]
    return out


def build():
    cases = []
    for names in MESH_CASES:
        for keep in (True, False):
            model_id, first = decoded(names[0])
            state = mesh_state(model_id, first["mesh_parts"][0])
            for name in names[1:]:
                other_id, other = decoded(name)
                merge_mesh(state, other_id, other["mesh_parts"][0], keep)
            case = {"kind": "mesh", "models": names, "keep": keep, "positions": state["positions"],
                    "index_lists": state["index_lists"], "face_colours": state["face_colours"],
                    "face_alphas": state["face_alphas"], "ranges": state["ranges"]}
            case.update(tables_out(state, ["labels", "bones"]))
            cases.append(case)
    for names in QUAD_CASES:
        for keep in (True, False):
            model_id, first = decoded(names[0])
            state = quad_state(model_id, first["quad_parts"][0])
            for name in names[1:]:
                other_id, other = decoded(name)
                merge_quads(state, other_id, other["quad_parts"][0], keep)
            case = {"kind": "quads", "models": names, "keep": keep, "vertices": state["vertices"],
                    "indices": state["indices"], "ranges": state["ranges"]}
            case.update(tables_out(state, ["labels", "bones", "billboards"]))
            cases.append(case)
    return {"cases": cases}


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    os.makedirs(argv[0], exist_ok=True)
    with open(os.path.join(argv[0], "model-merge.json"), "w") as f:
        json.dump(build(), f, separators=(",", ":"))
    return 0
