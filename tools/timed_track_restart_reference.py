#!/usr/bin/env python3
"""A reference model of restarting a frame-length animation cursor as if its sequence had
started `elapsed` ticks before `start` ticks from now (python3 standard library only).

    timed_track_restart_reference.py     one case per line:
        "lengths mode loopback wrap max loops tick elapsed start | frame next finished loops
         start_tick delay"   (lengths comma-separated)

Loop mode 0 counts loops, 1 loops without counting, 2 never loops back; loopback -1 is none.
Only loops with some length are listed (a loop of zero length could not use up the skip)."""

import sys

CASES = [
    # lengths      mode loopback wrap max loops tick elapsed start
    ([2, 3, 4], 0, -1, 0, 99, 0, 500, 0, 0),
    ([2, 3, 4], 0, -1, 0, 99, 0, 500, 4, 0),
    ([2, 3, 4], 0, -1, 0, 99, 0, 500, 9, 0),
    ([2, 3, 4], 0, -1, 0, 99, 0, 500, 10, 0),
    ([2, 3, 4], 0, -1, 1, 99, 0, 500, 8, 0),
    ([2, 3, 4], 0, 2, 0, 99, 0, 500, 10, 0),
    ([2, 3, 4], 0, 2, 0, 99, 0, 500, 30, 0),
    ([2, 3, 4], 0, 2, 0, 2, 0, 500, 30, 0),
    ([2, 3, 4], 1, 2, 0, 2, 0, 500, 30, 0),
    ([2, 3, 4], 2, 2, 0, 99, 0, 500, 30, 0),
    ([2, 3, 4], 0, 3, 0, 99, 1, 500, 25, 0),
    ([1, 0, 2, 5], 0, 1, 0, 99, 0, 700, 17, 0),
    ([7], 0, 1, 0, 99, 0, 50, 20, 0),
    ([2, 2], 0, 2, 0, 99, 4, 50, 3, 10),
    ([2, 2], 0, 2, 0, 99, 0, 50, 12, 10),
]


def restart(lengths, mode, loopback, wrap, max_loops, loops, tick, elapsed, start):
    count = len(lengths)
    delay, skip = (start - elapsed, 0) if elapsed < start else (0, elapsed - start)
    frame, finished = 0, False
    while frame < count and lengths[frame] < skip:
        skip -= lengths[frame]
        frame += 1
        if frame < count:
            continue
        if loopback != -1 and mode != 2 and 0 < loopback <= count:
            frame -= loopback
            if mode == 0:
                loops += 1
            if loops < max_loops and frame < count:
                continue
        finished = True
        break
    if frame + 1 < count:
        nxt = frame + 1
    else:
        candidate = 0 if (loopback == -1 and wrap) else frame - loopback + 1
        nxt = candidate if 0 <= candidate < count else frame
    return frame, nxt, int(finished), loops, tick - skip, delay


def main(argv):
    if len(argv) != 1:
        sys.stderr.write(__doc__)
        return 2
    for case in CASES:
        lengths = case[0]
        result = restart(*case)
        print(",".join(str(n) for n in lengths), *case[1:], "|", *result)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
