"""Particle definition builder: emitter and effector definition files written opcode by opcode,
and beside them every field the client must decode from them and the runtime values it must
convert them into, computed here in single precision (every step rounded through struct).

  world_content.py particles OUT [--key PEM]

writes into OUT:
  files/emitter-<id>.bin, files/effector-<id>.bin   the definition files (file id = definition id)
  particles.json   {"archive", "emitterGroup", "effectorGroup", "emitterCount", "effectorCount",
                    "emitters": [{id, file, decoded: {...}, runtime: {...}}],
                    "effectors": [...], "broken": [file names that must stay at their defaults]}
  with --key also key.txt and particles/..., the tree tools/archive_server.py serves: archive
  ARCHIVE, group 0 the emitters and group 1 the effectors, one file per definition.
File format: an opcode byte, then its operands (big-endian; 16-bit unsigned, 32-bit signed);
opcode 0 ends the definition. Only python3's standard library is used.
"""
import json
import math
import os
import struct
import sys

ARCHIVE = 27
EMITTER_GROUP = 0
EFFECTOR_GROUP = 1
FLT_MAX = 3.4028234663852886e38
FLT_MIN = 1.1754943508222875e-38


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


A16 = f32(0.0030679617)
A16B = f32(0.0030694604)
PACKED = f32(0.0003834952)
DIRECTION = f32(0.0015894572)
SIZE = f32(0.00019073486)


def u8(v):
    return struct.pack(">B", v & 0xFF)


def u16(v):
    return struct.pack(">H", v & 0xFFFF)


def s32(v):
    return struct.pack(">i", v)


def u32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def packed_angle(a):
    if a & 0x8000 == 0:
        b = (a & 0x7FF) * 8
        angle = b - 16384 if b > 8192 else b
    else:
        b = (-8 * a) & 0x3FFF
        if b == 0:
            angle = 0
        else:
            c = 16384 - b
            angle = c - 16384 if (a - 1) & 0x400 else c
    return f32(angle * PACKED)


def emitter_defaults(i):
    return {
        "id": i, "angleRange1": [0.0, 0.0], "angleRange2": [0.0, 0.0], "byteA": 0, "sizeRange": [0, 0],
        "alphaMode": 0, "alphaValue": 0, "targetSize": -1, "targetSizeTime": 100, "spinRange": [0, 0],
        "targetSpin": -1, "targetSpinTime": 100, "startColour": 0, "endColour": 0, "randomColour": 1,
        "middleColour": 0xFFFFFFFF, "middleColourTime": 100, "endColourTime": 100, "lifetimeRange": [0, 0],
        "speedRange": [0, 0], "valueC": -2, "valueD": -2, "valueE": 0, "flagF": 1, "flagG": 1,
        "valueH": -1, "valueI": -1, "valueJ": 0, "flagK": 1, "angularRange1": [0.0, 0.0], "valueL": 0,
        "flagM": 1, "flagN": 0, "flagO": 1, "flagP": 0, "valueQ": -1, "angularRange2": [0.0, 0.0],
        "list1": [], "list2": [], "list3": [],
    }


class Emitter:
    """Appends opcodes to a file and applies them to the decoded record at the same time."""

    def __init__(self, i):
        self.data = b""
        self.d = emitter_defaults(i)

    def op(self, code, operands=b""):
        self.data += u8(code) + operands
        return self

    def angles(self, a, b, c, e):
        self.d["angleRange1"] = [f32(a * A16), f32(b * A16)]
        self.d["angleRange2"] = [f32(c * A16), f32(e * A16)]
        return self.op(1, u16(a) + u16(b) + u16(c) + u16(e))

    def set(self, code, field, value, enc):
        self.d[field] = value
        return self.op(code, enc(value))

    def pair(self, code, field, a, b, enc):
        self.d[field] = [a, b]
        return self.op(code, enc(a) + enc(b))

    def spin_both(self, value):
        self.d["spinRange"] = [value, value]
        return self.op(5, u16(value))

    def flag(self, code, field, value):
        self.d[field] = value
        return self.op(code)

    def alpha(self, mode, value):
        self.d["alphaMode"], self.d["alphaValue"] = mode, value
        return self.op(4, u8(mode) + u8(value))

    def colours(self, start, end):
        self.d["startColour"], self.d["endColour"] = start, end
        return self.op(6, u32(start) + u32(end))

    def op16(self, f, h, i, g):
        self.d.update(flagF=int(f == 1), valueH=h, valueI=i, flagG=int(g == 1))
        return self.op(16, u8(f) + u16(h) + u16(i) + u8(g))

    def angular(self, code, a, b=None, l=None):
        field = "angularRange1" if code == 35 else "angularRange2"
        if b is None:
            self.d[field] = [packed_angle(a), packed_angle(a)]
            return self.op(code, u8(0) + u16(a))
        self.d[field] = [packed_angle(a), packed_angle(b)]
        tail = b""
        if code == 35:
            self.d["valueL"] = l
            tail = u8(l)
        return self.op(code, u8(1) + u16(a) + u16(b) + tail)

    def lst(self, code, field, values):
        self.d[field] = list(values)
        return self.op(code, u8(len(values)) + b"".join(u16(v) for v in values))

    def end(self):
        for key in ("sizeRange", "spinRange", "lifetimeRange", "speedRange", "angleRange1", "angleRange2",
                    "angularRange1", "angularRange2"):
            lo, hi = self.d[key]
            if lo > hi:
                self.d[key] = [hi, lo]
        self.data += u8(0)
        return self


def rgba(argb):
    return ((argb << 8) | (argb >> 24)) & 0xFFFFFFFF


def channel(v, c):
    return (v >> (8 * c)) & 0xFF


def runtime_emitter(d):
    r = {"id": d["id"]}
    r["yawMin"], r["yawMax"] = d["angleRange1"]
    r["pitchMin"], r["pitchMax"] = d["angleRange2"]
    r["speedMin"] = f32(d["speedRange"][0] * 0.78125)
    r["speedMax"] = f32(d["speedRange"][1] * 0.78125)
    tick = f32(0.02)
    r["lifetimeMin"] = f32(f32(d["lifetimeRange"][0]) * tick)
    r["lifetimeMax"] = f32(f32(d["lifetimeRange"][1]) * tick)
    longest = r["lifetimeMax"]

    def percent(p):
        return f32(f32(f32(p) * f32(0.01)) * longest)

    r["valueE"] = d["valueE"]
    r["sizeMin"] = f32(f32(d["sizeRange"][0]) * SIZE)
    r["sizeMax"] = f32(f32(d["sizeRange"][1]) * SIZE)
    t = d["targetSize"]
    if t != -1 and (d["sizeRange"][0] != t or d["sizeRange"][1] != t):
        r["finalSize"] = f32(f32(t) * SIZE)
        e = percent(d["targetSizeTime"])
        r["sizeChangeEnd"] = e if e > 0 else FLT_MIN
    else:
        r["finalSize"], r["sizeChangeEnd"] = -1.0, 0.0
    a = 0.0
    if d["alphaValue"] != 0:
        a = f32(d["alphaValue"] * f32(3.90625e-5))
        if d["alphaMode"] != 1:
            a = f32(a * (1.0 / 256.0))
        a = max(a, 0.0)
    r["alpha"] = a
    r["spinMin"] = f32(d["spinRange"][0] * 4.0)
    r["spinMax"] = f32(d["spinRange"][1] * 4.0)
    s = d["targetSpin"]
    if s != -1 and not (s == d["spinRange"][0] and s == d["spinRange"][1]):
        r["finalSpin"], r["spinChangeEnd"] = f32(s * 4.0), percent(d["targetSpinTime"])
    else:
        r["finalSpin"], r["spinChangeEnd"] = -1.0, 0.0
    start, end = rgba(d["startColour"]), rgba(d["endColour"])
    if d["startColour"] >> 24 == 0 and (d["endColour"] >> 24 == 0 or d["endColourTime"] == 0):
        start |= 0xFF
        end |= 0xFF
    r["startColour"], r["endColour"], r["colourGradient"] = start, end, d["randomColour"]
    has_middle = d["middleColour"] != 0xFFFFFFFF
    middle_time = -1.0
    if has_middle:
        equal = d["middleColour"] == d["startColour"] == d["endColour"]
        r["middleColour"] = 0 if equal else rgba(d["middleColour"])
        middle_time = percent(d["middleColourTime"])
    else:
        r["middleColour"] = 0xFFFFFFFF
    end_time = percent(d["endColourTime"])
    r["middleColourTime"] = middle_time if middle_time > -1.0 else FLT_MIN
    r["endColourTime"] = end_time if end_time > -1.0 else FLT_MIN
    channels, rates = [], [0.0, 0.0, 0.0, 0.0]
    for c in range(4):
        lo, hi = channel(start, c), channel(end, c)
        if d["randomColour"] == 0 and lo > hi:
            lo, hi = hi, lo
        channels.append([lo, hi, hi - lo])
    if has_middle:
        for c in range(4):
            midpoint = f32((channel(start, c) + channel(end, c)) * 0.5)
            toward = f32(channel(r["middleColour"], c) - midpoint)
            # A time of 0 (a percentage of 0, or no lifetime) gives no rate rather than a division by 0.
            if c == 0:
                rate = f32(toward / r["endColourTime"]) if r["endColourTime"] > 0 else 0.0
                rates[0] = rate if rate > 0 else 255.0
            else:
                rates[c] = f32(toward / r["middleColourTime"]) if r["middleColourTime"] > 0 else 0.0
    r["channel"], r["fadeRate"] = channels, rates
    # The emitter fades toward the middle colour: channels 3..1 until its time, alpha until the end
    # colour's time. No middle colour, or one equal to both ends, fades nothing.
    fades = has_middle and not (d["middleColour"] == d["startColour"] == d["endColour"])
    r["finalColour"] = r["middleColour"] if fades else 0
    r["colourFadeEnd"] = r["middleColourTime"] if fades else FLT_MIN
    r["alphaFadeEnd"] = r["endColourTime"] if fades else FLT_MIN
    r["rotationSteps"] = float(d["valueL"])
    r["angularMin2"] = f32(d["angularRange2"][0] * 50.0)
    r["angularMax2"] = f32(d["angularRange2"][1] * 50.0)
    r["angularMin1"], r["angularMax1"] = d["angularRange1"]
    r["valueL"] = d["valueL"]
    # The pair of opcode 16 is the emission rate in particles per second, in order.
    has_rate = d["valueH"] != -1 and d["valueI"] != -1
    r["rateMin"] = float(min(d["valueH"], d["valueI"])) if has_rate else 0.0
    r["rateMax"] = float(max(d["valueH"], d["valueI"])) if has_rate else 0.0
    for key in ("byteA", "valueC", "valueD", "flagF", "flagG", "valueH", "valueI", "valueJ", "flagK", "flagM",
                "flagN", "flagO", "flagP", "valueQ", "list1", "list2", "list3"):
        r[key] = d[key]
    return r


def emitters():
    out = []
    e = Emitter(0)  # every opcode once, ranges given in order
    (e.angles(100, 900, 20, 2047).set(2, "byteA", 7, u8).pair(3, "sizeRange", 4000, 90000, s32).alpha(1, 200)
     .set(22, "targetSize", 120000, s32).set(23, "targetSizeTime", 60, u8).pair(31, "spinRange", 3, 40, u16)
     .set(27, "targetSpin", 10, u16).set(28, "targetSpinTime", 25, u8).colours(0x80FF2010, 0x4010FF20)
     .flag(24, "randomColour", 0).set(18, "middleColour", 0xC0808080, u32).set(20, "middleColourTime", 40, u8)
     .set(21, "endColourTime", 90, u8).pair(7, "lifetimeRange", 50, 150, u16).pair(8, "speedRange", 64, 320, u16)
     .set(12, "valueC", -5, lambda v: u8(v)).set(13, "valueD", 9, lambda v: u8(v)).set(14, "valueE", 65535, u16)
     .op16(1, 300, 400, 2).op(17, u16(0xBEEF)).set(19, "valueJ", 3, u8).flag(26, "flagK", 0)
     .angular(35, 0x0123, 0x0456, 9).flag(32, "flagM", 0).flag(33, "flagN", 1).flag(34, "flagO", 0)
     .flag(36, "flagP", 1).set(15, "valueQ", 777, u16).angular(29, 0x8123, 0x8400)
     .lst(10, "list1", [1, 2, 65535]).lst(25, "list2", [5]).lst(9, "list3", []).op(99).end())
    out.append(e)
    e = Emitter(1)  # every range reversed; opaque colours from top bytes 0; single-value forms
    (e.angles(900, 100, 2047, 20).pair(3, "sizeRange", 5000, -20, s32).pair(7, "lifetimeRange", 200, 10, u16)
     .pair(8, "speedRange", 9, 2, u16).pair(31, "spinRange", 50, 5, u16).colours(0x00112233, 0x00445566)
     .angular(35, 0x8401, 0x0010, 1).angular(29, 0x07FF, 0x0001).alpha(2, 255)
     .set(22, "targetSize", 5000, s32).op16(0, 50, 10, 1).end())
    out.append(e)
    e = Emitter(2)  # packed single angles of both branches; colours with end time 0; spin target equal
    (e.angular(35, 0x8000).angular(29, 0x0401).spin_both(12).set(27, "targetSpin", 12, u16)
     .colours(0x00FF0000, 0x7F00FF00).set(21, "endColourTime", 0, u8).set(22, "targetSize", 0, s32)
     .pair(3, "sizeRange", 0, 0, s32).set(18, "middleColour", 0x00FF0000, u32).end())
    out.append(e)
    # Id 3 is left out of the group: its definition keeps the defaults.
    e = Emitter(4)  # empty definition; only the end opcode
    out.append(e.end())
    e = Emitter(5)  # middle colour equal to both ends; zero lifetime gives unset times
    (e.colours(0xFF102030, 0xFF102030).set(18, "middleColour", 0xFF102030, u32)
     .set(22, "targetSize", 100, s32).pair(3, "sizeRange", 10, 20, s32).end())
    out.append(e)
    return out


def effector_defaults():
    return {"byteA": 0, "coneAngle": 0.0, "byteB": 0, "direction": [0.0, 0.0, 0.0], "falloffKind": 0,
            "range": 0, "flagR": 0, "flagS": 0, "reverse": 0}


def effector(ops):
    d, data = effector_defaults(), b""
    for op in ops:
        code = op[0]
        if code == 1:
            d["coneAngle"] = f32(op[1] * A16B)
            data += u8(1) + u16(op[1])
        elif code in (2, 6):
            d["byteB" if code == 2 else "byteA"] = op[1]
            data += u8(code) + u8(op[1])
        elif code == 3:
            x, y, z = op[1:]
            d["direction"] = [f32(f32(x) * DIRECTION), -f32(f32(y) * DIRECTION), f32(f32(z) * DIRECTION)]
            data += u8(3) + s32(x) + s32(y) + s32(z)
        elif code == 4:
            d["falloffKind"], d["range"] = op[1], op[2]
            data += u8(4) + u8(op[1]) + s32(op[2])
        elif code in (8, 9, 10):
            d[{8: "flagR", 9: "flagS", 10: "reverse"}[code]] = 1
            data += u8(code)
        else:
            data += u8(code)
    return data + u8(0), d


def runtime_effector(d, index):
    x, y, z = d["direction"]
    length = f32(math.sqrt(f32(f32(f32(x * x) + f32(y * y)) + f32(z * z))))
    r = f32(d["range"]) if d["range"] != 0 else 1.0
    if d["falloffKind"] == 1:
        f = f32(f32(8.0 * length) / r)
        falloff = f32(f * f)
    elif d["falloffKind"] == 2:
        falloff = f32(f32(8.0 * length) / r)
    else:
        falloff = FLT_MAX
    return {"index": float(index), "direction": [x, y, z], "length": -length if d["reverse"] else length,
            "falloff": falloff, "coneAngle": d["coneAngle"], "coneCosine": f32(math.cos(d["coneAngle"])),
            "flagR": float(d["flagR"]), "flagS": float(d["flagS"]), "falloffKind": float(d["falloffKind"]),
            "range": r}


def effectors():
    return [
        effector([(6, 3), (1, 512), (2, 9), (3, 1000, -2000, 300), (4, 1, 4096), (8,), (9,), (10,), (77,)]),
        effector([(3, -640, 640, 0), (4, 2, 0)]),
        effector([(3, 0, 0, 629), (4, 0, 100), (1, 2047)]),
    ]


# Files whose operands cross their end: the definition keeps its defaults.
def broken():
    return {
        "emitter-6": u8(3) + s32(5),              # second size operand missing
        "emitter-7": u8(10) + u8(3) + u16(1),     # list shorter than its count
        "emitter-8": u8(2) + u8(1),               # no end opcode
    }


def write(out, key_path):
    files = os.path.join(out, "files")
    os.makedirs(files, exist_ok=True)
    payload = {EMITTER_GROUP: {}, EFFECTOR_GROUP: {}}
    doc = {"archive": ARCHIVE, "emitterGroup": EMITTER_GROUP, "effectorGroup": EFFECTOR_GROUP,
           "emitters": [], "effectors": [], "broken": []}
    for e in emitters():
        name = "emitter-%d" % e.d["id"]
        payload[EMITTER_GROUP][e.d["id"]] = e.data
        doc["emitters"].append({"id": e.d["id"], "file": name, "decoded": e.d, "runtime": runtime_emitter(e.d)})
    for name, data in broken().items():
        payload[EMITTER_GROUP][int(name.split("-")[1])] = data
        doc["broken"].append(name)
    for i, (data, d) in enumerate(effectors()):
        payload[EFFECTOR_GROUP][i] = data
        doc["effectors"].append({"id": i, "file": "effector-%d" % i, "decoded": d,
                                 "runtime": runtime_effector(d, i)})
    # Ids not listed (emitter 3) answer with the defaults.
    doc["missingEmitter"] = {"id": 3, "decoded": emitter_defaults(3), "runtime": runtime_emitter(emitter_defaults(3))}
    doc["emitterCount"] = max(payload[EMITTER_GROUP]) + 1
    doc["effectorCount"] = max(payload[EFFECTOR_GROUP]) + 1
    for group, kind in ((EMITTER_GROUP, "emitter"), (EFFECTOR_GROUP, "effector")):
        for i, data in payload[group].items():
            with open(os.path.join(files, "%s-%d.bin" % (kind, i)), "wb") as f:
                f.write(data)
    with open(os.path.join(out, "particles.json"), "w") as f:
        json.dump(doc, f, indent=1)
    if key_path is not None:
        write_tree(out, key_path, payload)


def write_tree(out, key_path, payload):
    tools = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    sys.path.insert(0, tools)
    import archive_fixtures as af
    import store_fixtures as sf
    key = af.RsaKey.load_or_generate(key_path)
    tree = sf.Tree()
    for a in range(ARCHIVE):
        tree.groups[a] = []
    for group in (EMITTER_GROUP, EFFECTOR_GROUP):
        count = max(payload[group]) + 1
        # Ids without a definition are served as empty files so that the group's ids stay dense.
        tree.add_group(ARCHIVE, group, [payload[group].get(i, b"") for i in range(count)], "gzip", 1)
    tree.write(out, "particles", key)
    with open(os.path.join(out, "key.txt"), "w") as f:
        f.write("%x %x\n" % (key.public_exponent, key.modulus))


def main(argv):
    if len(argv) == 1:
        write(argv[0], None)
        return 0
    if len(argv) == 3 and argv[1] == "--key":
        write(argv[0], argv[2])
        return 0
    print(__doc__.strip(), file=sys.stderr)
    return 2
