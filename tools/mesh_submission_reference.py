#!/usr/bin/env python3
"""Independent model of how mesh parts are filed into a view's render-item lists: the requested
effect sets a model build gives its parts, then, per pass of a view, the bucket, sort key, level
of detail, highlight byte, query use and (for passes 0, 2, 4 and 5) the active effect set.

It draws a few thousand random parts and views from a fixed seed and writes them with the items
they must produce to <dir>/cases.json. The camera sits at the origin looking along +z with a
projection whose x and y scale are 1, the model's world is the identity, and part and model
boxes are the same box centred on the z axis, so view depth is z. No program cache takes part:
every key carries program id 0.

`mesh_submission_reference.py served MODELS OUT` writes OUT/served.json instead: the items a main
view files for the served models of the test world (MODELS/models.json of world_content.py
models), placed ahead of the camera.
"""
import json
import math
import os
import random
import struct
import sys

SEED = 143
CASES = 3000

PASS0 = [71, 61, 59, 36]
PASS3 = [71, 93, 57, 64, 59, 26, 65, 102, 82]
PASS4 = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 17, 71, 93, 28, 73, 74, 20,
         21, 22, 23, 24, 25, 51, 52, 29, 30, 31, 32, 33, 34, 35, 37, 27, 59, 26, 61, 46, 47, 48, 97,
         53, 49, 41, 57, 64, 60, 81, 42, 45, 95, 58, 65, 102]
PASS5 = [0, 1, 2, 3, 4, 6, 8, 10, 11, 12, 13, 14, 16, 18, 17, 71, 28, 73, 74, 21, 22, 23, 24, 59,
         26, 61, 58, 65]
PASS8 = [71, 59, 26, 93]
PASS9 = [71, 59, 26]
DEFAULT_SORT_MODES = [2, 2, 1, 1, 2, 2, 2, 5, 2, 2]


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


# The client keeps the table in single precision.
LOD_RULES = [
    (f32(5000.0), f32(1.7), f32(0.115), f32(3.5), True, f32(0.0), -2),
    (f32(12000.0), f32(2.2), f32(0.009), f32(4.0), False, f32(0.15), 1),
    (f32(50000.0), f32(1.0), f32(0.009), f32(4.0), False, f32(0.5), 2),
]


def bits(ids):
    v = 0
    for i in ids:
        v |= 1 << i
    return v


def put(v, i, on):
    return v | (1 << i) if on else v & ~(1 << i)


def has(v, i):
    return (v >> i) & 1 == 1


def depth_field(d):
    if not d > 0.0:
        return 0
    r = f32(d + 0.5)
    if not r < 18446744073709551616.0:
        return 0
    return int(r) & 0xFFFFFFFF


def key(mode, c, e, f, d):
    D = depth_field(d)
    nD = 0xFFFFFFFF - D
    nF = (~f) & 0xFF
    if mode == 0:
        return c << 56 | D << 24 | nF << 16 | e
    if mode == 1:
        return c << 56 | nD << 24 | f << 16 | e
    if mode == 2:
        return c << 56 | e << 40 | D << 8 | nF
    if mode == 3:
        return c << 56 | e << 40 | nD << 8 | f
    if mode == 4:
        return D << 32 | c << 24 | nF << 16 | e
    if mode == 5:
        return nD << 32 | c << 24 | f << 16 | e
    return 0


def lod_for(rule, a, r, s, highest):
    start, ratio, size_start, size_ratio, invert, weight, bias = rule
    n = 0
    if not a <= start:
        n = 10
        limit = start
        for i in range(1, 10):
            limit = f32(limit * ratio)
            if a <= limit:
                n = i
                break
    level = min(n, 4)
    if a > r:
        if s >= size_start:
            m = 0
        elif s >= f32(size_start / size_ratio):
            m = 2
        elif s >= f32(size_start / f32(size_ratio * size_ratio)):
            m = 3
        else:
            m = 4
        if invert:
            m = 5 - m
        x = f32(float(n) + f32(float(m - n) * weight))
        rounded = math.floor(abs(x) + 0.5) * (1 if x >= 0 else -1)
        level = min(int(rounded), 4)
    return min(highest, max(level + bias, 0))


def requested_sets(p):
    """The part's requested sets per pass after the model build (no device: effect 49 off)."""
    flags = p['flags']
    bit0 = flags & 1 != 0
    textured = p['textured']
    labelled = p['labelled']
    opaque = p['alpha'] == 0
    bit13 = has(flags, 13)
    r = {}
    s = bits(PASS4)
    s = put(s, 55, bit0)
    s = put(s, 59, textured)
    s = put(s, 25, True)
    s = put(s, 51, has(flags, 11))
    s = put(s, 52, bit0)
    s = put(s, 49, False)
    s = put(s, 67, labelled)
    s = put(s, 103, bit13)
    r[4] = s
    r[2] = s | (1 << 78)
    s = put(bits(PASS3), 55, bit0)
    s = put(s, 59, textured)
    s = put(s, 67, labelled)
    s = put(s, 73, not opaque)
    r[3] = put(s, 103, bit13)
    s = put(bits(PASS9), 55, bit0)
    s = put(s, 59, textured)
    s = put(s, 67, labelled)
    r[9] = put(s, 73, not opaque)
    s = put(bits(PASS0), 55, bit0)
    s = put(s, 67, labelled)
    s = put(s, 59, textured and not opaque)
    r[0] = put(s, 73, not opaque)
    s = put(bits(PASS5), 55, bit0)
    r[5] = put(s, 59, textured)
    s = put(bits(PASS8), 55, bit0)
    s = put(s, 59, textured)
    s = put(s, 67, labelled)
    r[8] = put(s, 73, not opaque)
    return r


def override_shows(p):
    o = p['override']
    return o is not None and (o[0] != 0 or o[1] != 2)


def submit(p, v):
    """The items of one part for one view, in filing order."""
    eff = v['effects']
    flags = p['flags']
    blend = p['alpha']
    opaque = blend == 0
    req = requested_sets(p)
    items = []
    # A negative fade value means the model is fading; 0 is fully shown.
    see = (p['fade'] < 0.0 and has(eff, 83)) or blend == 2
    if not see and p['override'] is not None:
        see = p['override'][0] != 0
    # The box in view space (world and camera are the identity): the part's own, or the model's
    # while the part is drawn see-through.
    box = p.get('modelBox') if see and 'modelBox' in p else p.get('box')
    if box is None:
        h = p['half']
        box = [-h, -h, f32(p['z'] - h), h, h, f32(p['z'] + h)]
    # The box as its centre and half extents, and its corners again from those.
    centre = [f32(f32(box[k] + box[k + 3]) * 0.5) for k in range(3)]
    half = [f32(f32(box[k + 3] - box[k]) * 0.5) for k in range(3)]
    cz, hz = centre[2], half[2]
    near = f32(cz - hz)
    a = near
    b = max(a, 0.0)
    c = 0.0
    for k in range(3):
        lo_axis = f32(centre[k] - half[k])
        hi_axis = f32(centre[k] + half[k])
        face = hi_axis if abs(0.0 - hi_axis) >= abs(0.0 - lo_axis) else lo_axis
        c = f32(c + f32(face * face))
    glow = has(eff, 95) and (p['emissive'][0] > 0.0 or p['emissive'][1] > 0.0)
    bucket = 2 if see else (5 if glow else (blend if blend <= 2 else 0))
    highest = p['levels'] - 1
    lods = [0, 0, 0]
    layer = p['layers'][0] if p['layers'] else None
    hx, hy = half[0], half[1]
    radius = f32(math.sqrt(f32(f32(f32(hx * hx) + f32(hy * hy)) + f32(hz * hz))))
    if cz > 0.0:
        projected = f32(radius / cz)
        size = f32(projected * projected)
    else:
        size = float('inf')
    for pid in v['passes']:
        if pid in (3, 4) and not has(eff, 85):
            if not has(eff, 84):
                lods = [-1 if highest < 0 else 0] * 3
            elif has(eff, 86):
                lods[0] = min(highest, 4)
            else:
                lods = [lod_for(LOD_RULES[k], a, radius, size, highest) for k in range(3)]
        mode = DEFAULT_SORT_MODES[bucket]
        if pid == 0:
            if not (has(flags, 7) and p['second'] & 1):
                continue
            r = req[0]
            if not has(flags, 0) and (has(flags, 1) or has(flags, 3)):
                r = put(r, 59, False)
            r = put(r, 36, has(eff, 36))
            req[0] = r
            act = r & eff
            if opaque and not see:
                act = put(put(act, 61, False), 62, False)
                act = put(act, 67, p['labelled'])
            else:
                act = put(put(act, 61, True), 62, True)
                act = put(act, 67, override_shows(p) or p['labelled'])
            items.append(dict(pass_=0, bucket=bucket, key=key(mode, 2, 0, 0, b), lod=lods[1], active=act))
        elif pid in (2, 4):
            r = req[pid]
            r = put(r, 25, False)
            r = put(r, 51, False)
            r = put(r, 67, override_shows(p) or p['labelled'])
            r = put(r, 74, any(t != 0.0 for t in p['tint']))
            r = put(r, 95, glow)
            r = put(r, 57, has(flags, 0) or has(flags, 5))
            fog = v['fog']
            r = put(r, 53, has(eff, 23) or has(eff, 46) or (has(eff, 53) and c > f32(fog * fog)))
            t48 = see and has(eff, 48) and v['volumetric']
            r = put(r, 48, t48)
            if has(flags, 8):
                near29 = has(eff, 29) and (b < v['sun'] or t48)
                if not near29:
                    for i in (27, 29, 37):
                        r = put(r, i, False)
                elif has(eff, 27) and not see and not glow:
                    for i in (27, 29, 37):
                        r = put(r, i, True)
                elif not see:
                    r = put(put(put(r, 27, False), 29, True), 37, True)
                else:
                    r = put(put(put(r, 27, False), 37, False), 29, True)
                r = put(r, 35, has(eff, 35) and has(eff, 27) and (b < v['point'] or t48))
            else:
                for i in (27, 29, 35, 37):
                    r = put(r, i, False)
            sv = p['shadow']
            if sv == -1:
                r = put(r, 50, False)
            elif sv < -1:
                for i in (46, 48, 53):
                    r = put(r, i, False)
                r = put(r, 50, True)
            else:
                r = put(r, 50, True)
            if has(eff, 97):
                r = put(r, 97, not see and not has(r, 95))
            req[pid] = r
            act = r & eff
            act = put(act, 59, p['textured'])
            act = put(act, 62, see or not opaque)
            act = put(act, 61, has(flags, 1) or has(flags, 2) or has(flags, 3) or not opaque)
            act = put(act, 60, has(flags, 4) and v['hdr'])
            order = (min(p['index'], 15) | ((layer or 0) << 4)) & 0xFF
            items.append(dict(pass_=pid, bucket=bucket, key=key(mode, 2, 0, order, b),
                              lod=lods[2] if pid == 2 else lods[0], active=act))
        elif pid == 5:
            act = req[5] & eff
            act = put(act, 59, p['textured'])
            act = put(act, 61, has(flags, 1) or has(flags, 2) or has(flags, 3) or blend == 1)
            items.append(dict(pass_=5, bucket=bucket, key=key(mode, 4, 0, 255 if layer is None else layer, b),
                              lod=4, active=act))
        elif pid == 3:
            items.append(dict(pass_=3, bucket=bucket, key=key(mode, 2, 0, 255 if layer is None else layer, b),
                              lod=lods[0]))
        elif pid == 8:
            if not (p['highlight'] > 0.0 and has(flags, 12)):
                continue
            pair = (8, 9) if p['highlightMode'] == 0.0 else (7, 7)
            for i, bk in enumerate(pair):
                items.append(dict(pass_=8, bucket=bk,
                                  key=key(DEFAULT_SORT_MODES[bk], 2, 0, 255 if layer is None else layer, b),
                                  lod=lods[0], highlight=1 if i == 0 else 0))
        elif pid == 9:
            kind, mask = v['queryKind'], v['queryMask']
            if kind == 0:
                continue
            if p['querySet']:
                bucket = 6
                if not mask & (1 << 6):
                    continue
            else:
                if not has(flags, 13):
                    continue
                if v['queryDistance'] >= 0.0 and b > v['queryDistance']:
                    continue
                # Beyond the near plane: the frustum test of the box.
                if box[5] < 1.0:
                    continue
                if not mask & (1 << bucket):
                    continue
                if bucket != 6 and kind != 1:
                    continue
            items.append(dict(pass_=9, bucket=bucket,
                              key=key(DEFAULT_SORT_MODES[bucket], 2, 0, 255 if layer is None else layer, b),
                              lod=lods[0], query=1 if p['querySet'] and p['index'] < 1 else 0))
    return items


def random_case(rng):
    flags = 0
    for bit in (0, 1, 2, 3, 4, 5, 7, 8, 11, 12, 13):
        if rng.random() < 0.4:
            flags |= 1 << bit
    part = dict(
        alpha=rng.choice([0, 0, 1, 2, 7]),
        flags=flags,
        second=rng.choice([0, 1]),
        textured=rng.random() < 0.5,
        labelled=rng.random() < 0.3,
        emissive=[rng.choice([0.0, 0.0, 0.5]), rng.choice([0.0, 0.0, 2.0])],
        shadow=rng.choice([-3, -1, -1, 0, 2]),
        layers=rng.choice([[], [], [rng.randrange(16)]]),
        override=rng.choice([None, None, [rng.choice([0, 1]), rng.randrange(4)]]),
        fade=rng.choice([-1.0, -0.5, 0.0]),
        tint=rng.choice([[0.0] * 4, [0.0, 0.0, 0.0, 0.5]]),
        highlight=rng.choice([0.0, 1.0]),
        highlightMode=rng.choice([0.0, 3.0]),
        levels=rng.randrange(0, 6),
        z=f32(rng.uniform(-3000.0, 90000.0)),
        half=f32(rng.uniform(1.0, 4000.0)),
        index=rng.randrange(256),
        querySet=rng.random() < 0.2,
    )
    effects = 0
    for i in range(106):
        if rng.random() < 0.5:
            effects |= 1 << i
    passes = rng.sample([0, 1, 2, 3, 4, 5, 6, 7, 8, 9], rng.randrange(1, 8))
    view = dict(
        effects=effects,
        passes=passes,
        fog=f32(rng.choice([500.0, 20000.0, 1e9])),
        sun=f32(rng.choice([1000.0, 30000.0])),
        point=f32(rng.choice([1000.0, 30000.0])),
        volumetric=rng.random() < 0.5,
        hdr=rng.random() < 0.5,
        queryKind=rng.choice([0, 1, 2]),
        queryMask=rng.randrange(1024),
        queryDistance=f32(rng.choice([-1.0, 10000.0])),
    )
    return part, view


def words(v):
    return [str(v & 0xFFFFFFFFFFFFFFFF), str(v >> 64)]


# The served models' view: the model stands SERVED_DEPTH ahead of the camera (the client places
# it with that translation), and the main view runs these passes with these effects.
SERVED_DEPTH = 4096.0
SERVED_PASSES = [0, 2, 3, 4, 5, 8, 9]
SERVED_EFFECTS = bits(list(range(0, 106, 3)) + [83, 84, 29, 27])


def served_parts(model):
    """The part records of a decoded model without materials, fully faded in: flag bit 7, plus
    bit 10 for a part without render data; the second flag word (the render flags) 3 as a mesh
    is built, bit 0 following flag bit 7; opaque, untextured, no traits of its own."""
    parts = []
    for i, e in enumerate(model['mesh_parts']):
        if e is None:
            continue
        b = e['bounds']
        parts.append(dict(
            alpha=0, flags=0x80 | (0x400 if e['no_render_data'] else 0), second=3, textured=False,
            labelled=len(e['label_map']) > 0, emissive=[0.0, 0.0], shadow=-1, layers=[], override=None,
            fade=0.0, tint=[0.0] * 4, highlight=0.0, highlightMode=0.0, levels=len(e['index_lists']),
            box=[f32(b[0]), f32(b[1]), f32(b[2] + SERVED_DEPTH), f32(b[3]), f32(b[4]), f32(b[5] + SERVED_DEPTH)],
            index=i, querySet=False))
    return parts


def served(models_dir, out_dir):
    """The items of every served model without quad batches as the main view files them."""
    with open(os.path.join(models_dir, 'models.json')) as f:
        world = json.load(f)
    view = dict(effects=SERVED_EFFECTS, passes=SERVED_PASSES, fog=f32(20000.0), sun=f32(30000.0),
                point=f32(30000.0), volumetric=True, hdr=False, queryKind=0, queryMask=0, queryDistance=-1.0)
    out = []
    for m in world['models']:
        if not m['served'] or m['quad_parts'] or not m['mesh_parts']:
            continue
        items = []
        for p in served_parts(m):
            if p['flags'] & 0x400:
                continue
            for item in submit(p, view):
                item['part'] = p['index']
                item['key'] = str(item['key'])
                if 'active' in item:
                    item['active'] = words(item['active'])
                item['pass'] = item.pop('pass_')
                items.append(item)
        out.append(dict(name=m['name'], id=m['id'], items=items))
    view_out = dict(view)
    view_out['effects'] = words(view['effects'])
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, 'served.json'), 'w') as f:
        json.dump(dict(depth=SERVED_DEPTH, view=view_out, models=out), f)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == 'served':
        served(sys.argv[2], sys.argv[3])
        return
    out_dir = sys.argv[1] if len(sys.argv) > 1 else '.'
    os.makedirs(out_dir, exist_ok=True)
    rng = random.Random(SEED)
    cases = []
    for _ in range(CASES):
        part, view = random_case(rng)
        items = submit(part, view)
        for item in items:
            item['key'] = str(item['key'])
            if 'active' in item:
                item['active'] = words(item['active'])
            item['pass'] = item.pop('pass_')
        view_out = dict(view)
        view_out['effects'] = words(view['effects'])
        cases.append(dict(part=part, view=view_out, items=items))
    with open(os.path.join(out_dir, 'cases.json'), 'w') as f:
        json.dump(cases, f)


if __name__ == '__main__':
    main()
