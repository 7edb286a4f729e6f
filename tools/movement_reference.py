#!/usr/bin/env python3
"""Independent model of the two character movement controllers (kind 0: straight steps at a
fixed pace per tick; kind 1: half-tile waypoints, eased speed, quadratic bends), driven by a
script, with a minimal character that applies every answer. Written from the rules with a plain
list as the queue (at most 20 steps, the oldest dropped). Every float operation is rounded to
32 bits, as the client computes in single precision.

Script lines (whitespace separated):

    kind K                      the controller kind, 0 or 1 (first line)
    start L X Y Z               where the character stands (second line)
    push L X Y Z T              queue a step with move type T (-2 = none)
    catchup                     the character raises its catch-up counter
    shift OLD NEW               the character's size changes
    keep                        keep only the newest step
    reset                       empty the queue (the character's far teleport)
    size N                      the character's size for the next ticks
    tick MS                     one tick at clock time MS: step, then apply the answer

Output: one line per tick:
    state x y z type heading | count catchup pops | headx headz | rate
with the position the character stands at after the answer, "-" for an empty queue's head.

The character applies an answer so: state 1 moves it to the answered place; state 2 puts it
on the newest queued step (level included) and resets the controller; state 0 clears the
catch-up counter.
"""
import math
import struct
import sys

NONE = -2


def F(v):
    return struct.unpack('<f', struct.pack('<f', v))[0]


def trunc(v):
    return int(v)  # toward zero


def heading(dx, dz):
    if dx == 0.0 and dz == 0.0:
        return 0.0
    a = F(math.atan2(dx, dz))
    pi = F(math.pi)
    return F(a + pi) if a <= 0.0 else F(a - pi)


def valid_point(level, x, z):
    return 0 <= level <= 3 and x >= 0.0 and z >= 0.0


def valid_step(s):
    return valid_point(s[0], s[1], s[3]) and s[4] != NONE


def cut(ref, step, mt, empty):
    """The entries a push towards `step` adds after `ref` (the newest entry, or the segment
    start when the queue is `empty`): half-tile waypoints for a near step, else the step."""
    dx = trunc(F(step[1] - ref[1]))
    dz = trunc(F(step[3] - ref[3]))
    if abs(dx) > 1024 or abs(dz) > 1024:
        return [[step[0], step[1], step[2], step[3], mt]]
    hx = trunc(ref[1])
    hz = trunc(ref[3])
    if dx == 0 and dz == 0:
        return [[step[0], float(hx), 0.0, float(hz), mt]] if empty else []
    out = []
    while dx != 0 or dz != 0:
        a = min(abs(dx), 256)
        if dx > 0:
            hx += a
            dx -= a
        elif dx < 0:
            hx -= a
            dx += a
        a = min(abs(dz), 256)
        if dz > 0:
            hz += a
            dz -= a
        elif dz < 0:
            hz -= a
            dz += a
        out.append([step[0], float(hx), 0.0, float(hz), mt])
    return out


class Speed:
    def __init__(self):
        self.t0 = 0
        self.v0 = 0.0
        self.t1 = 0
        self.target = 0.0

    def value(self, now):
        if now >= self.t1:
            return self.target
        if now < self.t0:
            return self.v0
        frac = F((now - self.t0) / (self.t1 - self.t0))
        return F(self.v0 + F(frac * F(self.target - self.v0)))

    def set(self, target, duration, now):
        self.v0 = self.value(now)
        self.t0 = now
        self.target = target
        self.t1 = now + duration


class Controller:
    def __init__(self, kind):
        self.kind = kind
        self.queue = []  # [level, x, y, z, type], oldest first
        self.catchup = 0
        self.pops = 0
        # kind 1
        self.speed = Speed()
        self.progress = 0.0
        self.seglen = 1.0
        self.start = [-1, -1.0, 0.0, -1.0, NONE]
        self.curve = [0.0, 0.0, 0.0]

    def add(self, s):
        self.queue.append(list(s))
        if len(self.queue) > 20:
            self.queue.pop(0)

    def start_valid(self):
        return valid_step(self.start)

    # --- common operations, with the kind-1 extras ---

    def pop(self):
        if not self.queue:
            return
        if self.kind == 1:
            self.start = list(self.queue[0])
        self.queue.pop(0)
        self.pops += 1
        if self.kind == 1:
            self.progress = 0.0
            self.seglen = 0.5 if len(self.queue) == 1 else 1.0
            self.curve = [0.0, 0.0, 0.0]

    def keep(self):
        if not self.queue:
            return
        if self.kind == 1:
            self.progress = 0.0
        self.queue = [self.queue[-1]]
        if self.kind == 1:
            self.start = [-1, -1.0, 0.0, -1.0, NONE]
            self.curve = [0.0, 0.0, 0.0]

    def shift(self, old, new):
        d = F(F((new - old) * 512.0) * 0.5)
        for s in self.queue:
            s[1] = F(s[1] + d)
            s[3] = F(s[3] + d)
        if self.kind == 1 and self.start_valid():
            self.start[1] = F(self.start[1] + d)
            self.start[3] = F(self.start[3] + d)

    def reset(self):
        self.queue = []
        if self.kind == 1:
            self.start = [-1, -1.0, 0.0, -1.0, NONE]
            self.curve = [0.0, 0.0, 0.0]
            self.speed.target = 0.0
            self.speed.t1 = 0
            self.progress = 0.0
            self.seglen = 1.0

    def push(self, pos, step, mt):
        if self.kind == 0:
            self.add([step[0], step[1], step[2], step[3], mt])
            return
        if not self.start_valid():
            self.restart(pos)
        elif len(self.queue) == 1 and (step[1] != self.queue[0][1] or step[3] != self.queue[0][3]):
            old = self.progress
            self.start = [pos[0], pos[1], pos[2], pos[3], mt]
            self.progress = 0.0
            self.seglen = F(1.0 - old)
            self.curve = [0.0, 0.0, 0.0]
        for s in cut(self.queue[-1] if self.queue else self.start, step, mt, not self.queue):
            self.add(s)

    def restart(self, pos):
        """A new segment from `pos`, and the queue pushed again from there when pos is a place."""
        self.start = [pos[0], pos[1], pos[2], pos[3], -1]
        self.curve = [0.0, 0.0, 0.0]
        if not valid_point(pos[0], pos[1], pos[3]):
            return
        # Pushing the queue again from pos changes no entry when every entry cuts to exactly
        # itself from the one before it (the first from pos). Then the pushes only replay the
        # segment changes of the second entry, and every rebuild they start again (after a
        # step without a move type left the start invalid) replays the same on a prefix of the
        # queue, ending with an invalid start, progress 0 and length 1. Played here in one pass,
        # as a nested replay would go exponential in the queue's length.
        q = self.queue
        mt, progress, seglen = -1, self.progress, self.seglen
        for i, e in enumerate(q):
            if i > 0 and mt == NONE:
                progress, seglen = 0.0, 1.0
            elif i == 1 and (e[1] != q[0][1] or e[3] != q[0][3]):
                mt, progress, seglen = e[4], 0.0, F(1.0 - progress)
            if cut(pos if i == 0 else q[i - 1], e[:4], e[4], i == 0) != [e]:
                self.rebuild(pos)
                return
        self.start[4] = mt
        self.progress, self.seglen = progress, seglen

    def rebuild(self, pos):
        old = [list(s) for s in self.queue]
        self.queue = []
        for s in old:
            self.push(pos, s[:4], s[4])

    def straight(self):
        s, h, n = self.start, self.queue[0], self.queue[1]
        return F(s[1] - h[1]) == F(h[1] - n[1]) and F(s[3] - h[3]) == F(h[3] - n[3])

    def far(self, h, pos):
        return h[0] != pos[0] or abs(trunc(F(h[1] - pos[1]))) > 1024 or abs(trunc(F(h[3] - pos[3]))) > 1024

    def step(self, pos, size, now, anim):
        """Answers (state, x, y, z, type, heading) and the animation rate."""
        res = [0, pos[1], pos[2], pos[3], -1, 0.0]
        return self.step0(res, pos) if self.kind == 0 else self.step1(res, pos, size, now, anim)

    def step0(self, res, pos):
        if not self.queue:
            return res
        h = list(self.queue[0])
        if self.far(h, pos):
            n = self.queue[-1]
            return [2, n[1], n[2], n[3], -1, 0.0]
        rows = {1: [8, 16, 32], 2: [12, 24, 48]}
        n = len(self.queue)
        row = [16, 32, 64] if (n > 1 and self.catchup > 0) or n >= 3 else rows[n]
        s = float(row[0] if h[4] == 0 else row[2] if h[4] == 2 else row[1])

        def towards(a, b):
            if a < b:
                return min(F(a + s), b)
            if a > b:
                return max(F(a - s), b)
            return a
        x = towards(pos[1], h[1])
        z = towards(pos[3], h[3])
        if x == h[1] and z == h[3]:
            self.pop()
        res = [1, x, pos[2], z, h[4], heading(F(x - pos[1]), F(z - pos[3]))]
        self.catchup = max(self.catchup - 1, 0)
        return res

    def step1(self, res, pos, size, now, anim):
        if not self.start_valid():
            self.restart(pos)
        q = self.queue
        if not q or not self.start_valid() or not valid_step(q[0]) or (len(q) > 1 and not valid_step(q[1])):
            self.speed.target = 0.0
            self.speed.t1 = 0
            return res
        h = list(q[0])
        if self.far(h, pos):
            n = q[-1]
            return [2, n[1], n[2], n[3], -1, 0.0]
        if pos[1] == h[1] and pos[3] == h[3]:
            self.pop()
            return res
        single = len(q) == 1
        m = h[4] if single else q[1][4]
        v = F(self.speed.value(now) / 512.0)
        if self.progress == 0.0 or v == 0.0:
            base = len(q) - 2 if m == 0 else len(q) - 3
            w = F(1.0 + F(F(0.1) * float(base)))
            if self.catchup > 0:
                w = F(w * 2.0)
            w = min(w, 2.0)
            if m in (1, -1):
                self.speed.set(F(w * 16.0), 200, now)
            elif m == 2:
                self.speed.set(F(w * 32.0), 200, now)
            elif m == 0:
                self.speed.set(F(w * 8.0), 200, now)
        if size < 2:
            pace = F(16.0 * v)
            anim[0] = F(2.0 - pace) if pace <= F(1.2) else F(0.8)
        else:
            anim[0] = 1.0
        if v == 0.0:
            return res
        straight = (not single) and self.straight()
        self.progress = min(F(self.progress + v), 0.5 if single or straight else 1.0)
        # A single queued step is at most half a tile away: its segment is at most that long.
        length = min(self.seglen, 0.5) if single else self.seglen
        e = F(self.progress / length)
        t = min(max(e, 0.0), 1.0)
        k = h if single else list(q[1])
        s = self.start
        if single or straight:
            off = [F(F(k[1] - s[1]) * t), F(F(k[2] - s[2]) * t), F(F(k[3] - s[3]) * t)]
        else:
            u = F(1.0 - t)
            tt = F(t * t)

            def bend(i):
                return F(F(F(k[i] - s[i]) * tt) + F(F(F(F(2.0 * F(h[i] - s[i])) * u) * t)))
            off = [bend(1), 0.0, bend(3)]
        hd = heading(F(off[0] - self.curve[0]), F(off[2] - self.curve[2]))
        self.curve = off
        res = [1, F(s[1] + off[0]), F(s[2] + off[1]), F(s[3] + off[2]), m, hd]
        if e >= 0.5 and not single and straight:
            self.pop()
        elif e >= 1.0:
            self.pop()
            if self.queue:
                self.pop()
        self.catchup = max(self.catchup - 1, 0)
        return res


def main():
    lines = open(sys.argv[1]).read().split('\n')
    ctl = None
    pos = None
    size = 1
    anim = [1.0]
    out = []
    for line in lines:
        w = line.split()
        if not w:
            continue
        op = w[0]
        if op == 'kind':
            ctl = Controller(int(w[1]))
        elif op == 'start':
            pos = [int(w[1]), F(float(w[2])), F(float(w[3])), F(float(w[4]))]
        elif op == 'push':
            ctl.push(pos, [int(w[1]), F(float(w[2])), F(float(w[3])), F(float(w[4]))], int(w[5]))
        elif op == 'catchup':
            ctl.catchup += 1
        elif op == 'shift':
            ctl.shift(int(w[1]), int(w[2]))
        elif op == 'keep':
            ctl.keep()
        elif op == 'reset':
            ctl.reset()
        elif op == 'size':
            size = int(w[1])
        elif op == 'tick':
            r = ctl.step(pos, size, int(w[1]), anim)
            if r[0] == 1:
                pos = [pos[0], r[1], r[2], r[3]]
            elif r[0] == 2:
                n = ctl.queue[-1]
                pos = [n[0], r[1], r[2], r[3]]
                ctl.reset()
            else:
                ctl.catchup = 0
            head = '%.6f %.6f' % (ctl.queue[0][1], ctl.queue[0][3]) if ctl.queue else '- -'
            out.append('%d %.6f %.6f %.6f %d %.6f | %d %d %d | %s | %.6f' % (
                r[0], pos[1], pos[2], pos[3], r[4], r[5], len(ctl.queue), ctl.catchup, ctl.pops, head, anim[0]))
    sys.stdout.write('\n'.join(out) + ('\n' if out else ''))


if __name__ == '__main__':
    main()
