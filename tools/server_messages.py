#!/usr/bin/env python3
"""Encoders of the server messages the client handles, written from the message body tables
(python3 standard library only, independent of the client's code).

Each encoder returns (opcode, body bytes). The byte forms:
    byte: B0           byte add: B0 - 128      byte neg: -B0      byte sub: 128 - B0  (mod 256)
The game stand-in (game_server.py) frames them; the fuzzer's seeds come from them too.

Command line:
    server_messages.py skill-cases SEED N      N random level cases from the skill level model:
        "tenths base max experience stored level count t0 t1 ..." per line
    server_messages.py seeds DIR               writes one fuzzer seed per message into DIR
        (records of: opcode u8, length u16 BE, body)
"""

import os
import random
import sys


def u8(v):
    return bytes([v & 0xFF])


def add(v):
    return u8(v + 128)


def neg(v):
    return u8(-v)


def sub(v):
    return u8(128 - v)


def u16(v):
    return (v & 0xFFFF).to_bytes(2, "big")


def u24(v):
    return (v & 0xFFFFFF).to_bytes(3, "big")


def u32(v):
    return (v & 0xFFFFFFFF).to_bytes(4, "big")


def u32_b2b3b0b1(v):
    """A 32-bit value sent as its bytes 2, 3, 0, 1 (byte 0 the least significant)."""
    v &= 0xFFFFFFFF
    b = [(v >> (8 * i)) & 0xFF for i in range(4)]
    return bytes([b[2], b[3], b[0], b[1]])


# Zone base and zone batches.
def set_zone_base(dx, dz, level):
    return 80, sub(dx) + sub(dz) + neg(level)


def zone_batch(dx, dz, level, subs=()):
    """subs: (sub-opcode, body) pairs, each body as its own encoder writes it."""
    body = add(dx) + neg(dz) + neg(level)
    for op, sub_body in subs:
        body += u8(op) + sub_body
    return 6, body


# Skills.
def skill_update(skill, current_level, experience):
    return 90, neg(skill) + add(current_level) + u32_b2b3b0b1(experience)


def skill_table_word(value):
    return 10, u16(value)


def skill_table_byte(value):
    return 59, u8(value)


# Local player values.
def local_player_flag_value(value, flag):
    return 184, u24(value) + u8(flag)


def local_player_address(address):
    return 99, u32(address)


def local_player_packed_id(packed):
    return 144, u24(packed)


def option_mode_white(mode):
    return 166, neg(mode)


def option_mode_yellow(mode):
    return 170, sub(mode)


# Session status values: one byte each.
def session_status_a(v):
    return 172, u8(v)


def session_status_b(v):
    return 173, u8(v)


def session_status_c(v):
    return 175, u8(v)


def session_status_text(v):
    return 183, u8(v)


# Small state messages.
def minimap_mode(m):
    return 28, u8(m)


def world_value(v):
    return 131, u8(v)


def option_menu_flag(set_flag):
    return 132, u8(127 if set_flag else 0)


def remove_keyed_character(b):
    return 137, u8(b)


def drop_domain_var_table():
    return 52, b""


def run_deferred_var_callbacks():
    return 133, b""


def server_slot(row, slot, type_byte, ident=0, values=(0, 0, 0, 0)):
    """Always 21 bytes: a type of 0 leaves the rest as zeros that the client does not read."""
    body = u8(row) + u8(slot) + u8(type_byte)
    if type_byte & 0xFF:
        body += u16(ident) + b"".join(u32(v) for v in values)
    return 47, body.ljust(21, b"\0")


def ignored(opcode, body=b""):
    return opcode, body


ENCODERS = {
    "set_zone_base": set_zone_base,
    "zone_batch": zone_batch,
    "skill_update": skill_update,
    "skill_table_word": skill_table_word,
    "skill_table_byte": skill_table_byte,
    "local_player_flag_value": local_player_flag_value,
    "local_player_address": local_player_address,
    "local_player_packed_id": local_player_packed_id,
    "option_mode_white": option_mode_white,
    "option_mode_yellow": option_mode_yellow,
    "session_status_a": session_status_a,
    "session_status_b": session_status_b,
    "session_status_c": session_status_c,
    "session_status_text": session_status_text,
    "minimap_mode": minimap_mode,
    "world_value": world_value,
    "option_menu_flag": option_menu_flag,
    "remove_keyed_character": remove_keyed_character,
    "drop_domain_var_table": drop_domain_var_table,
    "run_deferred_var_callbacks": run_deferred_var_callbacks,
    "server_slot": server_slot,
    "ignored": ignored,
}


def encode(name, args):
    """(opcode, body) of a named encoder; args a list or a dict of its arguments."""
    fn = ENCODERS[name]
    if name == "zone_batch" and isinstance(args, dict) and "subs" in args:
        args = dict(args)
        args["subs"] = [(op, bytes.fromhex(h)) for op, h in args["subs"]]
    return fn(**args) if isinstance(args, dict) else fn(*args)


# The skill level model: experience capped (200,000,000; in tenths 2,000,000,000 and a tenth of
# it counting), the level the number of thresholds reached plus the base, at most the maximum.
def skill_level(tenths, base, maximum, thresholds, experience):
    if tenths:
        stored = min(experience, 2000000000)
        value = 200000000 if experience > 2000000000 else experience // 10
    else:
        stored = min(experience, 200000000)
        value = stored
    index = 0
    if thresholds and value >= thresholds[0]:
        index = len(thresholds)
        for k in range(1, len(thresholds)):
            if value < thresholds[k]:
                index = k
                break
    level = (index + base) & 0xFFFFFFFF
    level = min(level, maximum & 0xFFFFFFFF)
    return stored, level


def skill_cases(seed, n):
    rng = random.Random(seed)
    for _ in range(n):
        count = rng.randint(0, 30)
        top = rng.choice([100, 10000, 250000000, 2100000000])
        thresholds = sorted(rng.randint(0, top) for _ in range(count))
        tenths = rng.randint(0, 1)
        base = rng.randint(0, 5)
        maximum = rng.randint(1, 40)
        experience = rng.choice([rng.randint(0, top), rng.randint(0, 0xFFFFFFFF),
                                 thresholds[rng.randrange(count)] if count else 0])
        stored, level = skill_level(tenths, base, maximum, thresholds, experience)
        print(tenths, base, maximum, experience, stored, level, count, *thresholds)


def seed_messages():
    """One well-formed message of every encoder, and a few batches."""
    return [
        set_zone_base(0, 0, 0), zone_batch(1, -1, 2), zone_batch(0, 0, 0, [(10, b"\1\2\3"), (4, bytes(11))]),
        skill_update(0, 1, 0x12345678), skill_update(27, 99, 200000001), skill_table_word(-2), skill_table_byte(200),
        local_player_flag_value(-2, 1), local_player_address(0x0A000001), local_player_packed_id(0x010005),
        option_mode_white(1), option_mode_yellow(128), session_status_a(8), session_status_b(38),
        session_status_c(21), session_status_text(4), minimap_mode(4), world_value(42), option_menu_flag(True),
        remove_keyed_character(0), drop_domain_var_table(), run_deferred_var_callbacks(),
        server_slot(2, 7, 0x88, 0x1234, (1, -1, 2, 3)), server_slot(0, 0, 0), ignored(136, b"\1\2"),
        ignored(40, b"\1"), ignored(191),
    ]


def record(opcode, body):
    return u8(opcode) + u16(len(body)) + body


def main(argv):
    if len(argv) == 4 and argv[1] == "skill-cases":
        skill_cases(int(argv[2]), int(argv[3]))
        return 0
    if len(argv) == 3 and argv[1] == "seeds":
        os.makedirs(argv[2], exist_ok=True)
        messages = seed_messages()
        for i, (op, body) in enumerate(messages):
            with open(os.path.join(argv[2], "message-%02d-%d" % (i, op)), "wb") as f:
                f.write(record(op, body))
        with open(os.path.join(argv[2], "all"), "wb") as f:
            f.write(b"".join(record(op, body) for op, body in messages))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
