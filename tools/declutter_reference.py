#!/usr/bin/env python3
"""Random crowds of characters on a 20 x 20 tile area and which of them the per-tile declutter
culls, from a plain model of its two passes (dictionaries, no sorted vectors).

  declutter_reference.py OUT_DIR [--seed N] [--crowds N]

Writes OUT_DIR/declutter.json: a list of crowds, each {"centre": [x, z] (world units of the
local player, size 1), "players": [...], "npcs": [...]}, every character
{"level", "size", "x", "z", "code", "second_view", "moving", "culled"}. Positions are world
units; "culled" is what the passes leave (the start value is 1).
Python 3 standard library only.
"""
import json
import os
import random
import sys

RADIUS = 320
SIDE = 2 * RADIUS + 1


def trunc_div(a, b):
    q = abs(a) / b
    return int(q) if a >= 0 else -int(q)


def south_west(c):
    half = c["size"] * 256
    return trunc_div(c["x"] - half, 512), trunc_div(c["z"] - half, 512)


def off_centre(c):
    centre = 256 if c["size"] % 2 == 1 else 0
    return (int(c["x"]) & 511) != centre or (int(c["z"]) & 511) != centre


def signed16(v):
    v &= 0xFFFF
    return v - 0x10000 if v >= 0x8000 else v


def aside(c):
    return signed16(c["code"]) == -1 or off_centre(c) or c["second_view"]


def tiles(c):
    ox, oz = south_west(c)
    for z in range(oz, oz + c["size"]):
        for x in range(ox, ox + c["size"]):
            yield x, z


def run(crowd):
    cx, cz = trunc_div(crowd["centre"][0] - 256, 512), trunc_div(crowd["centre"][1] - 256, 512)
    everyone = crowd["players"] + crowd["npcs"]
    for level in range(4):
        top, count = {}, {}
        for c in everyone:
            if c["level"] != level or aside(c):
                continue
            ox, oz = south_west(c)
            dx, dz = ox - cx + RADIUS, oz - cz + RADIUS
            if dx < 0 or dz < 0 or dx + c["size"] - 1 > SIDE - 1 or dz + c["size"] - 1 > SIDE - 1:
                c["code"] = 0xFFFF
                continue
            code = signed16(c["code"])
            for t in tiles(c):
                if code > top.get(t, 0):
                    top[t] = code
                    count[t] = 1
                elif code == top.get(t, 0):
                    count[t] = count.get(t, 0) + 1
        for c in everyone:
            if c["level"] != level:
                continue
            if aside(c) or c["moving"]:
                c["culled"] = 0
                continue
            code = signed16(c["code"])
            mine = list(tiles(c))
            if any(top.get(t, 0) == code and count.get(t, 0) <= 1 for t in mine):
                c["culled"] = 0
                continue
            for t in mine:
                if top.get(t, 0) == code:
                    count[t] = count.get(t, 0) - 1
            c["culled"] = 1


def character(rng):
    size = rng.choice([1, 1, 1, 2, 3])
    x = rng.randrange(0, 20) * 512 + size * 256
    z = rng.randrange(0, 20) * 512 + size * 256
    if rng.random() < 0.05:
        x += 128
    code = rng.choice([0, 1, 2, 3, 3, 4, 5, 0xFFFF, 0x8001])
    return {"level": rng.choice([0, 0, 0, 1]), "size": size, "x": x, "z": z, "code": code,
            "second_view": rng.random() < 0.05, "moving": rng.random() < 0.05, "culled": 1}


def main(argv):
    out = argv[1]
    seed = int(argv[argv.index("--seed") + 1]) if "--seed" in argv else 151
    crowds = int(argv[argv.index("--crowds") + 1]) if "--crowds" in argv else 200
    rng = random.Random(seed)
    result = []
    for _ in range(crowds):
        crowd = {"centre": [rng.randrange(0, 20) * 512 + 256, rng.randrange(0, 20) * 512 + 256],
                 "players": [character(rng) for _ in range(rng.randrange(1, 30))],
                 "npcs": [character(rng) for _ in range(rng.randrange(0, 30))]}
        # The tables as given, before the passes.
        given = json.loads(json.dumps(crowd))
        run(crowd)
        for before, after in zip(given["players"] + given["npcs"], crowd["players"] + crowd["npcs"]):
            before["culled"] = after["culled"]
        result.append(given)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "declutter.json"), "w") as f:
        json.dump(result, f)


if __name__ == "__main__":
    main(sys.argv)
