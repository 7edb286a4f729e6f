#!/usr/bin/env python3
"""Reference model of an animation cursor moved by 20 ms ticks.

Writes random cursor cases with the state the cursor must reach after each tick jump:

    animation_step_reference.py OUT_DIR [--cases N] [--seed S]

OUT_DIR/steps.json holds {"cases": [...]}; each case gives the timeline (frame lengths, or a
keyframe range as [start, end]), the play settings (loop mode, loop-back, wrap-to-zero, most
loops), the start tick and delay, and a list of steps {tick, frame, next, loops, finished, delay,
frameStart}. The model walks frames one by one wherever it can, and follows these rules:

* a step at the tick already seen, or of a finished cursor, changes nothing; a tick before the
  frame's start counts as no time;
* the delay takes the elapsed ticks first;
* a keyframe range moves one frame per tick, its end is end - start, a loop returns loop-back
  frames and counts in loop mode 0 (most loops are not checked there);
* a length table skips whole loops at once only past 100 ticks with a loop-back above 0 that
  lies inside the frames (frames before the loop walked first, then loops += e // loop length,
  e %= loop length; no division when the loop lasts 0 ticks), then walks: a frame ends when its
  length is below the ticks left; at the end it loops back (loop mode other than 2, loop-back
  inside the frames) counting in mode 0 and stopping at most loops, else finishes on the end;
  a loop that lasts 0 ticks ends the walk with all ticks spent;
* the next frame is the following one, else the loop-back frame (or 0 playing once with wrap),
  else the frame itself.
"""

import argparse
import json
import os
import random

FAST_FORWARD = 100


class Cursor:
    def __init__(self, lengths, rng, loop_mode, loop_back, wrap, max_loops):
        self.lengths = lengths
        self.rng = rng  # (start, end) or None
        self.loop_mode = loop_mode
        self.loop_back = loop_back
        self.wrap = wrap
        self.max_loops = max_loops
        self.loops = 0
        self.finished = False
        self.delay = 0
        self.frame_start = 0
        self.last = 0
        self.frame = 0
        self.next = 0

    def count(self):
        if self.rng is not None:
            return max(self.rng[1] - self.rng[0], 0)
        return len(self.lengths)

    def loop_back_inside(self):
        return 0 < self.loop_back <= self.count()

    def start(self, tick, delay):
        self.frame = 0
        self.next = 1 if self.count() > 1 else 0
        self.frame_start = tick
        self.last = tick
        self.delay = delay
        self.loops = 0
        self.finished = False

    def compute_next(self):
        n = self.count()
        if self.frame + 1 < n:
            self.next = self.frame + 1
            return
        cand = 0 if (self.loop_back == -1 and self.wrap) else self.frame - self.loop_back + 1
        self.next = cand if 0 <= cand < n else self.frame

    def step(self, tick):
        if tick == self.last or self.finished:
            return
        e = max(tick - self.frame_start, 0)
        self.last = tick
        if self.delay != 0 and e <= self.delay:
            self.frame_start = tick
            self.delay -= e
            return
        e -= self.delay
        self.delay = 0
        if self.rng is not None:
            self.step_range(e, tick)
        else:
            self.step_lengths(e, tick)

    def step_range(self, e, tick):
        if e == 0:
            return
        n = self.count()
        looping = self.loop_back != -1 and self.loop_mode != 2
        self.frame_start = tick
        for _ in range(e):
            self.frame += 1
            if self.frame >= n:
                if not looping or not self.loop_back_inside():
                    self.finished = True
                    break
                self.frame -= self.loop_back
                if self.loop_mode == 0:
                    self.loops += 1
        self.compute_next()

    def loop_length(self):
        if not self.loop_back_inside():
            return 0
        n = self.count()
        return sum(self.lengths[n - self.loop_back:])

    def step_lengths(self, e, tick):
        n = self.count()
        ln = self.lengths
        loop_len = self.loop_length()
        if e > FAST_FORWARD and self.loop_back_inside():
            loop_start = n - self.loop_back
            while self.frame < loop_start and ln[self.frame] < e:
                e -= ln[self.frame]
                self.frame += 1
            if self.frame >= loop_start and loop_len != 0:
                if self.loop_mode == 0:
                    self.loops = (self.loops + e // loop_len) & 0xFFFFFFFF
                e %= loop_len
            self.compute_next()
        while self.frame < n and ln[self.frame] < e:
            e -= ln[self.frame]
            self.frame += 1
            if self.frame >= n:
                if self.loop_back == -1 or self.loop_mode == 2 or not self.loop_back_inside():
                    self.finished = True
                    return
                self.frame -= self.loop_back
                if self.loop_mode == 0:
                    self.loops += 1
                if self.loops >= self.max_loops or self.frame >= n:
                    self.finished = True
                    return
                if loop_len == 0:
                    e = 0
            self.compute_next()
        if self.frame >= n:
            self.finished = True
            return
        self.frame_start = tick - e

    def state(self, tick):
        return {"tick": tick, "frame": self.frame, "next": self.next, "loops": self.loops,
                "finished": self.finished, "delay": self.delay, "frameStart": self.frame_start}


def random_case(r):
    use_range = r.random() < 0.25
    if use_range:
        start = r.randint(0, 12)
        end = start + r.randint(0, 12)
        rng = [start, end]
        lengths = []
        n = end - start
    else:
        rng = None
        n = r.randint(0, 9)
        zero_heavy = r.random() < 0.2
        lengths = [0 if zero_heavy and r.random() < 0.8 else r.randint(0, 7) for _ in range(n)]
        n = len(lengths)
    loop_mode = r.choice([0, 0, 1, 2, 5])
    loop_back = r.choice([-1, -1, 0, 1, 2, 3, n, n + 1, r.randint(1, max(n, 1))])
    wrap = r.random() < 0.3
    max_loops = r.choice([0, 1, 3, 99, 1000000])
    start_tick = r.randint(0, 50)
    delay = r.choice([0, 0, 0, 3, 17, 250])
    c = Cursor(lengths, rng, loop_mode, loop_back, wrap, max_loops)
    c.start(start_tick, delay)
    steps = []
    tick = start_tick
    for _ in range(r.randint(1, 25)):
        jump = r.choice([0, 1, 1, 2, 3, 5, 40, 101, 150, 1000, 5000, -3])
        tick += jump
        c.step(tick)
        steps.append(c.state(tick))
    return {"lengths": lengths, "range": rng, "loopMode": loop_mode, "loopBack": loop_back,
            "wrapToZero": wrap, "maxLoops": max_loops, "startTick": start_tick, "delay": delay,
            "steps": steps}


def check_table():
    """The published row: lengths 2, 2, 2 looping three frames, 1,000 ticks at once."""
    c = Cursor([2, 2, 2], None, 0, 3, False, 1000000)
    c.start(0, 0)
    c.step(1000)
    assert (c.loops, c.frame, 1000 - c.frame_start) == (166, 1, 2), (c.loops, c.frame, c.frame_start)


def sequence_record(lengths, loop_back, max_loops, sounds):
    """A type-12 sequence record: frame lengths (opcode 1), loop-back (2), most loops (8), the
    hold mode 0 (9) and one sound per frame of the sound table (13; id << 8 | B << 5 | A)."""
    out = bytearray()
    n = len(lengths)
    out += bytes([1]) + n.to_bytes(2, "big")
    for value in lengths + [i for i in range(n)] + [0] * n:
        out += value.to_bytes(2, "big")
    out += bytes([2]) + (loop_back & 0xFFFF).to_bytes(2, "big")
    out += bytes([8, max_loops, 9, 0])
    out += bytes([13]) + len(sounds).to_bytes(2, "big")
    for packed in sounds:
        if packed is None:
            out += bytes([0])
        else:
            out += bytes([1]) + packed.to_bytes(3, "big")
    out += bytes([0])
    return bytes(out)


def playback_case():
    """A decoded sequence played for 200 ticks: the frame and the sounds fired at every tick.
    The sound table is shorter than the frames and frame 2 has none."""
    lengths = [3, 1, 4, 0, 2, 5]
    loop_back, max_loops = 4, 12
    sounds = [(500 + f) << 8 | (f % 8) << 5 | (f * 3) % 32 for f in range(5)]
    sounds[2] = None
    c = Cursor(lengths, None, 0, loop_back, False, max_loops)
    c.start(0, 0)
    last = -1
    ticks = []
    for tick in range(0, 200):
        c.step(tick)
        fired = []
        cur = c.frame
        if cur != last:
            f = 0 if cur == 0 else last + 1
            while True:
                if f >= len(sounds):
                    break
                if sounds[f] is not None:
                    fired.append(sounds[f] >> 8)
                f += 1
                if f > cur:
                    break
        last = cur
        ticks.append({"frame": cur, "finished": c.finished, "sounds": fired})
    return {"record": sequence_record(lengths, loop_back, max_loops, sounds).hex(), "ticks": ticks}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--cases", type=int, default=600)
    ap.add_argument("--seed", type=int, default=145)
    args = ap.parse_args()
    check_table()
    r = random.Random(args.seed)
    cases = [random_case(r) for _ in range(args.cases)]
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "steps.json"), "w", encoding="utf-8") as f:
        json.dump({"cases": cases, "playback": playback_case()}, f)


if __name__ == "__main__":
    main()
