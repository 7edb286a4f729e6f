#!/usr/bin/env python3
"""Reference model of an animation cursor's random start.

Prints one C++ table row per case: {seed, lengths or range, tick, clock, frame, next frame,
frame start tick, clock}:

    animation_start_reference.py

The shared generator is a 30-bit linear congruential generator (multiplier 0x01C64E6D,
increment 1): each draw below n is n times the new state's top 15 bits, over 2^15. A random
start over n frames (range end - start with a keyframe range, else the number of lengths):

* n of 1 or less: frame 0, no draw;
* else frame c = draw below n - 1 (never the last frame); the ticks before it are c with a
  range (one frame per tick), else the sum of the lengths of frames 0 .. c - 1 plus a draw below
  frame c's own length, which frame c has already played (its start tick goes back by it);
* the clock goes back by those ticks, 20,000,000 ns each (not below 0);
* the next frame is c + 1, or c itself when c + 1 is not below n.
"""

MASK = 0x3FFFFFFF
MULTIPLIER = 0x01C64E6D
TICK_NS = 20000000


class Generator:
    def __init__(self, state):
        self.state = state & MASK

    def step(self):
        self.state = (self.state * MULTIPLIER + 1) & MASK
        return self.state

    def below(self, n):
        return (n * (self.step() >> 15)) >> 15


def random_start(seed, lengths, frame_range, tick, clock):
    generator = Generator(seed)
    n = (max(frame_range[1] - frame_range[0], 0)) if frame_range else len(lengths)
    frame, start, back = 0, tick, 0
    if n > 1:
        frame = generator.below(n - 1)
        if frame_range:
            back = frame
        else:
            into = generator.below(lengths[frame])
            back = sum(lengths[:frame]) + into
            start = tick - into
    next_frame = frame + 1 if frame + 1 < n else frame
    clock = max(clock - back * TICK_NS, 0)
    return frame, next_frame, start, clock


CASES = [
    (1, [3, 4, 5, 6, 7], None, 100, 10 ** 12),
    (0x2545F491, [3, 4, 5, 6, 7], None, 100, 10 ** 12),
    (123456789, [10, 1, 1, 50], None, 7, 10 ** 12),
    (987654321, [2, 2], None, 0, 10 ** 12),
    (42, [9], None, 50, 10 ** 12),
    (42, [], None, 50, 10 ** 12),
    (99, [0, 0, 0, 0], None, 5, 10 ** 12),
    (31337, [], (10, 20), 300, 10 ** 12),
    (31337, [], (10, 11), 300, 10 ** 12),
    (5, [1000, 1000, 1000], None, 0, 30 * TICK_NS),
]


def main():
    for seed, lengths, frame_range, tick, clock in CASES:
        frame, next_frame, start, end_clock = random_start(seed, lengths, frame_range, tick, clock)
        lengths_text = "{" + ", ".join(str(v) for v in lengths) + "}"
        range_text = "true, %d, %d" % frame_range if frame_range else "false, 0, 0"
        print("{ %du, %s, %s, %d, %dull, %d, %d, %d, %dull }," % (
            seed, lengths_text, range_text, tick, clock, frame, next_frame, start, end_clock))


if __name__ == "__main__":
    main()
