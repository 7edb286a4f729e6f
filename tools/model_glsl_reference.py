#!/usr/bin/env python3
"""Inputs and expected results of the world-model programs, computed from the material-settings
encoding, the atlas addressing and the shading formulas alone (never from the programs), for the
llvmpipe image tests.

    model_glsl_reference.py OUTDIR

writes into OUTDIR:
  settings.rgba        the 128 x 128 RGBA8 material-settings texture (row 0 first) holding the
                       blocks of SETTINGS_MATERIALS
  settings-expected.txt one line per material: slot column, slot row, layout ("normal" or "alt"),
                       then per decoded value its name, the value the material was made with and the
                       largest error its encoding allows
  atlas.rgba           a 64 x 64 RGBA8 atlas (row 0 first) of cell edge 4 texels; ATLAS_TEXTURE is an
                       8 x 8 texture whose interior starts at cell (2, 3)
  lookup-cases.f32     64 x 3 RGBA float32 cases (rows: clamp mode, repeat mode, dynamic mode): u, v,
                       wrap bits, 0
  lookup-expected.rgba the texel bytes each case must read (64 x 3 RGBA8)
  mesh0.bin, mesh1.bin a quad in the mesh vertex layout (mesh1-tilted.bin: normal bytes (40, -60, 100);
                       mesh1-kv8.bin: the alternative-layout material of slot 2): stream 0 (4 x GL_SHORT position and bone
                       label), stream 1 (2 x half texture coordinate, 4 x signed normalised byte normal
                       and batch flags, 4 x byte tangent, 4 x unsigned normalised byte colour, 4 x byte
                       unwhitened colour and tile level, 4 x unsigned byte slot and tile x, z)
  model-unlit.png      64 x 64: texel x vertex colour, with alpha below 0.5 discarded (left at the
                       clear colour MARKER)
  model-untextured.png 64 x 64: the texturing option off (no global albedo), the texel's alpha still
                       used: vertex colour, alpha vertex alpha x texel alpha, below 0.5 discarded
  model-opaque-texel.png
                       64 x 64: the texel's alpha unused: texel x vertex colour in red, green and
                       blue, the vertex alpha, nothing discarded
  model-ndotl.png      64 x 64: eight 8-row strips, strip k lit by the sun at SUN_ANGLES[k] degrees from
                       the normal: texel x colour x sun colour x max(cos, 0)
  model-fog.png        64 x 64: the unlit quad seen from AIR_EYE through distance fog (AIR_FOG: linear
                       from its start to its end, its density unused), the fog worked out at the four corners and interpolated over the strip's two triangles
  model-scatter.png    the same quad lit by the ambient colour alone (white) through sunlight scattering
                       (AIR_SCATTERING) and the same fog
  scene-cases.f32      16 x 4 RGBA float32 probe inputs of the scene functions (rows: caustics, caustics
                       with CAUSTICS_OVERWATER, viewport map, refraction), laid out in scene_probes()
  scene-expected.f32   16 x 4 float32: the value each probe must return
  pointshadow.f32      64 x 64 float32: the squared distance to the light x the clip value, per pixel
                       centre of the point-light shadow quad
  terrain-atlas.rgba, terrain-settings.rgba
                       the ground layer test's atlas (64 x 64, cells of 4 texels) holding three solid
                       textures of one cell each, every one inside a 3 x 3-cell block of its colour,
                       and the settings texture of their materials (slots TERRAIN_LAYER_SLOTS)
  terrain-layers.txt   one line per weight case: the three vertex weights, then the expected
                       red, green and blue of the unlit ground (white vertex colour)
  soft-depth.f32       64 x 64 float32 depth-buffer values (rows from the bottom) of the scene
                       behind the soft particle
  soft-particle.txt    the particle's view depth, the soft scale and the near and far planes
  soft-alpha.f32       64 x 64 float32: the particle's alpha at each pixel centre
Images are RGBA8 PNG, rows from the top.
"""
import math
import os
import struct
import sys

from glsl_reference import write_png

SIZE = 64

# Material-settings blocks: (slot, layout, values).
SETTINGS_MATERIALS = [
    # The materials of the drawn quad: the atlas's test texture, clamped, in both layouts.
    (1, 'normal', dict(coords=[(2, 3, 2), (0, 0, 0)], wrap=(0, 0), uv_anim=(0.0, 0.0), specular=5.0, normal_scale=1.0,
                       refraction=0.0, vp_scale=(0.0, 0.0), vp_anim=(0.0, 0.0))),
    (2, 'alt', dict(coords=[(2, 3, 2), (0, 0, 0), (0, 0, 0)], wrap=(3, 3), uv_anim=(0.0, 0.0), specular_scale=1.0,
                    normal_scale=1.0, emissive=0x204080, emissive_scale=0.5, refraction=0.0, non_metal=0.04, fresnel=5.0,
                    vp_scale=(0.0, 0.0), vp_anim=(0.0, 0.0))),
    (5, 'normal', dict(coords=[(300, 5, 4), (17, 260, 8)], wrap=(0, 1), uv_anim=(0.25, -1.5), specular=12.5, normal_scale=0.75,
                       refraction=2.5, vp_scale=(1.0, -0.5), vp_anim=(0.125, 1.75))),
    (43, 'normal', dict(coords=[(2, 3, 2), (0, 0, 0)], wrap=(1, 2), uv_anim=(0.0, 0.0), specular=40.0, normal_scale=0.0,
                        refraction=0.0, vp_scale=(-2.0, 2.0), vp_anim=(0.0, -0.001))),
    (1000, 'alt', dict(coords=[(511, 1, 16), (9, 300, 4), (280, 290, 2)], wrap=(3, 0), uv_anim=(-0.75, 1.0), specular_scale=3.5,
                       normal_scale=-2.25, emissive=0x80ff20, emissive_scale=2.5, refraction=7.25, non_metal=0.04, fresnel=4.5,
                       vp_scale=(0.5, 0.25), vp_anim=(-1.0, 0.5))),
    (1343, 'alt', dict(coords=[(4, 4, 1), (5, 5, 1), (6, 6, 1)], wrap=(2, 2), uv_anim=(1.999, -1.999), specular_scale=9000.0,
                       normal_scale=5.0, emissive=0, emissive_scale=40.0, refraction=12.0, non_metal=1.5, fresnel=11.0,
                       vp_scale=(0.0, 0.0), vp_anim=(0.0, 0.0))),
]

# Atlas of the lookup tests: grid 16 cells of 4 texels (64 texels); one 8 x 8 texture at cell (2, 3).
ATLAS_GRID = 16
ATLAS_CELL = 4
ATLAS_TEXTURE = (2, 3, 2)  # interior cell x, y, edge in cells
MARKER = (255, 0, 255, 255)
VERTEX_COLOUR = (200, 150, 100, 255)
SUN_COLOUR = (1.0, 0.8, 0.6)
SUN_ANGLES = [0.0, 30.0, 60.0, 80.0, 89.0, 91.0, 120.0, 180.0]
POINT_LIGHT = (30.0, -12.0, 45.0)
POINT_CLIP = 0.00002
WORLD_SCALE = 100.0
WORLD_OFFSET = (5.0, 2.0, -20.0)


def u16(v):
    return max(0, min(65535, int(v)))


def signed_uv(v):
    return u16((v + 2.0) * 16383.75)


def pair(a, b):
    return [a >> 8, a & 255, b >> 8, b & 255]


def wrap_bits(wrap_u, wrap_v):
    bits = 0
    if wrap_u in (0, 3):
        bits |= 1
    if wrap_v in (0, 3):
        bits |= 2
    if wrap_u == 1:
        bits |= 4
    if wrap_v == 1:
        bits |= 8
    return bits


def refraction_texel(r):
    red = 255 if r >= 1 else int(r * 255) if r > 0 else 0
    green = 255 if r >= 3 else int((r - 1) * 127.5) if r > 1 else 0
    ba = 0xffff if r >= 10 else int(r * 6553.5) if r > 0 else 0
    return [red, green, ba >> 8, ba & 255]


def encode_block(layout, m):
    """The twelve texels (x, y) -> 4 bytes of a material's settings block."""
    t = {(x, y): [0, 0, 0, 0] for x in range(3) for y in range(4)}
    coords = m['coords']
    high = 0
    for k, (x, y, _) in enumerate(coords):
        high |= ((x >> 8) & 1) << (2 * k)
        high |= ((y >> 8) & 1) << (2 * k + 1)
    t[(0, 0)] = [coords[0][0] & 255, coords[0][1] & 255, coords[1][0] & 255, coords[1][1] & 255]
    uv_anim = pair(signed_uv(m['uv_anim'][0]), signed_uv(m['uv_anim'][1]))
    normal_scale = u16((8 + m['normal_scale']) * 2550)
    vp_scale = pair(signed_uv(m['vp_scale'][0]), signed_uv(m['vp_scale'][1]))
    vp_anim = pair(signed_uv(m['vp_anim'][0]), signed_uv(m['vp_anim'][1]))
    wrap = wrap_bits(*m['wrap'])
    if layout == 'normal':
        t[(1, 0)] = [coords[0][2], coords[1][2], high, wrap]
        t[(2, 0)] = uv_anim
        specular = u16(min(max(m['specular'], 5), 32) * 255)
        t[(0, 1)] = pair(specular, normal_scale)
        t[(1, 1)] = refraction_texel(m['refraction'])
        t[(2, 1)] = vp_scale
        t[(0, 2)] = vp_anim
    else:
        es = m['emissive_scale']
        emissive_scale = 65535 if es >= 32 else u16(es * 2047.96875) if es > 0 else 0
        t[(1, 0)] = [coords[2][0] & 255, coords[2][1] & 255, emissive_scale >> 8, emissive_scale & 255]
        t[(2, 0)] = [coords[0][2], coords[1][2], coords[2][2], wrap]
        t[(0, 1)] = uv_anim
        t[(1, 1)] = pair(u16(min(max(m['specular_scale'], 0.01), 8192) * 7.9998779296875), normal_scale)
        e = m['emissive']
        t[(2, 1)] = [(e >> 16) & 255, (e >> 8) & 255, e & 255, 255 if e else 0]
        t[(0, 2)] = refraction_texel(m['refraction'])
        f = m['fresnel']
        fresnel = 0xffff if f >= 10 else u16(f * 6553.5) if f > 0 else 0
        t[(1, 2)] = [int(min(max(m['non_metal'], 0.0), 1.0) * 255), fresnel >> 8, fresnel & 255, high]
        t[(2, 2)] = vp_scale
        t[(0, 3)] = vp_anim
    return t


def expected_values(layout, m):
    """(name, value, tolerance) in the order the probe writes them."""
    uv_step = 2.0 / 32767.0 * 1.01
    values = []
    for k, (x, y, size) in enumerate(m['coords'][: 2 if layout == 'normal' else 3]):
        values += [('x%d' % k, x, 0.0), ('y%d' % k, y, 0.0), ('size%d' % k, size, 0.0)]
    values.append(('wrap', wrap_bits(*m['wrap']), 0.0))
    values += [('uvAnim0', m['uv_anim'][0], uv_step), ('uvAnim1', m['uv_anim'][1], uv_step)]
    if layout == 'normal':
        values.append(('specular', min(max(m['specular'], 5), 32), 1.0 / 255))
    else:
        values.append(('specularScale', min(max(m['specular_scale'], 0.01), 8192), 1.0 / 7.9998779296875))
    values.append(('normalScale', m['normal_scale'], 0.1 / 255 * 1.01))
    if layout == 'alt':
        e = m['emissive']
        values += [('emissiveR', ((e >> 16) & 255) / 255.0, 1e-6), ('emissiveG', ((e >> 8) & 255) / 255.0, 1e-6),
                   ('emissiveB', (e & 255) / 255.0, 1e-6)]
        values.append(('emissiveScale', min(m['emissive_scale'], 65535 / 2047.96875), 1.0 / 2047.96875))
    values.append(('refraction', min(m['refraction'], 65535 / 6553.5), 1.0 / 6553.5))
    if layout == 'alt':
        values.append(('nonMetalSpecular', min(max(m['non_metal'], 0.0), 1.0), 1.0 / 255))
        values.append(('fresnel', min(m['fresnel'], 65535 / 6553.5), 1.0 / 6553.5))
    values += [('vpScale0', m['vp_scale'][0], uv_step), ('vpScale1', m['vp_scale'][1], uv_step),
               ('vpAnim0', m['vp_anim'][0], uv_step), ('vpAnim1', m['vp_anim'][1], uv_step)]
    return values


def settings(out):
    image = bytearray(128 * 128 * 4)
    lines = []
    for slot, layout, m in SETTINGS_MATERIALS:
        column, row = slot % 42, slot // 42
        for (x, y), texel in encode_block(layout, m).items():
            at = ((row * 4 + y) * 128 + column * 3 + x) * 4
            image[at:at + 4] = bytes(texel)
        fields = ' '.join('%s %.9g %.9g' % v for v in expected_values(layout, m))
        lines.append('%d %d %s %s' % (column, row, layout, fields))
    with open(os.path.join(out, 'settings.rgba'), 'wb') as f:
        f.write(bytes(image))
    with open(os.path.join(out, 'settings-expected.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


def texture_texel(tx, ty):
    """Texel (tx, ty) of the 8 x 8 test texture: colour by position, alpha rising along x."""
    return (10 + tx * 30, 10 + ty * 30, 200 - tx * 10 - ty * 10, 30 + tx * 32)


def atlas_image():
    size = ATLAS_GRID * ATLAS_CELL
    image = bytearray(size * size * 4)
    for i in range(size * size):
        image[i * 4:i * 4 + 4] = bytes(MARKER)
    cx, cy, cells = ATLAS_TEXTURE
    edge = cells * ATLAS_CELL
    for ty in range(edge):
        for tx in range(edge):
            at = ((cy * ATLAS_CELL + ty) * size + cx * ATLAS_CELL + tx) * 4
            image[at:at + 4] = bytes(texture_texel(tx, ty))
    return image


def wrap_coord(u, size, mode):
    if mode == 'clamp':
        u = min(max(u, 0.5 / size), 1.0 - 0.5 / size)
    elif mode == 'repeat':
        u = u - math.floor(u)
    else:
        m = u - 2.0 * math.floor(u / 2.0)
        u = 1.0 - abs(m - 1.0)
    return min(int(math.floor(u * size)), size - 1)


def lookup(out):
    with open(os.path.join(out, 'atlas.rgba'), 'wb') as f:
        f.write(bytes(atlas_image()))
    edge = ATLAS_TEXTURE[2] * ATLAS_CELL
    cases = []
    expected = []
    for mode in ('clamp', 'repeat', 'dynamic'):
        for i in range(64):
            u = (i % 8 + 0.37) / 8.0 + (i // 8) - 4.0
            v = ((i * 5) % 8 + 0.61) / 8.0 + ((i * 3) // 8) % 5 - 2.0
            bits = [0, 1, 2, 3, 4, 8, 12, 5, 10, 6, 9][i % 11] if mode == 'dynamic' else 0
            if mode == 'dynamic':
                mu = 'clamp' if bits & 1 else 'repeat' if bits & 4 else 'mirror'
                mv = 'clamp' if bits & 2 else 'repeat' if bits & 8 else 'mirror'
            else:
                mu = mv = mode
            cases += [u, v, float(bits), 0.0]
            expected += texture_texel(wrap_coord(u, edge, mu), wrap_coord(v, edge, mv))
    with open(os.path.join(out, 'lookup-cases.f32'), 'wb') as f:
        f.write(struct.pack('<%df' % len(cases), *cases))
    with open(os.path.join(out, 'lookup-expected.rgba'), 'wb') as f:
        f.write(bytes(expected))


def half(v):
    return struct.unpack('<H', struct.pack('<e', v))[0]


def mesh_stream1(normal, slot):
    corners = [(0.0, 1.0), (1.0, 1.0), (0.0, 0.0), (1.0, 0.0)]
    data = b''
    for u, v in corners:
        data += struct.pack('<2H', half(u), half(v))
        data += struct.pack('<4b', normal[0], normal[1], normal[2], 3)  # batch flags 3
        data += struct.pack('<4b', 127, 0, 0, 127)
        data += bytes(VERTEX_COLOUR)
        data += bytes([255, 255, 255, 0])
        data += bytes([slot, 0, 0, 0])  # settings slot (slot, 0), tile (0, 0)
    return data


def mesh(out):
    # Corners of the full target at vertex scale 1/64: positions +-64, texture 0..1 (v down).
    stream0 = b''.join(struct.pack('<4h', x, y, 0, 0) for x, y in [(-64, -64), (64, -64), (-64, 64), (64, 64)])
    files = {'mesh0.bin': stream0, 'mesh1.bin': mesh_stream1((0, 0, 127), 1),
             'mesh1-tilted.bin': mesh_stream1((40, -60, 100), 1), 'mesh1-kv8.bin': mesh_stream1((0, 0, 127), 2)}
    for name, data in files.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


def to_byte(c):
    return max(0, min(255, int(math.floor(c * 255.0 + 0.5))))


def quad_texel(px, py):
    """The test texture's texel under pixel (px, py) (py from the bottom) of the full-target quad,
    whose texture v runs from 1 at the bottom to 0 at the top."""
    edge = ATLAS_TEXTURE[2] * ATLAS_CELL
    u = (px + 0.5) / SIZE
    v = 1.0 - (py + 0.5) / SIZE
    return texture_texel(wrap_coord(u, edge, 'clamp'), wrap_coord(v, edge, 'clamp'))


def quad_albedo(px, py):
    """Texel x vertex colour (0..1) under pixel (px, py) of the full-target quad."""
    t = [c / 255.0 for c in quad_texel(px, py)]
    c = [c / 255.0 for c in VERTEX_COLOUR]
    return [t[i] * c[i] for i in range(4)]


def shading(out):
    unlit_rows = []
    lit_rows = []
    for row in range(SIZE):
        py = SIZE - 1 - row
        unlit = []
        lit = []
        for px in range(SIZE):
            albedo = quad_albedo(px, py)
            if albedo[3] < 0.5:
                unlit += MARKER
            else:
                unlit += [to_byte(albedo[i]) for i in range(4)]
            angle = math.radians(SUN_ANGLES[py // 8])
            n_dot_l = max(math.cos(angle), 0.0)
            lit += [to_byte(albedo[i] * SUN_COLOUR[i] * n_dot_l) for i in range(3)] + [to_byte(albedo[3])]
        unlit_rows.append(unlit)
        lit_rows.append(lit)
    write_png(os.path.join(out, 'model-unlit.png'), unlit_rows)
    untextured_rows = []
    opaque_rows = []
    vertex = [c / 255.0 for c in VERTEX_COLOUR]
    for row in range(SIZE):
        py = SIZE - 1 - row
        untextured = []
        opaque = []
        for px in range(SIZE):
            texel = [c / 255.0 for c in quad_texel(px, py)]
            alpha = vertex[3] * texel[3]
            if alpha < 0.5:
                untextured += MARKER
            else:
                untextured += [to_byte(vertex[i]) for i in range(3)] + [to_byte(alpha)]
            opaque += [to_byte(texel[i] * vertex[i]) for i in range(3)] + [to_byte(vertex[3])]
        untextured_rows.append(untextured)
        opaque_rows.append(opaque)
    write_png(os.path.join(out, 'model-untextured.png'), untextured_rows)
    write_png(os.path.join(out, 'model-opaque-texel.png'), opaque_rows)
    write_png(os.path.join(out, 'model-ndotl.png'), lit_rows)


# The air between the eye and the quad: eye position, fog (colour, start, end, and a density the
# distance fog leaves alone: the programs are handed it and must not darken the quad with it) and
# scattering (out, in, tint, density, greatest distance, sun-glow exponent and strength, direction
# towards the sun).
AIR_EYE = (-3.0, 0.0, 1.0)
AIR_FOG = dict(colour=(0.5, 0.6, 0.7), start=3.0, end=4.0, density=0.1)
AIR_SCATTERING = dict(out=(0.9, 0.5, 0.2), inscatter=(0.6, 0.4, 0.9), tint=(0.8, 0.9, 1.0), density=0.3, max_distance=3.5,
                      exponent=8.0, strength=1.5, to_sun=(0.8, 0.0, -0.6))
QUAD_CORNERS = [(-1.0, -1.0), (1.0, -1.0), (-1.0, 1.0), (1.0, 1.0)]


def fog_amount(d):
    f = AIR_FOG
    return min(max(1.0 - (f['end'] - d) / (f['end'] - f['start']), 0.0), 1.0)


def corner_air(corner, scattering):
    """(out-scattering, in-scattering) of a quad corner (world z 0) seen from AIR_EYE."""
    ray = [corner[0] - AIR_EYE[0], corner[1] - AIR_EYE[1], 0.0 - AIR_EYE[2]]
    length = math.sqrt(sum(v * v for v in ray))
    out = [1.0, 1.0, 1.0]
    inscatter = [0.0, 0.0, 0.0]
    if scattering:
        s = AIR_SCATTERING
        d = min(length, s['max_distance'])
        cos_sun = sum(ray[i] / length * s['to_sun'][i] for i in range(3))
        phase = 1.0 + s['strength'] * (cos_sun ** s['exponent'] if cos_sun > 0.0 else 0.0)
        out = [math.exp(-s['out'][i] * s['density'] * d) for i in range(3)]
        inscatter = [s['inscatter'][i] * s['tint'][i] * phase * (1.0 - math.exp(-s['density'] * d)) for i in range(3)]
    fog = fog_amount(length)
    out = [o * (1.0 - fog) for o in out]
    inscatter = [inscatter[i] + (AIR_FOG['colour'][i] - inscatter[i]) * fog for i in range(3)]
    return out, inscatter


def strip_weights(x, y):
    """Barycentric weights of the four corners at (x, y) on the strip (0, 1, 2), (1, 2, 3)."""
    if x + y <= 0.0:
        # Triangle (-1,-1), (1,-1), (-1,1).
        w1 = (x + 1.0) / 2.0
        w2 = (y + 1.0) / 2.0
        return [1.0 - w1 - w2, w1, w2, 0.0]
    # Triangle (1,-1), (-1,1), (1,1).
    w1 = (1.0 - y) / 2.0
    w2 = (1.0 - x) / 2.0
    return [0.0, w1, w2, 1.0 - w1 - w2]


def air(out):
    for name, scattering in (('model-fog.png', False), ('model-scatter.png', True)):
        corners = [corner_air(c, scattering) for c in QUAD_CORNERS]
        rows = []
        for row in range(SIZE):
            py = SIZE - 1 - row
            pixels = []
            for px in range(SIZE):
                albedo = quad_albedo(px, py)
                if albedo[3] < 0.5:
                    pixels += MARKER
                    continue
                w = strip_weights((px + 0.5) / SIZE * 2.0 - 1.0, (py + 0.5) / SIZE * 2.0 - 1.0)
                o = [sum(w[k] * corners[k][0][i] for k in range(4)) for i in range(3)]
                n = [sum(w[k] * corners[k][1][i] for k in range(4)) for i in range(3)]
                pixels += [to_byte(albedo[i] * o[i] + n[i]) for i in range(3)] + [to_byte(albedo[3])]
            rows.append(pixels)
        write_png(os.path.join(out, name), rows)


# The scene functions' fixed inputs. Caustics: a 4 x 4 R8 map of byte 16 i + 8 at texel i (row
# major), seen along -y (clip = (x, z, 0, 1)), plane height CAUSTICS_PLANE, over-water fade
# CAUSTICS_FADE. Viewport map: a 4 x 2 RGBA8 map of red 30 i + 10, its scale's y and its animation.
# Refraction: a 2 x 2 x 4 layered image of red 60 layer + 20 x + 10, its depth (one layer, per
# column), the strength of the offset and the row looked up.
CAUSTICS_PLANE = 0.25
CAUSTICS_FADE = (0.5, 1.5)
VIEWPORT_SIZE = (4, 2)
VIEWPORT_SCALE_Y = 0.5
VIEWPORT_ANIMATION = (0.25, -0.125)
REFRACTION_LAYERS = 4
REFRACTION_DEPTH = (0.3, 0.8)
REFRACTION_STRENGTH = 0.25
REFRACTION_V = 0.25


def caustics_term(x, y, z, overwater):
    u = x * 0.5 + 0.5
    v = z * 0.5 + 0.5
    if u < 0.0 or v < 0.0 or u > 1.0 or v > 1.0:
        return 0.0
    texel = min(int(v * 4), 3) * 4 + min(int(u * 4), 3)
    h = y - CAUSTICS_PLANE
    fade = 1.0 if h <= 0.0 else 0.0
    if overwater:
        fade = max(fade, 1.0 - min(max((h - CAUSTICS_FADE[0]) / (CAUSTICS_FADE[1] - CAUSTICS_FADE[0]), 0.0), 1.0))
    return (16 * texel + 8) / 255.0 * fade


def viewport_value(fx, fy, scale_x, time):
    uv = [fx * scale_x / VIEWPORT_SIZE[0] + VIEWPORT_ANIMATION[0] * time,
          fy * VIEWPORT_SCALE_Y / VIEWPORT_SIZE[1] + VIEWPORT_ANIMATION[1] * time]
    texel = []
    for i in range(2):
        t = (uv[i] - math.floor(uv[i])) * VIEWPORT_SIZE[i]
        assert 0.05 < t - math.floor(t) < 0.95, 'a viewport case on a texel edge'
        texel.append(int(t))
    return (30 * (texel[1] * VIEWPORT_SIZE[0] + texel[0]) + 10) / 255.0


def refraction_value(u, blur, depth, normal_x):
    moved = min(max(u + normal_x * REFRACTION_STRENGTH, 0.0), 1.0)
    if REFRACTION_DEPTH[min(int(moved * 2), 1)] < depth:
        moved = u
    layer = math.floor(min(max(blur, 0.0), 1.0) * (REFRACTION_LAYERS - 1) + 0.5)
    return (60 * layer + 20 * min(int(moved * 2), 1) + 10) / 255.0


def scene_probes(out):
    rows = []
    positions = [(-0.75, -0.5, -0.75), (0.25, 0.25, -0.25), (0.75, 0.5, 0.25), (-0.25, 0.75, 0.75), (0.25, 1.0, 0.75),
                 (-0.75, 1.25, 0.25), (0.75, 1.75, -0.75), (-0.25, 2.0, -0.25), (1.5, -1.0, 0.0), (0.0 + 0.25, -3.0, -1.5),
                 (-0.25, 0.25, 0.25), (0.75, 0.3, 0.75), (-0.75, 0.95, -0.25), (0.25, 1.6, 0.25), (-0.25, -0.1, 0.75),
                 (0.75, 1.2, -0.25)]
    for overwater in (False, True):
        rows.append([((x, y, z, 0.0), caustics_term(x, y, z, overwater)) for x, y, z in positions])
    # Screen positions, x scales (negative and fractional too) and times, keeping the first 16
    # combinations that do not fall on a texel edge.
    viewport = []
    for k in range(400):
        case = (0.5 + (k * 7) % 14, 0.5 + (k * 3) % 10, [1.0, 0.5, -1.0, 1.5, 3.0, 0.25][k % 6], [0.0, 0.3, 1.1, 2.7, 7.3][(k // 6) % 5])
        try:
            viewport_value(*case)
        except AssertionError:
            continue
        viewport.append(case)
        if len(viewport) == 16:
            break
    rows.append([(c, viewport_value(*c)) for c in viewport])
    refraction = [(0.25, 0.0, 0.5, 0.0), (0.25, 1.0, 0.5, 0.0), (0.25, 0.4, 0.5, 0.0), (0.25, 0.2, 0.5, 0.0), (0.25, 0.6, 0.5, 0.0),
                  (0.25, 0.0, 0.5, 2.0), (0.25, 0.0, 0.9, 2.0), (0.75, 0.0, 0.5, -2.0), (0.75, 0.0, 0.2, -2.0), (0.25, -1.0, 0.1, 0.0),
                  (0.75, 2.0, 0.1, 0.0), (0.25, 0.9, 0.5, 1.5), (0.75, 0.1, 0.5, 4.0), (0.75, 0.5, 0.9, -4.0), (0.25, 0.7, 0.35, 1.0),
                  (0.75, 0.3, 0.35, -1.0)]
    rows.append([(c, refraction_value(*c)) for c in refraction])
    with open(os.path.join(out, 'scene-cases.f32'), 'wb') as f:
        for row in rows:
            for case, _ in row:
                f.write(struct.pack('<4f', *case))
    with open(os.path.join(out, 'scene-expected.f32'), 'wb') as f:
        for row in rows:
            f.write(struct.pack('<%df' % len(row), *[value for _, value in row]))


def point_shadow(out):
    values = []
    for py in range(SIZE):
        for px in range(SIZE):
            # Pixel centre in the quad's model units (+-64 at scale 1/64 gives -1..1).
            x = (px + 0.5) / SIZE * 2.0 - 1.0
            y = (py + 0.5) / SIZE * 2.0 - 1.0
            world = (x * WORLD_SCALE + WORLD_OFFSET[0], y * WORLD_SCALE + WORLD_OFFSET[1], WORLD_OFFSET[2])
            d = [POINT_LIGHT[i] - world[i] for i in range(3)]
            values.append(sum(v * v for v in d) * POINT_CLIP)
    with open(os.path.join(out, 'pointshadow.f32'), 'wb') as f:
        f.write(struct.pack('<%df' % len(values), *values))


# The ground layer test: three materials whose textures are solid colours, blended by the vertex
# weights of the triangle (normalised by their sum).
TERRAIN_LAYER_SLOTS = [1, 2, 3]
TERRAIN_LAYER_COLOURS = [(230, 40, 20, 255), (30, 200, 60, 255), (40, 70, 210, 255)]
TERRAIN_LAYER_WEIGHTS = [(1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0), (0.25, 0.75, 0.0), (0.0, 2.0, 2.0)]


def terrain_layers(out):
    size = ATLAS_GRID * ATLAS_CELL
    atlas = bytearray(bytes(MARKER) * (size * size))
    image = bytearray(128 * 128 * 4)
    for k, (slot, colour) in enumerate(zip(TERRAIN_LAYER_SLOTS, TERRAIN_LAYER_COLOURS)):
        cx, cy = 4 * k + 1, 1
        for y in range((cy - 1) * ATLAS_CELL, (cy + 2) * ATLAS_CELL):
            for x in range((cx - 1) * ATLAS_CELL, (cx + 2) * ATLAS_CELL):
                atlas[(y * size + x) * 4:(y * size + x) * 4 + 4] = bytes(colour)
        m = dict(coords=[(cx, cy, 1), (0, 0, 0)], wrap=(1, 1), uv_anim=(0.0, 0.0), specular=5.0, normal_scale=0.0,
                 refraction=0.0, vp_scale=(0.0, 0.0), vp_anim=(0.0, 0.0))
        column, row = slot % 42, slot // 42
        for (x, y), texel in encode_block('normal', m).items():
            at = ((row * 4 + y) * 128 + column * 3 + x) * 4
            image[at:at + 4] = bytes(texel)
    with open(os.path.join(out, 'terrain-atlas.rgba'), 'wb') as f:
        f.write(bytes(atlas))
    with open(os.path.join(out, 'terrain-settings.rgba'), 'wb') as f:
        f.write(bytes(image))
    lines = []
    for weights in TERRAIN_LAYER_WEIGHTS:
        total = sum(weights)
        rgb = [sum(w * c[i] / 255.0 for w, c in zip(weights, TERRAIN_LAYER_COLOURS)) / total for i in range(3)]
        lines.append(' '.join('%.9g' % v for v in list(weights) + rgb))
    with open(os.path.join(out, 'terrain-layers.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


# The soft particle: a quad at one view depth in front of a scene whose depth rises across the
# target, so the particle meets the scene in the middle; its alpha is the distance from the
# particle to the scene behind it over the soft scale, clamped to 0..1.
SOFT_PARTICLE_DEPTH = 40.0
SOFT_SCALE = 16.0
SOFT_NEAR, SOFT_FAR = 10.0, 1000.0


def soft_scene_distance(px):
    """The scene's view distance behind pixel column px: from 20 on the left to 60 on the right."""
    return 20.0 + 40.0 * (px + 0.5) / SIZE


def depth_buffer_value(distance):
    """The 0..1 depth-buffer value of a view distance under a perspective projection."""
    n, f = SOFT_NEAR, SOFT_FAR
    return (f / (f - n)) * (1.0 - n / distance)


def soft_particle(out):
    depths = []
    alphas = []
    for py in range(SIZE):
        for px in range(SIZE):
            stored = f32(depth_buffer_value(soft_scene_distance(px)))
            depths.append(stored)
            # The program reads the stored value back into a distance.
            n, f = SOFT_NEAR, SOFT_FAR
            scene = (f * n) / (stored * (n - f) + f)
            alphas.append(min(max((scene - SOFT_PARTICLE_DEPTH) / SOFT_SCALE, 0.0), 1.0))
    with open(os.path.join(out, 'soft-depth.f32'), 'wb') as f:
        f.write(struct.pack('<%df' % len(depths), *depths))
    with open(os.path.join(out, 'soft-alpha.f32'), 'wb') as f:
        f.write(struct.pack('<%df' % len(alphas), *alphas))
    with open(os.path.join(out, 'soft-particle.txt'), 'w') as f:
        f.write('%.9g %.9g %.9g %.9g\n' % (SOFT_PARTICLE_DEPTH, SOFT_SCALE, SOFT_NEAR, SOFT_FAR))


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    settings(out)
    lookup(out)
    mesh(out)
    shading(out)
    air(out)
    scene_probes(out)
    point_shadow(out)
    terrain_layers(out)
    soft_particle(out)


if __name__ == '__main__':
    main()
