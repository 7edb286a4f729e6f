#!/usr/bin/env python3
"""Independent model of the entity highlight fade: the per-frame advance of a fade (appearing
ramp, rise, pulse, settled brightening and dimming) and its evaluation against a highlight style
(outline width, colour and alpha), with the HSL steps of the pulse done by colorsys.

Single-precision storage is modelled by rounding every stored value to a 32-bit float.

    highlight_fade_reference.py OUT.txt [--seed N] [--cases N]

Output lines:

    hsl R G B H S L                       a colour and its hue (turns), saturation, lightness
    case MODE WIDTH R G B HOLD EXTRA MAXD2 RADIUS NEARD2 FACTOR D2 I MARK PHASE
    step TICK SECONDS MARK RESTART  I PHASE  OK WIDTH R G B A

A case starts a fade (D2, I, MARK, PHASE) under a style and settings; each step first marks the
fade at TICK when MARK is 1, restarts its appearing ramp when RESTART is 1, advances it by
SECONDS at TICK, and gives the fade after the advance and the evaluation (OK 0: nothing drawn,
the other values then 0).
"""
import argparse
import colorsys
import math
import random
import struct
import sys


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


SETTLED = -2.0
K_RAMP, K_PULSE, K_UP, K_DOWN = 10.0, 4.0, 20.0, 8.0


def clamp01(x):
    return min(max(x, 0.0), 1.0)


def advance(fade, hold, tick, dt):
    marked = tick == fade['mark'] or tick == fade['mark'] + 1
    i, p = fade['i'], fade['p']
    if p == SETTLED:
        i = clamp01(f32(i + f32(K_UP * dt)) if marked else f32(i - f32(K_DOWN * dt)))
    elif p < 0.0:
        p = min(f32(p + f32(K_RAMP * dt)), 0.0)
        i = f32(p + 1.0)
    elif p < 1.0:
        p = min(f32(p + f32(K_RAMP * dt)), 1.0)
    elif not hold:
        p = f32(p + f32(K_PULSE * dt))
        if p > 2.0:
            p = SETTLED
            i = max(i, 0.0)
        elif p >= 1.0:
            i = min(f32(i + f32(K_UP * dt)), 1.0) if marked else f32(i - f32(K_DOWN * dt))
            i = max(i, f32(2.0 - p))
        else:
            i = max(i, max(p, 0.0))
    fade['i'], fade['p'] = i, p


def evaluate(style, settings, fade, factor):
    mode, width, colour = style
    if mode == 3:
        return None
    p, i, d2 = fade['p'], fade['i'], fade['d2']
    if mode == 1 and p == SETTLED:
        if d2 == 0.0 or d2 >= settings['maxd2']:
            return None
        d = f32(math.sqrt(d2))
        if d2 > settings['neard2']:
            c = f32(1.0 - min(f32(f32(d - settings['radius']) * f32(0.001)), 1.0))
        else:
            c = f32(f32(0.6) + f32(f32(f32(0.4) * d) / settings['radius']))
    else:
        c = f32(i * factor) if p == SETTLED else i
    if c <= 0.0:
        return None
    w = width
    if w != 0.0:
        w = f32(w + settings['extra'])
    t = 0.0
    if p >= 1.0:
        t = f32(2.0 - p)
    elif p >= 0.0:
        t = p
    alpha = f32((f32(0.83) if width != 0.0 else 0.5) * c)
    if t == 0.0:
        return (w, colour[0], colour[1], colour[2], alpha)
    h, l, s = colorsys.rgb_to_hls(*colour)
    l = l + (0.85 - l) * t
    r, g, b = colorsys.hls_to_rgb(h, clamp01(l), s)
    return (f32(w * f32(1.0 + t)), clamp01(r), clamp01(g), clamp01(b), alpha)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument('out')
    parser.add_argument('--seed', type=int, default=150)
    parser.add_argument('--cases', type=int, default=60)
    args = parser.parse_args(argv)
    rng = random.Random(args.seed)
    lines = []
    for _ in range(40):
        rgb = [f32(rng.choice([0.0, 1.0, rng.random()])) for _ in range(3)]
        h, l, s = colorsys.rgb_to_hls(*rgb)
        lines.append('hsl %r %r %r %r %r %r' % (rgb[0], rgb[1], rgb[2], h, s, l))
    dt = f32(0.01)
    for _ in range(args.cases):
        mode = rng.choice([0, 1, 1, 2, 2, 3, 5])
        width = f32(rng.choice([0.0, 4.0, 6.0, f32(rng.uniform(0.5, 8.0))]))
        colour = [f32(rng.random()) for _ in range(3)]
        hold = 1 if rng.random() < 0.15 else 0
        settings = {'extra': f32(rng.uniform(0.0, 2.0)), 'maxd2': f32(rng.uniform(1e6, 4e7)),
                    'radius': f32(rng.uniform(200.0, 3000.0)), 'neard2': f32(rng.uniform(1e4, 2e6))}
        factor = f32(rng.choice([0.0, 1.0, rng.random()]))
        d2 = f32(rng.choice([0.0, rng.uniform(0.0, 5e7), settings['neard2']]))
        fade = {'d2': d2, 'i': f32(rng.random()), 'mark': rng.randrange(0, 20),
                'p': rng.choice([SETTLED, SETTLED, -1.0, f32(rng.uniform(-1.0, 2.0))])}
        lines.append('case %d %r %r %r %r %d %r %r %r %r %r %r %r %d %r' % (
            mode, width, colour[0], colour[1], colour[2], hold, settings['extra'], settings['maxd2'],
            settings['radius'], settings['neard2'], factor, fade['d2'], fade['i'], fade['mark'], fade['p']))
        marking = rng.random() < 0.5
        for step in range(rng.randrange(20, 120)):
            tick = step // 2
            if rng.random() < 0.05:
                marking = not marking
            mark = 1 if marking and rng.random() < 0.9 else 0
            restart = 1 if rng.random() < 0.03 else 0
            if mark:
                fade['mark'] = tick
            if restart:
                fade['p'] = f32(fade['i'] - 1.0)
            advance(fade, hold, tick, dt)
            out = evaluate((mode, width, colour), settings, fade, factor)
            ok = 0 if out is None else 1
            out = out or (0.0, 0.0, 0.0, 0.0, 0.0)
            lines.append('step %d %r %d %d %r %r %d %r %r %r %r %r' % (
                tick, dt, mark, restart, fade['i'], fade['p'], ok, out[0], out[1], out[2], out[3], out[4]))
    with open(args.out, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
