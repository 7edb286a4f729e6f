"""Skeletons, animation frames and keyframed curves of the test world, with what the client must
make of them.

    world_content.py animations OUT

writes into the folder OUT, from the readable descriptions below:

    <name>.skel       skeleton files
    <name>.frame      frame files (each names the skeleton it belongs to in expected.json)
    curves.bin        a run of curve records, one after the other
    <name>.anim       skeletal animation records (base id, frame count, pose set, typed curves)
    expected.json     for every file: whether the client must refuse it, and otherwise the
                      decoded fields, bone local, reference, world and inverse-world matrices,
                      pose matrices, frame samples, curve fields and values, and the samples
                      of curve-driven animations at a few times

Everything expected is computed here in double precision from the formats alone: matrices by
plain row-vector products (a point is a row vector, A x B applies A first, translation in
elements 12, 13 and 14), curve values by tools/anim_curve_reference.py. Files are big-endian.
"""
import argparse
import json
import math
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import anim_curve_reference as curves_ref  # noqa: E402

# Kind byte -> transform kind; byte 6 also stands for a rotation.
KIND_TABLE = [0, 1, 2, 3, 99, 5, 6, 7, 8, 9, 10]
STEP = 3.4028234663852886e38
FLIP = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1]
IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]


def f32(x):
    return struct.unpack(">f", struct.pack(">f", x))[0]


def kind_of(byte):
    return 2 if byte == 6 else KIND_TABLE[byte]


# ---------------------------------------------------------------------------------------------
# Byte writers


def smart(v):
    if not 0 <= v <= 0x7FFF:
        raise ValueError("smart out of range: %d" % v)
    return bytes([v]) if v < 128 else struct.pack(">H", v + 0x8000)


def smart_signed(v):
    if -64 <= v < 64:
        return bytes([v + 64])
    if not -16384 <= v <= 16383:
        raise ValueError("signed smart out of range: %d" % v)
    return struct.pack(">H", v + 0xC000)


def u16(v):
    return struct.pack(">H", v)


def skeleton_bytes(d):
    out = bytearray(u16(len(d["kinds"])))
    out += bytes(d["kinds"])
    out += bytes(3 * len(d["kinds"]))
    for labels in d["labels"]:
        out += smart(len(labels))
    for labels in d["labels"]:
        for label in labels:
            out += smart(label)
    bones = d["bones"]
    out += u16(d.get("boneCount", len(bones)))
    out += bytes([len(d["sets"])])
    for k, parent in enumerate(bones):
        out += struct.pack(">h", parent)
        for pose_set in d["sets"]:
            out += struct.pack(">16f", *pose_set[k])
            out += struct.pack(">3I", *d["values"][k])
    out += u16(len(d["bound"]))
    for b in d["bound"]:
        out += u16(b)
    return bytes(out)


def frame_bytes(d):
    out = bytearray([d["version"]]) + u16(d.get("skeletonId", 0)) + u16(len(d["flags"]))
    out += bytes(d["flags"])
    for v in d["values"]:
        out += smart_signed(v)
    return bytes(out)


def curve_bytes(c):
    out = bytearray(u16(len(c["keys"])))
    out += bytes([c["header"], c["pre"], c["post"], c["weighted"]])
    for key in c["keys"]:
        out += u16(key[0]) + struct.pack(">5f", *key[1:])
    return bytes(out)


# ---------------------------------------------------------------------------------------------
# Matrix and rotation reference (row vectors, elements in storage order)


def mul(a, b):
    return [sum(a[4 * i + k] * b[4 * k + j] for k in range(4)) for i in range(4) for j in range(4)]


def inverse(m):
    a = [[m[4 * r + c] for c in range(4)] + [1.0 if r == c else 0.0 for c in range(4)] for r in range(4)]
    for col in range(4):
        pivot = max(range(col, 4), key=lambda r: abs(a[r][col]))
        if abs(a[pivot][col]) < 1e-12:
            return list(m)
        a[col], a[pivot] = a[pivot], a[col]
        p = a[col][col]
        a[col] = [x / p for x in a[col]]
        for r in range(4):
            if r != col:
                f = a[r][col]
                a[r] = [x - f * y for x, y in zip(a[r], a[col])]
    return [a[r][4 + c] for r in range(4) for c in range(4)]


def transform_point(p, m):
    return [p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] + m[12 + j] for j in range(3)]


def transform_vector(p, m):
    return [p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] for j in range(3)]


def to_euler(m):
    a = math.asin(max(-1.0, min(1.0, m[6])))
    if abs(math.cos(a)) > 0.005:
        return [-a, math.atan2(m[2], m[10]), math.atan2(m[4], m[5])]
    return [-a, math.atan2(m[1], m[0]), 0.0]


def euler_to_quat(a, b, c):
    sa, ca = math.sin(a / 2), math.cos(a / 2)
    sb, cb = math.sin(b / 2), math.cos(b / 2)
    sc, cc = math.sin(c / 2), math.cos(c / 2)
    return [sa * cb * sc + ca * sb * cc, sa * cb * cc - ca * sb * sc, ca * cb * sc - sa * sb * cc,
            ca * cb * cc + sa * sb * sc]


def quat_to_m3(q):
    x, y, z, w = q
    return [1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y),
            2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x),
            2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)]


def m3_to_quat(m):
    """The quaternion of a rotation matrix; the same component is built first as in the client,
    so the sign of the answer matches too."""
    at = lambda r, c: m[3 * r + c]
    trace = at(0, 0) + at(1, 1) + at(2, 2)
    if trace > 0:
        s = math.sqrt(trace + 1)
        f = 0.5 / s
        return [(at(1, 2) - at(2, 1)) * f, (at(2, 0) - at(0, 2)) * f, (at(0, 1) - at(1, 0)) * f, s * 0.5]
    i = 1 if at(0, 0) < at(1, 1) else 0
    if at(2, 2) > at(i, i):
        i = 2
    j, k = (i + 1) % 3, (i + 2) % 3
    u = at(i, i) - at(j, j) - at(k, k)
    s = math.sqrt(u + 1)
    f = 0.5 / s
    q = [0.0, 0.0, 0.0, 0.0]
    q[i] = s * 0.5
    q[3] = (at(j, k) - at(k, j)) * f
    q[j] = (at(i, j) + at(j, i)) * f
    q[k] = (at(k, i) + at(i, k)) * f
    return q


def from_euler_sincos(s, c):
    return [s[1] * s[0] * s[2] + c[1] * c[2], c[0] * s[2], s[0] * s[2] * c[1] - s[1] * c[2],
            s[1] * s[0] * c[2] - c[1] * s[2], c[2] * c[0], s[0] * c[2] * c[1] + s[2] * s[1],
            s[1] * c[0], -s[0], c[0] * c[1]]


def rotation4(q):
    r = quat_to_m3(q)
    return [r[0], r[1], r[2], 0, r[3], r[4], r[5], 0, r[6], r[7], r[8], 0, 0, 0, 0, 1]


def pose_local(pose):
    r = quat_to_m3(pose["rotation"])
    s = pose["scale"]
    m = []
    for row in range(3):
        m += [r[3 * row + col] * s[col] for col in range(3)] + [0.0]
    return m + list(pose["translation"]) + [1.0]


def matrix(axis, angle, translation):
    """A local bone matrix: a rotation about one axis ("x", "y" or "z"), then a translation."""
    s, c = math.sin(angle), math.cos(angle)
    rows = {"x": [1, 0, 0, 0, c, s, 0, -s, c], "y": [c, 0, -s, 0, 1, 0, s, 0, c],
            "z": [c, s, 0, -s, c, 0, 0, 0, 1]}[axis]
    m = rows[0:3] + [0] + rows[3:6] + [0] + rows[6:9] + [0] + list(translation) + [1]
    return [f32(x) for x in m]


# ---------------------------------------------------------------------------------------------
# Skeleton: what the client must build


def reorder(parents):
    """The bone order of the animation tools: for every position a and every scan position b
    from 1 on, a bone b whose parent is below a's trades places with it."""
    order = list(range(len(parents)))
    p = list(parents)
    for a in range(len(p)):
        for b in range(1, len(p)):
            if p[b] < p[a]:
                p[a], p[b] = p[b], p[a]
                order[a], order[b] = order[b], order[a]
    return order


def build_skeleton(d):
    kinds = [kind_of(b) for b in d["kinds"]]
    labels = d["labels"]
    max_label = max([l for ls in labels for l in ls], default=0)
    file_parents = d["bones"]
    count = len(file_parents)
    order = reorder(file_parents) if d["sets"] and count >= 2 else list(range(count))
    position = [0] * count
    for j, i in enumerate(order):
        position[i] = j
    parents = []
    for j in range(count):
        stored = file_parents[order[j]]
        parents.append(stored if j == 0 else (position[stored] if 0 <= stored < count else 0))
    bound = [position[b] for b in d["bound"]]
    sets = []
    for pose_set in d["sets"]:
        bones = []
        for j in range(count):
            local = [f32(x) for x in pose_set[order[j]]]
            bones.append({"parent": parents[j], "local": local, "reference": inverse(local),
                          "values": list(reversed(d["values"][order[j]]))})
        for bone in bones:  # parents precede children only in some sets: resolve by walking up
            world_of(bones, bone)
        sets.append(bones)
    bone_transform = [0] * count
    origin = 0
    for t, kind in enumerate(kinds):
        if kind == 0:
            bone_transform[bound[origin]] = t
            origin += 1
    label_bone = [0] * (max_label + 1)
    for i in range(count):
        for label in labels[bone_transform[i] + 1]:
            label_bone[label] = i
    return {"kinds": kinds, "labels": labels, "boneCount": count, "order": order, "position": position,
            "parents": parents, "boundBones": bound, "boneTransform": bone_transform,
            "maxLabel": max_label, "labelBone": label_bone, "sets": sets}


def world_of(bones, bone):
    if "world" not in bone:
        if bone["parent"] < 0:
            bone["world"] = mul(bone["local"], FLIP)
        else:
            bone["world"] = mul(bone["local"], world_of(bones, bones[bone["parent"]]))
        bone["inverseWorld"] = inverse(bone["world"])
    return bone["world"]


def pose_matrix(i, poses, bones):
    if i == 0:
        return pose_local(poses[0])
    if 0 < i < len(poses) and i < len(bones):
        return mul(pose_local(poses[i]), pose_matrix(bones[i]["parent"], poses, bones))
    return list(IDENTITY)


# ---------------------------------------------------------------------------------------------
# Frames and channel sampling


def decode_frame(d, skeleton):
    kinds = skeleton["kinds"]
    flags, values = d["flags"], list(d["values"])
    samples = []
    last_origin = used_origin = -1
    for t, flag in enumerate(flags):
        kind = kinds[t]
        if kind == 0:
            last_origin = t
        if flag == 0:
            continue
        v = [128] * 3 if kind in (3, 10) else [0] * 3
        cos = [16383] * 3
        for axis in range(3):
            if flag & (1 << axis):
                v[axis] = values.pop(0)
                if kind == 2:
                    cos[axis] = values.pop(0)
                elif kind == 7 and d["version"] > 1:
                    values.pop(0)
        if kind == 0:
            used_origin = t
        link = -1
        if kind in (1, 2, 3) and used_origin < last_origin:
            link = used_origin = last_origin
        sample = {"id": t, "value": [float(x) for x in v], "cosines": [0.0] * 3, "rotation": [0.0, 0.0, 0.0, 1.0],
                  "mode": (flag >> 3) & 3, "link": link}
        if kind == 2:
            sample["value"] = [x / 16383 for x in v]
            sample["cosines"] = [x / 16383 for x in cos]
            sample["rotation"] = m3_to_quat(from_euler_sincos(sample["value"], sample["cosines"]))
        elif kind in (3, 10):
            sample["value"] = [x / 128 for x in v]
        elif kind == 9:
            unit = math.pi / 16383
            sample["value"] = [-v[0] * unit, v[1] * unit, v[2] * unit]
        elif kind in (0, 1):
            sample["value"][1] = -sample["value"][1]
        samples.append(sample)
    if values:
        raise ValueError("frame %s leaves values unread" % d)
    return samples


def sample_channel(kind, tid, curves, t, bone, parent):
    """One channel: curves is a list of up to three curve records (None for a missing slot)."""
    value = [0.0, 0.0, 0.0]
    for i, c in enumerate(curves):
        if c is not None:
            value[i] = curves_ref.evaluate(c["ref"], t)
    keyless = [c is not None and not c["keys"] for c in curves] + [False] * (3 - len(curves))
    out = {"id": tid, "cosines": [0.0] * 3, "rotation": [0.0, 0.0, 0.0, 1.0], "mode": 0, "link": -1}
    if kind == 1 and bone:
        rest = bone["local"][12:15]
        value = [rest[i] if keyless[i] else value[i] for i in range(3)]
        q = transform_vector(transform_point(value, bone["reference"]), mul(bone["world"], FLIP))
        value = [q[0], q[1], -q[2]]
    elif kind == 1:
        value[1] = -value[1]
    elif kind == 2 and bone:
        rest = to_euler(bone["reference"])
        value = [rest[i] if keyless[i] else value[i] for i in range(3)]
        e = rotation4(euler_to_quat(value[1], value[0], value[2]))
        if parent:
            e = mul(e, mul(parent["world"], FLIP))
        r = mul(inverse(e), mul(bone["world"], FLIP))
        ex, ey, ez = to_euler(r)
        value = [math.sin(-ex), math.sin(-ey), math.sin(ez)]
        out["cosines"] = [math.cos(ex), math.cos(ey), math.cos(ez)]
        out["rotation"] = m3_to_quat(from_euler_sincos(value, out["cosines"]))
    elif kind in (0, 8):
        value[1] = -value[1]
    elif kind == 9:
        value[0] = value[2]
    out["value"] = value
    return out


def sample_animation(anim, skeleton, curve_list, t):
    bones = skeleton["sets"][anim["poseSet"]]
    bone = None
    pivot = [0.0, 0.0, 0.0]
    origin = 0
    samples = []
    for tid, slots in enumerate(anim["channels"]):
        kind = skeleton["kinds"][tid]
        if kind == 0:
            bone = bones[skeleton["boundBones"][origin]]
            origin += 1
            pivot = bone["world"][12:15]
        if slots:
            parent = bones[bone["parent"]] if bone and bone["parent"] >= 0 else None
            curves = [curve_list[i] if i is not None else None for i in slots]
            s = sample_channel(kind, tid, curves, t, bone, parent)
            s["extra"] = list(pivot)
            samples.append(s)
    return samples


# ---------------------------------------------------------------------------------------------
# The descriptions

# Transforms of the main skeleton: per bone an origin (kind 0) and the transform it pivots,
# bone 0's origin pivoting a rotation (stored as byte 6) and a translation; then the plain
# kinds 99, 7, 9, 10, 5 and 8.
MAIN_KINDS = [0, 6, 1, 0, 1, 0, 3, 0, 2, 0, 1, 4, 7, 9, 10, 5, 8]
MAIN_LABELS = [[0], [1, 2, 300], [3], [4], [5, 6], [7], [8, 9], [10], [11, 12], [13], [14],
               [2], [0, 3], [1], [4, 5], [2], [6]]
MAIN_SET = [matrix("y", 0.3, (0.0, 1.0, 0.0)), matrix("x", 0.5, (0.5, 0.0, 0.25)),
            matrix("z", -0.4, (0.0, 0.75, 0.0)), matrix("y", 1.1, (-0.5, 0.0, 0.5)),
            matrix("x", -0.2, (0.25, 0.5, -0.25))]
SECOND_SET = [matrix("z", 0.7, (1.0, 0.0, 0.5)), matrix("y", -0.6, (0.0, 0.5, 0.0)),
              matrix("x", 0.9, (0.3, -0.2, 0.1)), matrix("z", 0.25, (0.0, 0.0, 1.0)),
              matrix("y", 0.45, (0.5, 0.5, 0.5))]
VALUES = [[1, 2, 3], [4, 5, 6], [7, 8, 9], [10, 11, 12], [0xFFFFFFFF, 0, 0x80000000]]

SKELETONS = {
    # Parents (-1, 0, 0, 1, 2): the bones end in file order 0, 4, 3, 1, 2.
    "reorder": {"kinds": MAIN_KINDS, "labels": MAIN_LABELS, "bones": [-1, 0, 0, 1, 2], "sets": [MAIN_SET],
                "values": VALUES, "bound": [0, 1, 2, 3, 4]},
    # The same bones with a second pose set: both sets take the same order.
    "two-sets": {"kinds": MAIN_KINDS, "labels": MAIN_LABELS, "bones": [-1, 0, 0, 1, 2],
                 "sets": [MAIN_SET, SECOND_SET], "values": VALUES, "bound": [0, 1, 2, 3, 4]},
    # Bound to the bones in another order, with a second root whose parent becomes bone 0.
    "two-roots": {"kinds": [0, 2, 0, 1, 0, 3], "labels": [[0], [1], [2], [3, 4], [5], [6]],
                  "bones": [-1, 0, -1], "sets": [MAIN_SET[:3]], "values": VALUES[:3], "bound": [2, 0, 1]},
    # The root is file bone 1 and file bone 2 hangs under file bone 0, which does not end first.
    "root-not-first": {"kinds": [0, 1, 0, 1, 0, 1], "labels": [[0], [1], [2], [3], [4], [5]],
                       "bones": [1, -1, 0], "sets": [MAIN_SET[:3]], "values": VALUES[:3], "bound": [0, 1, 2]},
    # No pose sets: nothing is reordered.
    "no-sets": {"kinds": [0, 1], "labels": [[0], [1]], "bones": [-1, 0], "sets": [], "values": [],
                "bound": [1]},
}

# Files the client must refuse.
BAD_SKELETONS = {
    "bone-count-8000": {"kinds": [0, 1], "labels": [[0], [1]], "bones": [-1] * 0x8000, "sets": [],
                        "values": [], "bound": [0]},
    "bound-bone-k": {"kinds": [0, 1], "labels": [[0], [1]], "bones": [-1, 0], "sets": [MAIN_SET[:2]],
                     "values": VALUES[:2], "bound": [2]},
    "self-parent": {"kinds": [0, 1, 0, 1], "labels": [[0], [1], [2], [3]], "bones": [-1, 1],
                    "sets": [MAIN_SET[:2]], "values": VALUES[:2], "bound": [0, 1]},
    "two-bone-cycle": {"kinds": [0, 1, 0, 1, 0, 1], "labels": [[0], [1], [2], [3], [4], [5]],
                       "bones": [-1, 2, 1], "sets": [MAIN_SET[:3]], "values": VALUES[:3], "bound": [0, 1, 2]},
    "bound-list-short": {"kinds": [0, 1, 0, 1], "labels": [[0], [1], [2], [3]], "bones": [-1, 0],
                         "sets": [MAIN_SET[:2]], "values": VALUES[:2], "bound": [0]},
    "origin-last": {"kinds": [0, 1, 0], "labels": [[0], [1], [2]], "bones": [-1, 0],
                    "sets": [MAIN_SET[:2]], "values": VALUES[:2], "bound": [0, 1]},
    "unknown-kind": {"kinds": [0, 11], "labels": [[0], [1]], "bones": [-1], "sets": [MAIN_SET[:1]],
                     "values": VALUES[:1], "bound": [0]},
    "root-parent-beyond": {"kinds": [0, 1], "labels": [[0], [1]], "bones": [1], "sets": [MAIN_SET[:1]],
                           "values": VALUES[:1], "bound": [0]},
}

N = len(MAIN_KINDS)
FRAMES = {
    # Flags all 0: no samples.
    "all-zero": {"skeleton": "reorder", "version": 1, "flags": [0] * N, "values": []},
    # A scale (transform 6) with x = 64 only: (0.5, 1, 1).
    "scale-x": {"skeleton": "reorder", "version": 1, "flags": [0] * 6 + [0x01] + [0] * (N - 7), "values": [64]},
    # A rotation with bit 0 only: the other cosines default to 1.
    "rotation-x": {"skeleton": "reorder", "version": 1, "flags": [0, 0x01] + [0] * (N - 2), "values": [8191, 14188]},
    # An origin without data, then a rotation and a translation: only the rotation links to it.
    "link": {"skeleton": "reorder", "version": 1, "flags": [0, 0x07, 0x02] + [0] * (N - 3),
             "values": [100, 16000, -200, 16300, 300, 16383, -40]},
    # Every kind, with one- and two-byte values, negative values and mode bits; kind 7 of
    # version 2 reads pairs and keeps the first of each.
    "every-kind": {"skeleton": "reorder", "version": 2,
                   "flags": [0x03, 0x0F, 0x1C, 0x07, 0x05, 0, 0x06, 0x01, 0x02, 0, 0x07, 0x01, 0x05, 0x06, 0x03,
                             0x01, 0x03],
                   "values": [5, -7,                                   # origin x, y
                              1000, 16352, -300, 16380, 2000, 16260,   # rotation: sine, cosine per axis
                              40,                                      # translation z
                              60, 256, 63,                             # origin
                              -64, 12000,                              # translation x, z
                              64, 255,                                 # scale y, z
                              -1,                                      # origin x
                              8191, 14188,                             # rotation y
                              2, -3, 77,                               # translation
                              99,                                      # kind 99
                              1, 2, 8191, -8191,                       # kind 7: pairs, first kept
                              64, -100,                                # kind 9 y, z
                              -12, 34,                                 # kind 10 x, y
                              15000,                                   # kind 5
                              -16384, 16383]},                         # kind 8
    # Version 1: kind 7 reads one value per axis.
    "colour-v1": {"skeleton": "reorder", "version": 1, "flags": [0] * 12 + [0x05] + [0] * (N - 13),
                  "values": [11, -22]},
    # The second pose-set skeleton decodes the same frames.
    "scale-x-two-sets": {"skeleton": "two-sets", "version": 1, "flags": [0] * 6 + [0x01] + [0] * (N - 7),
                         "values": [64]},
}
BAD_FRAMES = {
    # One transform more than the skeleton has.
    "too-many-transforms": {"skeleton": "reorder", "version": 1, "flags": [0] * (N + 1), "values": []},
}


def key(time, value, inx=1.0, iny=0.0, outx=1.0, outy=0.0):
    return (time, value, inx, iny, outx, outy)


CURVES = [
    # Hermite with tangents, linear before, cycling after.
    {"header": 7, "pre": 1, "post": 2, "weighted": 0,
     "keys": [key(0, 0.0, 1.0, 0.5, 1.0, 0.5), key(10, 2.0, 1.0, 0.0, 1.0, 0.0), key(25, -1.0, 1.0, -0.25, 1.0, -0.25)],
     "times": [-5.0, -1.0, 0.0, 2.5, 9.9, 10.0, 17.25, 25.0, 26.0, 40.0]},
    # Weighted, cycle with offset before, oscillating after.
    {"header": 0, "pre": 3, "post": 4, "weighted": 1,
     "keys": [key(0, 0.0, 3.0, 0.0, 3.0, 1.5), key(12, 1.0, 3.0, 1.5, 3.0, 0.0)],
     "times": [-14.0, -1.0, 0.0, 3.0, 6.0, 11.5, 13.0, 20.0]},
    # Step keys hold the next key's value.
    {"header": 1, "pre": 0, "post": 0, "weighted": 0,
     "keys": [key(2, 1.0, STEP, STEP, STEP, STEP), key(6, 3.0, STEP, STEP, STEP, STEP), key(9, -2.0)],
     "times": [0.0, 2.0, 2.5, 6.0, 8.0, 9.0, 12.0]},
    # No keys: every value 0, before and after values at -1 and +1.
    {"header": 2, "pre": 2, "post": 3, "weighted": 0, "keys": [], "times": [-1.0, 0.0, 1.0]},
    # One key: its value everywhere.
    {"header": 3, "pre": 4, "post": 1, "weighted": 1, "keys": [key(5, 0.75)], "times": [0.0, 5.0, 100.0]},
    # Channel curves of the sampled animation (indices 5 to 9).
    {"header": 0, "pre": 0, "post": 0, "weighted": 0,
     "keys": [key(0, 0.1, 1.0, 0.05, 1.0, 0.05), key(20, 0.6, 1.0, 0.0, 1.0, 0.0)], "times": [10.0]},
    {"header": 0, "pre": 0, "post": 0, "weighted": 0,
     "keys": [key(0, -0.3), key(20, 0.4)], "times": [10.0]},
    {"header": 0, "pre": 0, "post": 0, "weighted": 0,
     "keys": [key(0, 1.5), key(20, 0.5)], "times": [10.0]},
    {"header": 0, "pre": 0, "post": 0, "weighted": 0, "keys": [], "times": [0.0]},
    {"header": 0, "pre": 0, "post": 0, "weighted": 0,
     "keys": [key(0, 0.2), key(10, -0.4), key(20, 0.3)], "times": [5.0]},
]

# Curve-driven animations: per transform of the skeleton the curve slots (indices into CURVES,
# None for an empty slot; an empty list for a transform without curves).
ANIMATIONS = {
    "sampled": {"skeleton": "two-sets", "poseSet": 1, "times": [0.0, 7.5, 13.0, 30.0],
                "channels": [[5, 6, 9],     # origin of bone 0: y mirrored
                             [5, 6, 7],     # rotation through the bone
                             [8, 8, 8],     # translation with keyless curves: the rest translation
                             [],            # origin of bone 1 without curves
                             [6, 8, 9],     # translation, one component keyless
                             [9],           # origin of bone 2
                             [7, 5, 6],     # scale: as sampled
                             [],
                             [8, 5, 8],     # rotation with keyless components: the rest angles
                             [],
                             [9, None, 6],  # translation with an empty slot
                             [5], [6, 7], [5, 6, 9], [7, 7, 7], [5], [9, 6]]},
    "base-set": {"skeleton": "reorder", "poseSet": 0, "times": [4.0],
                 "channels": [[], [6, 7, 5], [5, 9, 6]]},
}


# Skeletal animation records (one group of the skeletal archive each): a byte, the base id, the
# first header word, the frame count, the pose set, the curve count, then per curve its transform
# type, its transform index (signed smart), its code and the curve (indices into CURVES). The
# curves that have no place in the record are read and dropped: a transform outside the base, a
# type above 4, a code outside 1..16, a slot past the transform's list (type 3 codes 13-15).
SLOTS_OF_TYPE = [0, 3, 3, 3, 1]
SKELETAL = {
    "walk": {"skeleton": "two-sets", "base": 7, "header0": 3, "frameCount": 7, "poseSet": 1,
             "curves": [(1, 1, 1, 5), (1, 1, 2, 6), (1, 1, 3, 7),    # rotation through the bone
                        (1, 2, 4, 9),                                # translation, slots 1-2 keyless
                        (1, 0, 7, 5),                                # origin of bone 0
                        (1, 4, 11, 7), (4, 4, 16, 9),                # type 4 code 16: slot 0 of 3
                        (3, 6, 10, 7), (3, 6, 14, 5),                # type 3 code 14: dropped
                        (2, 8, 5, 6),                                # rotation, slot 1
                        (1, 40, 1, 5), (1, -3, 1, 5),                # outside the base
                        (5, 3, 1, 5), (1, 10, 17, 5), (1, 10, 0, 5),  # type 5, codes 17 and 0
                        (4, 12, 2, 6), (0, 13, 1, 5),                # slots past a list of 1 and of 0
                        (2, 8, 13, 9)]},                             # code 13 past a rotation's 3
}
# Ticks whose baked frames the client must give.
SKELETAL_TICKS = [0, 3, 6]


def slot_of_code(code):
    if code == 16:
        return 0
    if code >= 13:
        return code - 13 + 3
    return (code - 1) % 3


def skeletal_bytes(d):
    out = bytearray([0]) + u16(d["base"]) + u16(d["header0"]) + u16(d["frameCount"]) + bytes([d["poseSet"]])
    out += u16(len(d["curves"]))
    for t, transform, code, curve in d["curves"]:
        out += bytes([t]) + smart_signed(transform) + bytes([code]) + curve_bytes(CURVES[curve])
    return bytes(out)


def skeletal_layout(d, transforms):
    """Per transform its curve slots (CURVES indices, None for a slot no curve filled)."""
    layout = [[] for _ in range(transforms)]
    stored = dropped = 0
    for t, transform, code, curve in d["curves"]:
        if t <= 4 and 1 <= code <= 16 and 0 <= transform < transforms:
            if not layout[transform]:
                layout[transform] = [None] * SLOTS_OF_TYPE[t]
            slot = slot_of_code(code)
            if slot < len(layout[transform]):
                layout[transform][slot] = curve
                stored += 1
                continue
        dropped += 1
    return layout, stored, dropped


def skeletal_json(name, d, skeleton, records):
    layout, stored, dropped = skeletal_layout(d, len(skeleton["kinds"]))
    # A slot no curve filled holds a curve without keys, which stands for the rest value.
    keyless = {"ref": curves_ref.Curve(0, 0, 0, 0), "keys": []}
    keyless["ref"].keys = []
    curve_list = list(records) + [keyless]
    channels = [[len(records) if c is None else c for c in slots] for slots in layout]
    anim = {"poseSet": d["poseSet"], "channels": channels}
    return {"file": name + ".anim", "skeleton": d["skeleton"], "base": d["base"], "header0": d["header0"],
            "frameCount": d["frameCount"], "poseSet": d["poseSet"], "stored": stored, "dropped": dropped,
            "hasType3": any(c[0] == 3 for c in d["curves"]), "hasType4": any(c[0] == 4 for c in d["curves"]),
            "slotCounts": [len(slots) for slots in layout],
            # Per transform the CURVES index each slot holds, -1 for a slot no curve filled.
            "layout": [[-1 if c is None else c for c in slots] for slots in layout],
            "frames": [{"tick": t, "samples": sample_animation(anim, skeleton, curve_list, float(t))}
                       for t in SKELETAL_TICKS]}


# ---------------------------------------------------------------------------------------------


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def curve_record(c):
    keys = [(k[0],) + tuple(f32(x) for x in k[1:]) for k in c["keys"]]
    ref = curves_ref.Curve(c["weighted"], 0, c["pre"], c["post"])
    ref.keys = keys
    before = (keys[0][0] - 1) if keys else -1
    after = (keys[-1][0] + 1) if keys else 1
    return {"ref": ref, "keys": keys, "record": {
        "keyCount": len(keys), "headerByte": c["header"], "pre": c["pre"], "post": c["post"],
        "weighted": c["weighted"], "keys": [list(k) for k in keys],
        "startValue": curves_ref.evaluate(ref, float(before)), "endValue": curves_ref.evaluate(ref, float(after)),
        "values": [[t, curves_ref.evaluate(ref, f32(t))] for t in c["times"]]}}


def skeleton_json(name, d, built):
    poses = [{"rotation": [0.0, 0.0, 0.0, 1.0], "translation": [0.5, 0.0, -0.25], "scale": [1.0, 2.0, 0.5]},
             {"rotation": euler_to_quat(0.3, -0.2, 0.4), "translation": [0.0, 1.0, 0.0], "scale": [1.0, 1.0, 1.0]},
             {"rotation": euler_to_quat(-0.7, 0.1, 0.0), "translation": [0.25, 0.0, 0.75], "scale": [2.0, 2.0, 2.0]},
             {"rotation": euler_to_quat(0.0, 0.9, -0.3), "translation": [-0.5, 0.5, 0.0], "scale": [0.5, 1.5, 1.0]},
             {"rotation": euler_to_quat(1.2, 0.0, 0.6), "translation": [0.0, 0.0, 1.0], "scale": [1.0, 1.0, 3.0]}]
    poses = [{"rotation": [f32(x) for x in p["rotation"]], "translation": p["translation"], "scale": p["scale"]}
             for p in poses]
    out = {"file": name + ".skel", "refused": False, "kinds": built["kinds"], "labels": built["labels"],
           "boneCount": built["boneCount"], "fileOrder": built["order"], "positions": built["position"],
           "boundBones": built["boundBones"], "boneTransform": built["boneTransform"],
           "maxLabel": built["maxLabel"], "labelBone": built["labelBone"],
           "sets": [[{k: bone[k] for k in ("parent", "local", "reference", "world", "inverseWorld", "values")}
                     for bone in bones] for bones in built["sets"]]}
    if built["sets"]:
        count = min(len(poses), built["boneCount"])
        out["poses"] = poses[:count]
        out["poseMatrices"] = [pose_matrix(i, poses[:count], built["sets"][0]) for i in range(count)]
    return out


def main(argv):
    parser = argparse.ArgumentParser(prog="world_content.py animations", description=__doc__.split("\n\n")[0])
    parser.add_argument("out", help="folder to write into")
    args = parser.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)

    expected = {"skeletons": {}, "frames": {}, "curves": {}, "animations": {}}
    built = {}
    for name, d in SKELETONS.items():
        write(os.path.join(args.out, name + ".skel"), skeleton_bytes(d))
        built[name] = build_skeleton(d)
        expected["skeletons"][name] = skeleton_json(name, d, built[name])
    for name, d in BAD_SKELETONS.items():
        write(os.path.join(args.out, name + ".skel"), skeleton_bytes(d))
        expected["skeletons"][name] = {"file": name + ".skel", "refused": True}

    for name, d in FRAMES.items():
        write(os.path.join(args.out, name + ".frame"), frame_bytes(d))
        expected["frames"][name] = {"file": name + ".frame", "skeleton": d["skeleton"], "refused": False,
                                    "samples": decode_frame(d, built[d["skeleton"]])}
    for name, d in BAD_FRAMES.items():
        write(os.path.join(args.out, name + ".frame"), frame_bytes(d))
        expected["frames"][name] = {"file": name + ".frame", "skeleton": d["skeleton"], "refused": True}

    records = [curve_record(c) for c in CURVES]
    write(os.path.join(args.out, "curves.bin"), b"".join(curve_bytes(c) for c in CURVES))
    expected["curves"] = {"file": "curves.bin", "curves": [r["record"] for r in records]}

    for name, anim in ANIMATIONS.items():
        skeleton = built[anim["skeleton"]]
        expected["animations"][name] = {
            "skeleton": anim["skeleton"], "poseSet": anim["poseSet"], "channels": anim["channels"],
            "frames": [{"time": t, "samples": sample_animation(anim, skeleton, records, t)} for t in anim["times"]]}

    expected["skeletal"] = {}
    for name, d in SKELETAL.items():
        write(os.path.join(args.out, name + ".anim"), skeletal_bytes(d))
        expected["skeletal"][name] = skeletal_json(name, d, built[d["skeleton"]], records)

    with open(os.path.join(args.out, "expected.json"), "w") as f:
        json.dump(expected, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
