#!/usr/bin/env python3
"""Independent model of the water reflection set-up, used by the renderer tests.

Usage: water_reference.py OUTPUT_DIR

Writes OUTPUT_DIR/water.json with two lists:
  "fades": sequences of frames (new plane height, frame seconds) and the plane state after each:
      a change of at most 127 units is taken at once, a larger one sets the target fade to 0;
      the current fade then moves towards the target by seconds / duration (clamped at 1 on the
      way up); at or below 0 the plane switches to the new height and the fade restarts at 0
      towards 1.
  "cameras": camera views (row-vector look-at matrices, elements row by row) with a water
      height, and the mirror at height + 25 (reflection matrix I - 2nn^T with translation
      -2dn, n = (0, 1, 0), d = -(height + 25)), the reflected eye and target (eye + 1000 x the
      view's forward column), the reflected up (the camera's up axis with y negated), the look-at
      matrix of the reflected camera, the clip plane (0, 1, 0, -height) and the caustics camera
      (eye 7500 ahead in x/z, 10000 above the plane, looking straight down with up (1, 0, 0)).
Matrices are row-vector: p' = p x M, translation in elements 12 to 14. Double precision.
"""
import json
import math
import os
import sys


def sub(a, b):
    return [a[i] - b[i] for i in range(3)]


def add(a, b):
    return [a[i] + b[i] for i in range(3)]


def scale(a, s):
    return [x * s for x in a]


def dot(a, b):
    return sum(a[i] * b[i] for i in range(3))


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def normalise(a):
    length = math.sqrt(dot(a, a))
    return [0.0, 0.0, 0.0] if length == 0.0 else scale(a, 1.0 / length)


def look_at(eye, target, up):
    f = normalise(sub(target, eye))
    s = normalise(cross(up, f))
    u = normalise(cross(f, s))
    return [s[0], u[0], f[0], 0.0,
            s[1], u[1], f[1], 0.0,
            s[2], u[2], f[2], 0.0,
            -dot(s, eye), -dot(u, eye), -dot(f, eye), 1.0]


def transform_point(p, m):
    return [p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + m[12 + c] for c in range(3)]


def rigid_inverse(view):
    # Rotation transposed, translation -t x R^T.
    r = [[view[4 * row + col] for col in range(3)] for row in range(3)]
    t = view[12:15]
    inv = [0.0] * 16
    for row in range(3):
        for col in range(3):
            inv[4 * row + col] = r[col][row]
    for col in range(3):
        inv[12 + col] = -sum(t[k] * r[col][k] for k in range(3))
    inv[15] = 1.0
    return inv


def mirror(height):
    n = [0.0, 1.0, 0.0]
    d = -(height + 25.0)
    m = [0.0] * 16
    for row in range(3):
        for col in range(3):
            m[4 * row + col] = (1.0 if row == col else 0.0) - 2.0 * n[row] * n[col]
        m[12 + row] = -2.0 * d * n[row]
    m[15] = 1.0
    return m


def camera_case(eye, target, height):
    view = look_at(eye, target, [0.0, 1.0, 0.0])
    inverse = rigid_inverse(view)
    camera = inverse[12:15]
    forward = [view[2], view[6], view[10]]
    reflection = mirror(height)
    reflected_eye = transform_point(camera, reflection)
    reflected_target = transform_point(add(camera, scale(forward, 1000.0)), reflection)
    reflected_up = [inverse[4], -inverse[5], inverse[6]]
    caustics_eye = [camera[0] + 7500.0 * view[2], height + 10000.0, camera[2] + 7500.0 * view[10]]
    return {
        "view": view,
        "height": height,
        "reflection": reflection,
        "reflectedEye": reflected_eye,
        "reflectedTarget": reflected_target,
        "reflectedUp": reflected_up,
        "mirrorView": look_at(reflected_eye, reflected_target, reflected_up),
        "clipPlane": [0.0, 1.0, 0.0, -float(height)],
        "causticsEye": caustics_eye,
        "causticsView": look_at(caustics_eye, [caustics_eye[0], float(height), caustics_eye[2]], [1.0, 0.0, 0.0]),
    }


def fade_case(name, frames, duration=1.0):
    state = {"height": 0, "target": 1.0, "current": 1.0, "has": False}
    out = []
    for new_height, seconds in frames:
        if not state["has"]:
            state["has"] = True
            state["height"] = new_height
        elif new_height != state["height"]:
            if abs(new_height - state["height"]) <= 127:
                state["height"] = new_height
            else:
                state["target"] = 0.0
        step = seconds / duration
        if state["target"] > state["current"]:
            state["current"] = min(1.0, state["current"] + step)
        elif state["target"] < state["current"]:
            state["current"] -= step
        if state["current"] <= 0.0:
            state["target"] = 1.0
            state["current"] = 0.0
            state["height"] = new_height
        out.append({"newHeight": new_height, "seconds": seconds, "height": state["height"],
                    "target": state["target"], "current": state["current"]})
    return {"name": name, "duration": duration, "frames": out}


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    fades = [
        fade_case("first plane", [(300, 0.1), (300, 0.1)]),
        fade_case("100 units switch at once", [(300, 0.1), (400, 0.1), (273, 0.1)]),
        fade_case("200 units fade out and in", [(300, 0.1)] + [(500, 0.25)] * 9),
        fade_case("uneven steps overshoot", [(0, 0.1)] + [(-640, 0.3)] * 8),
        fade_case("two second fade", [(100, 0.1)] + [(300, 0.5)] * 9, duration=2.0),
        fade_case("back before the fade ends", [(300, 0.1), (500, 0.25), (300, 0.25), (300, 0.25)]),
    ]
    cameras = [
        camera_case([1000.0, 600.0, -200.0], [1400.0, 250.0, 900.0], 300),
        camera_case([-5000.0, 2400.0, 7000.0], [-4000.0, 2000.0, 6500.0], 1950),
        camera_case([12.0, -40.0, 33.0], [-500.0, -100.0, -700.0], -150),
    ]
    with open(os.path.join(out_dir, "water.json"), "w") as f:
        json.dump({"fades": fades, "cameras": cameras}, f, indent=1)


if __name__ == "__main__":
    main()
