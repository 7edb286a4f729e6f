#!/usr/bin/env python3
"""Independent model of the 58-byte client settings block (python3 standard library only).

Prints the block, as lower-case hex, for the option values given as NAME=VALUE arguments;
an option not named is 0. Byte fields take a value's low 8 bits, the four 16-bit fields its
low 16 bits, big-endian. The tests compare the client's block with this one byte for byte.

    python3 tools/client_settings_block.py MaxForegroundFps=300 Bloom=1
"""

import struct
import sys

# (offset, struct format, option name or constant), in offset order.
TABLE = [
    (0, "B", 38), (1, "B", 1), (2, "B", 0),
    (3, "B", "AntialiasingQuality"), (4, "B", "Bloom"), (5, "B", "Brightness"), (6, "B", 5),
    (7, "B", "DrawDistance"), (8, "B", "FlickeringEffects"), (9, "B", 1),
    (10, "B", "GroundBlending"), (11, "B", "GroundDecor"), (12, "B", 2), (13, "B", 1), (14, "B", 2),
    (15, "B", "ShadowQuality"), (16, "B", 3), (17, "B", 0), (18, "B", 2), (19, "B", "RemoveRoof"),
    (20, "B", 1), (21, "B", 1), (22, "B", 0), (23, "B", "Texturing"), (24, "B", 1), (25, "B", 0),
    (26, "B", 1), (27, "B", "WindowMode"), (28, "B", "Shadows"), (29, "B", "LightingQuality"),
    (30, "B", "AntialiasingMode"), (31, "B", "AmbientOcclusion"), (32, "B", "Reflections"),
    (33, "B", "VSync"), (34, "B", "AnisotropicFiltering"), (35, "B", "VolumetricLighting"),
    (36, ">H", "MaxForegroundFps"), (38, ">H", "MaxBackgroundFps"), (40, ">H", "GameRenderScale"),
    (42, ">H", "InterfaceScale"), (44, "B", "CustomCursors"), (45, "B", "AutoSetup"),
    (46, "B", 4), (47, "B", 0), (48, "B", 0), (49, "B", 0), (50, "B", "DiskCacheSize"),
    (51, "B", "ConsoleKeyPress"), (52, "B", "VolumeMainEffects"),
    (53, "B", "VolumeBackgroundEffects"), (54, "B", "VolumeSpeech"), (55, "B", "VolumeMainMusic"),
    (56, "B", "VolumeLoginMusic"), (57, "B", 1),
]
SIZE = 58
NAMES = {field for _, _, field in TABLE if isinstance(field, str)}


def block(values):
    out = bytearray(SIZE)
    for offset, fmt, field in TABLE:
        value = field if isinstance(field, int) else values.get(field, 0)
        mask = 0xFF if fmt == "B" else 0xFFFF
        struct.pack_into(fmt, out, offset, value & mask)
    return bytes(out)


def main(argv):
    values = {}
    for arg in argv:
        name, _, text = arg.partition("=")
        if name not in NAMES:
            sys.exit("unknown option %r" % name)
        values[name] = int(text)
    print(block(values).hex())


if __name__ == "__main__":
    main(sys.argv[1:])
