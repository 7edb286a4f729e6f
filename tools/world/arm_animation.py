"""The test world's arm played by keyframes and by a curve animation, with the skinned positions
the client must produce.

    world_content.py arm-animation OUT

writes into the folder OUT:

    arm-keys.skel, arm-key0.frame .. arm-key2.frame
                      the keyframes: an origin channel over the arm's two bones (their
                      vertex-weighted centres meet at the elbow) and a rotation of the forearm
                      (bone 300) about z by 0, 45 and 90 degrees; the 45 degree key holds
    arm-curve.skel    a two-bone skeleton (upper arm, forearm hanging at the elbow) for a curve
                      animation of the same turn
    arm-animation.json
                      the arm's vertices with the slot of their bone, the bone centres, the files,
                      the curve keys and, per node kind and clock value, the skinned positions

Everything expected is computed here in double precision: keyframe channels as the per-kind
rules turn them into transforms (matrix keyframes blended linearly, channel playback by slerp),
curve poses from bind matrices and curve values, world matrices and skinning by plain row-vector
products. Files are big-endian.
"""
import argparse
import json
import math
import os

from world import animations as anim
from world import models

FRAME_NS = 20000000
UNIT = 16383
ELBOW_BONES = [7, 300]
CENTRES = {7: ([0.0, 40.0, 0.0], 8), 300: ([0.0, 120.0, 0.0], 8)}
LENGTHS = [10, 10, 10]
ANGLES = [0.0, 45.0, 90.0]
HOLD_INTO_NEXT = 2
# The 45 degree key holds into the next one.
MODES = [0, HOLD_INTO_NEXT, 0]

KEY_SKELETON = {"kinds": [0, 2], "labels": [ELBOW_BONES, [300]], "bones": [-1], "sets": [[anim.IDENTITY]],
                "values": [[0, 0, 0]], "bound": [0]}
CURVE_SKELETON = {"kinds": [0, 1, 2, 0, 1, 2], "labels": [[0], [1], [2], [3], [4], [5]], "bones": [-1, 0],
                  "sets": [[anim.IDENTITY, anim.matrix("z", 0.0, (0.0, 80.0, 0.0))]],
                  "values": [[0, 0, 0], [0, 0, 0]], "bound": [0, 1]}
# Roll of the forearm (curve 2 of transform 5) at frames 0, 5 and 10.
CURVE_TRANSFORM = 5
CURVE_KEYS = [[0, 0.0], [5, math.pi / 4], [10, math.pi / 2]]
CURVE_END = 10
KEY_CASES = [0, 5, 15, 25, 35]
CURVE_CASES = [0, 5, 10, 12]


def key_sines(angle):
    r = math.radians(angle)
    return int(round(UNIT * math.sin(r))), int(round(UNIT * math.cos(r)))


def key_frame(i):
    s, c = key_sines(ANGLES[i])
    # Transform 0 has no sample; transform 1: z only, with the key's mode bits.
    return {"version": 1, "flags": [0, 0x04 | (MODES[i] << 3)], "values": [s, c]}


def key_rotation(i):
    s, c = key_sines(ANGLES[i])
    return anim.from_euler_sincos([0.0, 0.0, s / UNIT], [1.0, 1.0, c / UNIT])


def identity_transform():
    return [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0], [0.0, 0.0, 0.0]]


def rotated_about(r, p):
    """A rotation (rows r0, r1, r2 of a 3x3 in storage order) about the point p."""
    rows = [r[0:3], r[3:6], r[6:9]]
    turn = [sum(-p[k] * rows[k][j] for k in range(3)) + p[j] for j in range(3)]
    return [list(rows[0]), list(rows[1]), list(rows[2]), turn]


def elbow():
    total = sum(CENTRES[b][1] for b in ELBOW_BONES)
    return [sum(CENTRES[b][0][j] * CENTRES[b][1] for b in ELBOW_BONES) / total for j in range(3)]


def find_pair(elapsed_frames):
    starts = [sum(LENGTHS[:i]) for i in range(len(LENGTHS))]
    end = sum(LENGTHS)
    if elapsed_frames >= end:
        return len(LENGTHS) - 1, None, 1.0
    key = max(i for i, s in enumerate(starts) if s <= elapsed_frames)
    t = (elapsed_frames - starts[key]) / LENGTHS[key]
    return key, (key + 1 if key + 1 < len(LENGTHS) else None), t


def matrix_forearm(elapsed_frames):
    a, b, t = find_pair(elapsed_frames)
    ta = rotated_about(key_rotation(a), elbow())
    if b is None or MODES[a] & HOLD_INTO_NEXT:
        return ta
    tb = rotated_about(key_rotation(b), elbow())
    return [[x + (y - x) * t for x, y in zip(ra, rb)] for ra, rb in zip(ta, tb)]


def slerp(a, b, t):
    d = sum(x * y for x, y in zip(a, b))
    if d < 0:
        d, b = -d, [-x for x in b]
    if d > 1 or math.sin(math.acos(d)) < 1e-5:
        return [x + (y - x) * t for x, y in zip(a, b)]
    angle = math.acos(d)
    wa, wb = math.sin((1 - t) * angle) / math.sin(angle), math.sin(t * angle) / math.sin(angle)
    return [x * wa + y * wb for x, y in zip(a, b)]


def channel_forearm(elapsed_frames):
    a, b, t = find_pair(elapsed_frames)
    qa = anim.m3_to_quat(key_rotation(a))
    if b is None or MODES[a] & HOLD_INTO_NEXT:
        q = qa
    else:
        q = slerp(qa, anim.m3_to_quat(key_rotation(b)), t)
    return rotated_about(anim.quat_to_m3(q), elbow())


def apply(transform, p):
    return [p[0] * transform[0][j] + p[1] * transform[1][j] + p[2] * transform[2][j] + transform[3][j]
            for j in range(3)]


def curve_poses(roll):
    """Bone poses of the curve skeleton with the forearm rolled by `roll`."""
    bones = anim.build_skeleton(CURVE_SKELETON)["sets"][0]
    poses = []
    for i, bone in enumerate(bones):
        m = bone["local"]
        # Rest angles from the reference (inverse bind) matrix, translation from the bind one.
        ref = bone["reference"]
        pitch = -math.asin(ref[6])
        yaw, r = math.atan2(ref[2], ref[10]), math.atan2(ref[4], ref[5])
        if i == 1:
            r = roll
        q = anim.euler_to_quat(yaw, pitch, r)
        poses.append({"rotation": [q[0], q[1], -q[2], -q[3]], "translation": [m[12], m[13], -m[14]],
                      "scale": [1.0, 1.0, 1.0]})
    return poses


def skinning_of(poses):
    """inverseBind x AxisFlip x world of each bone, as 3x3 rows and a translation row; the inverse
    bind matrix is the inverse of the bone's bind world matrix."""
    bones = anim.build_skeleton(CURVE_SKELETON)["sets"][0]
    out = []
    for i, bone in enumerate(bones):
        world = anim.pose_matrix(i, poses, bones)
        skin = anim.mul(anim.mul(bone["inverseWorld"], anim.FLIP), world)
        out.append([skin[0:3], skin[4:7], skin[8:11], skin[12:15]])
    return out


def curve_transforms(elapsed_frames):
    """Skinning transforms of the curve skeleton's two bones at a whole clock frame."""
    frame = min(elapsed_frames, CURVE_END)
    roll = next(v for f, v in CURVE_KEYS if f == frame)
    return skinning_of(curve_poses(roll))


def smoothstep(t):
    return t * t * (3.0 - 2.0 * t)


def blend_poses(a, b, w):
    """Translation and scale linearly, rotation by the normalised linear blend on the shorter arc."""
    out = []
    for pa, pb in zip(a, b):
        sign = -1.0 if sum(x * y for x, y in zip(pa["rotation"], pb["rotation"])) < 0 else 1.0
        q = [x + (sign * y - x) * w for x, y in zip(pa["rotation"], pb["rotation"])]
        n = math.sqrt(sum(x * x for x in q))
        out.append({"rotation": [x / n for x in q],
                    "translation": [x + (y - x) * w for x, y in zip(pa["translation"], pb["translation"])],
                    "scale": [x + (y - x) * w for x, y in zip(pa["scale"], pb["scale"])]})
    return out


# The character's walk is the curve animation above, played once; its idle holds the forearm at
# IDLE_ROLL. A change between the two blends over 0.3 s (fade-out and asset change) or 0.2 s
# (fade-in) by smoothstep when their skeletons share an id.
IDLE_ROLL = -math.pi / 3
CROSSFADE_STEPS = [0, 1, 2, 3, 4, 5]


def main(argv):
    parser = argparse.ArgumentParser(prog="world_content.py arm-animation", description=__doc__.split("\n\n")[0])
    parser.add_argument("out", help="folder to write into")
    args = parser.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)

    part = next(m for m in models.all_models() if m["name"] == "arm")["mesh_parts"][0]
    slot_of = {7: 1, 300: 2}
    vertices = [list(map(float, p)) + [slot_of.get(b, 0)] for p, b in zip(part["positions"], part["bones"])]

    anim.write(os.path.join(args.out, "arm-keys.skel"), anim.skeleton_bytes(KEY_SKELETON))
    anim.write(os.path.join(args.out, "arm-curve.skel"), anim.skeleton_bytes(CURVE_SKELETON))
    frames = []
    for i in range(len(ANGLES)):
        name = "arm-key%d.frame" % i
        anim.write(os.path.join(args.out, name), anim.frame_bytes(key_frame(i)))
        frames.append(name)

    def skinned(transforms):
        return [apply(transforms[int(v[3])], v[:3]) for v in vertices]

    cases = []
    for frames_elapsed in KEY_CASES:
        for node, forearm in (("matrix", matrix_forearm), ("channel", channel_forearm)):
            cases.append({"node": node, "clock": frames_elapsed * FRAME_NS,
                          "positions": skinned([identity_transform(), identity_transform(),
                                                forearm(frames_elapsed)])})
    for frames_elapsed in CURVE_CASES:
        bones = curve_transforms(frames_elapsed)
        cases.append({"node": "curve", "clock": frames_elapsed * FRAME_NS,
                      "positions": skinned([identity_transform(), bones[0], bones[1]])})

    walk_end = curve_poses(CURVE_KEYS[-1][1])
    idle = curve_poses(IDLE_ROLL)
    crossfades = []
    for duration_ms in (300, 200):
        for step in CROSSFADE_STEPS:
            t = step / CROSSFADE_STEPS[-1]
            w = smoothstep(t)
            transforms = skinning_of(blend_poses(walk_end, idle, w))
            crossfades.append({"durationMs": duration_ms, "offsetNs": duration_ms * 1000000 * step // 5,
                               "weight": w, "skinning": transforms,
                               "positions": skinned([identity_transform(), transforms[0], transforms[1]])})

    expected = {
        "vertices": vertices,
        "idleRoll": IDLE_ROLL,
        "crossfades": crossfades,
        "centres": [[b] + CENTRES[b][0] + [CENTRES[b][1]] for b in sorted(CENTRES)],
        "keySkeleton": "arm-keys.skel",
        "keyFrames": frames,
        "lengths": LENGTHS,
        "curveSkeleton": "arm-curve.skel",
        "curveTransform": CURVE_TRANSFORM,
        "curveKeys": CURVE_KEYS,
        "curveEnd": CURVE_END,
        "keyBones": [[7, 1], [300, 2]],
        "curveBones": [[0, 1], [1, 2]],
        "cases": cases,
    }
    with open(os.path.join(args.out, "arm-animation.json"), "w") as f:
        json.dump(expected, f, indent=1)
    return 0
