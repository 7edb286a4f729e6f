#!/usr/bin/env python3
"""Random particle emitters and what stepping them must give.

Writes particle-emitters.json: for each case an emitter definition, effector definitions, placed
effectors, a force table, floor heights (or none), the source triangle of every frame and the
elapsed seconds of every frame; and, from a model of the emitter step written in single precision
(every operation rounded to 32 bits through struct) with its own MT19937 (seed 5489), the particle
count and box after every frame and the particles after the last one.

Usage: particle_emitter_reference.py OUTPUT_DIR [--cases N] [--frames N]
"""

import json
import math
import os
import random
import struct
import sys

UNSET = struct.unpack('<f', struct.pack('<I', 0x00800000))[0]
FLT_MAX = struct.unpack('<f', struct.pack('<I', 0x7F7FFFFF))[0]


def f(x):
    """x rounded to the nearest float32 (inf beyond the range, as the hardware gives)."""
    try:
        return struct.unpack('<f', struct.pack('<f', x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


PI = f(3.1415927)
TWO_PI = f(6.2831855)
THIRD = f(0.33333334)


class MT19937:
    def __init__(self, seed=5489):
        self.mt = [0] * 624
        self.index = 624
        self.mt[0] = seed
        for i in range(1, 624):
            self.mt[i] = (1812433253 * (self.mt[i - 1] ^ (self.mt[i - 1] >> 30)) + i) & 0xFFFFFFFF

    def next(self):
        if self.index >= 624:
            for i in range(624):
                y = (self.mt[i] & 0x80000000) | (self.mt[(i + 1) % 624] & 0x7FFFFFFF)
                v = self.mt[(i + 397) % 624] ^ (y >> 1)
                if y & 1:
                    v ^= 0x9908B0DF
                self.mt[i] = v
            self.index = 0
        y = self.mt[self.index]
        self.index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        return y & 0xFFFFFFFF

    def unit_float(self):
        v = f(f(self.next()) * 2.3283064e-10)
        return v if v < 1.0 else f(struct.unpack('<f', struct.pack('<I', 0x3F7FFFFF))[0])

    def uniform_int(self, lo, hi):
        if lo > hi:
            lo, hi = hi, lo
        rng = (hi - lo) & 0xFFFFFFFF
        if rng == 0xFFFFFFFF:
            return lo + self.next()
        count = rng + 1
        scaling = 0xFFFFFFFF // count
        past = count * scaling
        while True:
            d = self.next()
            if d < past:
                return lo + d // scaling


def add(a, b):
    return [f(a[0] + b[0]), f(a[1] + b[1]), f(a[2] + b[2])]


def sub(a, b):
    return [f(a[0] - b[0]), f(a[1] - b[1]), f(a[2] - b[2])]


def scale(a, s):
    return [f(a[0] * s), f(a[1] * s), f(a[2] * s)]


def inverse_length(v):
    s = f(f(v[2] * v[2]) + f(f(v[0] * v[0]) + f(v[1] * v[1])))
    if not (s > 0.0) or math.isinf(s):
        return 0.0
    return f(1.0 / math.sqrt(s))


def limit(v):
    if not (v > 0.0):
        return 0.0
    return 255.0 if v >= 255.0 else v


def trunc_height(y):
    if y != y:
        return 0
    return max(-2**31, min(2**31 - 1, int(y)))


def changed_tile(a, b):
    def key(p):
        return (int(f(p[0] * 0.001953125)), int(f(p[2] * 0.001953125)), int(f(p[1] * 0.00390625)))
    return key(a) != key(b)


class Emitter:
    def __init__(self, case, rng):
        self.d = case['definition']
        self.effector_defs = case['effectorDefinitions']
        self.effectors = case['effectors']
        self.forces = case['forces']
        self.tile = case['heights']
        self.rng = rng
        self.heights = [0, 0, 0, 0, 0]
        self.level_pending = False
        self.level = -1
        self.points = [[0.0, 0.0, 0.0]] * 3
        self.centre = [0.0, 0.0, 0.0]
        self.normal = [0.0, 0.0, 0.0]
        self.changed = True
        self.degenerate = False
        self.particles = []
        self.entries = [(i + 1) & 0xFFFFFFFF for i in self.d['list1']] + [~i for i in self.d['list2']]
        self.acc = rng.unit_float()
        self.yaw_base = self.yaw_range = self.pitch_base = self.pitch_range = 0.0

    def set_points(self, pts):
        for i in range(3):
            if self.points[i] != pts[i]:
                self.points[i] = list(pts[i])
                self.changed = True
        self.degenerate = pts[0] == pts[1] and pts[0] == pts[2]

    def query_level(self):
        h = self.tile
        self.heights = [h[0], h[1], h[2], h[3], h[3] + 4096]
        self.level_pending = False
        y = trunc_height(self.centre[1])
        self.level = 0
        for l in range(1, 5):
            if self.heights[l] != -1 and self.heights[l] <= y:
                self.level = l

    def draw(self, lo, hi):
        return f(lo + f(self.rng.unit_float() * f(hi - lo)))

    def spawn(self, h):
        d = self.d
        if self.changed:
            prev = self.centre
            p = self.points
            self.centre = scale(add(add(p[0], p[1]), p[2]), THIRD)
            a = sub(p[1], p[0])
            b = sub(p[2], p[0])
            n = [f(f(a[1] * b[2]) - f(a[2] * b[1])), f(f(a[2] * b[0]) - f(a[0] * b[2])), f(f(a[0] * b[1]) - f(a[1] * b[0]))]
            self.normal = scale(n, inverse_length(n))
            if d['yawMax'] != 0.0 or d['pitchMax'] != 0.0:
                nx, ny, nz = self.normal
                az = f(math.atan2(nz, nx))
                el = f(math.atan2(ny, f(math.sqrt(f(f(nx * nx) + f(nz * nz))))))
                self.yaw_range = f(d['yawMax'] - d['yawMin'])
                self.pitch_range = f(d['pitchMax'] - d['pitchMin'])
                self.pitch_base = f(f(f(d['pitchMin'] - el)) - f(self.pitch_range * 0.5))
                self.yaw_base = f(f(d['yawMin'] - f(self.yaw_range * 0.5)) + az)
            self.changed = False
            if self.tile is not None and changed_tile(prev, self.centre):
                self.level_pending = True
        self.acc = f(self.acc + f(self.draw(d['rateMin'], d['rateMax']) * h))
        if not math.isfinite(self.acc):
            self.acc = 2049.0
        if not (self.acc >= 1.0):
            return
        whole = float(math.floor(self.acc))
        self.acc = f(self.acc - whole)
        count = int(min(whole, 2049.0))
        i = 0
        while i < count and len(self.particles) <= 2048:
            self.spawn_one()
            i += 1

    def spawn_one(self):
        d = self.d
        r = self.rng
        p = {'age': 0.0, 'vc': False}
        p['lifetime'] = self.draw(d['lifetimeMin'], d['lifetimeMax'])
        p['speed'] = self.draw(d['speedMin'], d['speedMax'])
        p['size'] = self.draw(d['sizeMin'], d['sizeMax'])
        ch = [0, 0, 0, 0]
        if d['colourGradient']:
            w = r.unit_float()
            for k in (3, 2, 1, 0):
                step = f(w * float(d['channel'][k][2]))
                ch[k] = max(0, min(255, d['channel'][k][0] + int(step)))
        else:
            for k in (3, 2, 1, 0):
                ch[k] = max(0, min(255, r.uniform_int(d['channel'][k][0], d['channel'][k][1])))
        p['packed'] = (ch[3] << 24) | (ch[2] << 16) | (ch[1] << 8) | ch[0]
        p['ch'] = [float(c) for c in ch]
        p['angular'] = self.draw(d['angularSpeedMin'], d['angularSpeedMax'])
        rmin, rmax = d['rotationMin'], d['rotationMax']
        if rmin == rmax:
            p['rotation'] = rmin
        elif d['rotationSteps'] == 0.0:
            p['rotation'] = f(rmin + f(r.unit_float() * f(rmax - rmin)))
        else:
            n = d['rotationSteps']
            k = float(math.floor(f(r.unit_float() * f(n + 1.0))))
            p['rotation'] = f(rmin + f(f(k * f(rmax - rmin)) / n))
        p['cf'] = d['colourFadeEnd'] != UNSET and d['fadeRate'][3] != UNSET
        p['af'] = d['alphaFadeEnd'] != UNSET and d['fadeRate'][0] != UNSET
        if d['yawMax'] == 0.0 and d['pitchMax'] == 0.0:
            p['dir'] = list(self.normal)
        else:
            yaw = f(self.yaw_base + f(r.unit_float() * self.yaw_range))
            pitch = f(self.pitch_base + f(r.unit_float() * self.pitch_range))
            pitch = f(math.fmod(pitch, PI))
            if pitch < 0.0:
                pitch = f(pitch + PI)
            sp = f(math.sin(pitch))
            p['dir'] = [f(f(math.cos(yaw)) * sp), f(math.cos(pitch)), f(f(math.sin(yaw)) * sp)]
        r1 = r.unit_float()
        r2 = r.unit_float()
        if f(r1 + r2) > 1.0:
            r1 = f(1.0 - r1)
            r2 = f(1.0 - r2)
        r3 = f(f(1.0 - r1) - r2)
        pt = self.points
        p['pos'] = add(add(scale(pt[0], r1), scale(pt[1], r2)), scale(pt[2], r3))
        self.particles.append(p)

    def remove_at(self, i):
        if i + 1 != len(self.particles):
            self.particles[i] = self.particles[-1]
        self.particles.pop()

    def effectors_step(self, h):
        for e in self.entries:
            second = e < 0
            ident = (~e) & 0xFFFFFFFF if second else (e - 1) & 0xFFFFFFFF
            k = 4.0 if second else 1.0
            for eff in self.effectors:
                D = self.effector_defs[eff['definition']]
                if int(D['index']) & 0xFFFFFFFF != ident:
                    continue
                strength = D['length']
                dy = D['direction'][1]
                v = [eff['directionX'], dy, eff['directionZ']]
                cone = D['coneAngle'] != 0.0 and D['coneAngle'] != TWO_PI
                if cone and strength < 0.0:
                    v = [-v[0], -v[1], -v[2]]
                u = scale(v, inverse_length(v))
                kind = int(D['falloffKind'])
                target = int(D['flagR'])
                radial = int(D['flagS']) != 0
                for p in self.particles:
                    o = sub(p['pos'], eff['position'])
                    d2 = f(f(f(o[0] * o[0]) + f(o[1] * o[1])) + f(o[2] * o[2]))
                    if d2 > D['falloff']:
                        continue
                    dist = f(math.sqrt(d2))
                    if d2 == 0.0:
                        d2 = dist = 1.0
                    if cone:
                        dot = f(f(f(u[0] * o[0]) + f(u[1] * o[1])) + f(u[2] * o[2]))
                        if not (f(f(dot / dist) * k) >= D['coneCosine']):
                            continue
                    fall = 0.0
                    if kind == 1:
                        fall = f(f(D['range'] * 0.0625) * dist)
                    elif kind == 2:
                        fall = f(f(D['range'] * 0.00390625) * d2)
                    if radial:
                        F = scale(o, f(f(strength * h) / dist))
                    else:
                        F = [f(f(eff['directionX'] - fall) * h), f(f(dy - fall) * h), f(f(eff['directionZ'] - fall) * h)]
                    if target == 0:
                        p['dir'] = add(p['dir'], F)
                        p['vc'] = True
                    elif target == 1:
                        p['pos'] = add(p['pos'], F)

    def update(self, dt):
        d = self.d
        if self.tile is not None and self.level_pending:
            self.query_level()
        if not (dt > 0.0):
            return None
        remaining = min(dt, 60.0)
        box = None
        last = False
        while not last:
            h = 0.02
            h = f(h)
            if remaining > h:
                remaining = f(remaining - h)
            else:
                h = remaining
                last = True
            if not self.degenerate:
                self.spawn(h)
            i = 0
            while i < len(self.particles):
                p = self.particles[i]
                p['age'] = f(p['age'] + h)
                if p['age'] >= p['lifetime']:
                    self.remove_at(i)
                    continue
                i += 1
            drag = f(d['dragFactor'] * h)
            gain = f(d['accelerationRate'] * h)
            acc = d['accelerationSwitch'] != UNSET
            mode = d['dragMode']
            if mode in (1, 2) or (mode == 0 and acc):
                for p in self.particles:
                    fr = 0.0
                    if mode != 0:
                        o = sub(p['pos'], self.centre)
                        sq = f(f(f(o[0] * o[0]) + f(o[1] * o[1])) + f(o[2] * o[2]))
                        fr = f((f(math.sqrt(sq)) if mode == 1 else sq) * drag)
                        fr = min(fr, 1.0)
                        if not (fr > 0.0):
                            fr = 0.0
                    if acc:
                        if mode != 0:
                            base = f(p['speed'] + gain) if p['age'] < d['accelerationEnd'] else p['speed']
                            p['speed'] = f(base * f(1.0 - fr))
                        elif p['age'] < d['accelerationEnd']:
                            p['speed'] = f(p['speed'] + gain)
                    else:
                        p['speed'] = f(p['speed'] * f(1.0 - fr))
            self.effectors_step(h)
            for idx in d['forceIndices']:
                if idx >= len(self.forces):
                    continue
                fo = self.forces[idx]
                F = scale(fo['vector'], h)
                if fo['target'] == 0:
                    for p in self.particles:
                        p['dir'] = add(p['dir'], F)
                        p['vc'] = True
                elif fo['target'] == 1:
                    for p in self.particles:
                        p['pos'] = add(p['pos'], F)
            for p in self.particles:
                if p['vc']:
                    p['dir'] = [c if math.isfinite(c) else 0.0 for c in p['dir']]
                    while any(c < -32767.0 or c > 32767.0 for c in p['dir']):
                        p['dir'] = scale(p['dir'], 0.5)
                        p['speed'] = f(p['speed'] * 2.0)
                    p['vc'] = False
                p['pos'] = add(p['pos'], scale(p['dir'], f(p['speed'] * h)))
            if not self.level_pending:
                up = self.level if d['upperLevel'] == -1 else d['upperLevel']
                lo = self.level if d['lowerLevel'] == -1 else d['lowerLevel']
                has_up = 0 <= up <= 3
                has_lo = 0 <= lo <= 4
                if has_up or has_lo:
                    i = 0
                    while i < len(self.particles):
                        y = self.particles[i]['pos'][1]
                        if (has_lo and y < float(self.heights[lo])) or (has_up and y >= float(self.heights[up + 1])):
                            self.remove_at(i)
                            continue
                        i += 1
            if d['sizeChangeEnd'] > UNSET:
                grow = f(d['sizeRate'] * h)
                for p in self.particles:
                    if p['age'] < d['sizeChangeEnd']:
                        p['size'] = f(p['size'] + grow)
                    else:
                        p['size'] = d['finalSize']
            lo3 = [FLT_MAX] * 3
            hi3 = [-FLT_MAX] * 3
            for p in self.particles:
                for a in range(3):
                    l = f(p['pos'][a] - p['size'])
                    u = f(p['pos'][a] + p['size'])
                    lo3[a] = min(lo3[a], l, u)
                    hi3[a] = max(hi3[a], l, u)
            fc = d['finalColour']
            for p in self.particles:
                ch = p['ch']
                if p['cf']:
                    if p['age'] >= d['colourFadeEnd']:
                        p['cf'] = False
                        p['packed'] = (p['packed'] & 0xFF) | (fc & 0xFFFFFF00)
                    else:
                        p['packed'] = (p['packed'] & ~0xFF) | int(limit(ch[0]))
                        for k, shift in ((2, 16), (1, 8), (3, 24)):
                            ch[k] = limit(f(ch[k] + f(d['fadeRate'][k] * h)))
                            p['packed'] = (p['packed'] & ~(0xFF << shift) & 0xFFFFFFFF) | (int(ch[k]) << shift)
                if p['af']:
                    if p['age'] < d['alphaFadeEnd']:
                        ch[0] = limit(f(ch[0] + f(d['fadeRate'][0] * h)))
                        p['packed'] = (p['packed'] & ~0xFF) | int(ch[0])
                    else:
                        p['af'] = False
                        p['packed'] = (p['packed'] & ~0xFF) | (fc & 0xFF)
                if p['angular'] != 0.0:
                    p['rotation'] = f(math.fmod(f(p['rotation'] - f(p['angular'] * h)), TWO_PI))
                    if p['rotation'] < 0.0:
                        p['rotation'] = f(p['rotation'] + TWO_PI)
            box = lo3 + hi3
        return box


def rf(r, lo, hi):
    return f(r.uniform(lo, hi))


def make_case(r, frames):
    choice = r.random
    d = {
        'yawMin': 0.0, 'yawMax': 0.0, 'pitchMin': 0.0, 'pitchMax': 0.0,
    }
    if choice() < 0.8:
        d['yawMin'] = rf(r, -3.0, 0.0)
        d['yawMax'] = rf(r, 0.0, 3.0)
        d['pitchMin'] = rf(r, 0.0, 1.0)
        d['pitchMax'] = rf(r, 1.0, 3.0)
    d['rateMin'] = rf(r, 0.0, 100.0)
    d['rateMax'] = f(d['rateMin'] + rf(r, 0.0, 200.0))
    d['lifetimeMin'] = rf(r, 0.01, 1.0)
    d['lifetimeMax'] = f(d['lifetimeMin'] + rf(r, 0.0, 2.0))
    d['speedMin'] = rf(r, 0.0, 200.0)
    d['speedMax'] = f(d['speedMin'] + rf(r, 0.0, 300.0))
    d['accelerationSwitch'] = UNSET if choice() < 0.5 else 1.0
    d['accelerationEnd'] = rf(r, 0.0, 1.5)
    d['accelerationRate'] = rf(r, -50.0, 100.0)
    d['dragMode'] = r.choice([0, 1, 2, 3])
    d['dragFactor'] = rf(r, 0.0, 0.02) if d['dragMode'] != 2 else rf(r, 0.0, 0.0002)
    d['sizeMin'] = rf(r, 1.0, 50.0)
    d['sizeMax'] = f(d['sizeMin'] + rf(r, 0.0, 50.0))
    d['finalSize'] = rf(r, 0.0, 80.0)
    d['sizeChangeEnd'] = 0.0 if choice() < 0.3 else rf(r, 0.05, 1.5)
    d['sizeRate'] = rf(r, -20.0, 60.0)
    d['colourGradient'] = r.choice([0, 1])
    chan = []
    for _ in range(4):
        lo = r.randint(-20, 200)
        hi = r.randint(lo, lo + 120)
        chan.append([lo, hi, hi - lo])
    d['channel'] = chan
    d['fadeRate'] = [UNSET if choice() < 0.15 else rf(r, -300.0, 300.0) for _ in range(4)]
    d['finalColour'] = r.getrandbits(32)
    d['colourFadeEnd'] = UNSET if choice() < 0.3 else rf(r, 0.0, 1.5)
    d['alphaFadeEnd'] = UNSET if choice() < 0.3 else rf(r, 0.0, 1.5)
    d['angularSpeedMin'] = 0.0 if choice() < 0.3 else rf(r, -8.0, 8.0)
    d['angularSpeedMax'] = f(d['angularSpeedMin'] + rf(r, 0.0, 4.0))
    d['rotationMin'] = rf(r, 0.0, 3.0)
    d['rotationMax'] = d['rotationMin'] if choice() < 0.2 else f(d['rotationMin'] + rf(r, 0.0, 3.0))
    d['rotationSteps'] = 0.0 if choice() < 0.5 else float(r.randint(1, 8))
    d['upperLevel'] = r.choice([-2, -2, -1, 0, 1, 2, 3])
    d['lowerLevel'] = r.choice([-2, -2, -1, 0, 1, 2, 3, 4])
    forces = [{'vector': [rf(r, -200, 200), rf(r, -400, 100), rf(r, -200, 200)], 'target': r.choice([0, 0, 1, 2])}
              for _ in range(3)]
    d['forceIndices'] = r.sample([0, 1, 2, 5], r.randint(0, 3))
    effector_defs = []
    for i in range(4):
        kind = r.choice([0, 1, 2, 3])
        effector_defs.append({
            'index': float(i % 3), 'direction': [0.0, rf(r, -300, 300), 0.0],
            'length': rf(r, -500, 500), 'falloff': rf(r, 1000.0, 4.0e6) if choice() < 0.8 else FLT_MAX,
            'coneAngle': r.choice([0.0, TWO_PI, rf(r, 0.1, 3.0)]), 'coneCosine': rf(r, -1.0, 1.0),
            'flagR': float(r.choice([0, 1, 2])), 'flagS': float(r.choice([0, 1])),
            'falloffKind': float(kind), 'range': rf(r, 0.0, 4.0)})
    effectors = [{'definition': r.randint(0, 3), 'position': [rf(r, -500, 500), rf(r, -200, 400), rf(r, -500, 500)],
                  'directionX': rf(r, -300, 300), 'directionZ': rf(r, -300, 300)} for _ in range(r.randint(0, 4))]
    d['list1'] = r.sample([0, 1, 2, 3], r.randint(0, 2))
    d['list2'] = r.sample([0, 1, 2, 3], r.randint(0, 2))
    heights = None
    if choice() < 0.7:
        h0 = r.randint(-200, 100)
        heights = [h0, h0 + r.randint(50, 300), h0 + r.randint(350, 700), h0 + r.randint(750, 1200)]
    base = [rf(r, -600, 600), rf(r, 0, 300), rf(r, -600, 600)]
    tri = [base, add(base, [rf(r, -60, 60), rf(r, -60, 60), rf(r, -60, 60)]),
           add(base, [rf(r, -60, 60), rf(r, -60, 60), rf(r, -60, 60)])]
    if choice() < 0.1:
        tri = [base, base, base]
    frame_points = []
    dts = []
    for i in range(frames):
        if choice() < 0.1:
            shift = [rf(r, -40, 40), rf(r, -40, 40), rf(r, -40, 40)]
            tri = [add(p, shift) for p in tri]
        frame_points.append([list(p) for p in tri])
        roll = choice()
        dts.append(0.0 if roll < 0.03 else (rf(r, 0.001, 0.2) if roll < 0.95 else rf(r, 0.2, 0.7)))
    return {'definition': d, 'effectorDefinitions': effector_defs, 'effectors': effectors, 'forces': forces,
            'heights': heights, 'framePoints': frame_points, 'dt': dts}


def run_case(case, rng):
    e = Emitter(case, rng)
    counts, boxes = [], []
    for pts, dt in zip(case['framePoints'], case['dt']):
        e.set_points(pts)
        box = e.update(dt)
        counts.append(len(e.particles))
        boxes.append(box)
    case['expected'] = {
        'counts': counts, 'boxes': boxes,
        'particles': [{'position': p['pos'], 'size': p['size'], 'packedColour': p['packed'],
                       'rotation': p['rotation'], 'speed': p['speed'], 'direction': p['dir']} for p in e.particles]}


def main(argv):
    out = argv[1]
    cases_n, frames = 24, 200
    if '--cases' in argv:
        cases_n = int(argv[argv.index('--cases') + 1])
    if '--frames' in argv:
        frames = int(argv[argv.index('--frames') + 1])
    r = random.Random(170)
    cases = [make_case(r, frames) for _ in range(cases_n)]
    # One generator for the whole run, as one test thread draws for every emitter in turn.
    rng = MT19937()
    for case in cases:
        run_case(case, rng)
    draws = MT19937()
    floats = [draws.unit_float() for _ in range(1000)]
    ints = [draws.uniform_int(-5, 300) for _ in range(200)] + [draws.uniform_int(300, -5) for _ in range(200)]
    ints += [draws.uniform_int(-2**31, 2**31 - 1) for _ in range(20)] + [draws.uniform_int(7, 7) for _ in range(5)]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, 'particle-emitters.json'), 'w') as fh:
        json.dump({'cases': cases, 'floats': floats, 'ints': ints}, fh, allow_nan=True)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
