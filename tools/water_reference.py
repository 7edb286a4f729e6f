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
  "screenBoxes": a camera (view and projection) and the world boxes of the water surfaces of the
      squares in view, with the screen box they make together: each box's eight corners times the
      view-projection, x, y and z each times 0.5 / w plus 0.5, bounded; a corner with w at or below
      1e-6 makes that surface cover the whole screen (0 to 1 on all three axes). The running box
      starts empty, so only the surfaces decide it.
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


def perspective(focal, near, far):
    m = [0.0] * 16
    m[0] = focal
    m[5] = focal
    m[10] = (far + near) / (far - near)
    m[11] = 1.0
    m[14] = -2.0 * far * near / (far - near)
    return m


def multiply(a, b):
    return [sum(a[4 * r + k] * b[4 * k + c] for k in range(4)) for r in range(4) for c in range(4)]


def surface_screen_box(box, view_proj):
    lo = [math.inf] * 3
    hi = [-math.inf] * 3
    for index in range(8):
        corner = [box[1][0] if index & 1 else box[0][0], box[1][1] if index & 2 else box[0][1],
                  box[1][2] if index & 4 else box[0][2]]
        clip = [sum(corner[k] * view_proj[4 * k + c] for k in range(3)) + view_proj[12 + c] for c in range(4)]
        if clip[3] <= 1e-6:
            points = [[0.0, 0.0, 0.0], [1.0, 1.0, 1.0]]
        else:
            points = [[clip[c] * 0.5 / clip[3] + 0.5 for c in range(3)]]
        for point in points:
            lo = [min(lo[c], point[c]) for c in range(3)]
            hi = [max(hi[c], point[c]) for c in range(3)]
    return lo, hi


def screen_box_case(name, eye, target, boxes):
    view = look_at(eye, target, [0.0, 1.0, 0.0])
    projection = perspective(1.2, 1.0, 50000.0)
    view_proj = multiply(view, projection)
    lo = [math.inf] * 3
    hi = [-math.inf] * 3
    for box in boxes:
        box_lo, box_hi = surface_screen_box(box, view_proj)
        lo = [min(lo[c], box_lo[c]) for c in range(3)]
        hi = [max(hi[c], box_hi[c]) for c in range(3)]
    return {"name": name, "view": view, "projection": projection, "boxes": boxes, "min": lo, "max": hi}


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
    screen_boxes = [
        screen_box_case("one surface ahead, clear of the screen's corner", [0.0, 800.0, 0.0], [0.0, 0.0, 3000.0],
                        [[[-400.0, 0.0, 2500.0], [900.0, 0.0, 4000.0]]]),
        screen_box_case("two squares' surfaces", [1000.0, 500.0, 1000.0], [1500.0, 200.0, 4000.0],
                        [[[1200.0, 200.0, 3000.0], [1800.0, 200.0, 3600.0]],
                         [[500.0, 150.0, 5000.0], [900.0, 150.0, 9000.0]]]),
        screen_box_case("a surface under the camera", [0.0, 600.0, 0.0], [0.0, 0.0, 3000.0],
                        [[[-2000.0, 0.0, -2000.0], [2000.0, 0.0, 2000.0]],
                         [[100.0, 0.0, 3000.0], [200.0, 0.0, 3100.0]]]),
    ]
    with open(os.path.join(out_dir, "water.json"), "w") as f:
        json.dump({"fades": fades, "cameras": cameras, "screenBoxes": screen_boxes}, f, indent=1)


if __name__ == "__main__":
    main()
