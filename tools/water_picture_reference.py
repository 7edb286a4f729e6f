#!/usr/bin/env python3
"""Independent model of two water pictures, used by the renderer's picture tests.

Usage: water_picture_reference.py OUTPUT_DIR

Writes OUTPUT_DIR/water-picture.json with two objects. Matrices are row-vector (p' = p x M,
translation in elements 12 to 14), elements row by row; pixels count from the bottom-left.

"surface": a flat water quad seen from above, drawn with flow, foam maps, reflection and
    refraction off. Its inputs (camera, target size, quad, depth under every vertex, the vertex
    colour, the sun, the ambient light and the normal/BRDF parameters; the water definition's
    packed water, shore foam and highlight colours and its foam depth, with the floats they
    unpack to: each byte / 255, the depth foam factor 1 / foam depth) and, for sampled pixels,
    the colour of the surface formula at the pixel centre:
        base    = water colour x vertex colour (rgb); alpha likewise
        colour  = base x (ambient + sun x max(n.L, 0))
        colour += specular colour x sun x max(reflect(-L, n).E, 0) ^ max(power, 1) x strength
        shore   = clamp(1 - depth x depth foam, 0, 1) x foam alpha
        colour  = mix(colour, foam rgb, shore)
    with n = (0, 1, 0), L the unit direction to the sun and E the unit direction to the eye.
    Each pixel also carries the colour with each of the four terms dropped, to show that every
    term moves the picture by more than the tolerance.

"mirror": a camera above water at a known height and a coloured quad above the water. The
    mirror plane lies 25 units above the water; the reflection camera is the camera mirrored
    there (eye and a target 1000 ahead mirrored, the up axis with y negated). Gives the pixel
    box the quad covers seen by that camera, and the box the unmirrored camera would give (the
    two must differ for the picture to tell them apart).

"modelMirror": the reflection view of the client's own frame: the same kind of camera over water at
    a known height, a flat water quad under an opaque box of half size 64 whose lower part lies
    under the water, both seen through the mirrored camera into a reflection target of
    width x height pixels. The mirrored camera sees the box from below the plane, so what it
    shows of the box is the box's side facing the camera (-z), cut at the water height: "box"
    is the pixel box of that side from the water height up, "unclippedBox" the box of the whole
    side (the two must differ for the picture to show the clip).
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from water_reference import cross, dot, look_at, multiply, normalise, perspective, sub  # noqa: E402

SIZE = 64


def clip_of(p, m):
    return [p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + m[12 + c] for c in range(4)]


def pixel_centre_ndc(px, py):
    return (px + 0.5) / SIZE * 2.0 - 1.0, (py + 0.5) / SIZE * 2.0 - 1.0


def point_on_plane(view_proj, height, px, py):
    """The world point of plane y = height seen at the centre of pixel (px, py)."""
    nx, ny = pixel_centre_ndc(px, py)
    m = view_proj
    # clip_k = X m[0][k] + Z m[2][k] + (height m[1][k] + m[3][k]); clip_x - nx clip_w = 0, same for y.
    def row(k):
        return m[k], m[8 + k], height * m[4 + k] + m[12 + k]
    x0, z0, c0 = row(0)
    x1, z1, c1 = row(1)
    xw, zw, cw = row(3)
    a11, a12, b1 = x0 - nx * xw, z0 - nx * zw, -(c0 - nx * cw)
    a21, a22, b2 = x1 - ny * xw, z1 - ny * zw, -(c1 - ny * cw)
    det = a11 * a22 - a12 * a21
    return [(b1 * a22 - a12 * b2) / det, height, (a11 * b2 - b1 * a21) / det]


def surface_colour(inputs, point, drop=None):
    n = [0.0, 1.0, 0.0]
    to_sun = normalise([-x for x in inputs["sunDirection"]])
    to_eye = normalise(sub(inputs["eye"], point))
    base = [inputs["waterColour"][i] * inputs["vertexColour"][i] / 255.0 for i in range(3)]
    alpha = inputs["waterColour"][3] * inputs["vertexColour"][3] / 255.0
    diffuse = max(dot(n, to_sun), 0.0)
    colour = []
    for i in range(3):
        ambient = 0.0 if drop == "ambient" else inputs["ambient"][i]
        sun = 0.0 if drop == "sun" else inputs["sunColour"][i] * diffuse
        colour.append(base[i] * (ambient + sun))
    reflected = [-to_sun[0], to_sun[1], -to_sun[2]]  # reflect(-L, n) for n = +y
    brdf = inputs["normalBrdf"]
    highlight = max(dot(reflected, to_eye), 0.0) ** max(brdf[2], 1.0)
    if drop != "specular":
        for i in range(3):
            colour[i] += inputs["specularColour"][i] * inputs["sunColour"][i] * highlight * brdf[3]
    shore = min(max(1.0 - inputs["depth"] * inputs["depthFoam"], 0.0), 1.0) * inputs["foamColour"][3]
    if drop == "shore":
        shore = 0.0
    colour = [colour[i] * (1.0 - shore) + inputs["foamColour"][i] * shore for i in range(3)]
    return colour + [alpha]


def to_bytes(colour):
    return [int(round(min(max(c, 0.0), 1.0) * 255.0)) for c in colour]


def surface_case():
    eye = [0.0, 400.0, 0.0]
    view = look_at(eye, [0.0, 0.0, 1500.0], [0.0, 1.0, 0.0])
    proj = perspective(1.5, 1.0, 100000.0)
    inputs = {
        "size": SIZE,
        "eye": eye,
        "view": view,
        "projection": proj,
        # Corners (x0, z0) and (x1, z1) of the quad at height 0.
        "quad": [-3000, 150, 3000, 6000],
        "height": 0.0,
        "depth": 20,
        "vertexColour": [200, 220, 255, 255],
        # The direction the sunlight travels.
        "sunDirection": [0.0, -0.5, -1.0],
        "sunColour": [0.8, 0.7, 0.6],
        "ambient": [0.3, 0.3, 0.35],
        "normalBrdf": [0.0, 0.02, 8.0, 0.5],
        # The water definition's packed colours and its foam depth, as the client is handed them.
        "definition": {
            "colourRgba": 0x336699FF,
            "foamColourArgb": 0x4DE6F2FF,
            "specularRgb": 0xFFE6CC,
            "foamDepth": 50.0,
        },
    }
    definition = inputs["definition"]
    rgba = definition["colourRgba"]
    inputs["waterColour"] = [((rgba >> s) & 0xFF) / 255.0 for s in (24, 16, 8, 0)]
    argb = definition["foamColourArgb"]
    inputs["foamColour"] = [((argb >> s) & 0xFF) / 255.0 for s in (16, 8, 0, 24)]
    inputs["specularColour"] = [((definition["specularRgb"] >> s) & 0xFF) / 255.0 for s in (16, 8, 0)]
    inputs["depthFoam"] = 1.0 / definition["foamDepth"]
    view_proj = multiply(view, proj)
    pixels = []
    for py in range(2, SIZE - 2, 6):
        for px in (5, 20, 32, 45, 58):
            point = point_on_plane(view_proj, inputs["height"], px, py)
            q = inputs["quad"]
            # Keep clear of the quad's edges and of the horizon.
            if not (q[0] + 50 < point[0] < q[2] - 50 and q[1] + 50 < point[2] < q[3] - 50):
                continue
            colour = surface_colour(inputs, point)
            assert max(colour[:3]) < 0.98, "a sample saturates"
            without = {term: to_bytes(surface_colour(inputs, point, term))
                       for term in ("ambient", "sun", "specular", "shore")}
            pixels.append({"x": px, "y": py, "world": point, "rgba": to_bytes(colour), "without": without})
    # Every term must show in some sample by more than the tolerance of 2.
    for term in ("ambient", "sun", "specular", "shore"):
        assert any(max(abs(a - b) for a, b in zip(p["rgba"], p["without"][term])) > 6 for p in pixels), term
    return {"inputs": inputs, "pixels": pixels}


def mirror_matrix(height):
    d = -(height + 25.0)
    m = [1.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, -2.0 * d, 0.0, 1.0]
    return m


def pixel_box(view_proj, corners, width=SIZE, height=SIZE):
    xs = []
    ys = []
    for corner in corners:
        c = clip_of(corner, view_proj)
        assert c[3] > 0.0
        xs.append((c[0] / c[3] * 0.5 + 0.5) * width)
        ys.append((c[1] / c[3] * 0.5 + 0.5) * height)
    return [min(xs), min(ys), max(xs), max(ys)]


def mirrored_view(view, eye, height):
    """The reflection camera of a look-at `view` from `eye` in water at `height`: the eye and a
    point ahead of it mirrored, looking along the mirrored forward axis with the up axis flipped."""
    forward = [view[2], view[6], view[10]]
    m = mirror_matrix(height)
    ahead = [eye[i] + 1000.0 * forward[i] for i in range(3)]
    # The up axis of a look-at camera is the second column of its inverse: u.
    up = [view[1], -view[5], view[9]]
    return look_at(clip_of(eye, m)[:3], clip_of(ahead, m)[:3], up)


def mirror_case():
    height = 300.0
    eye = [0.0, 700.0, -1000.0]
    target = [0.0, 500.0, 1500.0]
    view = look_at(eye, target, [0.0, 1.0, 0.0])
    proj = perspective(1.0, 1.0, 100000.0)
    mirror_view = mirrored_view(view, eye, height)
    # An upright red quad facing the camera, above the water from y 400 to 800.
    quad = [[-500.0, 400.0, 0.0], [500.0, 400.0, 0.0], [-500.0, 800.0, 0.0], [500.0, 800.0, 0.0]]
    # A green quad just below the water: under the clip plane, never in the reflection.
    below = [[-2000.0, 250.0, 300.0], [2000.0, 250.0, 300.0], [-2000.0, 250.0, 4000.0], [2000.0, 250.0, 4000.0]]
    mirrored = pixel_box(multiply(mirror_view, proj), quad)
    unmirrored = pixel_box(multiply(view, proj), quad)
    assert abs(mirrored[1] - unmirrored[1]) > 8 or abs(mirrored[3] - unmirrored[3]) > 8
    return {
        "size": SIZE,
        "eye": eye,
        "target": target,
        "projection": proj,
        "height": height,
        "quad": quad,
        "quadColour": [1.0, 0.0, 0.0, 1.0],
        "below": below,
        "belowColour": [0.0, 1.0, 0.0, 1.0],
        "mirrorView": mirror_view,
        "box": mirrored,
        "unmirroredBox": unmirrored,
    }


def model_mirror_case():
    height = 300.0
    width, rows = 512, 256
    eye = [0.0, 700.0, -1000.0]
    target = [0.0, 300.0, 1500.0]
    view = look_at(eye, target, [0.0, 1.0, 0.0])
    proj = perspective(3.0, 1.0, 100000.0)
    mirror_view = mirrored_view(view, eye, height)
    centre = [0.0, height + 20.0, 500.0]
    half = 64.0
    near_z = centre[2] - half

    def side(bottom):
        top = centre[1] + half
        return [[centre[0] - half, bottom, near_z], [centre[0] + half, bottom, near_z],
                [centre[0] - half, top, near_z], [centre[0] + half, top, near_z]]

    mirror_view_proj = multiply(mirror_view, proj)
    clipped = pixel_box(mirror_view_proj, side(height), width, rows)
    whole = pixel_box(mirror_view_proj, side(centre[1] - half), width, rows)
    assert max(abs(a - b) for a, b in zip(clipped, whole)) > 4
    return {
        "width": width,
        "height": rows,
        "eye": eye,
        "target": target,
        "projection": proj,
        "waterHeight": height,
        # Corners (x0, z0) and (x1, z1) of the water quad.
        "water": [-4000, -600, 4000, 4000],
        "boxCentre": centre,
        "boxHalfSize": half,
        "mirrorView": mirror_view,
        "box": clipped,
        "unclippedBox": whole,
    }


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "water-picture.json"), "w") as f:
        json.dump({"surface": surface_case(), "mirror": mirror_case(), "modelMirror": model_mirror_case()}, f,
                  indent=1)


if __name__ == "__main__":
    main()
