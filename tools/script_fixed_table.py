#!/usr/bin/env python3
"""The client script operations that only keep the stacks consistent, transcribed as a table:
for each opcode the ints and objects it pops, the ints it pushes and how it ends (ok, the
no-handler status or a script error). Independent of the client's code; the script tests run
one generated case per row against it.

Usage: script_fixed_table.py
Prints one line per opcode: OPCODE INTS OBJECTS STATUS [PUSHED...]
STATUS is ok, nohandler or error; the pushed ints are listed deepest first.
"""
import sys

# (ints popped, objects popped, ints pushed, status, opcodes)
ROWS = [
    # Operations with nothing to do on this client.
    (0, 0, [], "ok", [324, 623, 624, 701, 787, 801, 1295, 1628, 1731]),
    (0, 0, [0], "ok", [48, 54, 79, 149, 199, 277, 287, 297, 303, 351, 430, 459, 522, 539, 596, 611,
                       796, 809, 911, 917, 958, 980, 1083, 1091, 1135, 1209, 1313, 1336, 1361, 1397,
                       1464, 1585, 1607, 1641, 1652, 1705]),
    (0, 0, [1], "ok", [23, 106, 186, 412, 521, 903, 914, 921, 1174, 1440, 1462]),
    (0, 0, [-1], "ok", [505]),
    (0, 0, [100], "ok", [947]),
    (0, 0, [512], "ok", [80]),
    (0, 0, [2048], "ok", [1759]),
    (0, 0, [4096], "ok", [1497]),
    (0, 0, [1, -1], "ok", [969]),
    (1, 0, [], "ok", [197, 290, 313, 346, 370, 382, 410, 721, 939, 1053, 1113, 1251, 1288, 1324, 1344,
                      1369, 1380, 1470, 1513, 1550, 1647]),
    (1, 0, [0], "ok", [769]),
    (1, 0, [-1], "ok", [504, 636, 664]),
    (1, 0, [3], "ok", [122, 282, 553, 673, 831, 1230, 1507, 1588, 1593, 1676, 1772]),
    (2, 0, [], "ok", [30, 897, 1518]),
    (2, 0, [0], "ok", [1622, 1669]),
    (0, 1, [], "ok", [1062, 1362]),
    (0, 1, [], "ok", [115, 839, 1296, 1570]),
    (0, 1, [-1], "ok", [1186]),
    (1, 1, [], "ok", [658]),
    (2, 1, [0], "ok", [991, 1394]),
    (2, 2, [0], "ok", [1025]),
    (3, 3, [0], "ok", [937]),
    (0, 0, [], "nohandler", [165, 511]),
    # Retired operations.
    (0, 0, [0], "ok", [1467, 301, 1084, 1493, 968, 1391, 1136, 964]),
    (0, 0, [1], "ok", [1264]),
    (0, 0, [-1], "ok", [63, 234, 1483, 1014, 1085, 1332, 625, 760, 1471, 360, 1138, 253]),
    (1, 0, [-1], "ok", [668, 353]),
    (1, 0, [0], "ok", [477]),
    (2, 0, [-1], "ok", [1375]),
    (2, 0, [-1, -1], "ok", [1036]),
    (2, 0, [-1] * 5, "ok", [343, 1547]),
    (4, 0, [-1], "ok", [828]),
    (0, 1, [-1], "ok", [1232, 825]),
    (0, 2, [-1], "ok", [730]),
    (1, 0, [], "ok", [739, 298, 1225]),
    (2, 0, [], "ok", [433, 342]),
    (3, 0, [], "ok", [1175]),
    (5, 0, [], "ok", [330]),
    (0, 0, [], "ok", [451, 987, 708, 1046]),
    (0, 0, [], "error", [1373, 567, 929, 1758, 68, 1426]),
]


def main() -> int:
    seen = set()
    for ints, objects, pushed, status, opcodes in ROWS:
        for opcode in opcodes:
            if opcode in seen:
                print("opcode %d listed twice" % opcode, file=sys.stderr)
                return 1
            seen.add(opcode)
            print(" ".join(str(v) for v in [opcode, ints, objects, status] + pushed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
