#!/usr/bin/env python3
"""Reference bodies of the option menu's action messages (python3 standard library only).

Written from the wire notation of the option actions, independently of the client: each field is
a named encoding (u16 BE, u16 LE low+128, u32 mixed, byte 128-v, ...) and each action a list of
(encoding, value) pairs. The client's tests run the same options through the menu and compare
what the stand-in game server recorded with what this prints.

Usage:
    option_messages.py CASES_FILE
CASES_FILE holds one option a line, whitespace-separated integers:
    CODE M O TARGET X Y SEL_UID SEL_SLOT SEL_ITEM LOCAL_INDEX
(M the modifier bit, O the open-list bit, TARGET the option's target id, X and Y its tile or
child and uid, SEL_* the item held in target mode, LOCAL_INDEX the local player's index).
For each option that sends a message, one line is printed as the stand-in records it:
    OPCODE HEXBODY
Options that send no message of their own (walk, continue, component options, target mode,
map elements, nothing) print nothing. `--check` runs the worked examples and exits non-zero
when one of them disagrees.
"""

import sys


def u16_be(v):
    return bytes([(v >> 8) & 0xFF, v & 0xFF])


def u16_be_add(v):
    return bytes([(v >> 8) & 0xFF, (v + 128) & 0xFF])


def u16_le(v):
    return bytes([v & 0xFF, (v >> 8) & 0xFF])


def u16_le_add(v):
    return bytes([(v + 128) & 0xFF, (v >> 8) & 0xFF])


def u32_be(v):
    return bytes([(v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF])


def u32_mixed(v):
    return bytes([(v >> 16) & 0xFF, (v >> 24) & 0xFF, v & 0xFF, (v >> 8) & 0xFF])


def byte(v):
    return bytes([v & 0xFF])


def byte_add(v):
    return bytes([(v + 128) & 0xFF])


def byte_sub_from_128(v):
    return bytes([(128 - v) & 0xFF])


def byte_neg(v):
    return bytes([(0 - v) & 0xFF])


PLAYER_OPTIONS = {44 + i: op for i, op in enumerate([48, 26, 41, 88, 40, 44, 39, 29, 72, 98])}
PLAYER_OPTIONS.update({2044 + i: op for i, op in enumerate([48, 26, 41, 88, 40, 44, 39, 29, 72, 98])})
GROUND_OPTIONS = {18: 75, 19: 38, 20: 68, 21: 36, 22: 109, 1004: 37}
NPC_OPTIONS = {2009: 112, 2010: 32, 2011: 46, 2012: 34, 2013: 35, 3003: 8,
               9: 112, 10: 32, 11: 46, 12: 34, 13: 35, 1003: 8}
LOCATION_OPTIONS = {3: 52, 4: 91, 5: 64, 6: 60, 1001: 42, 1002: 111}


def message(code, m, o, target, x, y, sel_uid, sel_slot, sel_item, local_index):
    """(opcode, body) of an option, or None when the option sends no message of its own."""
    if code in PLAYER_OPTIONS:
        return PLAYER_OPTIONS[code], u16_be(target) + byte_add(m)
    if code in (15, 16):
        index = target if code == 15 else local_index
        return 100, (byte_add(m) + u16_le(sel_item) + u16_be(sel_slot) + u32_mixed(sel_uid)
                     + u16_be_add(index))
    if code in GROUND_OPTIONS:
        return GROUND_OPTIONS[code], u16_be_add(target) + byte_add(m + 2 * o) + u16_be_add(x) + u16_be(y)
    if code == 17:
        return 67, (u16_be_add(y) + u16_be_add(target) + u16_le(sel_item) + u16_be(sel_slot)
                    + byte(m + 2 * o) + u32_be(sel_uid) + u16_be(x))
    if code in NPC_OPTIONS:
        return NPC_OPTIONS[code], u16_le(target) + byte_neg(m)
    if code == 8:
        return 7, (u16_le_add(sel_slot) + u16_le_add(target) + u16_be_add(sel_item) + u32_be(sel_uid)
                   + byte_add(m))
    if code in LOCATION_OPTIONS:
        return LOCATION_OPTIONS[code], u16_be(y) + byte(m) + u16_be_add(x) + u32_mixed(target)
    if code == 2:
        return 18, (u16_be(y) + byte_sub_from_128(m) + u16_be_add(x) + u32_mixed(sel_uid)
                    + u16_le_add(sel_item) + u16_be_add(sel_slot) + u32_mixed(target))
    if code == 59:
        return 49, u16_be_add(sel_slot) + u16_be_add(x) + u32_mixed(sel_uid) + u16_be_add(sel_item) + u16_be(y)
    if code == 60:
        return 63, u16_be_add(x) + u16_be_add(y)
    return None


def check():
    """The worked examples: False when one disagrees."""
    cases = [
        ((44, 0, 0, 300, 0, 0, -1, -1, -1, 0), "012c80"),
        ((44, 1, 0, 300, 0, 0, -1, -1, -1, 0), "012c81"),
        ((2009, 0, 0, 300, 0, 0, -1, -1, -1, 0), "2c0100"),
        ((2009, 1, 0, 300, 0, 0, -1, -1, -1, 0), "2c01ff"),
        ((18, 0, 1, 995, 3200, 3201, -1, -1, -1, 0), "0363820c000c81"),
        ((3, 0, 0, 0x11223344, 0, 0, -1, -1, -1, 0), "0000000080" + "22114433"),
    ]
    ok = True
    for args, want in cases:
        got = message(*args)[1].hex()
        if got != want:
            print("case %r: %s, want %s" % (args, got, want), file=sys.stderr)
            ok = False
    return ok


def main(argv):
    if len(argv) == 2 and argv[1] == "--check":
        return 0 if check() else 1
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1]) as cases:
        for line in cases:
            words = line.split()
            if not words:
                continue
            out = message(*[int(w) for w in words])
            if out is not None:
                print("%d %s" % (out[0], out[1].hex() if out[1] else "-"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
