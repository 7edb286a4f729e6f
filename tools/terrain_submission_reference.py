#!/usr/bin/env python3
"""Independent model of how terrain meshes and particle batches are filed into a view's render-item
lists: per pass of the view, the bucket, the 64-bit sort key and the active effect words of every
item, and whether a low level-0 mesh loses its casts-shadows bit.

    terrain_submission_reference.py OUTDIR

draws random views, meshes and particle batches from a fixed seed and writes them with the items
they must produce to OUTDIR/cases.json. Rotations are quarter turns about y and every coordinate is
an integer, so the depths are exact in single precision; no program cache takes part, so every
key carries program id 0. 64-bit words are written as decimal strings.

Terrain (per pass of the view's list):
  0  level 0 under 1850 units high: the casts-shadows bit is cleared and nothing is filed; else,
     while the bit is set, bucket 0, category 4, active = allowed & view
  2  SUNLIGHT_DIRECT_LIGHTING as the view has it, TEXTURE_ATLAS when the mesh has an atlas and the
     view TEXTURE_ALBEDO_GLOBAL, VIEWPORTMAP when the mesh has a viewport map
  3, 9  TEXTURE_ATLAS as in pass 2 (pass 9 only with the mesh's query switch)
  4  TEXTURE_ATLAS and VIEWPORTMAP as in pass 2; the sun and scattering rule; point lighting from
     the lights that reach the world box's sphere; sun shadows (and deferred ones, not while
     fading) nearer than the sun-shadow reach; point-light shadows nearer than theirs; HDR_SCALE
     taken out of the active words unless the view record has its flag
  5  SUNLIGHT_DIRECT_LIGHTING as the view has it, TEXTURE_ATLAS as in pass 2; bucket 0
  A mesh fading (negative transition value under TRANSITIONS) files passes 2, 3, 4 and 9 in bucket 3
  and takes category 1 in passes 2 and 4; the depth is the nearest world-box corner, none below 0.
Particles: a batch with live particles and bounds, sharing a pass with the view, files bucket 2 of
every view pass in its own mask (pass 0 only under TRANSLUCENT_SHADOWS), category 3, at the depth
of its bounds' centre (none below 0), active = allowed & view.
"""
import json
import math
import os
import random
import sys

SEED = 165
VIEWS = 120
MESHES_PER_VIEW = 12
BATCHES_PER_VIEW = 6

POINT_LIGHTING = 25
TEXTURE_ALBEDO_GLOBAL = 26
DEFERRED_SHADOWS = 27
SUNLIGHT_DIRECT_LIGHTING = 28
SUNLIGHT_SHADOWS = 29
POINT_LIGHT_SHADOWS = 35
TRANSLUCENT_SHADOWS = 37
LIGHT_SCATTERING = 46
VIEWPORTMAP = 50
TEXTURE_ATLAS = 59
HDR_SCALE = 60
VIEW_TRANSFORMS = 71
TRANSITIONS = 83
EFFECT_COUNT = 106

RULE_EFFECTS = [POINT_LIGHTING, TEXTURE_ALBEDO_GLOBAL, DEFERRED_SHADOWS, SUNLIGHT_DIRECT_LIGHTING, SUNLIGHT_SHADOWS,
                POINT_LIGHT_SHADOWS, TRANSLUCENT_SHADOWS, LIGHT_SCATTERING, VIEWPORTMAP, TEXTURE_ATLAS, HDR_SCALE,
                VIEW_TRANSFORMS, TRANSITIONS]
VIEW_PASSES = [0, 2, 3, 4, 5, 7, 9]
BUCKETS = [0, 2, 3]
MASK32 = 0xffffffff
SHADOW_HEIGHT = 1850


def random_set(rng, density):
    s = set(e for e in RULE_EFFECTS if rng.random() < 0.5)
    s |= set(e for e in range(EFFECT_COUNT) if rng.random() < density)
    return s


def words(s):
    lo = sum(1 << e for e in s if e < 64)
    hi = sum(1 << (e - 64) for e in s if e >= 64)
    return [str(lo), str(hi)]


def quarter_turn(k, t):
    """A column-major 4 x 4 matrix: k quarter turns about y, then translation t."""
    c, s = [(1, 0), (0, 1), (-1, 0), (0, -1)][k]
    return [c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, t[0], t[1], t[2], 1]


def transform(m, p):
    return [p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] + m[12 + j] for j in range(3)]


def view_depth(v, p):
    return p[0] * v[2] + p[1] * v[6] + p[2] * v[10] + v[14]


def depth_field(d):
    if not d > 0:
        return None
    return int(d + 0.5) & MASK32


def key(mode, category, program, layer, d):
    field = depth_field(d)
    depth = 0 if field is None else field
    inverse = MASK32 if field is None else MASK32 - field
    not_layer = 255 - layer
    if mode == 0:
        return (category << 56) | (depth << 24) | (not_layer << 16) | program
    if mode == 1:
        return (category << 56) | (inverse << 24) | (layer << 16) | program
    if mode == 2:
        return (category << 56) | (program << 40) | (depth << 8) | not_layer
    if mode == 3:
        return (category << 56) | (program << 40) | (inverse << 8) | layer
    if mode == 4:
        return (depth << 32) | (category << 24) | (not_layer << 16) | program
    if mode == 5:
        return (inverse << 32) | (category << 24) | (layer << 16) | program
    return 0


def make_view(rng):
    passes = sorted(rng.sample(VIEW_PASSES, rng.randint(1, len(VIEW_PASSES))))
    effects = random_set(rng, 0.3)
    modes = {(p, b): rng.randint(0, 6) for p in range(10) for b in BUCKETS}
    turn = rng.randrange(4)
    eye = [rng.randint(-3000, 3000), rng.randint(-500, 2000), rng.randint(-3000, 3000)]
    # The view matrix takes the eye to the origin, then turns.
    rotation = quarter_turn(turn, (0, 0, 0))
    moved = transform(rotation, [-e for e in eye])
    matrix = rotation[:12] + moved + [1]
    return {
        'passes': passes,
        'effects': effects,
        'modes': modes,
        'matrix': matrix,
        'sunShadow': rng.choice([1e30, rng.randint(0, 6000) + 0.5]),
        'pointShadow': rng.choice([1e30, rng.randint(0, 6000) + 0.5]),
        'hdr': rng.random() < 0.5,
    }


def light_near(rng, centre, radius):
    """A light sphere whose reach is clearly inside or outside the box's sphere."""
    while True:
        r = rng.randint(0, 2000)
        d = [rng.randint(-4000, 4000) for _ in range(3)]
        distance_squared = sum(x * x for x in d)
        reach_squared = (r + radius) ** 2
        if abs(reach_squared - distance_squared) > 1e-3 * (reach_squared + distance_squared) + 1.0:
            return [centre[0] + d[0], centre[1] + d[1], centre[2] + d[2], r]


def make_mesh(rng):
    level = rng.randrange(4)
    lo = [rng.randint(-2000, 2000), rng.randint(-500, 500), rng.randint(-2000, 2000)]
    height = rng.choice([SHADOW_HEIGHT - 1, SHADOW_HEIGHT, rng.randint(0, 4000)])
    hi = [lo[0] + rng.randint(1, 4096), lo[1] + height, lo[2] + rng.randint(1, 4096)]
    model = None
    if rng.random() < 0.7:
        model = quarter_turn(rng.randrange(4), [rng.randint(-4000, 4000), rng.randint(-300, 300),
                                                rng.randint(-4000, 4000)])
    mesh = {
        'level': level,
        'min': lo,
        'max': hi,
        'model': model,
        'transition': rng.choice([None, -0.5, 0.0, 0.5, -1.0]),
        'atlas': rng.random() < 0.5,
        'viewportMap': rng.choice([-1, -1, 3, -5]),
        'queryPass': rng.random() < 0.5,
        'casts': rng.random() < 0.8,
        'allowed': {p: random_set(rng, 0.4) for p in (0, 2, 3, 4, 5, 9)},
        'lightGrid': rng.random() < 0.7,
    }
    centre, radius = mesh_sphere(mesh)
    mesh['lights'] = [light_near(rng, centre, radius) for _ in range(rng.randint(0, 3))]
    return mesh


def mesh_corners(mesh):
    m = mesh['model'] or quarter_turn(0, (0, 0, 0))
    lo, hi = mesh['min'], mesh['max']
    return [transform(m, [(hi if c & 1 else lo)[0], (hi if c & 2 else lo)[1], (hi if c & 4 else lo)[2]])
            for c in range(8)]


def mesh_sphere(mesh):
    m = mesh['model'] or quarter_turn(0, (0, 0, 0))
    lo, hi = mesh['min'], mesh['max']
    centre = transform(m, [(lo[i] + hi[i]) / 2.0 for i in range(3)])
    radius = math.sqrt(sum(((hi[i] - lo[i]) / 2.0) ** 2 for i in range(3)))
    return centre, radius


def file_terrain(view, mesh):
    effects = view['effects']
    depth = min(max(0.0, view_depth(view['matrix'], c)) for c in mesh_corners(mesh))
    transition = mesh['transition'] if mesh['transition'] is not None else 0.0
    fading = transition < 0 and TRANSITIONS in effects
    shared_bucket = 3 if fading else 0
    lit_category = 1 if fading else 4
    atlas = mesh['atlas'] and TEXTURE_ALBEDO_GLOBAL in effects
    viewport = mesh['viewportMap'] != -1
    casts = mesh['casts']
    allowed = {p: set(s) for p, s in mesh['allowed'].items()}
    items = []

    def assign(s, effect, on):
        if on:
            s.add(effect)
        else:
            s.discard(effect)

    def add(p, bucket, category, active):
        items.append({'pass': p, 'bucket': bucket, 'key': str(key(view['modes'][(p, bucket)], category, 0, 0, depth)),
                      'active': words(active)})

    for p in view['passes']:
        if p == 0:
            if mesh['level'] == 0 and mesh['max'][1] - mesh['min'][1] < SHADOW_HEIGHT:
                casts = False
                continue
            if not casts:
                continue
            add(0, 0, 4, allowed[0] & effects)
        elif p == 2:
            s = allowed[2]
            assign(s, SUNLIGHT_DIRECT_LIGHTING, SUNLIGHT_DIRECT_LIGHTING in effects)
            assign(s, TEXTURE_ATLAS, atlas)
            assign(s, VIEWPORTMAP, viewport)
            add(2, shared_bucket, lit_category, s & effects)
        elif p in (3, 9):
            if p == 9 and not mesh['queryPass']:
                continue
            s = allowed[p]
            assign(s, TEXTURE_ATLAS, atlas)
            add(p, shared_bucket, 4, s & effects)
        elif p == 4:
            s = allowed[4]
            assign(s, TEXTURE_ATLAS, atlas)
            assign(s, VIEWPORTMAP, viewport)
            if SUNLIGHT_DIRECT_LIGHTING not in effects:
                s.discard(SUNLIGHT_DIRECT_LIGHTING)
                s.discard(LIGHT_SCATTERING)
            elif LIGHT_SCATTERING in effects:
                s |= {SUNLIGHT_DIRECT_LIGHTING, LIGHT_SCATTERING}
            else:
                s.add(SUNLIGHT_DIRECT_LIGHTING)
            if POINT_LIGHTING in effects:
                centre, radius = mesh_sphere(mesh)
                lit = mesh['lightGrid'] and any(
                    (l[3] + radius) ** 2 >= sum((l[i] - centre[i]) ** 2 for i in range(3)) for l in mesh['lights'])
                assign(s, POINT_LIGHTING, lit)
            if SUNLIGHT_SHADOWS in effects and depth < view['sunShadow']:
                s.add(SUNLIGHT_SHADOWS)
                assign(s, DEFERRED_SHADOWS, DEFERRED_SHADOWS in effects and not fading)
            else:
                s.discard(SUNLIGHT_SHADOWS)
                s.discard(DEFERRED_SHADOWS)
            assign(s, POINT_LIGHT_SHADOWS, POINT_LIGHTING in effects and POINT_LIGHT_SHADOWS in effects
                   and depth < view['pointShadow'])
            active = s & effects
            if not view['hdr']:
                active.discard(HDR_SCALE)
            add(4, shared_bucket, lit_category, active)
        elif p == 5:
            s = allowed[5]
            assign(s, SUNLIGHT_DIRECT_LIGHTING, SUNLIGHT_DIRECT_LIGHTING in effects)
            assign(s, TEXTURE_ATLAS, atlas)
            add(5, 0, 4, s & effects)
    return items, casts


def make_batch(rng):
    lo = [rng.randint(-4000, 4000), rng.randint(-500, 1500), rng.randint(-4000, 4000)]
    size = [rng.randint(0, 600) * 2 for _ in range(3)]
    empty = rng.random() < 0.1
    return {
        'live': rng.choice([0, rng.randint(1, 5000), rng.randint(1, 5000)]),
        'min': lo,
        'max': [lo[i] + size[i] for i in range(3)] if not empty else [lo[0] - 1, lo[1], lo[2]],
        'passMask': sum(1 << p for p in VIEW_PASSES if rng.random() < 0.6),
        'allowed': {p: random_set(rng, 0.4) for p in VIEW_PASSES},
    }


def file_particles(view, batch):
    effects = view['effects']
    lo, hi = batch['min'], batch['max']
    if batch['live'] == 0 or any(hi[i] < lo[i] for i in range(3)):
        return []
    view_mask = sum(1 << p for p in view['passes'])
    if view_mask & batch['passMask'] == 0:
        return []
    depth = max(0.0, view_depth(view['matrix'], [(lo[i] + hi[i]) / 2.0 for i in range(3)]))
    items = []
    for p in view['passes']:
        if not batch['passMask'] & (1 << p):
            continue
        if p == 0 and TRANSLUCENT_SHADOWS not in effects:
            continue
        items.append({'pass': p, 'bucket': 2, 'key': str(key(view['modes'][(p, 2)], 3, 0, 0, depth)),
                      'active': words(batch['allowed'][p] & effects)})
    return items


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(SEED)
    cases = []
    for _ in range(VIEWS):
        view = make_view(rng)
        meshes = []
        for _ in range(MESHES_PER_VIEW):
            mesh = make_mesh(rng)
            items, casts = file_terrain(view, mesh)
            meshes.append({
                'level': mesh['level'], 'min': mesh['min'], 'max': mesh['max'], 'model': mesh['model'],
                'transition': mesh['transition'], 'atlas': mesh['atlas'], 'viewportMap': mesh['viewportMap'],
                'queryPass': mesh['queryPass'], 'casts': mesh['casts'], 'lightGrid': mesh['lightGrid'],
                'lights': mesh['lights'], 'allowed': {str(p): words(s) for p, s in mesh['allowed'].items()},
                'items': items, 'castsAfter': casts})
        batches = []
        for _ in range(BATCHES_PER_VIEW):
            batch = make_batch(rng)
            batches.append({'live': batch['live'], 'min': batch['min'], 'max': batch['max'],
                            'passMask': batch['passMask'],
                            'allowed': {str(p): words(s) for p, s in batch['allowed'].items()},
                            'items': file_particles(view, batch)})
        cases.append({
            'passes': view['passes'], 'effects': words(view['effects']),
            'modes': [[p, b, m] for (p, b), m in sorted(view['modes'].items())],
            'matrix': view['matrix'], 'sunShadow': view['sunShadow'], 'pointShadow': view['pointShadow'],
            'hdr': view['hdr'], 'meshes': meshes, 'batches': batches})
    with open(os.path.join(out, 'cases.json'), 'w') as f:
        json.dump(cases, f)


if __name__ == '__main__':
    main()
