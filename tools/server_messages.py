#!/usr/bin/env python3
"""Encoders of the server messages the client handles, written from the message body tables
(python3 standard library only, independent of the client's code).

Each encoder returns (opcode, body bytes). The byte forms:
    byte: B0           byte add: B0 - 128      byte neg: -B0      byte sub: 128 - B0  (mod 256)
The game stand-in (game_server.py) frames them; the fuzzer's seeds come from them too.

Command line:
    server_messages.py skill-cases SEED N      N random level cases from the skill level model:
        "tenths base max experience stored level count t0 t1 ..." per line
    server_messages.py social-cases            the chat code lengths, then named friends, ignore,
        game message, walk text and typed chat messages: "name opcode hex" per line
    server_messages.py friends-sort-cases SEED N   N random friends lists with the sorted names:
        "local-world body-hex name ..." per line
    server_messages.py seeds DIR               writes one fuzzer seed per message into DIR
        (records of: opcode u8, length u16 BE, body)
    server_messages.py group-cases              named group messages (153, 149, 179) for the
        handler tests: "name opcode body-hex" per line ("-" for an empty body)
    server_messages.py player-state-cases       a skill update, a slot of the slot table, an
        inventory and a group record, in the same form, for the scripts that read them back
    server_messages.py character-bench          the two bodies of message 31 the benchmark sends
        (355 arrivals; 255 walkers and 100 arrivals with full blocks), one hex line each
    server_messages.py character-cases          named character messages (31, 168, 160) for the
        handler tests, in the same form
    server_messages.py player-bench             the three bodies of message 36 the benchmark sends
        (players 1..2047 known; 255 enter, then step east and west in turn), one hex line each
    server_messages.py player-cases             named scenarios of message 36 over players 1..6,
        one message a line: "name opcode body-hex table" (the table as PlayerTableModel.dump writes
        it after the message)
    server_messages.py chat-channel-cases       named chat channel messages (85, 24, 3, 37, 124,
        30) for the handler tests, in the same form
    server_messages.py interface-cases          named interface messages (sub-interfaces, component
        properties, interface values, script runs) for the handler tests, in the same form
    server_messages.py value-table-cases SEED N   N random value table messages run through the
        table model: "opcode body-hex status tables" per line, status 0 handled or 3 refused,
        tables as ValueTableModel.dump writes them
    server_messages.py camera-cases             camera curve, path and controller bodies from
        readable descriptions, with float64 reference values (arc lengths by 100,000-segment
        subdivision, points at arc distances, path distances frame by frame): one case per line
        "kind name body-hex key=value ..." (values are comma-separated lists)
    server_messages.py scene-cases              named scene and camera messages (84, 64, 17, 38,
        69, 22, 116, 29, 156, 120) for the handler tests: "name opcode body-hex" per line ("-" for
        empty)
    server_messages.py world-list-cases SEED N   a list of N random worlds and its orders: line 1
        the assembled list data in hex, line 2 "key:ping ..." of every world, then one line per
        order "column descending column2 descending2 | keys ; keys ; ..." giving the groups of
        equal worlds in order (the order inside a group is free)
"""

import math
import os
import random
import struct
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


def u16le(v):
    return (v & 0xFFFF).to_bytes(2, "little")


def u32_order(v, order):
    """A 32-bit value sent as its bytes in `order` (byte 0 the least significant)."""
    v &= 0xFFFFFFFF
    b = [(v >> (8 * i)) & 0xFF for i in range(4)]
    return bytes(b[i] for i in order)


def cp1252(text):
    return text.encode("cp1252") + b"\0"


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


# Variables. Wire orders name the value's bytes, byte 0 the least significant.
def set_var_large(ident, value):
    return 26, u16le(ident) + u32_order(value, (1, 0, 3, 2))


def set_var_small(ident, value):
    return 71, u8(ident >> 8) + add(ident) + sub(value)


def set_var_string_large(ident, text):
    return 57, cp1252(text) + u16(ident)


def set_var_string(ident, text):
    return 97, u16(ident) + cp1252(text)


def set_pvarbit_large(ident, value):
    return 65, u16le(ident) + u32_order(value, (2, 3, 0, 1))


def set_pvarbit_small(ident, value):
    return 110, u16(ident) + u8(value)


def set_client_pvarbit_large(ident, value):
    return 33, add(ident) + u8(ident >> 8) + u32_order(value, (1, 0, 3, 2))


def set_client_pvarbit_small(ident, value):
    return 50, sub(value) + u16le(ident)


def reset_client_pvars():
    return 103, b""


def clear_domain_vars():
    return 43, b""


def set_domain_var(ident, kind, value):
    """kind "int" (i32 BE), "long" (i64 BE) or "string" (Windows-1252, zero-terminated)."""
    if kind == "int":
        encoded = u32(value)
    elif kind == "long":
        encoded = (value & 0xFFFFFFFFFFFFFFFF).to_bytes(8, "big")
    else:
        encoded = cp1252(value)
    return 112, u16(ident) + encoded


def set_player_var_large(ident, value):
    return 83, u8(ident >> 8) + add(ident) + u32_order(value, (2, 3, 0, 1))


def set_player_var_small(ident, value):
    return 107, u8(value) + add(ident) + u8(ident >> 8)


# The player's group. A typed value is (kind, value) with kind "int", "long" or "string", sent
# after its 16-bit variable id as set_domain_var sends it.
def typed_value(kind, value):
    return set_domain_var(0, kind, value)[1][2:]


def typed_variables(variables):
    """variables: [(id, kind, value)]."""
    return b"".join(u16(ident) + typed_value(kind, value) for ident, kind, value in variables)


def group_member(name=None, first=False, present=False, experience=(), variables=(), value=0, rank=0,
                 state=0, tag=0, count=None):
    """One member record; name None leaves the name out (the message says whether names come).
    count overrides the number of experience values announced."""
    body = cp1252(name) if name is not None else b""
    body += u8((1 if first else 0) | (2 if present else 0))
    body += u8(len(experience) if count is None else count) + b"".join(u32(x) for x in experience)
    body += u16(len(variables)) + typed_variables(variables)
    return body + u16(value) + u8(rank) + u8(state) + u8(tag)


def group_full_state(update, members=(), texts=(), variables=(), version=1, flag=False, names=True,
                     ident=0, name="", short=0, value2=0, value3=0):
    """members: member records as group_member writes them (with names exactly when names)."""
    if version > 1:
        return 153, u8(version)
    body = u8(version) + u8((1 if flag else 0) | (4 if names else 0)) + u32(update)
    body += (ident & 0xFFFFFFFFFFFFFFFF).to_bytes(8, "big") + cp1252(name) + u16(short) + u32(value2)
    body += (value3 & 0xFFFFFFFFFFFFFFFF).to_bytes(8, "big")
    body += u16(len(members)) + b"".join(members)
    body += u16(len(texts)) + b"".join(cp1252(t) for t in texts)
    return 153, body + u16(len(variables)) + typed_variables(variables)


def group_member_vars(index, clear, variables=()):
    return 149, u16(index) + u8(1 if clear else 0) + typed_variables(variables)


def group_delta(update, parts=b""):
    """parts: the part bytes as they follow the update number (end them with 0 or not)."""
    return 179, bytes([0x5A] * 8) + u32(update) + parts


def group_cases():
    """Named group messages for the handler tests, over group variable 5 (int) and 6 (string)
    and member variable 9 (int) and 10 (string); the stats of the tests are two."""
    anna = group_member("Anna", first=True, experience=(2500000000, 95), variables=[(9, "int", -7)],
                        value=0x1234, rank=3, state=1, tag=8)
    bo = group_member("Bo", present=True, experience=(830,), rank=7, state=0, tag=1)
    cy = group_member("Cy", experience=(), variables=[(10, "string", "x\xe9")], rank=7, tag=2)
    full = group_full_state(41, [anna, bo, cy], ["north", "", "south"], [(5, "int", 300), (6, "string", "Kiln")],
                            flag=True, ident=0x0102030405060708, name="The Band", short=-2, value2=0xCAFEBABE,
                            value3=1 << 40)
    cases = [
        ("full", full),
        ("full-nameless", group_full_state(3, [group_member(None, experience=(10, 20), rank=2)], names=False,
                                           ident=9, name="quiet")),
        ("full-later-version", group_full_state(77, version=2)),
        ("full-empty", (153, b"")),
        ("full-unknown-variable", group_full_state(1, [bo], [], [(5, "int", 1), (8, "int", 2)])),
        ("full-unknown-member-variable", group_full_state(1, [group_member("Di", variables=[(5, "int", 1)])])),
        ("full-duplicate-variable", group_full_state(2, [], [], [(5, "int", 1), (5, "int", 2)])),
        # Three experience values for the tests' two stats: the rest of the member cannot be found.
        ("full-too-many-skills", group_full_state(1, [group_member("Di", experience=(1, 2, 3))])),
        ("member-vars-0", group_member_vars(0, False, [(9, "int", 11), (10, "string", "hat")])),
        ("member-vars-0-again", group_member_vars(0, False, [(9, "int", 12)])),
        ("member-vars-0-clear", group_member_vars(0, True)),
        ("member-vars-2-clear-set", group_member_vars(2, True, [(9, "int", 5)])),
        ("member-vars-3", group_member_vars(3, False, [(9, "int", 1)])),
        ("member-vars-unknown", group_member_vars(1, False, [(9, "int", 1), (11, "int", 2)])),
        # Update 41: member 1's tag 99, then name "west" appended.
        ("delta-41", group_delta(41, bytes([14]) + u16(1) + u8(99) + bytes([3, 255]) + cp1252("west") + b"\0")),
        # Without stats or variables, for a client whose definitions have none.
        ("plain-full", group_full_state(6, [group_member("Ed", rank=1, tag=3), group_member("Flo", rank=4, tag=5)],
                                        ["x"], ident=1, name="Plain")),
        ("plain-delta-6", group_delta(6, bytes([2]) + u16(0) + b"\0")),
        ("plain-member-vars-1-clear", group_member_vars(1, True)),
        ("plain-member-vars-1", group_member_vars(1, False)),
    ]
    return cases


def print_group_cases():
    for name, (op, body) in group_cases():
        print(name, op, body.hex() or "-")


def player_state_cases():
    """One session's server-fed player state for the scripts that read it back: skill 2 at
    level 9 with 5,000 experience, slot 7 of row 2 of type 0x0D, inventory 3 (capacity 28) with
    10 of its slots sent, and a group "Crew" of two members with two names."""
    items = [(257, 2), (-1, 0), (258, 5), (259, 1), (257, 0), (-1, 0), (-1, 0), (260, 4), (258, 1), (257, 300)]
    ada = group_member("Ada", first=True, present=True, rank=200, state=1, tag=7)
    bo = group_member("Bo", rank=3, state=1, tag=1)
    return [
        ("skill", skill_update(2, 9, 5000)),
        ("slot", server_slot(2, 7, 0x0D, 65535, (11, -12, 13, 14))),
        ("inventory", update_inventory(3, False, [(item, count, []) for item, count in items])),
        ("group", group_full_state(6, [ada, bo], ["first", "second"], name="Crew", short=0xFFFD)),
    ]


# Chat channels. Names are Windows-1252 texts; a member's previous name follows its name only when
# given (a flag byte says whether it does).
def u64(v):
    return (v & 0xFFFFFFFFFFFFFFFF).to_bytes(8, "big")


def previous_name(previous):
    return u8(0) if previous is None else u8(1) + cp1252(previous)


def joined_member(name, world, rank, world_name="", previous=None):
    return cp1252(name) + previous_name(previous) + u16(world) + u8(rank) + cp1252(world_name)


def joined_channel(owner="", channel="", rank=0, members=None, previous=None):
    """members: joined_member records, or None for a message without a list (count 255).
    No owner and no channel at all leaves the channel (an empty body)."""
    if owner is None:
        return 85, b""
    body = cp1252(owner) + previous_name(previous) + cp1252(channel) + u8(rank)
    if members is None:
        return 85, body + u8(255)
    return 85, body + u8(len(members)) + b"".join(members)


def joined_channel_member(name, world, rank, world_name="", previous=None):
    """Rank -128 removes the member and carries no world name."""
    body = cp1252(name) + previous_name(previous) + u16(world) + u8(rank)
    return 24, body if rank == -128 else body + cp1252(world_name)


def settings_member(version, name, rank, bits=0, value=0, flag=False):
    body = cp1252(name) + u8(rank)
    if version >= 2:
        body += u32(bits)
    if version >= 5:
        body += u16(value)
    if version >= 6:
        body += u8(1 if flag else 0)
    return body


def settings_variable(ident, kind, value=None):
    """kind: "int", "long", "string" or "empty"."""
    code = {"int": 0, "long": 1, "string": 2, "empty": 3}[kind]
    body = u32(code << 30 | ident)
    if kind == "int":
        return body + u32(value)
    if kind == "long":
        return body + u64(value)
    if kind == "string":
        return body + cp1252(value)
    return body


def chat_channel_settings(selector, version=None, update=0, value_b=0, name="", value_c=0, flag_d=False,
                          ranks=(0, 0, 0), flag_h=False, members=(), texts=(), variables=(), flags=2):
    """members: (name, rank, bits, value, flag); variables: settings_variable records. Version None
    sends the selector alone (the slot is emptied)."""
    if version is None:
        return 3, u8(selector)
    body = u8(selector) + u8(version) + u8(flags) + u32(update) + u32(value_b) + u16(len(members))
    body += u8(len(texts)) + cp1252(name)
    if version >= 4:
        body += u32(value_c)
    body += u8(1 if flag_d else 0) + b"".join(u8(r) for r in ranks) + u8(1 if flag_h else 0)
    body += b"".join(settings_member(version, *m) for m in members)
    body += b"".join(cp1252(t) for t in texts)
    if version >= 3:
        body += u16(len(variables)) + b"".join(variables)
    return 3, body


def chat_channel_settings_delta(selector, update, operations=b""):
    """operations: the operation bytes after the update number (end them with 0 or not)."""
    return 37, u8(selector) + bytes([0xA5] * 8) + u32(update) + operations


def chat_channel(selector, version=2, ident=0, name="", flag=False, rank1=0, rank2=0, members=(), flags=None):
    """members: (name, rank, world, flag); version 2 members carry no flag. flags overrides the
    flags byte (bit 2 then says whether a version byte follows)."""
    if version is None:
        return 124, u8(selector)
    if flags is None:
        flags = 2 if version == 2 else 6
    body = u8(selector) + u8(flags) + (u8(version) if flags & 4 else b"")
    body += u64(0x1122334455667788) + u64(ident) + cp1252(name) + u8(1 if flag else 0) + u8(rank1) + u8(rank2)
    body += u16(len(members))
    for m_name, m_rank, m_world, m_flag in members:
        body += cp1252(m_name) + u8(m_rank) + u16(m_world) + (u8(1 if m_flag else 0) if version >= 3 else b"")
    return 124, body


def chat_channel_delta(selector, update, operations=b""):
    return 30, u8(selector) + bytes([0xA5] * 8) + u64(update) + operations


def chat_channel_cases():
    """Named chat channel messages for the handler tests; the local player is "Me"."""
    members = [joined_member("bob", 3, 1, "W3"), joined_member("Me", 1, 4, "Home"),
               joined_member("Al", 2, -1, "W2"), joined_member("Bob", 7, 2, "W7"),
               joined_member("\xc9mile", 9, 0, "W9"), joined_member("Verylongname13", 4, 0, "W4")]
    v6 = dict(members=[("Ann", 125, 0x0F0F0F0F, 5, True), ("Bo", 125, 1, 6, False), ("Cy", 126, 2, 7, True)],
              texts=["rules", "more"], variables=[settings_variable(5, "string", "hi"), settings_variable(6, "empty"),
                                                  settings_variable(7, "int", -2), settings_variable(8, "long", 1 << 40),
                                                  settings_variable(7, "int", 9)])
    cases = [
        ("joined", joined_channel("Owner", "Talk", -3, members, previous="Old")),
        ("joined-no-list", joined_channel("Owner2", "Talk2", 5, None)),
        ("joined-again", joined_channel("Owner", "Talk", -3, [joined_member("Al", 2, -1, "W2")])),
        ("joined-left", joined_channel(None)),
        ("member-bob-moves", joined_channel_member("bob", 12, 3, "W12")),
        ("member-new", joined_channel_member("Cat", 5, 2, "W5", previous="Kat")),
        ("member-me", joined_channel_member("Me", 1, 6, "Home")),
        ("member-empty-name", joined_channel_member("", 1, 1, "X")),
        ("member-remove-bob-7", joined_channel_member("Bob", 7, -128)),
        ("member-remove-bob-8", joined_channel_member("Bob", 8, -128)),
        ("settings-clear-1", chat_channel_settings(1)),
        ("settings-v1", chat_channel_settings(1, 1, update=4, value_b=100, name="One", members=[("Ann", 5, 9, 9, True)],
                                              texts=["t"])),
        ("settings-v2", chat_channel_settings(2, 2, update=7, value_b=0, members=[("Ann", 125, 7, 0, False),
                                                                                  ("Bo", 100, 8, 0, False)])),
        ("settings-v3", chat_channel_settings(1, 3, value_b=100, variables=[settings_variable(1, "int", 3)])),
        ("settings-v4", chat_channel_settings(1, 4, value_b=100, value_c=-5)),
        ("settings-v5", chat_channel_settings(1, 5, members=[("Ann", 3, 1, 0xFFFF, True)])),
        ("settings-v6", chat_channel_settings(2, 6, update=0xFFFFFFFF, value_b=-1, name="Six", value_c=77, flag_d=True,
                                              ranks=(-1, 2, -128), flag_h=True, **v6)),
        ("settings-v0", chat_channel_settings(1, 0)),
        ("settings-v7", chat_channel_settings(1, 7)),
        ("settings-flags-3", chat_channel_settings(1, 4, flags=3)),
        ("settings-flags-0", chat_channel_settings(1, 4, flags=0)),
        ("channel-v2", chat_channel(1, 2, ident=40, name="Chan", flag=True, rank1=-2, rank2=3,
                                    members=[("Ann", 4, 300, False), ("Bo", -1, 2, False)])),
        ("channel-v3", chat_channel(2, 3, ident=9, name="Three", members=[("Cy", 1, 65535, True), ("Di", 2, 0, False)])),
        ("channel-clear-2", chat_channel(2, None)),
        ("channel-flags-1", chat_channel(1, 2, flags=3)),
        # Over settings-v2 (slot 2, update 7).
        ("settings-delta-7", chat_channel_settings_delta(2, 7, b"".join([
            u8(1) + u8(255) + cp1252("Dee"), u8(1) + u8(254) + cp1252("X"), u8(2) + u16(2) + u8(125),
            u8(7) + u16(1) + u32(0xA) + u8(4) + u8(7), u8(11) + u32(3) + u32(0x1FF) + u8(8) + u8(15),
            u8(3) + u8(255) + cp1252("rules"), u8(3) + u8(255) + cp1252(""), u8(5) + u16(0),
            u8(13) + u8(255) + cp1252("Eve") + u16(0x1234), u8(14) + u16(2) + u8(1),
            u8(12) + cp1252("Renamed") + u32(-5), u8(4) + u8(1) + u8(-1) + u8(2) + u8(3) + u8(0),
            u8(8) + u32(4) + u32(77), u8(9) + u32(5) + u64(1 << 33), u8(10) + u32(6) + cp1252("s"),
            u8(6) + u16(0), u8(6) + u16(5), u8(0)]))),
        # What follows the ending code would be a whole operation: it is not read.
        ("settings-delta-8-code-15", chat_channel_settings_delta(2, 8, u8(3) + u8(255) + cp1252("kept") + u8(15)
                                                                 + u8(3) + u8(255) + cp1252("lost"))),
        ("settings-delta-full-word", chat_channel_settings_delta(2, 9, u8(7) + u16(0) + u32(0xDEADBEEF) + u8(0) + u8(31))),
        ("settings-delta-single-bit", chat_channel_settings_delta(2, 10, u8(7) + u16(0) + u32(0) + u8(0) + u8(0))),
        ("settings-delta-bit-32", chat_channel_settings_delta(2, 10, u8(7) + u16(0) + u32(1) + u8(0) + u8(32))),
        ("settings-delta-low-above-high", chat_channel_settings_delta(2, 10, u8(11) + u32(1) + u32(1) + u8(5) + u8(4))),
        # Over channel-v2 (slot 1, id 40).
        ("channel-delta-40", chat_channel_delta(1, 40, b"".join([
            u8(1) + u8(255) + cp1252("Cy") + u16(5) + u8(2) + u64(9), u8(3) + u16(2) + u8(0) + u8(255),
            u8(4) + cp1252("Renamed") + u8(1) + u8(7) + u8(8),
            u8(5) + u8(0) + u16(0) + u8(9) + u16(10) + u64(11) + cp1252("Ann2") + u8(1), u8(0)]))),
        ("channel-delta-41-code-2", chat_channel_delta(1, 41, u8(1) + u8(255) + cp1252("Dee") + u16(1) + u8(1) + u64(0)
                                                       + u8(2) + u8(1) + u8(255) + cp1252("Zed") + u16(1) + u8(1)
                                                       + u64(0))),
    ]
    return cases


def print_chat_channel_cases():
    for name, (op, body) in chat_channel_cases():
        print(name, op, body.hex() or "-")


# Value tables. Positions -1 append.
def create_value_table(ident, position):
    return 128, u32_order(ident, (1, 0, 3, 2)) + add(position)


def set_value_tables(tables):
    """tables: [(id, rows, columns, [(pin, [cell or None per column]) per row])]."""
    body = u8(len(tables))
    for ident, rows, columns, contents in tables:
        body += u32(ident) + u8(len(rows)) + b"".join(u32(r) for r in rows)
        body += u8(len(columns)) + b"".join(u32(c) for c in columns)
        for pin, cells in contents:
            body += u8(pin)
            for cell in cells:
                body += b"\0" if cell is None else b"\1" + u32(cell)
    return 169, body


def remove_value_table(table):
    return 188, sub(table)


def move_value_table_column(table, source, target):
    return 164, add(table) + neg(source) + add(target)


def remove_value_table_column(table, column):
    return 147, sub(table) + neg(column)


def insert_value_table_column(table, ident, position):
    return 189, u32(ident) + sub(position) + u8(table)


def move_value_table_row(table, source, target):
    return 185, add(table) + add(source) + u8(target)


def insert_value_table_row(table, ident, position):
    return 190, add(table) + sub(position) + u32_order(ident, (2, 3, 0, 1))


def remove_value_table_row(table, row):
    return 181, neg(table) + neg(row)


def clear_value_table_cell(table, row, column):
    return 139, neg(column) + neg(row) + sub(table)


def pin_value_table_row(table, row, pinned):
    return 155, add(1 if pinned else 0) + add(table) + u8(row)


def set_value_table_cells(groups):
    """groups: [(table, [(row, [(column, value)])])]."""
    body = b""
    for table, rows in groups:
        body += u8(table)
        for row, cells in rows:
            body += u8(row) + b"".join(u8(c) + u32(v) for c, v in cells) + b"\xff"
        body += b"\xff"
    return 182, body + b"\xff"


# Item containers.
def long_count(count):
    return u8(count) if 0 <= count < 255 else b"\xff" + u32(count)


def update_inventory(ident, secondary, entries, with_variables=False):
    """entries: [(item id or -1, count, [(variable, value)])]."""
    body = u16(ident) + u8((1 if secondary else 0) | (2 if with_variables else 0)) + u16(len(entries))
    for item, count, variables in entries:
        body += u16(item + 1) + long_count(count)
        if with_variables:
            body += u8(len(variables)) + b"".join(u16(v) + u32(x) for v, x in variables)
    return 108, body


def delete_inventory(ident, secondary):
    return 67, u16le(ident) + u8(1 if secondary else 0)


def smart(v):
    return u8(v) if v < 128 else u16(v + 0x8000)


def container_slots(ident, secondary, records, with_variables=False):
    """records: [(slot, item id or -1, count, [(variable, value)])]."""
    body = u16(ident) + u8((1 if secondary else 0) | (2 if with_variables else 0))
    for slot, item, count, variables in records:
        body += smart(slot) + u16(item + 1)
        if item >= 0:
            body += long_count(count)
            if with_variables:
                body += u8(len(variables)) + b"".join(u16(v) + u32(x) for v, x in variables)
    return 49, body


# The world list: zero-prefixed texts (a 0 byte then the text; a lone 1 byte for an empty one).
def zero_prefixed(text):
    return b"\0" + cp1252(text) if text is not None else b"\1"


def world_list_data(categories, first, last, rows, checksum, populations=None, full=True, fmt=2):
    """The assembled data of a world list. categories: [(id, name)]; rows: [(key, category index,
    flags, first text or None, second text, third text)]; populations: [(key, value)], one per
    row by default (the value section always holds as many pairs as the list has rows)."""
    body = u8(fmt) + u8(1 if full else 0)
    if full:
        body += smart(len(categories))
        for ident, name in categories:
            body += smart(ident) + zero_prefixed(name)
        body += smart(first) + smart(last) + smart(len(rows))
        for key, category, flags, text1, text2, text3 in rows:
            body += smart(key) + u8(category) + u32(flags)
            body += smart(1) + zero_prefixed(text1) if text1 is not None else smart(0)
            body += zero_prefixed(text2) + zero_prefixed(text3)
        body += u32(checksum)
    if populations is None:
        populations = [(row[0], 0) for row in rows]
    for key, value in populations:
        body += smart(key) + u16(value)
    return body


def world_list_parts(data, part=None):
    """The messages 150 that carry the data: a last-part flag, then the bytes."""
    part = part or max(1, len(data))
    chunks = [data[i:i + part] for i in range(0, len(data), part)] or [b""]
    return [(150, u8(1 if i == len(chunks) - 1 else 0) + c) for i, c in enumerate(chunks)]


def lobby_endpoint(host, ident, port, alternate):
    return 177, cp1252(host) + u16(ident) + u16(port) + u16(alternate)


def world_hop(world, host, port, alternate, hop):
    return 141, u16(world) + cp1252(host) + u16(port) + u16(alternate) + u8(hop)


def probe(first, second):
    return 145, u32(first) + u32(second)


def logout_revoke(reason):
    return 100, u8(reason)


def logout(reason):
    return 122, u8(reason)


def full_reset():
    return 174, b""


def loading_done():
    return 130, b""


def client_uid(uid, check=None):
    """127: 24 identifier bytes and their CRC-32 (or the given check value)."""
    import zlib
    return 127, bytes(uid) + u32(zlib.crc32(bytes(uid)) if check is None else check)


def debug_command(command):
    return 176, u16(command)


def console_line(text):
    """143: a console line for the client to run."""
    return 143, cp1252(text)


# The incoming stream the dispatch fuzzer deciphers each address message with: a stream seeded
# afresh for every record, so that a seed's addresses decipher wherever the record stands.
FUZZ_STREAM_SEED = (0x1234, 0x5678, 0x9ABC, 0xDEF0)


def enciphered_text(stream, text):
    """Each byte plus the low byte of the next stream value, then the stream value itself as the
    terminator."""
    out = bytearray()
    for byte in text.encode("cp1252"):
        out.append((byte + stream.next()) & 0xFF)
    out.append(stream.next() & 0xFF)
    return bytes(out)


def _fuzz_stream():
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import protocol_reference
    return protocol_reference.Isaac(list(FUZZ_STREAM_SEED))


def web_address(url, stream=None):
    """180: one enciphered address."""
    return 180, enciphered_text(stream or _fuzz_stream(), url)


def web_address_pair(first, second=None, stream=None):
    """106: mode 1 with two enciphered addresses (the second opens unless empty), mode 0 with one."""
    stream = stream or _fuzz_stream()
    body = u8(0 if second is None else 1) + enciphered_text(stream, first)
    if second is not None:
        body += enciphered_text(stream, second)
    return 106, body


ENCODERS = {
    "lobby_endpoint": lobby_endpoint,
    "world_hop": world_hop,
    "probe": probe,
    "logout_revoke": logout_revoke,
    "logout": logout,
    "full_reset": full_reset,
    "loading_done": loading_done,
    "client_uid": client_uid,
    "debug_command": debug_command,
    "console_line": console_line,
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
    "set_var_large": set_var_large,
    "set_var_small": set_var_small,
    "set_var_string_large": set_var_string_large,
    "set_var_string": set_var_string,
    "set_pvarbit_large": set_pvarbit_large,
    "set_pvarbit_small": set_pvarbit_small,
    "set_client_pvarbit_large": set_client_pvarbit_large,
    "set_client_pvarbit_small": set_client_pvarbit_small,
    "reset_client_pvars": reset_client_pvars,
    "clear_domain_vars": clear_domain_vars,
    "set_domain_var": set_domain_var,
    "set_player_var_large": set_player_var_large,
    "set_player_var_small": set_player_var_small,
    "create_value_table": create_value_table,
    "remove_value_table": remove_value_table,
    "move_value_table_column": move_value_table_column,
    "remove_value_table_column": remove_value_table_column,
    "insert_value_table_column": insert_value_table_column,
    "move_value_table_row": move_value_table_row,
    "insert_value_table_row": insert_value_table_row,
    "remove_value_table_row": remove_value_table_row,
    "clear_value_table_cell": clear_value_table_cell,
    "pin_value_table_row": pin_value_table_row,
    "set_value_tables": set_value_tables,
    "set_value_table_cells": set_value_table_cells,
    "update_inventory": update_inventory,
    "delete_inventory": delete_inventory,
    "container_slots": container_slots,
    "joined_channel": joined_channel,
    "joined_channel_member": joined_channel_member,
    "chat_channel_settings": chat_channel_settings,
    "chat_channel_settings_delta": chat_channel_settings_delta,
    "chat_channel": chat_channel,
    "chat_channel_delta": chat_channel_delta,
    "friends_list": lambda records: friends_list(records),
    "ignore_list": lambda records: ignore_list(records),
    "game_message": lambda *a, **k: game_message(*a, **k),
    "walk_text": lambda *a, **k: walk_text(*a, **k),
    "channel_chat": lambda *a, **k: channel_chat(*a, **k),
    "private_chat": lambda *a, **k: private_chat(*a, **k),
    "add_placed_object": lambda *a, **k: add_placed_object(*a, **k),
    "replace_placed_object": lambda *a, **k: replace_placed_object(*a, **k),
    "remove_placed_object": lambda *a, **k: remove_placed_object(*a, **k),
    "placed_object_state_at": lambda *a, **k: placed_object_state_at(*a, **k),
    "placed_object_state": lambda *a, **k: placed_object_state(*a, **k),
    "add_tile_item": lambda *a, **k: add_tile_item(*a, **k),
    "add_tile_item_short": lambda *a, **k: add_tile_item_short(*a, **k),
    "set_tile_item_count": lambda *a, **k: set_tile_item_count(*a, **k),
    "remove_tile_item": lambda *a, **k: remove_tile_item(*a, **k),
    "clear_zone": lambda *a, **k: clear_zone(*a, **k),
    "area_sound": lambda *a, **k: area_sound(*a, **k),
    "launch_effect": lambda *a, **k: launch_effect(*a, **k),
    "launch_tile_effect": lambda *a, **k: launch_tile_effect(*a, **k),
    "tile_effect": lambda *a, **k: tile_effect(*a, **k),
    "session_countdown": lambda *a, **k: session_countdown(*a, **k),
    "prefetch_sound": lambda *a, **k: prefetch_sound(*a, **k),
    "end_sound_loop": lambda *a, **k: end_sound_loop(*a, **k),
    "character_sequences": lambda *a, **k: character_sequences(*a, **k),
    "launch_projectile": lambda *a, **k: launch_projectile(*a, **k),
    "tile_path": lambda *a, **k: tile_path(*a, **k),
    "fade_light_intensity": lambda *a, **k: fade_light_intensity(*a, **k),
    "fade_light_colour": lambda *a, **k: fade_light_colour(*a, **k),
    "play_sound": lambda *a, **k: play_sound(*a, **k),
    "play_sound_at_rate": lambda *a, **k: play_sound_at_rate(*a, **k),
    "play_tagged_sound": lambda *a, **k: play_tagged_sound(*a, **k),
    "play_jingle": lambda *a, **k: play_jingle(*a, **k),
    "play_music": lambda *a, **k: play_music(*a, **k),
    "play_positional_music": lambda *a, **k: play_positional_music(*a, **k),
    "preload_sound": lambda *a, **k: preload_sound(*a, **k),
    "stop_music": lambda *a, **k: stop_music(*a, **k),
    "stop_sound_group": lambda *a, **k: stop_sound_group(*a, **k),
    "add_mixer_group": lambda *a, **k: add_mixer_group(*a, **k),
    "character_update": lambda *a, **k: character_update(*a, **k),
    "character_icon": lambda *a, **k: character_icon(*a, **k),
    # A whole world list in one message 150.
    "world_list": lambda *a, **k: world_list_parts(world_list_data(*a, **k))[0],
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


def session_seed_messages():
    """The session, world list, text and diagnostic messages."""
    categories = [(5, "West"), (9, None)]
    rows = [(0, 0, 0x80000000, "Alt", "-", "w0.example"), (2, 1, 5, None, "Quest", "w2.example")]
    data = world_list_data(categories, 100, 110, rows, 0xCAFEF00D, [(0, 16), (2, 65535)])
    return world_list_parts(data) + world_list_parts(data, 7) + [
        world_list_parts(world_list_data([], 0, 0, [], 0, [], full=False))[0],
        lobby_endpoint("lobby.example", 5, 43594, 443), world_hop(7, "w7.example", 40007, 50007, 1),
        probe(1, 2), logout_revoke(3), logout(20), full_reset(), loading_done(), client_uid(bytes(24)),
        debug_command(1), debug_command(7), console_line("cls"), web_address("https://example.org/news?id=4"),
        web_address_pair("https://example.org/a", "https://example.org/b"), web_address_pair("http://example.org/"),
        (140, cp1252("") + cp1252("give") + u32(9) + u16(2) + cp1252("coins: c") + cp1252("")),
        (102, add(3) + cp1252("Trade") + u16(7) + u8(0)), (194, u8(0) + u8(0x73) + u16(300) + u8(60) + b"\x11\x22\x33" + cp1252("hi")),
    ]


# Zone objects, tile items, zone clears, tile sounds, effects, light fades, sounds and music.
def u32_mixed(v):
    """The placed-object id and state order: value = B2 << 24 | B3 << 16 | B0 << 8 | B1 of the
    wire bytes B0..B3."""
    v &= 0xFFFFFFFF
    return bytes([(v >> 8) & 0xFF, v & 0xFF, (v >> 24) & 0xFF, (v >> 16) & 0xFF])


def u32_inverse_mixed(v):
    """value = B1 << 24 | B0 << 16 | B3 << 8 | B2 of the wire bytes B0..B3."""
    v &= 0xFFFFFFFF
    return bytes([(v >> 16) & 0xFF, (v >> 24) & 0xFF, v & 0xFF, (v >> 8) & 0xFF])


def u32le(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def s16(v):
    return struct.pack(">h", v)


def tile_byte(dx, dz):
    """A zone tile: x offset in bits 4-6, z offset in bits 0-2."""
    return ((dx & 7) << 4) | (dz & 7)


def transform_block(quaternion=None, offset=(None, None, None), scale=None, scales=(None, None, None)):
    """The optional block after a shape byte with bit 7: flags, then signed 16-bit values.
    quaternion: four raw values; offset: raw x, y, z (None: absent); scale: one uniform raw value;
    scales: raw x, y, z when there is no uniform scale."""
    flags = 0
    body = b""
    if quaternion is not None:
        flags |= 1
        body += b"".join(s16(q) for q in quaternion)
    for bit, value in zip((2, 4, 8), offset):
        if value is not None:
            flags |= bit
            body += s16(value)
    if scale is not None:
        flags |= 16
        body += s16(scale)
    else:
        for bit, value in zip((32, 64, 128), scales):
            if value is not None:
                flags |= bit
                body += s16(value)
    return u8(flags) + body


def shape_byte(shape, rotation, block=False):
    return ((0x80 if block else 0) | (shape & 31) << 2 | (rotation & 3))


def add_placed_object(dx, dz, shape, rotation, object_id, block=None):
    """Message 8 (byte length prefix): mode 2."""
    return 8, u8(tile_byte(dx, dz)) + sub(shape_byte(shape, rotation, block is not None)) + u32(object_id) + (block or b"")


def replace_placed_object(dx, dz, shape, rotation, object_id, block=None, values=None, first=None, second=None,
                          no_lists=False):
    """Message 41 (byte length prefix): mode 4 with optional override lists."""
    flags = 1 if no_lists else (2 if values is not None else 0) | (4 if first is not None else 0) | (8 if second is not None else 0)
    body = add(tile_byte(dx, dz)) + u8(flags) + add(shape_byte(shape, rotation, block is not None)) + u32_mixed(object_id)
    body += block or b""
    if not no_lists:
        if values is not None:
            body += u8(len(values)) + b"".join(u32(v) for v in values)
        if first is not None:
            body += u8(len(first)) + b"".join(u16(v) for v in first)
        if second is not None:
            body += u8(len(second)) + b"".join(u16(v) for v in second)
    return 41, body


def remove_placed_object(dx, dz, shape, rotation):
    """Message 45: mode 3."""
    return 45, u8(tile_byte(dx, dz)) + add(shape_byte(shape, rotation))


def placed_object_state_at(level, x, z, shape, rotation, state, argument, absent=False):
    """Message 48: a state change at an absolute packed tile."""
    packed = 0xFFFFFFFF if absent else ((level & 3) << 28 | (x & 0x3FFF) << 14 | (z & 0x3FFF))
    return 48, sub(argument) + u32(packed) + u8(shape_byte(shape, rotation)) + u32_mixed(state)


def placed_object_state(dx, dz, shape, rotation, state, argument):
    """Message 79: a state change at a zone tile."""
    return 79, u8(tile_byte(dx, dz)) + sub(argument) + neg(shape_byte(shape, rotation)) + u32le(state)


def add_tile_item(owner, dx, dz, item, count):
    """Message 105."""
    return 105, u16(owner) + neg(tile_byte(dx, dz)) + u8(item >> 8) + add(item) + add(count) + u8(count >> 8)


def add_tile_item_short(dx, dz, item, count):
    """Message 117."""
    return 117, u16(item) + u16le(count) + sub(tile_byte(dx, dz))


def set_tile_item_count(dx, dz, item, old, new):
    """Message 68."""
    return 68, u8(tile_byte(dx, dz)) + u16(item) + u16(old) + u16(new)


def remove_tile_item(dx, dz, item):
    """Message 98."""
    return 98, u16(item) + sub(tile_byte(dx, dz))


def clear_zone(dx, dz, level):
    """Message 56: the zone base moves by (dx, dz) zones from the scene base and is cleared."""
    return 56, neg(dx) + u8(dz) + sub(level)


def preload_object_models(definition, shape):
    """Message 151: the models of one shape of an object definition, asked for ahead of use."""
    return 151, u32(definition) + u8(shape)


def area_sound(dx, dz, sound, loops, range_tiles, delay, volume, rate):
    """Message 7."""
    return 7, (u8(tile_byte(dx, dz)) + u32(sound) + u8((range_tiles & 15) << 4 | (loops & 7)) + u8(delay)
               + u8(volume) + u16(rate))


def zone_area_sound(dx, dz, sound, loops, range_tiles, delay, volume, rate, choice):
    """Zone entry 4 (inside a batch only): message 7's body and the group choice."""
    return 4, area_sound(dx, dz, sound, loops, range_tiles, delay, volume, rate)[1] + u8(choice)


def launch_effect(start_x, start_z, flags, dx, dz, value1, value2, effect, m, o, start, end, angle, g):
    """Message 163: start in half tiles of the zone (nibbles)."""
    return 163, (u8((start_x & 15) << 4 | (start_z & 15)) + u8(flags) + u8(dx) + u8(dz) + u24(value1) + u24(value2)
                 + u16(effect) + u8(m) + u8(o) + u16(start) + u16(end) + u8(angle) + u16(g))


def launch_tile_effect(dx, dz, flag, to_x, to_z, value2, effect, m, o, start, end, angle, g):
    """Message 123: start tile in bits 3-5 and 0-2, the effect flag in bit 7."""
    return 123, (u8((0x80 if flag else 0) | (dx & 7) << 3 | (dz & 7)) + u8(to_x) + u8(to_z) + u24(value2)
                 + u16(effect) + u8(m) + u8(o) + u16(start) + u16(end) + u8(angle) + u16(g) + bytes(3))


def session_countdown(n):
    """Message 60: the countdown the client counts down in ticks (n x 30, n x 25 / 10 in the lobby)."""
    return 60, u16(n)


def prefetch_sound(group):
    """Message 148: a sound group fetched ahead of use."""
    return 148, u32(group)


def end_sound_loop(key):
    """Message 193: the voices of a sound key stop looping."""
    return 193, u16(key)


def character_sequences(index, ids, delay):
    """Message 35: four action animation ids (-1 none) on an NPC, the delay byte negated."""
    return 35, u16(index) + b"".join(u32(i) for i in ids) + neg(delay)


def launch_projectile(effect, start, end, source, target, follows_ground, quarter_heights, start_height, end_height,
                      x, z, dx, dz, offset, angle, level):
    """Message 53: a projectile between two points of the world. Heights in 16ths (4ths with
    quarter_heights) of the first, 16ths of the second; x and z in 256ths of the world's units,
    dx and dz signed steps of them; angle 255 (or -1) for a straight flight."""
    s = (1 if follows_ground else 0) | (2 if quarter_heights else 0)
    b = [0] * 25
    b[0], b[1] = (end >> 8) & 0xFF, (end + 128) & 0xFF
    b[2] = -dx & 0xFF
    b[3], b[4] = (effect + 128) & 0xFF, (effect >> 8) & 0xFF
    b[5] = (128 - s) & 0xFF
    b[6], b[7], b[8] = (source >> 16) & 0xFF, (source >> 8) & 0xFF, source & 0xFF
    b[9], b[10] = x & 0xFF, (x >> 8) & 0xFF
    b[11] = -level & 0xFF
    b[12] = -start_height & 0xFF
    b[13] = -dz & 0xFF
    b[14], b[15], b[16] = target & 0xFF, (target >> 8) & 0xFF, (target >> 16) & 0xFF
    b[17] = (angle + 128) & 0xFF
    b[18] = (end_height + 128) & 0xFF
    b[19], b[20] = (offset >> 8) & 0xFF, offset & 0xFF
    b[21], b[22] = start & 0xFF, (start >> 8) & 0xFF
    b[23], b[24] = z & 0xFF, (z >> 8) & 0xFF
    return 53, bytes(b)


def tile_path(slot, model, base_x, base_z, points):
    """Message 34: a model on every tile a path steps onto; model 0x7FFF removes the slot's path.
    A model id past 0x7FFF takes four bytes (top bit set); the point count is a signed smart."""
    head = u8(slot) + (u16(model) if model < 0x8000 else u32(model | 0x80000000))
    if model == 0x7FFF:
        return 34, head
    count = len(points)
    head += u8(count + 64) if -64 <= count < 64 else u16(count + 0xC000)
    return 34, head + u16(base_x) + u16(base_z) + b"".join(u8(dx) + u8(dz) for dx, dz in points)


def tile_effect(dx, dz, effect, height, delay, direction):
    """Message 121 (effect 0xFFFF removes the effects at the tile's centre)."""
    return 121, u8(tile_byte(dx, dz)) + u16(effect) + u16(height) + u16(delay) + u8(direction) + bytes(3)


def fade_light_intensity(intensity, light, milliseconds):
    """Message 158."""
    return 158, u8(intensity) + u16(light) + u16(milliseconds)


def fade_light_colour(light, milliseconds, colour):
    """Message 171: light id little-endian with its low byte + 128, duration big-endian with its
    low byte + 128."""
    return 171, add(light) + u8(light >> 8) + u8(milliseconds >> 8) + add(milliseconds) + u32(colour)


def play_sound(sound, loops, delay, volume):
    return 5, u32(sound) + u8(loops) + u16(delay) + u8(volume)


def play_sound_at_rate(sound, loops, delay, volume, rate, opcode=18):
    return opcode, u32(sound) + u8(loops) + u16(delay) + u8(volume) + u16(rate)


def play_tagged_sound(sound, loops, delay, volume, rate, tag):
    return 178, u32(sound) + u8(loops) + u16(delay) + u8(volume) + u16(rate) + u16(tag)


def play_jingle(jingle, volume):
    return 27, u32_inverse_mixed(jingle) + add(volume)


def play_music(music, volume):
    return 70, u32le(music) + u8(volume)


def play_positional_music(level, x, z, music, outer, inner, volume, absent=False):
    packed = 0xFFFFFFFF if absent else ((level & 3) << 28 | (x & 0x3FFF) << 14 | (z & 0x3FFF))
    return 94, u32le(packed) + u32_inverse_mixed(music) + add(outer) + u8(inner) + u8(volume)


def preload_sound(sound):
    return 154, u32(sound)


def stop_music():
    return 157, b""


def stop_sound_group():
    return 76, b""


def add_mixer_group(group, parent, volume):
    return 161, u16(group) + u16(parent) + u16(volume)


def zone_seed_messages():
    return [
        add_placed_object(1, 2, 2, 1, 258), add_placed_object(0, 0, 10, 0, 5, transform_block(
            quaternion=(0, 23170, 0, 23170), offset=(100, -20, None), scale=64)),
        replace_placed_object(3, 4, 8, 3, 9, values=[1, 2], second=[7]), replace_placed_object(0, 0, 10, 0, 9, no_lists=True),
        remove_placed_object(1, 2, 2, 0), placed_object_state_at(2, 300, 400, 10, 3, 0x01020304, 2),
        placed_object_state_at(0, 0, 0, 1, 0, 0, 0, absent=True), placed_object_state(4, 3, 22, 2, 0x04030201, 1),
        add_tile_item(5, 0, 0, 0x0102, 0x0103), add_tile_item_short(0, 0, 0x0102, 0x0103),
        set_tile_item_count(0, 0, 0x0102, 0x0103, 9), remove_tile_item(0, 0, 0x0102), clear_zone(-2, 0, 0),
        area_sound(1, 2, 33, 3, 5, 0, 200, 256), zone_batch(0, 0, 0, [zone_area_sound(1, 2, 33, 3, 5, 0, 200, 256, 1)]),
        launch_effect(3, 4, 3, -1, 2, 0x010203, 0x040506, 7, 5, 6, 16, 32, 255, 9),
        launch_tile_effect(2, 3, True, 1, -1, 0x102, 8, 2, 3, 1, 2, 0x40, 1),
        tile_effect(1, 2, 7, 40, 3, 2), tile_effect(1, 2, 0xFFFF, 0, 0, 0),
        fade_light_intensity(254, 0x0105, 21), fade_light_colour(0x0105, 20, 0xFFFFFFFF),
        play_sound(9, 2, 0, 128), play_sound_at_rate(9, 1, 4, 128, 256), play_sound_at_rate(9, 1, 0, 128, 256, 75),
        play_tagged_sound(9, 1, 0, 128, 256, 42), play_jingle(40, 100), play_jingle(41, 0), play_music(20, 255),
        play_music(-1, 0), play_positional_music(0, 10, 0, 41, 10, 2, 255), preload_sound(40), stop_music(),
        stop_sound_group(), add_mixer_group(99, 1, 0x8000), preload_object_models(0x01020304, 23),
        zone_batch(0, 0, 0, [(2, preload_object_models(7, 24)[1])]),
        session_countdown(3), prefetch_sound(300), end_sound_loop(42), character_sequences(7, [1, 2, 3, -1], 3),
        launch_projectile(3, 16, 261, 0x010203, 0x040506, True, True, 5, 6, 288, 320, -2, 3, 9, 64, 1),
        launch_projectile(65535, 0, 0, 0, 0, False, False, 0, 0, 0, 0, 0, 0, 0, -1, 0),
        tile_path(3, 0x0105, 10, 10, [(0, 0), (3, 1)]), tile_path(3, 256, 20, 20, [(0, 0), (0, -2)]),
        tile_path(3, 0x7FFF, 0, 0, []),
    ]


def seed_messages():
    """One well-formed message of every encoder, and a few batches."""
    return session_seed_messages() + [m for _, m in social_cases()] + [
        set_zone_base(0, 0, 0), zone_batch(1, -1, 2), zone_batch(0, 0, 0, [(10, b"\1\2\3"), (4, bytes(11))]),
        skill_update(0, 1, 0x12345678), skill_update(27, 99, 200000001), skill_table_word(-2), skill_table_byte(200),
        local_player_flag_value(-2, 1), local_player_address(0x0A000001), local_player_packed_id(0x010005),
        option_mode_white(1), option_mode_yellow(128), session_status_a(8), session_status_b(38),
        session_status_c(21), session_status_text(4), minimap_mode(4), world_value(42), option_menu_flag(True),
        remove_keyed_character(0), drop_domain_var_table(), run_deferred_var_callbacks(),
        server_slot(2, 7, 0x88, 0x1234, (1, -1, 2, 3)), server_slot(0, 0, 0), ignored(136, b"\1\2"),
        ignored(40, b"\1"), ignored(191),
        set_var_large(5, 0x56781234), set_var_small(256, -128), set_var_string_large(7, "abc"),
        set_var_string(7, ""), set_pvarbit_large(3, 5), set_pvarbit_small(3, -1),
        set_client_pvarbit_large(3, 5), set_client_pvarbit_small(3, 128), reset_client_pvars(),
        clear_domain_vars(), set_domain_var(9, "int", -5), set_domain_var(9, "string", "x"),
        set_player_var_large(256, 0x34127856), set_player_var_small(5, -1),
        create_value_table(7, -1), create_value_table(8, 0),
        set_value_tables([(1, [10, 11], [20], [(-1, [5]), (1, [None])]), (2, [], [], [])]),
        remove_value_table(0), move_value_table_column(0, 0, 0), remove_value_table_column(0, 0),
        insert_value_table_column(0, 4, -1), move_value_table_row(0, 1, 0), insert_value_table_row(0, 9, 0),
        remove_value_table_row(0, 0), clear_value_table_cell(0, 1, 0), pin_value_table_row(0, 2, True),
        set_value_table_cells([(0, [(1, [(0, 7)])])]), set_value_table_cells([]),
        update_inventory(93, False, [(995, 1000000, []), (-1, 0, []), (4, 254, [])]),
        update_inventory(94, True, [(1, 1, [(5, -1)])], True), delete_inventory(93, False),
        container_slots(7, True, [(200, 3, 300, [(1, 2)]), (0, -1, 0, [])], True),
    ] + [message for _, message in group_cases()] + [message for _, message in chat_channel_cases()] + [
        message for _, message in interface_cases()] + zone_seed_messages() + [
        message for name, message in character_cases() if name not in ("too-many-known", "arrive-201")] + [
        (op, body) for _, op, body, _ in player_cases()] + [message for _, message in scene_cases()]


# The value table model: at most 5 tables of at most 8 columns and 40 rows; an index or position
# outside its list refuses the whole message (status 3, nothing changed); a sixth table, a ninth
# column, a 41st row or a repeated id is ignored (status 0).
EMPTY = -0x80000000


class ValueTableModel:
    def __init__(self):
        self.tables = []  # dicts: id, columns, rows, pins, cells (list of row lists)

    @staticmethod
    def new_table(ident):
        return {"id": ident, "columns": [], "rows": [], "pins": [], "cells": []}

    @staticmethod
    def insert_column(t, ident, pos):
        if len(t["columns"]) >= 8 or ident in t["columns"]:
            return
        at = len(t["columns"]) if pos == -1 else pos
        t["columns"].insert(at, ident)
        for row in t["cells"]:
            row.insert(at, EMPTY)

    @staticmethod
    def move_row(t, a, b):
        for key in ("rows", "pins", "cells"):
            t[key].insert(b, t[key].pop(a))

    def insert_row(self, t, ident, pos):
        if len(t["rows"]) >= 40 or ident in t["rows"]:
            return
        at = len(t["rows"]) if pos == -1 else pos
        t["rows"].insert(at, ident)
        t["pins"].insert(at, -1)
        t["cells"].insert(at, [EMPTY] * len(t["columns"]))
        for k in range(at + 1, len(t["rows"])):
            if t["pins"][k] != -1 and t["pins"][k] < k:
                self.move_row(t, k, k - 1)

    def apply(self, op, body):
        """Applies one message; answers 0 (handled) or 3 (refused, nothing changed)."""
        b = list(body)
        tables = self.tables
        sb = lambda x: x - 256 if x > 127 else x
        table = lambda i: tables[i] if 0 <= i < len(tables) else None
        if op == 128:
            ident = b[2] << 24 | b[3] << 16 | b[0] << 8 | b[1]
            ident = ident - (1 << 32) if ident >= 1 << 31 else ident
            pos = sb((b[4] - 128) & 0xFF)
            if not (pos == -1 or 0 <= pos <= len(tables)):
                return 3
            if len(tables) < 5 and all(t["id"] != ident for t in tables):
                tables.insert(len(tables) if pos == -1 else pos, self.new_table(ident))
            return 0
        if op == 169:
            at = [0]

            def take(k):
                at[0] += k
                return body[at[0] - k:at[0]]
            num = lambda: int.from_bytes(take(4), "big", signed=True)
            built = []
            for _ in range(take(1)[0]):
                t = self.new_table(num())
                ids = [num() for _ in range(take(1)[0])]
                cols = [num() for _ in range(take(1)[0])]
                row_at, col_at = [], []
                for r in ids:
                    kept = len(t["rows"]) < 40 and r not in t["rows"]
                    self.insert_row(t, r, -1)
                    row_at.append(len(t["rows"]) - 1 if kept else None)
                for c in cols:
                    kept = len(t["columns"]) < 8 and c not in t["columns"]
                    self.insert_column(t, c, -1)
                    col_at.append(len(t["columns"]) - 1 if kept else None)
                for j in range(len(ids)):
                    pin = sb(take(1)[0])
                    values = [num() if take(1)[0] else EMPTY for _ in cols]
                    if row_at[j] is None:
                        continue
                    t["pins"][row_at[j]] = pin
                    for k, v in enumerate(values):
                        if col_at[k] is not None:
                            t["cells"][row_at[j]][col_at[k]] = v
                if len(built) < 5 and all(x["id"] != t["id"] for x in built):
                    built.append(t)
            self.tables[:] = built
            return 0
        if op == 182:
            at, writes = 0, []
            while body[at] != 0xFF:
                t = table(body[at])
                at += 1
                if t is None:
                    return 3
                while body[at] != 0xFF:
                    r = body[at]
                    at += 1
                    if r >= len(t["rows"]):
                        return 3
                    while body[at] != 0xFF:
                        c, v = body[at], int.from_bytes(body[at + 1:at + 5], "big", signed=True)
                        at += 5
                        if c >= len(t["columns"]):
                            return 3
                        writes.append((t, r, c, v))
                    at += 1
                at += 1
            for t, r, c, v in writes:
                t["cells"][r][c] = v
            return 0
        if op == 188:
            i = sb((128 - b[0]) & 0xFF)
            if table(i) is None:
                return 3
            tables.pop(i)
            return 0
        if op == 164:
            t, a, c = table((b[0] - 128) & 0xFF), (-b[1]) & 0xFF, (b[2] - 128) & 0xFF
            if t is None or a >= len(t["columns"]) or c >= len(t["columns"]):
                return 3
            t["columns"].insert(c, t["columns"].pop(a))
            for row in t["cells"]:
                row.insert(c, row.pop(a))
            return 0
        if op == 147:
            t, c = table((128 - b[0]) & 0xFF), (-b[1]) & 0xFF
            if t is None or c >= len(t["columns"]):
                return 3
            t["columns"].pop(c)
            for row in t["cells"]:
                row.pop(c)
            return 0
        if op == 189:
            ident = int.from_bytes(bytes(b[0:4]), "big", signed=True)
            pos, t = sb((128 - b[4]) & 0xFF), table(b[5])
            if t is None or not (pos == -1 or 0 <= pos <= len(t["columns"])):
                return 3
            self.insert_column(t, ident, pos)
            return 0
        if op == 185:
            t, a, c = table((b[0] - 128) & 0xFF), (b[1] - 128) & 0xFF, b[2]
            if t is None or a >= len(t["rows"]) or c >= len(t["rows"]):
                return 3
            self.move_row(t, a, c)
            t["pins"] = [p if p == -1 else k for k, p in enumerate(t["pins"])]
            return 0
        if op == 190:
            t, pos = table((b[0] - 128) & 0xFF), sb((128 - b[1]) & 0xFF)
            ident = b[3] << 24 | b[2] << 16 | b[5] << 8 | b[4]
            ident = ident - (1 << 32) if ident >= 1 << 31 else ident
            if t is None or not (pos == -1 or 0 <= pos <= len(t["rows"])):
                return 3
            self.insert_row(t, ident, pos)
            return 0
        if op == 181:
            t, r = table((-b[0]) & 0xFF), (-b[1]) & 0xFF
            if t is None or r >= len(t["rows"]):
                return 3
            for key in ("rows", "pins", "cells"):
                t[key].pop(r)
            gap = r
            for i in range(r, len(t["rows"])):
                if t["pins"][i] == -1:
                    if gap != i:
                        self.move_row(t, i, gap)
                    gap = i + 1
            return 0
        if op == 139:
            c, r, t = (-b[0]) & 0xFF, (-b[1]) & 0xFF, table((128 - b[2]) & 0xFF)
            if t is None or r >= len(t["rows"]) or c >= len(t["columns"]):
                return 3
            t["cells"][r][c] = EMPTY
            return 0
        if op == 155:
            t, r = table((b[1] - 128) & 0xFF), b[2]
            if t is None or r >= len(t["rows"]):
                return 3
            t["pins"][r] = r if b[0] == 129 else -1
            return 0
        raise ValueError("no model for message %d" % op)

    def dump(self):
        """Tables separated by "|": "id/columns/row:pin:cells row:pin:cells", lists comma-separated."""
        out = []
        for t in self.tables:
            rows = " ".join("%d:%d:%s" % (r, p, ",".join(map(str, c)))
                            for r, p, c in zip(t["rows"], t["pins"], t["cells"]))
            out.append("%d/%s/%s" % (t["id"], ",".join(map(str, t["columns"])), rows))
        return "|".join(out)


def value_table_cases(seed, n):
    """Random edits over few ids so that duplicates, full tables and pins come up often."""
    rng = random.Random(seed)
    model = ValueTableModel()
    for _ in range(n):
        count = len(model.tables)
        ti = rng.choice([rng.randrange(count)] if count else [0]) if rng.random() < 0.9 else rng.randint(0, 6)
        t = model.tables[ti] if ti < count else None
        rows = len(t["rows"]) if t else 0
        cols = len(t["columns"]) if t else 0
        pick = lambda k: rng.randrange(k) if k and rng.random() < 0.9 else rng.randint(0, 9)
        place = lambda k: -1 if rng.random() < 0.4 else (rng.randint(0, k) if rng.random() < 0.9 else k + 1)
        value = lambda: rng.choice([0, -1, EMPTY, rng.randint(-2**31, 2**31 - 1)])
        kind = rng.choice(["all", "cells", "cells", "create", "create", "remove", "mcol", "rcol", "icol", "icol", "icol", "mrow",
                           "irow", "irow", "irow", "irow", "rrow", "rrow", "clear", "pin", "pin"])
        if kind == "all" and rng.random() < 0.3:
            blocks = []
            for _ in range(rng.choice([0, 1, 2, 3, 6])):
                ids = [rng.randint(0, 44) for _ in range(rng.choice([0, 1, 3, 41]))]
                columns = [rng.randint(0, 9) for _ in range(rng.choice([0, 2, 9]))]
                contents = [(rng.choice([-1, -1, rng.randint(0, 40)]),
                             [None if rng.random() < 0.3 else value() for _ in columns]) for _ in ids]
                blocks.append((rng.randint(0, 6), ids, columns, contents))
            op, body = set_value_tables(blocks)
        elif kind in ("all", "cells"):
            groups = []
            for _ in range(rng.randint(0, 2)):
                g = ti if rng.random() < 0.9 else rng.randint(0, 6)
                groups.append((g, [(pick(rows), [(pick(cols), value()) for _ in range(rng.randint(0, 3))])
                                   for _ in range(rng.randint(0, 2))]))
            op, body = set_value_table_cells(groups)
        elif kind == "create":
            op, body = create_value_table(rng.randint(-3, 8), place(count))
        elif kind == "remove":
            op, body = remove_value_table(ti if rng.random() < 0.7 else rng.randint(0, 6))
        elif kind == "mcol":
            op, body = move_value_table_column(ti, pick(cols), pick(cols))
        elif kind == "rcol":
            op, body = remove_value_table_column(ti, pick(cols))
        elif kind == "icol":
            op, body = insert_value_table_column(ti, rng.randint(0, 10), place(cols))
        elif kind == "mrow":
            op, body = move_value_table_row(ti, pick(rows), pick(rows))
        elif kind == "irow":
            op, body = insert_value_table_row(ti, rng.randint(-2, 45), place(rows))
        elif kind == "rrow":
            op, body = remove_value_table_row(ti, pick(rows))
        elif kind == "clear":
            op, body = clear_value_table_cell(ti, pick(rows), pick(cols))
        else:
            op, body = pin_value_table_row(ti, pick(rows), rng.random() < 0.7)
        status = model.apply(op, body)
        print(op, body.hex(), status, model.dump())


# The world selection's order, from the column rules: each column ranks the worlds (equal values
# share a rank), "-" activities and the capped values rank last, and a pair of columns orders by
# the primary rank, then the secondary one.
def world_rank(worlds, column, descending):
    def value(w):
        if column == 1:
            return 2001 if (w["number"] == -1 and not descending) else w["number"]
        if column == 2:
            return (w["alt"] if w["selector"] else w["category"]).lower().encode()
        if column == 3:
            return w["activity"].lower().encode()
        if column in (4, 5, 6, 7):
            return (w["flags"] >> {4: 3, 5: 1, 6: 2, 7: 0}[column]) & 1
        if column == 8:
            if w["ping"] == -1 and not descending:
                return 1000
            if w["ping"] == 1000 and descending:
                return -1
            return w["ping"]
        return w["population"]
    last = [w for w in worlds if column == 3 and w["activity"] == "-"]
    rest = [w for w in worlds if not (column == 3 and w["activity"] == "-")]
    values = sorted({value(w) for w in rest}, reverse=descending)
    rank = {id(w): values.index(value(w)) for w in rest}
    for w in last:
        rank[id(w)] = len(values)
    return rank


def world_list_cases(seed, n):
    rng = random.Random(seed)
    words = ["Ash", "ash", "Ashen", "Birch", "birch", "Cedar", "-", "Quest", "quest", "Trade", "Zed", ""]
    categories = [(rng.randint(0, 300), rng.choice(words[:6] + ["Fir"])) for _ in range(5)]
    first = rng.randint(0, 200)
    keys = rng.sample(range(0, 3000), n)
    rows, worlds = [], []
    for key in keys:
        category = rng.randrange(len(categories))
        alt = rng.choice(words[:6]) if rng.random() < 0.5 else None
        activity = rng.choice(words)
        host = "w%d.example" % key
        rows.append((key, category, rng.getrandbits(4), alt, activity, host))
    populations = [(key, rng.choice([0, 65535, rng.randint(0, 2000), rng.randint(0, 2000)])) for key in keys]
    data = world_list_data(categories, first, first + 3000, rows, rng.getrandbits(32), populations)
    for (key, category, flags, alt, activity, _), (_, population) in zip(rows, populations):
        number = key + first
        worlds.append({"key": key, "number": number, "category": categories[category][1], "alt": alt or "",
                       "selector": alt is not None, "activity": activity, "flags": flags,
                       "population": -1 if population == 65535 else population,
                       "ping": rng.choice([-1, 1000, rng.randint(0, 999), rng.randint(0, 999)])})
    print(data.hex())
    print(" ".join("%d:%d" % (w["key"], w["ping"]) for w in worlds))
    for column in range(1, 10):
        for descending in (0, 1):
            for column2, descending2 in ((-1, 0), (2, 0), (8, 1), (3, 1), (1, 0)):
                primary = world_rank(worlds, column, bool(descending))
                secondary = world_rank(worlds, column2, bool(descending2)) if column2 != -1 else None
                key = lambda w: (primary[id(w)], secondary[id(w)] if secondary else 0)
                ordered = sorted(worlds, key=key)
                groups, previous = [], None
                for w in ordered:
                    if key(w) != previous:
                        groups.append([])
                        previous = key(w)
                    groups[-1].append(str(w["key"]))
                print(column, descending, column2, descending2, "|", " ; ".join(" ".join(g) for g in groups))


# Interface messages. Byte orders of 32-bit fields (byte 0 the least significant):
BE, LE, MIXED, INVERSE_MIXED = (3, 2, 1, 0), (0, 1, 2, 3), (1, 0, 3, 2), (2, 3, 0, 1)


def u16_low_add(v):
    """Low byte first, sent as value + 128; then the high byte."""
    return add(v & 0xFF) + u8(v >> 8)


def u16_high_add(v):
    """High byte first; then the low byte sent as value + 128."""
    return u8(v >> 8) + add(v & 0xFF)


def packed_tile(level, x, z):
    """None for level -1 (no tile)."""
    return u32(0xFFFFFFFF) if level == -1 else u32((level & 3) << 28 | (x & 0x3FFF) << 14 | (z & 0x3FFF))


def open_tile_stack_interface(interface, parent, link_type, item, level, x, z):
    return 19, (u32(0) + u32(0) + u32_order(0, INVERSE_MIXED) + u8(link_type) + u16_low_add(item)
                + packed_tile(level, x, z) + u32_order(parent, MIXED) + u32_order(0, INVERSE_MIXED)
                + u16_low_add(interface))


def open_character_interface(interface, parent, link_type, character):
    return 20, (u32_order(0, MIXED) + u32(0) + u32_order(parent, LE) + neg(link_type) + u16_low_add(interface)
                + u32(0) + u16le(character) + u32_order(0, INVERSE_MIXED))


def open_player_interface(interface, parent, link_type, player):
    return 25, (u32_order(0, MIXED) + u32(parent) + u16_low_add(interface) + u32_order(0, MIXED)
                + u32_order(0, INVERSE_MIXED) + neg(link_type) + u16_low_add(player) + u32_order(0, INVERSE_MIXED))


def open_placed_object_interface(interface, parent, link_type, shape, level, x, z, obj):
    return 126, (u16_high_add(interface) + u32_order(0, LE) + u32(parent) + sub(link_type) + add(shape)
                 + packed_tile(level, x, z) + u32_order(obj, LE) + u32_order(0, MIXED) + u32_order(0, MIXED)
                 + u32(0))


def move_sub_interface(source, destination):
    return 42, u32(source) + u32_order(destination, MIXED)


def close_sub_interface(parent):
    return 81, u32(parent)


def set_root_interface(root):
    return 87, u32(0) + u32_order(0, INVERSE_MIXED) + u8(0) + u16_low_add(root) + u32(0) + u32_order(0, INVERSE_MIXED)


def component_colour(uid, c):
    return 9, u32_order(uid, MIXED) + u16_low_add(c)


def component_font(uid, font):
    return 12, u32(uid) + u32(font)


def component_view(uid, x_angle, y_angle, zoom):
    return 23, u16le(y_angle) + u16le(x_angle) + u32(uid) + u16_high_add(zoom)


def component_position(uid, x, y):
    return 39, u32_order(uid, INVERSE_MIXED) + u16(x) + u16(y)


def component_text_flag(uid, byte):
    """The flag byte as it travels (0xFF sets the flag)."""
    return 55, u8(byte) + u32(uid)


def component_graphic(uid, graphic):
    return 78, u32(graphic) + u32_order(uid, LE)


def component_item(uid, item, count):
    """item -1 travels as 0xFFFF."""
    return 88, u32_order(count, LE) + u16le(item) + u32_order(uid, INVERSE_MIXED)


def component_scroll(uid, y):
    return 91, u32_order(uid, INVERSE_MIXED) + u16_low_add(y)


def component_hidden(uid, byte):
    """The byte as it travels (0x81 hides)."""
    return 96, u32(uid) + u8(byte)


def component_animation(uid, animation):
    return 115, u32(uid) + u32(animation)


def component_recolour(uid, slot, old, new):
    return 129, add(slot) + u16_high_add(old) + u32_order(uid, MIXED) + u16_high_add(new)


def component_retexture(uid, slot, old, new):
    return 138, u16le(new) + u32_order(uid, MIXED) + u16le(old) + neg(slot)


def component_graphic_flag(uid, byte):
    return 167, u32_order(uid, INVERSE_MIXED) + u8(byte)


def component_model(uid, model):
    return 82, u32_order(uid, MIXED) + u32_order(model, MIXED)


def component_model_by_id(uid, ident):
    return 111, u32_order(ident, MIXED) + u32_order(uid, INVERSE_MIXED)


def component_player_model(uid, player, parameter):
    return 93, u16_high_add(player) + u32_order(parameter, MIXED) + u32(uid)


def component_local_player_model(uid):
    return 63, u32_order(uid, INVERSE_MIXED)


def component_local_player_head(uid):
    return 101, u32_order(uid, LE)


def component_player_head(uid, player, parameter):
    return 125, u32_order(uid, LE) + u16(player) + u32(parameter)


def component_preview_head(uid, byte):
    """The byte as it travels (value = byte - 128)."""
    return 165, u32_order(uid, LE) + u8(byte)


def component_packed_model(uid, low, high, parameter):
    return 66, u16le(parameter) + u16_low_add(low) + u16_high_add(high) + u32_order(uid, LE)


def world_marker(ident, source_x, source_z, target_x, target_z, level, mode):
    """Offsets and mode as values; a source x of 0xFF stands for no source."""
    return 16, neg(source_z) + u32(ident) + add(target_z) + neg(target_x) + u8(level) + sub(source_x) + neg(mode)


def component_server_values(interface, first, end, values):
    return 0, u16(interface) + u16(first) + u16(end) + b"".join(u24(v) for v in values)


def component_web_image(uid, image):
    return 11, u32_order(image, MIXED) + u32(uid)


def override_settings(uid, first, last, flags):
    return 15, u16_high_add(last) + u32(uid) + u32_order(flags, INVERSE_MIXED) + u16(first)


def override_target(uid, first, last, parameter):
    return 114, u16_low_add(parameter) + u16(first) + u16_high_add(last) + u32_order(uid, LE)


def root_interface_event():
    return 62, b""


def run_script(script, signature, values):
    """values in argument order, one per byte of the signature as UTF-8 (a character above 0x7F
    gives two or three int arguments); they travel last first."""
    body = cp1252(signature)
    kinds = signature.encode("utf-8")
    assert len(kinds) == len(values)
    for kind, value in reversed(list(zip(kinds, values))):
        body += cp1252(value) if kind == ord("s") else u32(value)
    return 1, body + u32(script)


def interface_cases():
    """Named interface messages over interface 7 (root 3, component 2 the parent)."""
    parent = 3 << 16 | 2
    uid = 7 << 16 | 4
    return [
        ("root", set_root_interface(3)),
        ("tile-stack", open_tile_stack_interface(7, parent, 2, 995, 1, 3200, 3201)),
        ("tile-stack-nowhere", open_tile_stack_interface(7, parent, 2, 995, -1, 0, 0)),
        ("character", open_character_interface(7, parent, 0xFF, 513)),
        ("player", open_player_interface(7, parent, 1, 2047)),
        ("placed-object", open_placed_object_interface(7, parent, 0, 0, 2, 100, 16383, 0x12345678)),
        ("placed-object-transform", open_placed_object_interface(7, parent, 0, 0x80, 2, 100, 200, 5)),
        ("placed-object-rotated", open_placed_object_interface(7, parent, 0, 10 << 2 | 3, 0, 101, 202, 42)),
        ("unknown-interface", open_character_interface(999, parent, 0, 1)),
        ("missing-parent", open_character_interface(7, 3 << 16 | 40, 0, 1)),
        ("colour-white", component_colour(uid, 0x7FFF)),
        ("colour-blue", component_colour(uid, 0x001F)),
        ("font", component_font(uid, 495)),
        ("view", component_view(uid, 512, 1024, 700)),
        ("position", component_position(uid, -5, 300)),
        ("text-flag-on", component_text_flag(uid, 0xFF)),
        ("text-flag-off", component_text_flag(uid, 0x01)),
        ("graphic", component_graphic(uid, 1234567)),
        ("item-none", component_item(uid, -1, 0)),
        ("item", component_item(uid, 4151, 70000)),
        ("scroll", component_scroll(uid, 40000)),
        ("hide", component_hidden(uid, 0x81)),
        ("show", component_hidden(uid, 0x80)),
        ("animation-1", component_animation(uid, 808)),
        ("animation-2", component_animation(uid, 809)),
        ("recolour", component_recolour(uid, 3, 0x1234, 0x4321)),
        ("retexture", component_retexture(uid, 2, 40, 41)),
        ("graphic-flag-on", component_graphic_flag(uid, 1)),
        ("graphic-flag-off", component_graphic_flag(uid, 2)),
        ("model", component_model(uid, 65000)),
        ("model-by-id", component_model_by_id(uid, 77)),
        ("player-model", component_player_model(uid, 12, -7)),
        ("local-player-model", component_local_player_model(uid)),
        ("local-player-head", component_local_player_head(uid)),
        ("player-head", component_player_head(uid, 40, 9)),
        ("preview-head-first", component_preview_head(uid, 0x80)),
        ("preview-head-last", component_preview_head(uid, 0x7F)),
        ("packed-model", component_packed_model(uid, 0x2345, 0x0001, 6)),
        ("marker", world_marker(0x01020304, 3, 4, 5, 6, 1, 2)),
        ("marker-no-source", world_marker(9, 0xFF, 4, 5, 6, 0, -1)),
        ("values-empty", component_server_values(7, 3, 3, [])),
        ("values", component_server_values(7, 3, 6, [0x010203, 0xFFFFFF, 5])),
        ("values-past-count", component_server_values(7, 6, 9, [1, 2, 3])),
        ("values-unknown", component_server_values(999, 0, 2, [1, 2])),
        ("web-image", component_web_image(7 << 16 | 5, 321)),
        ("web-image-not-graphic", component_web_image(uid, 321)),
        ("override-self", override_settings(uid, -1, 0xFFFF, 0x123)),
        ("override-self-and-children", override_settings(uid, -1, 2, 0x456)),
        ("override-reversed", override_target(uid, 5, 4, 9)),
        ("override-children", override_target(uid, 0, 1, 77)),
        ("override-open-end", override_target(uid, 0, 0xFFFF, 77)),
        ("override-target-self", override_target(uid, -1, 0xFFFF, 55)),
        ("override-one-child", override_target(uid, 3, 3, 12)),
        ("root-event", root_interface_event()),
        ("run-empty", run_script(70, "", [])),
        ("run-si", run_script(71, "si", ["h\xe9", -3])),
        ("run-high", run_script(72, "\xe9", [1, 2])),
        ("move", move_sub_interface(parent, 3 << 16 | 3)),
        ("close", close_sub_interface(parent)),
    ]


def print_interface_cases():
    for name, (op, body) in interface_cases():
        print(name, op, body.hex() or "-")


def component_change_cases():
    """Property messages for the served definition tree's interface 7 (component 1 a text, 2 a
    graphic, 3 a model) and for interface 2, which a client has no reason to have loaded."""
    text, graphic, model, unloaded = 7 << 16 | 1, 7 << 16 | 2, 7 << 16 | 3, 2 << 16 | 0
    return [
        ("colour", component_colour(text, 0x7FFF)),
        ("font", component_font(text, 495)),
        ("graphic", component_graphic(graphic, 1234)),
        ("hide", component_hidden(graphic, 0x81)),
        ("model", component_model(model, 65000)),
        ("animation", component_animation(model, 808)),
        ("unloaded-colour", component_colour(unloaded, 0x001F)),
        ("unloaded-model", component_model(unloaded, 5)),
    ]


def print_component_change_cases():
    for name, (op, body) in component_change_cases():
        print(name, op, body.hex())


def record(opcode, body):
    return u8(opcode) + u16(len(body)) + body


# ----------------------------------------------------------------------------------------------
# Friends, ignores, game messages, the walk text and the typed chat lines. Typed text is coded
# with the chat prefix code over the chat code lengths of the store fixtures ("huffman" table).

def chat_lengths():
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from store_fixtures import chat_code_lengths
    return chat_code_lengths()


def coded_text(text):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from protocol_reference import chat_encode
    return chat_encode(chat_lengths(), text.encode("cp1252"))


def friend_record(name, previous="", world=0, value=0, flags=0, world_name="", world_byte=0, world_value=0,
                  trailing="", rename=False):
    out = u8(1 if rename else 0) + cp1252(name) + cp1252(previous) + u16(world) + u8(value) + u8(flags)
    if world:
        out += cp1252(world_name) + u8(world_byte) + u32(world_value)
    return out + cp1252(trailing)


def friends_list(records):
    return 13, b"".join(friend_record(**r) if isinstance(r, dict) else friend_record(*r) for r in records)


def ignore_record(name, previous="", third="", flags=0):
    return u8(flags) + cp1252(name) + cp1252(previous) + cp1252(third)


def ignore_list(records):
    return 77, b"".join(ignore_record(*r) for r in records)


def game_message(kind, extra, text, name=None, display=None):
    flags = (1 if name is not None else 0) | (2 if display is not None else 0)
    body = smart(kind) + u32(extra) + u8(flags)
    if name is not None:
        body += cp1252(name)
        if display is not None:
            body += cp1252(display)
    return 2, body + cp1252(text)


def walk_text(text=None, cursor=None):
    body = b""
    if text is not None:
        body += cp1252(text)
    if cursor is not None:
        body += u16(cursor)
    return 4, body


def uid(high, low24):
    return u16(high) + u24(low24)


def display_names(name, display):
    return u8(1 if display is not None else 0) + cp1252(name) + (cp1252(display) if display is not None else b"")


def channel_chat(name, channel, high, low, rank, text, display=None):
    return 14, display_names(name, display) + cp1252(channel) + uid(high, low) + u8(rank) + coded_text(text)


def private_chat(name, high, low, rank, text, display=None):
    return 21, display_names(name, display) + uid(high, low) + u8(rank) + coded_text(text)


def chat_channel_line(selector, name, high, low, rank, text):
    return 51, u8(selector) + cp1252(name) + uid(high, low) + u8(rank) + coded_text(text)


def chat_channel_notice(selector, high, low, text):
    return 92, u8(selector) + uid(high, low) + coded_text(text)


def group_chat(name, high, low, rank, kind, text):
    return 186, cp1252(name) + uid(high, low) + u8(rank) + u8(kind) + coded_text(text)


# Quick-chat lines: the phrase id and the phrase's values (big-endian, as wide as the phrase's
# value kinds) where typed lines carry coded text.
def quick_channel_line(selector, name, high, low, rank, phrase, values=b""):
    return 46, u8(selector) + cp1252(name) + uid(high, low) + u8(rank) + u16(phrase) + values


def quick_system_line(name, phrase, values=b""):
    return 61, cp1252(name) + u16(phrase) + values


def quick_channel_chat(name, channel, high, low, rank, phrase, values=b"", display=None):
    return 72, display_names(name, display) + cp1252(channel) + uid(high, low) + u8(rank) + u16(phrase) + values


def quick_private_chat(name, high, low, rank, phrase, values=b"", display=None):
    return 86, display_names(name, display) + uid(high, low) + u8(rank) + u16(phrase) + values


def quick_group_chat(name, high, low, rank, kind, phrase, values=b""):
    return 134, cp1252(name) + uid(high, low) + u8(rank) + u8(kind) + u16(phrase) + values


def friends_sort_model(entries, local_world):
    """The friends list order: own world first, then any world, then none; flag bit 1 then bit 0
    set before clear; arrival order otherwise. entries: (name, world, flags) tuples."""
    def group(e):
        return 0 if e[1] == local_world else 1 if e[1] else 2
    return sorted(entries, key=lambda e: (group(e), 0 if e[2] & 2 else 1, 0 if e[2] & 1 else 1))


def friends_sort_cases(seed, n):
    """N random lists: "world count name:world:flags ... | sorted names" per line."""
    rng = random.Random(seed)
    for _ in range(n):
        local = rng.choice([0, 1, 2, 3])
        entries = [("f%d" % i, rng.choice([0, 0, 1, 2, 3, 301]), rng.randrange(4)) for i in range(rng.randrange(1, 12))]
        op, body = friends_list([dict(name=e[0], world=e[1], flags=e[2], world_name="w") for e in entries])
        print(local, body.hex(), " ".join(e[0] for e in friends_sort_model(entries, local)))


def public_chat(index, flags, rank, text=None, phrase=None, values=b""):
    """Message 74: speaker index, chat flags (bit 15 quick chat), rank, then the phrase or the
    coded text."""
    body = u16(index) + u16(flags) + u8(rank)
    return 74, body + (u16(phrase) + values if flags & 0x8000 else coded_text(text))


def social_cases():
    cases = [
        # Players 3 (Ann) and 4 (Mal, on the ignore list of "ignores-two") have characters.
        ("public-quick", public_chat(3, 0x8102, 0, phrase=5, values=u16(300))),
        ("public-typed-trim", public_chat(3, 0x0203, 0, "  hello\t")),
        ("public-marked", public_chat(3, 0, 1, "hi")),
        ("public-rank-2-ignored", public_chat(4, 0, 2, "staff")),
        ("public-ignored", public_chat(4, 0, 0, "spam")),
        ("public-no-character", public_chat(9, 0, 0, "later")),
        ("public-rank-9", public_chat(3, 0, 9, "bad rank")),
        ("public-index-past", public_chat(4000, 0, 0, "far")),
        ("friends-three", friends_list([dict(name="Ann", world=0), dict(name="Bob", world=5, world_name="Five",
                                                                           world_byte=3, world_value=-2, trailing="t"),
                                        dict(name="Cy", previous="Old Cy", world=7, flags=2, world_name="Seven")])),
        ("friends-bob-offline", friends_list([dict(name="Bob", world=0, value=9)])),
        ("friends-bob-online", friends_list([dict(name="Bob", world=6, world_name="Six")])),
        ("friends-rename-cy", friends_list([dict(name="Cyrus", previous="CY", world=0, rename=True)])),
        ("friends-empty-previous-rename", friends_list([dict(name="Zed", previous="", rename=True)])),
        ("ignores-two", ignore_list([("Mal", "Old Mal", "x", 2), ("Eve", "", "", 0)])),
        # Every character in view drops its models, animation and effects (no body).
        ("character-reset", (118, b"")),
        ("ignore-by-previous", ignore_list([("Mallory", "mal", "y", 1)])),
        ("ignore-previous-unflagged", ignore_list([("Evelyn", "eve", "", 0)])),
        ("game-plain", game_message(4, 7, "Welcome", "Ann", None)),
        ("game-long-type", game_message(258, -1, "Hi", "Ann", "Annie")),
        ("game-ignored", game_message(4, 0, "spam", "x", "Mal")),
        ("game-flags-2", game_message(127, 0, "no names", None, None)),
        ("game-console", game_message(99, 0, "line")),
        ("game-warning", game_message(96, 0, "warn")),
        ("game-input", game_message(98, 0, "typed")),
        ("game-console-accent", game_message(99, 0, "caf\u00e9 at 100%s")),
        ("game-input-accent", game_message(98, 0, "\u00e9t\u00e9")),
        ("walk-text", walk_text("Go", 12)),
        ("walk-builtin", walk_text(None, 0xFFFF)),
        ("walk-one-byte", (4, b"\x05")),
        ("walk-empty", walk_text()),
        ("channel-markup", channel_chat("Ann", "Chan", 0x0100, 0x000001, 0, "<col=0xff0000>hi")),
        ("channel-repeat-high-byte", channel_chat("Ann", "Chan", 0xFF00, 0x000001, 0, "again")),
        ("channel-display", channel_chat("Ann", "Chan", 0, 2, 1, "hello", display="Annie")),
        ("channel-ignored", channel_chat("Mal", "Chan", 0, 3, 0, "go away")),
        ("channel-ignored-rank-2", channel_chat("Mal", "Chan", 0, 4, 2, "i am staff")),
        ("channel-rank-9", channel_chat("Ann", "Chan", 0, 5, 9, "bad rank")),
        ("private-marked", private_chat("Bob", 0, 6, 3, "psst")),
        ("private-plain", private_chat("Bob", 0, 7, 0, "hey")),
        ("cc-own", chat_channel_line(1, "Cy", 0, 8, 4, "in channel")),
        ("cc-other", chat_channel_line(0, "Cy", 0, 9, 0, "other channel")),
        ("cc-notice", chat_channel_notice(1, 0, 10, "notice")),
        ("group-kind-1", group_chat("Di", 0, 11, 0, 1, "group")),
        ("group-kind-0", group_chat("Di", 0, 12, 0, 0, "team")),
        # Phrase 5 reads one two-byte value; phrase 6 has none; phrase 7 has no definition.
        ("quick-cc-own", quick_channel_line(1, "Cy", 0, 20, 4, 5, u16(300))),
        ("quick-cc-other", quick_channel_line(0, "Cy", 0, 21, 0, 6)),
        ("quick-system", quick_system_line("Sys", 5, u16(7))),
        ("quick-channel", quick_channel_chat("Ann", "Chan", 0, 22, 1, 5, u16(65535), display="Annie")),
        ("quick-channel-ignored", quick_channel_chat("Mal", "Chan", 0, 23, 0, 6)),
        ("quick-private", quick_private_chat("Bob", 0, 24, 3, 6)),
        ("quick-group-kind-1", quick_group_chat("Di", 0, 25, 0, 1, 6)),
        ("quick-group-kind-0", quick_group_chat("Di", 0, 26, 0, 0, 5, u16(1))),
        ("quick-unknown-phrase", quick_private_chat("Bob", 0, 27, 0, 7)),
        ("quick-repeat-high-byte", quick_private_chat("Bob", 0xFF00, 24, 0, 6)),
    ]
    return cases


def print_social_cases():
    print("lengths", "0", chat_lengths().hex())
    for name, (op, body) in social_cases():
        print(name, op, body.hex() or "-")


def main(argv):
    if len(argv) == 4 and argv[1] == "skill-cases":
        skill_cases(int(argv[2]), int(argv[3]))
        return 0
    if len(argv) == 4 and argv[1] == "value-table-cases":
        value_table_cases(int(argv[2]), int(argv[3]))
        return 0
    if len(argv) == 4 and argv[1] == "world-list-cases":
        world_list_cases(int(argv[2]), int(argv[3]))
        return 0
    if len(argv) == 2 and argv[1] == "camera-cases":
        print_camera_cases()
        return 0
    if len(argv) == 2 and argv[1] == "scene-cases":
        for name, (op, body) in scene_cases():
            print(name, op, body.hex() or "-")
        return 0
    if len(argv) == 2 and argv[1] == "character-bench":
        for _, body in character_bench_messages():
            print(body.hex())
        return 0
    if len(argv) == 2 and argv[1] == "character-cases":
        print_character_cases()
        return 0
    if len(argv) == 2 and argv[1] == "player-cases":
        print_player_cases()
        return 0
    if len(argv) == 2 and argv[1] == "player-bench":
        for body in player_bench_messages():
            print(body.hex())
        return 0
    if len(argv) == 2 and argv[1] == "group-cases":
        print_group_cases()
        return 0
    if len(argv) == 2 and argv[1] == "player-state-cases":
        for name, (op, body) in player_state_cases():
            print(name, op, body.hex() or "-")
        return 0
    if len(argv) == 2 and argv[1] == "interface-cases":
        print_interface_cases()
        return 0
    if len(argv) == 2 and argv[1] == "chat-channel-cases":
        print_chat_channel_cases()
        return 0
    if len(argv) == 2 and argv[1] == "social-cases":
        print_social_cases()
        return 0
    if len(argv) == 4 and argv[1] == "friends-sort-cases":
        friends_sort_cases(int(argv[2]), int(argv[3]))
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


# Character messages: message 31 (the non-player characters), 168 (one overhead icon) and 160
# (the local player's update frame). The bit section is written most significant bit first;
# the update blocks' coded fields take their transform codes from tools/character_field_codes.txt,
# the same file the client is built with.
FIELD_CODES_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "character_field_codes.txt")


def read_field_codes(path=FIELD_CODES_FILE):
    """(codes, runs): the 139 codes and {flag: first code of its run}."""
    codes, runs = [], {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] == "codes":
                codes += [int(w) for w in words[1:]]
            elif words[0] == "run":
                runs[int(words[1], 0)] = int(words[2], 0)
    assert len(codes) == 139 and all(0 <= c <= 3 for c in codes)
    return codes, runs


class BitWriter:
    """Bits packed most significant first; bytes() pads the last byte with zero bits."""

    def __init__(self):
        self.bits = []

    def write(self, value, n):
        assert 1 <= n <= 32
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def bytes(self):
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            chunk = self.bits[i:i + 8] + [0] * (8 - len(self.bits[i:i + 8]))
            out.append(sum(b << (7 - k) for k, b in enumerate(chunk)))
        return bytes(out)


class CodedFieldWriter:
    """Writes coded fields so that the client's transform of each code gives back the value."""

    def __init__(self, codes, runs):
        self.codes, self.runs, self.cursor, self.out = codes, runs, 0, bytearray()

    def start(self, flag):
        self.cursor = self.runs[flag]

    def at(self, cursor):
        self.cursor = cursor

    def next_code(self):
        code = self.codes[self.cursor]
        self.cursor += 1
        return code

    def plain(self, data):
        self.out += data

    def u8(self, v):
        code, v = self.next_code(), v & 0xFF
        self.out.append([v, v + 128, -v, 128 - v][code] & 0xFF)

    def u16(self, v):
        code, v = self.next_code(), v & 0xFFFF
        hi, lo = v >> 8, v & 0xFF
        self.out += bytes([[hi, lo], [lo, hi], [hi, (lo + 128) & 0xFF], [(lo + 128) & 0xFF, hi]][code])

    def u24(self, v):
        code, v = self.next_code(), v & 0xFFFFFF
        h, m, l = v >> 16, (v >> 8) & 0xFF, v & 0xFF
        self.out += bytes([[h, m, l], [l, m, h], [h, l, m], [m, h, l]][code])

    def u32(self, v):
        code, v = self.next_code(), v & 0xFFFFFFFF
        a, b, c, d = v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF
        self.out += bytes([[a, b, c, d], [d, c, b, a], [c, d, a, b], [b, a, d, c]][code])


def smart_large(v):
    """-1 as 0x7fff; below 32768 two bytes, else four with the top bit set."""
    if v == -1:
        return u16(0x7FFF)
    return u16(v) if v < 0x8000 else u32(v | 0x80000000)


# The block flags in the order the client reads them.
BLOCK_ORDER = [0x2000000, 0x100, 0x80, 0x1, 0x10, 0x80000, 0x20, 0x200000, 0x400000, 0x4000, 0x40000, 0x1000000,
               0x10000000, 0x2, 0x8000000, 0x1000, 0x8000, 0x20000, 0x4, 0x20000000, 0x8, 0x100000, 0x4000000,
               0x800000, 0x200, 0x800]
EFFECT_FLAGS = {0: 0x2, 1: 0x4000, 2: 0x10000000, 3: 0x20000000, 4: 0x1000000}


def typed_field(w, flag, entry):
    kind, key, value = entry
    w.start(flag)
    w.u8(kind)
    w.plain(u16(key))
    if kind == 0:
        w.plain(u32(value))
    elif kind == 1:
        w.plain(struct.pack(">q", value))
    elif kind == 2:
        w.plain(cp1252(value))
    elif kind == 3:
        level, x, y, z = value
        w.plain(u8(level) + struct.pack(">iii", x, y, z))
    else:
        w.plain(u32(value))


def character_block(fields, codes=None):
    """One update block. fields maps a flag to its values (see BLOCK_ORDER); the flag word gets
    its extension bits for every byte it needs. The two skipped bytes come first."""
    codes, runs = codes or read_field_codes()
    w = CodedFieldWriter(codes, runs)
    flags = 0
    for f in fields:
        flags |= f
    if flags & 0xFFFFFF00:
        flags |= 0x40
    if flags & 0xFFFF0000:
        flags |= 0x400
    if flags & 0xFF000000:
        flags |= 0x10000
    w.plain(b"\0\0")
    w.plain(bytes([flags & 0xFF]))
    for shift, bit in ((8, 0x40), (16, 0x400), (24, 0x10000)):
        if flags & bit:
            w.plain(bytes([(flags >> shift) & 0xFF]))
    for flag in BLOCK_ORDER:
        if flag not in fields:
            continue
        v = fields[flag]
        if flag in (0x2000000, 0x8000000):
            w.start(flag)
            w.u8(v)
        elif flag == 0x100:
            w.start(flag)
            for x in v[:6]:
                w.u8(x)
            for x in v[6:]:
                w.u16(x)
        elif flag in (0x80, 0x20000):
            w.plain(cp1252(v))
        elif flag == 0x1:
            w.start(flag)
            w.u16(v[0])
            w.u16(v[1])
        elif flag == 0x10:
            marks, bars = v
            w.start(flag)
            k = w.cursor
            w.u8(len(marks))
            for m in marks:
                w.at(k + 1)
                if m[0] == "full":
                    _, t, value, value2, value3, delay = m
                    w.plain(smart(32767) + smart(t) + smart(value) + smart(value2) + smart(value3))
                elif m[0] == "byte":
                    _, value, delay = m
                    w.plain(smart(32766))
                    w.u8(value)
                else:
                    _, t, value, delay = m
                    w.plain(smart(t) + smart(value))
                w.plain(smart(delay))
            w.at(k + 2)
            w.u8(len(bars))
            for b in bars:
                w.at(k + 3)
                if b[1] == 32767:
                    w.plain(smart(b[0]) + smart(32767))
                    continue
                bar_id, kind, start, byte1, byte2 = b
                w.plain(smart(bar_id) + smart(kind) + smart(start))
                w.u8(byte1)
                if kind != 0:
                    w.u8(byte2)
        elif flag in (0x80000, 0x40000):
            w.plain(u16(0) + u8(len(v)))
            for entry in v:
                typed_field(w, flag, entry)
        elif flag == 0x20:
            w.plain(smart_large(v))
        elif flag == 0x200000:
            w.plain(u8(len(v)))
            for slot, value, value2 in v:
                w.start(flag)
                w.u8(slot)
                w.u32(value)
                w.u24(value2)
        elif flag in EFFECT_FLAGS.values():
            w.start(flag)
            effect_id, value, e = v
            w.u16(0xFFFF if effect_id == -1 else effect_id)
            w.u32(value)
            w.u8(e)
        elif flag == 0x1000:
            w.start(flag)
            w.u8(v[0])
            w.u8(v[1])
            w.u16(v[2])
        elif flag in (0x8000, 0x100000):
            w.start(flag)
            w.u16(0xFFFF if v == -1 else v)
        elif flag == 0x4:
            w.start(flag)
            w.u24(v)
        elif flag == 0x8:
            ids, byte = v
            w.plain(b"".join(smart_large(i) for i in ids))
            w.start(flag)
            w.u8(byte)
        elif flag == 0x4000000:
            w.start(flag)
            for x in v[:4]:
                w.u8(x)
            w.u16(v[4])
            w.u16(v[5])
        elif flag == 0x800000:
            w.start(flag)
            g = 0
            for i, icon in enumerate(v):
                if icon is not None:
                    g |= 1 << i
            w.u8(g)
            for icon in v:
                if icon is not None:
                    sprite, frame = icon
                    w.plain(smart_large(sprite) + smart(frame + 1))
        elif flag == 0x400000:
            g, ids, colours, textures = v
            w.start(flag)
            w.u8(g)
            k = w.cursor
            if g & 1:
                continue
            if g & 2:
                w.at(k)
                w.u8(len(ids))
                w.plain(b"".join(smart_large(i) for i in ids))
            for c in (colours if g & 4 else []):
                w.at(k + 1)
                w.u16(c)
            for t in (textures if g & 8 else []):
                w.at(k + 2)
                w.u16(t)
        elif flag == 0x200:
            g, parts, colours, textures, extra = v
            w.start(flag)
            w.u8(g)
            k = w.cursor
            if g & 1:
                continue
            if g & 2:
                w.at(k)
                w.u8(len(parts))
                for part in parts:
                    w.plain(smart_large(part["id"]))
                    if part["id"] == -1:
                        continue
                    if g & 0x10:
                        w.plain(f32(part["value"]))
                        for c in part["first"]:
                            w.at(k + 1)
                            w.u16(c)
                        for c in part["second"]:
                            w.at(k + 2)
                            w.u16(c)
                    if g & 0x20:
                        w.at(k + 3)
                        w.u8(len(part["colours"]))
                        for c in part["colours"]:
                            w.at(k + 4)
                            w.u16(c)
                    if g & 0x40:
                        w.at(k + 5)
                        w.u8(len(part["textures"]))
                        for c in part["textures"]:
                            w.at(k + 6)
                            w.u16(c)
            for c in (colours if g & 4 else []):
                w.at(k + 7)
                w.u16(c)
            for t in (textures if g & 8 else []):
                w.at(k + 8)
                w.u16(t)
            if g & 0x80:
                for b in extra:
                    w.at(k + 9)
                    w.u8(b)
        elif flag == 0x800:
            w.start(flag)
            w.u8(v[0])
            w.u16(v[1])
            w.u16(v[2])
            w.u16(v[3])
    return bytes(w.out)


def character_update(count, known=(), arrivals=(), blocks=(), width=5, terminator=True):
    """Message 31. known: one entry per listed character, in the known list's order:
    ("stay",), ("update",), ("walk", d, update), ("slow", d, update), ("run", d1, d2, update),
    ("remove",). arrivals: (index, dx, definition, dz, discard, update, facing, level). blocks:
    the field maps of the characters with an update, in update-list order."""
    bits = BitWriter()
    bits.write(count, 8)
    for entry in known:
        kind = entry[0]
        if kind == "stay":
            bits.write(0, 1)
            continue
        bits.write(1, 1)
        if kind == "update":
            bits.write(0, 2)
        elif kind == "walk":
            bits.write(1, 2)
            bits.write(entry[1], 3)
            bits.write(entry[2], 1)
        elif kind == "slow":
            bits.write(2, 2)
            bits.write(0, 1)
            bits.write(entry[1], 3)
            bits.write(entry[2], 1)
        elif kind == "run":
            bits.write(2, 2)
            bits.write(1, 1)
            bits.write(entry[1], 3)
            bits.write(entry[2], 3)
            bits.write(entry[3], 1)
        else:
            bits.write(3, 2)
    mask = (1 << width) - 1
    for index, dx, definition, dz, discard, update, facing, level in arrivals:
        bits.write(index, 16)
        bits.write(dx & mask, width)
        bits.write(definition, 15)
        bits.write(dz & mask, width)
        bits.write(discard, 1)
        bits.write(update, 1)
        bits.write(facing, 3)
        bits.write(level, 2)
    if terminator:
        bits.write(0xFFFF, 16)
    codes = read_field_codes()
    return 31, bits.bytes() + b"".join(character_block(b, codes) for b in blocks)


def character_icon(slot, sprite, frame, key):
    """Message 168: one overhead icon of the character with the key."""
    return 168, add(slot) + u32_b2b3b0b1(sprite) + struct.pack(">h", frame) + u16(key)


def local_player_update(header, rest=b""):
    """Message 160: the header byte and the update's bytes as given."""
    return 160, struct.pack(">b", header) + rest


def full_character_block(definition=None):
    """A block with every flag set and small values."""
    fields = {
        0x2000000: 7, 0x100: [1, -1, 2, -2, 0, 1, 3, 9, 4096], 0x80: "Hello", 0x1: (11, 21),
        0x10: ([("plain", 3, 40, 2), ("byte", 200, 0), ("full", 5, 6, 7, 8, 1)], [(1, 0, 2, 50, 50), (2, 3, 0, 10, 20),
                                                                                 (4, 32767)]),
        0x80000: [(0, 10, -5), (2, 11, "x"), (3, 12, (1, 512, 0, -512))], 0x200000: [(0, 100, 200), (5, -1, 0xFFFFFF)],
        0x400000: (2 | 4 | 8, [10, 70000], [], []), 0x4000: (12, 0x00030002, 0x85), 0x40000: [(1, 13, 1 << 40)],
        0x1000000: (-1, 0, 0), 0x10000000: (14, 0, 1), 0x2: (15, 0, 2), 0x8000000: 1, 0x1000: (1, 2, 3),
        0x8000: 99, 0x20000: "Brakka", 0x4: 0x010123, 0x20000000: (16, 0, 3), 0x8: ([1, -1, 2, 70000], 5),
        0x100000: 0xFFFF, 0x4000000: [10, 3, 60, 128, 5, 25], 0x800000: [(1, 0), None, (300, 129), None, None, None, None, (2, -1)],
        0x200: (2 | 0x10 | 0x20 | 0x40 | 0x80, [{"id": 5, "value": 1.5, "first": [1, 2, 3], "second": [4, 5, 6],
                                                "colours": [-2, 7], "textures": [9]}, {"id": -1}], [], [],
                list(range(10))),
        0x800: (1, 2, 3, 4),
    }
    if definition is not None:
        fields[0x20] = definition
    return fields


def character_cases():
    """Named character messages for the handler tests (index 10 is the local player's table
    neighbour; the tests set the coordinate width to 5)."""
    cases = []
    # Two characters come: 1 near the player (dx 2, dz -3), 2 far (dx 15), facing 4 and 0.
    cases.append(("arrive-two", character_update(0, [], [(1, 2, 100, -3, 0, 0, 4, 0), (2, 15, 101, -16, 0, 0, 0, 0)])))
    # Known [1, 2]: 1 walks north (direction 0), 2 runs east twice.
    cases.append(("walk-and-run", character_update(2, [("walk", 0, 0), ("run", 2, 2, 0)])))
    cases.append(("slow-west", character_update(2, [("slow", 6, 0), ("stay",)])))
    # Known [1, 2]: 2 listed again as arriving (same message) after t = 3, discard set.
    cases.append(("relist", character_update(2, [("stay",), ("remove",)], [(2, 1, 101, 1, 1, 0, 2, 0)])))
    cases.append(("remove-all", character_update(0)))
    cases.append(("no-terminator", character_update(2, [("stay",), ("stay",)], terminator=False)))
    # The walk target check: a second placement of 1 within 8 tiles walks.
    cases.append(("move-near", character_update(2, [("stay",), ("stay",)], [(1, 4, 100, -3, 0, 0, 0, 0)])))
    cases.append(("arrive-with-block", character_update(0, [], [(3, 0, 100, 0, 0, 1, 4, 0)], [full_character_block()])))
    cases.append(("update-1-full", character_update(2, [("update",), ("stay",)], [], [full_character_block()])))
    cases.append(("update-1-icons-empty", character_update(2, [("update",), ("stay",)], [], [{0x800000: [None] * 8}])))
    cases.append(("update-1-definition-none", character_update(2, [("update",), ("stay",)], [], [{0x20: -1}])))
    cases.append(("update-1-look-release", character_update(2, [("update",), ("stay",)], [], [{0x200: (1, [], [], [], [])}])))
    cases.append(("update-1-colours", character_update(2, [("update",), ("stay",)], [],
                                                       [{0x400000: (4 | 8, [], [0x1234, 0x0102], [0x00FF])}])))
    cases.append(("update-1-only-extension", character_update(2, [("update",), ("stay",)], [], [{0x40: None}])))
    cases.append(("bad-slot-6", character_update(2, [("update",), ("stay",)], [], [{0x200000: [(6, 1, 1)]}])))
    cases.append(("bad-type-4", character_update(2, [("update",), ("stay",)], [], [{0x40000: [(4, 1, 1)]}])))
    cases.append(("bad-replace-type-4", character_update(2, [("update",), ("stay",)], [], [{0x80000: [(4, 1, 1)]}])))
    cases.append(("too-many-known", character_update(0, [], [(i, i % 16, 1, -(i % 16), 0, 0, 0, 0)
                                                             for i in range(1025)])))
    cases.append(("arrive-201", character_update(0, [], [(i, i % 16, 1, -(i % 16), 0, 0, 0, 0) for i in range(201)])))
    cases.append(("icon-slot-0", character_icon(0, 1234, 3, 1)))
    cases.append(("icon-slot-7", character_icon(7, 0x12345678, -2, 1)))
    cases.append(("icon-slot-8", character_icon(8, 1, 1, 1)))
    cases.append(("icon-unknown", character_icon(2, 1, 1, 999)))
    cases.append(("local-update", local_player_update(-3, b"\1\2\3")))
    return cases


def character_bench_messages():
    """The benchmark's two messages: 355 characters arriving around the player, then the steady
    message: the first 255 walk a step, the other 100 are listed as arriving again with full
    blocks."""
    arrive = [(i, i % 16 - 8, 1, (i // 16) % 16 - 8, 0, 0, i % 8, 0) for i in range(355)]
    first = character_update(0, [], arrive)
    again = [(i, i % 16 - 8, 1, (i // 16) % 16 - 8, 0, 1, i % 8, 0) for i in range(255, 355)]
    steady = character_update(255, [("walk", i % 8, 0) for i in range(255)], again,
                              [full_character_block() for _ in again])
    return first, steady


def print_character_cases():
    for name, (opcode, body) in character_cases():
        print(name, opcode, body.hex() or "-")


# Camera bodies. A curve is a list of joints (point, outgoing handle, roll); the body is the smart
# joint count and 28 bytes per joint (seven big-endian f32). A piece runs from joint i - 1 to
# joint i, leaving along joint i - 1's outgoing handle and arriving along the mirror of joint i's.
def f32(v):
    return struct.pack(">f", v)


def f32_round(v):
    return struct.unpack(">f", struct.pack(">f", v))[0]


def smart(n):
    return bytes([n]) if n < 128 else struct.pack(">H", n + 0x8000)


def camera_curve_body(joints, count=None):
    n = len(joints) if count is None else count
    out = smart(n)
    for point, handle, roll in joints:
        out += b"".join(f32(c) for c in point) + b"".join(f32(c) for c in handle) + f32(roll)
    return out


def curve_pieces(joints):
    """The control points of each piece, as the client forms them (float64 from f32 values)."""
    js = [([f32_round(c) for c in p], [f32_round(c) for c in h], f32_round(r)) for p, h, r in joints]
    pieces = []
    a, b = js[0][0], js[0][1]
    c, d = js[1][0], js[1][1]
    pieces.append((a, b, [f32_round(2 * c[k] - d[k]) for k in range(3)], c))
    for p, h, _ in js[2:]:
        prev = pieces[-1]
        start = prev[3]
        out = [2 * prev[3][k] - prev[2][k] for k in range(3)]
        pieces.append((start, out, [f32_round(2 * p[k] - h[k]) for k in range(3)], p))
    return pieces


def bezier(piece, t):
    p0, p1, p2, p3 = piece
    u = 1 - t
    return [u * u * u * p0[k] + 3 * u * u * t * p1[k] + 3 * u * t * t * p2[k] + t * t * t * p3[k] for k in range(3)]


def arc_table(piece, segments=100000):
    """Cumulative arc length at each of the segments + 1 sample points."""
    table = [0.0]
    prev = bezier(piece, 0.0)
    for i in range(1, segments + 1):
        q = bezier(piece, i / segments)
        table.append(table[-1] + math.dist(prev, q))
        prev = q
    return table


def point_at_arc(pieces, tables, distance):
    for piece, table in zip(pieces, tables):
        if distance <= table[-1]:
            lo, hi = 0, len(table) - 1
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if table[mid] <= distance:
                    lo = mid
                else:
                    hi = mid
            span = table[hi] - table[lo]
            f = (distance - table[lo]) / span if span > 0 else 0.0
            return bezier(piece, (lo + f) / (len(table) - 1))
        distance -= table[-1]
    return bezier(pieces[-1], 1.0)


def camera_path_body(kind, segments):
    """segments: list of (joints, wait, start, end, duration)."""
    out = bytes([len(segments)])
    for joints, wait, _, _, _ in segments:
        out += camera_curve_body(joints) + f32(wait)
    for _, _, start, end, duration in segments:
        if kind == 2:
            out += f32(start) + f32(end) + f32(duration)
        elif kind == 3:
            out += f32(start) + f32(end)
    return out


def arc_at_t(table, t):
    """Arc length from t = 0 to t along a piece, interpolated in its arc table."""
    x = min(max(t, 0.0), 1.0) * (len(table) - 1)
    k = min(int(x), len(table) - 2)
    return table[k] + (x - k) * (table[k + 1] - table[k])


def rule_path_frames(kind, segments, tables, frames, dt, max_speed=(0.0, 0.0, 0.0), acceleration=(math.inf, 0.0, 0.0)):
    """The path frame by frame under speed rule `kind` (1 accelerated, 2 timed, 3 pieces per tick):
    (segment index, piece position u, distance) after each frame of dt seconds. segments: list of
    (joints, wait, start, end, duration); tables: the arc tables of each segment's pieces. Time
    steps, waits and the accelerated speed are single precision, as the client keeps them; the
    geometry is the float64 arc-length reference."""
    step = f32_round(1.0 / 50.0)
    inv_step = f32_round(1.0 / step)
    dt = f32_round(dt)
    vmax = f32_round(math.sqrt(f32_round(sum(f32_round(c) ** 2 for c in max_speed))))
    jump = acceleration[0] > 3.4028234663852886e38
    a = 0.0 if jump else f32_round(math.sqrt(f32_round(sum(f32_round(c) ** 2 for c in acceleration))))
    lengths = [sum(t[-1] for t in seg) for seg in tables]
    waits = [f32_round(w) for _, w, _, _, _ in segments]
    index, distance, u, speed = 0, 0.0, 0.0, 0.0
    out = []

    def distance_at(u):
        seg = tables[index]
        if u <= 0:
            return 0.0
        if u >= len(seg):
            return lengths[index]
        k = int(u)
        return sum(t[-1] for t in seg[:k]) + arc_at_t(seg[k], u - k)

    for _ in range(frames):
        left = dt
        if waits[index] > 0:
            if waits[index] >= left:
                waits[index] = f32_round(waits[index] - left)
                out.append((index, u, distance))
                continue
            left = f32_round(left - waits[index])
            waits[index] = 0.0
        while left > 0:
            length = lengths[index]
            if distance >= length:
                if index + 1 >= len(segments):
                    break
                index += 1
                distance, u, speed = 0.0, 0.0, 0.0
                if waits[index] >= left:
                    waits[index] = f32_round(waits[index] - left)
                    break
                left = f32_round(left - waits[index])
                waits[index] = 0.0
                continue
            while distance < length and left > 0:
                h = min(step, left)
                _, _, start, end, duration = segments[index]
                start, end, duration = f32_round(start), f32_round(end), f32_round(duration)
                if kind == 1:
                    v = f32_round(speed)
                    if jump:
                        v = vmax
                    elif v > 0 and f32_round(a / 2) > length - distance:
                        v = max(f32_round(v - f32_round(h * a)), 0.0)
                    elif v < vmax:
                        v = min(f32_round(v + f32_round(h * a)), vmax)
                    speed = v
                    moved = distance + v
                elif kind == 2:
                    f = min(max(distance / length, 0.0), 1.0)
                    sp = start + (end - start) * f
                    if duration != 0:
                        sp = sp * length / duration
                    speed = sp * h
                    moved = distance + sp * h
                else:
                    n = len(tables[index])
                    sp = (start + (end - start) * min(max(u / n, 0.0), 1.0)) * inv_step * h
                    u = min(u + sp, float(n))
                    speed = sp
                    moved = distance_at(u)
                left = f32_round(left - step)
                distance = min(moved, length)
        out.append((index, u, distance))
    return out


def fmt(values):
    return ",".join("%.9g" % v for v in values)


CAMERA_CURVES = {
    # A straight line of 1000 units with handles at the thirds.
    "straight": [((0, 0, 0), (1000 / 3, 0, 0), 0.0), ((1000, 0, 0), (1000 + 1000 / 3, 0, 0), 1.0)],
    # Three joints bending through a corner and climbing, rolls varying.
    "bend": [((0, 100, 0), (400, 100, 0), 0.0), ((1200, 300, 800), (1400, 400, 1600), 0.5),
             ((800, 200, 3000), (500, 150, 3600), -0.25)],
    # A short loop-like piece whose rough length is below 400 units.
    "short": [((10, 20, 30), (60, 90, 30), 0.0), ((120, 20, 40), (200, -20, 60), 0.0)],
    # Five joints of a long sweeping curve.
    "sweep": [((0, 0, 0), (2000, 0, 500), 0.0), ((5000, 800, 2000), (7000, 1200, 2500), 0.1),
              ((9000, 0, 6000), (9500, -500, 8000), 0.2), ((6000, 200, 11000), (4000, 400, 12000), 0.3),
              ((0, 0, 12000), (-2000, 0, 12000), 0.4)],
}


_ARC_TABLES = {}


def curve_tables(name):
    """The arc tables of a named curve's pieces, computed once (100,000 segments each)."""
    if name not in _ARC_TABLES:
        _ARC_TABLES[name] = [arc_table(p) for p in curve_pieces(CAMERA_CURVES[name])]
    return _ARC_TABLES[name]


def path_case(kind, label, names, waits, rates, frames, dt, max_speed=(0.0, 0.0, 0.0), acceleration=(math.inf, 0.0, 0.0)):
    """One path case line: the body of segments named by curve, then per frame the segment
    index, the piece position and the distance of the reference model."""
    segments = [(CAMERA_CURVES[n], w, r[0], r[1], r[2]) for n, w, r in zip(names, waits, rates)]
    rows = rule_path_frames(kind, segments, [curve_tables(n) for n in names], frames, dt, max_speed, acceleration)
    print("path %s %s frames=%d dt=%s speed=%s acceleration=%s segments=%s positions=%s distances=%s" % (
        label, camera_path_body(kind, segments).hex(), len(rows), dt, fmt(max_speed), fmt(acceleration),
        fmt([i for i, _, _ in rows]), fmt([u for _, u, _ in rows]), fmt([d for _, _, d in rows])))


def print_camera_cases():
    for name, joints in CAMERA_CURVES.items():
        pieces = curve_pieces(joints)
        tables = curve_tables(name)
        lengths = [t[-1] for t in tables]
        total = sum(lengths)
        probes = [total * k / 7 for k in range(8)]
        points = [c for d in probes for c in point_at_arc(pieces, tables, d)]
        print("curve %s %s lengths=%s distances=%s points=%s rolls=%s" % (
            name, camera_curve_body(joints).hex(), fmt(lengths), fmt(probes), fmt(points),
            fmt([f32_round(r) for _, _, r in joints])))
    # A timed path of two segments: a wait at the start and at the joint, frames of 0.05 s.
    path_case(2, "timed", ["straight", "bend"], [0.1, 0.5], [(1.0, 1.0, 4.0), (200.0, 600.0, 0.0)], 140, 0.05)
    # A piece-rate path: the first segment speeds up from 0.05 pieces per tick to 0.4, the
    # second crosses its pieces at a constant rate after a wait; frames of 0.05 s.
    path_case(3, "pieces", ["sweep", "bend"], [0.0, 0.3], [(0.05, 0.4, 0.0), (0.1, 0.1, 0.0)], 40, 0.05)
    # An accelerated path under the camera's maximum speed and acceleration: it speeds up, cruises
    # and brakes into the end of each segment; frames of 0.03 s.
    path_case(1, "accelerated", ["straight", "bend"], [0.0, 0.0], [(0, 0, 0), (0, 0, 0)], 130, 0.03,
              (30.0, 40.0, 0.0), (600.0, 0.0, 800.0))
    # Controller bodies.
    fixed = (1024.5, -33.25, 70000.0)
    print("fixed point %s point=%s" % (b"".join(f32(c) for c in fixed).hex(), fmt(fixed)))
    follow = (2, 513, (0.0, 400.0, -25.5), 1)
    print("follow entity %s kind=%d index=%d offset=%s flag=%d" % (
        (bytes([follow[0]]) + struct.pack(">H", follow[1]) + b"".join(f32(c) for c in follow[2])
         + bytes([follow[3]])).hex(), follow[0], follow[1], fmt(follow[2]), follow[3]))
    orbit = (1, 7, (0.0, 300.0, 2000.0), (0.0, 0.38268343, 0.0, 0.92387953), 1, 321, 0)
    print("orbit entity %s kind=%d index=%d offset=%s orientation=%s align=%d parameter=%d duration=%d" % (
        (bytes([orbit[0]]) + struct.pack(">H", orbit[1]) + b"".join(f32(c) for c in orbit[2])
         + b"".join(f32(c) for c in orbit[3]) + bytes([orbit[4]]) + struct.pack(">HH", orbit[5], orbit[6])).hex(),
        orbit[0], orbit[1], fmt(orbit[2]), fmt(orbit[3]), orbit[4], orbit[5], orbit[6]))
    flight = (0.0, 0.70710677, 0.0, 0.70710677)
    print("flight orientation %s orientation=%s" % (b"".join(f32(c) for c in flight).hex(), fmt(flight)))




# Players: message 36. The bit section visits the known players in four passes (local list with
# skipped-last 0, local with 1, external with 1, external with 0); a run of players that do not
# change is a 0 bit and a skip count. PlayerTableModel keeps the client's table as the message
# describes it, so that a scenario of several messages can be written as what each player does.
# Positions are world units (512 a tile); a square is 64 tiles.

PLAYER_STEP = [(-1, -1), (0, -1), (1, -1), (-1, 0), (1, 0), (-1, 1), (0, 1), (1, 1)]
PLAYER_TWO_TILE_STEP = [(-2, -2), (-1, -2), (0, -2), (1, -2), (2, -2), (-2, -1), (2, -1), (-2, 0),
                        (2, 0), (-2, 1), (2, 1), (-2, 2), (-1, 2), (0, 2), (1, 2), (2, 2)]
PLAYER_RUN_FIRST = [(0, 1), (-1, 0), (1, 0), (0, -1)]
PLAYER_SQUARE_STEP = PLAYER_STEP


class PlayerTableModel:
    """The player table: slots by index with level, square, skip flags and, while the player is
    in the local area, its character's position (the last placement) and destination (the last
    waypoint queued, else the position)."""

    def __init__(self, indices, local_index):
        self.local_index = local_index
        self.slots = {i: dict(level=0, sx=0, sz=0, this=0, last=0, char=None) for i in indices}
        self.local, self.external = [], sorted(indices)

    def skip_width(self, bits, n):
        if n == 0:
            bits.write(0, 2)
        elif n < 32:
            bits.write(1, 2)
            bits.write(n, 5)
        elif n < 256:
            bits.write(2, 2)
            bits.write(n, 8)
        else:
            bits.write(3, 2)
            bits.write(n, 11)

    def message(self, actions, blocks=None, stop_after_pass=None):
        """actions: {index: action}; players without one stay. Returns (body, pending order).
        stop_after_pass leaves a skip count over at the end of that pass (1..4)."""
        blocks = blocks or {}
        body, pending = b"", []
        passes = [(self.local, 0, True), (self.local, 1, True), (self.external, 1, False), (self.external, 0, False)]
        early = False
        for number, (lst, flag, local) in enumerate(passes, 1):
            bits = BitWriter()
            visit = [i for i in lst if self.slots[i]["last"] == flag]
            k = 0
            while k < len(visit):
                i = visit[k]
                act = actions.get(i)
                if act is None:
                    run = 1
                    while k + run < len(visit) and actions.get(visit[k + run]) is None and run < 2048:
                        run += 1
                    extra = 1 if (stop_after_pass == number and k + run == len(visit)) else 0
                    bits.write(0, 1)
                    self.skip_width(bits, run - 1 + extra)
                    for j in visit[k:k + run]:
                        self.slots[j]["this"] = 1
                    k += run
                    continue
                bits.write(1, 1)
                if local:
                    self.local_entry(bits, i, act, pending)
                elif self.external_entry(bits, i, act, pending):
                    self.slots[i]["this"] = 1
                k += 1
            body += bits.bytes()
            if stop_after_pass == number:
                early = True
                break
        if not early:
            self.local, self.external = [], []
            for i in sorted(self.slots):
                s = self.slots[i]
                s["last"], s["this"] = s["this"], 0
                (self.local if s["char"] else self.external).append(i)
        for i in pending:
            body += b"\0\0" + player_block(blocks.get(i, {}))
        return body, pending

    def local_entry(self, bits, i, act, pending):
        s, c = self.slots[i], self.slots[i]["char"]
        kind = act[0]
        if kind == "queue":
            bits.write(1, 1)
            bits.write(0, 2)
            pending.append(i)
            return
        queued = act[-1] == "queued"
        if kind == "remove":
            bits.write(0, 1)
            bits.write(0, 2)
            if i == self.local_index:
                return
            s["level"] = c["level"]
            s["sx"], s["sz"] = (c["x"] >> 15) & 0xFF, (c["z"] >> 15) & 0xFF
            s["char"] = None
            nested = act[1] if len(act) > 1 else None
            bits.write(1 if nested else 0, 1)
            if nested:
                self.external_entry(bits, i, nested, pending)
            return
        bits.write(1 if queued else 0, 1)
        if queued:
            pending.append(i)
        ox, oz, ol = c["dx"], c["dz"], c["dlevel"]
        if kind == "step":
            _, direction, run, first = act[:4]
            bits.write(1, 2)
            bits.write(direction, 3)
            bits.write(run, 1)
            if run:
                bits.write(first, 2)
                c["first"] = (ox + PLAYER_RUN_FIRST[first][0] * 512, oz + PLAYER_RUN_FIRST[first][1] * 512)
            c["dx"], c["dz"] = ox + PLAYER_STEP[direction][0] * 512, oz + PLAYER_STEP[direction][1] * 512
        elif kind == "two":
            bits.write(2, 2)
            bits.write(act[1], 4)
            c["dx"], c["dz"] = ox + PLAYER_TWO_TILE_STEP[act[1]][0] * 512, oz + PLAYER_TWO_TILE_STEP[act[1]][1] * 512
        elif kind == "near":
            _, dlevel, dx, dz, mkind = act[:5]
            bits.write(3, 2)
            bits.write(0, 1)
            bits.write((mkind & 7) << 12 | (dlevel & 3) << 10 | (dx & 31) << 5 | (dz & 31), 15)
            c["dx"], c["dz"], c["dlevel"] = ox + dx * 512, oz + dz * 512, (ol + dlevel) & 3
            c["level"] = c["dlevel"]
            if mkind == 4:
                c["x"], c["z"] = c["dx"], c["dz"]
        elif kind == "far":
            _, mkind, dlevel, dx, dz = act[:5]
            bits.write(3, 2)
            bits.write(1, 1)
            bits.write(mkind, 3)
            bits.write((dlevel & 3) << 28 | (dx & 0x3FFF) << 14 | (dz & 0x3FFF), 30)
            c["dx"], c["dz"] = (ox + dx * 512) & 0x7FFFFF, (oz + dz * 512) & 0x7FFFFF
            c["dlevel"] = c["level"] = (ol + dlevel) & 3
            if mkind == 4:
                c["x"], c["z"] = c["dx"], c["dz"]
        else:
            raise ValueError(kind)

    def external_entry(self, bits, i, act, pending):
        """True when it gave the slot a character."""
        s = self.slots[i]
        kind = act[0]
        if kind == "level":
            bits.write(1, 2)
            bits.write(act[1], 2)
            s["level"] = (s["level"] + act[1]) & 3
            return False
        if kind == "square":
            _, direction, dlevel = act
            bits.write(2, 2)
            bits.write(dlevel << 3 | direction, 5)
            s["level"] = (s["level"] + dlevel) & 3
            s["sx"] = (s["sx"] + PLAYER_SQUARE_STEP[direction][0]) & 0xFF
            s["sz"] = (s["sz"] + PLAYER_SQUARE_STEP[direction][1]) & 0xFF
            return False
        if kind == "region":
            _, dlevel, dx, dz, mkind = act
            bits.write(3, 2)
            bits.write((mkind & 3) << 18 | (dlevel & 3) << 16 | (dx & 0xFF) << 8 | (dz & 0xFF), 20)
            s["level"] = (s["level"] + dlevel) & 3
            s["sx"], s["sz"] = (s["sx"] + dx) & 0xFF, (s["sz"] + dz) & 0xFF
            return False
        _, tx, tz, queued, nested = act
        bits.write(0, 2)
        bits.write(1 if nested else 0, 1)
        if nested:
            self.external_entry(bits, i, nested, pending)
        bits.write(tx, 6)
        bits.write(tz, 6)
        bits.write(1 if queued else 0, 1)
        if queued:
            pending.append(i)
        if s["char"]:
            return False
        x = (1 + (s["sx"] * 64 + tx) * 2) * 256
        z = (1 + (s["sz"] * 64 + tz) * 2) * 256
        s["char"] = dict(level=s["level"], x=x, z=z, dx=x, dz=z, dlevel=s["level"])
        return True

    def dump(self):
        """"index level sx sz last char-level x z dest-level dest-x dest-z" per known player
        (char fields "-" outside the local area)."""
        out = []
        for i in sorted(self.slots):
            s, c = self.slots[i], self.slots[i]["char"]
            tail = "%d %d %d %d %d %d" % (c["level"], c["x"], c["z"], c["dlevel"], c["dx"], c["dz"]) if c else "- - - - - -"
            out.append("%d %d %d %d %d %s" % (i, s["level"], s["sx"], s["sz"], s["last"], tail))
        return ";".join(out)


def read_player_field_codes(path=FIELD_CODES_FILE):
    """{flag: first code of its run} of the player update blocks ("prun" lines)."""
    runs = {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if words and words[0] == "prun":
                runs[int(words[1], 0)] = int(words[2], 0)
    return runs


# The player block flags in the order the client reads them.
PLAYER_BLOCK_ORDER = [0x4000, 0x8, 0x2000, 0x20000, 0x10, 0x200000, 0x100000, 0x800, 0x200, 0x400000, 0x80, 0x1,
                      0x20, 0x40000, 0x8000, 0x2, 0x80000, 0x10000, 0x800000, 0x400, 0x40]
PLAYER_EFFECT_FLAGS = {0x4000: 2, 0x200000: 4, 0x200: 1, 0x80: 0, 0x10000: 3}


def player_block(fields):
    """One player update block (without the two skipped bytes). fields maps a flag to its values:
    effects (id, v, e); 0x8 and 0x800 bytes; 0x2000 and 0x400000 a byte; 0x10 (x1, z1, x2, z2,
    level1, level2, start, end, direction); 0x100000 (text, chat flags); 0x1 (four ids, byte);
    0x20 (marks, bars) as message 31 writes them; 0x40000 and 0x800000 lists of (type, key,
    value); 0x8000 text; 0x2 a 24-bit value; 0x80000 (h, s, l, alpha, start, end); 0x40 a 16-bit
    value; 0x20000 and 0x400 anything (zeros are written)."""
    codes, _ = read_field_codes()
    w = CodedFieldWriter(codes, read_player_field_codes())
    flags = 0
    for f in fields:
        flags |= f
    if flags & 0xFFFF00:
        flags |= 0x04
    if flags & 0xFF0000:
        flags |= 0x1000
    w.plain(bytes([flags & 0xFF]))
    if flags & 0x04:
        w.plain(bytes([(flags >> 8) & 0xFF]))
        if flags & 0x1000:
            w.plain(bytes([(flags >> 16) & 0xFF]))
    for flag in PLAYER_BLOCK_ORDER:
        if flag not in fields:
            continue
        v = fields[flag]
        w.start(flag)
        if flag in PLAYER_EFFECT_FLAGS:
            w.u16(v[0] & 0xFFFF)
            w.u32(v[1])
            w.u8(v[2])
        elif flag in (0x8, 0x800):
            w.u8(len(v))
            if v:
                coded_bytes(w, v)
        elif flag in (0x2000, 0x400000):
            w.u8(v)
        elif flag == 0x20000:
            w.u8(0)
            w.u16(0)
            w.u16(0)
            w.u16(0)
        elif flag == 0x10:
            for x in v[:6]:
                w.u8(x)
            for x in v[6:]:
                w.u16(x)
        elif flag == 0x100000:
            w.plain(cp1252(v[0]))
            w.u8(v[1])
        elif flag == 0x1:
            ids, byte = v
            w.plain(b"".join(smart_large(i) for i in ids))
            w.u8(byte)
        elif flag == 0x20:
            marks, bars = v
            k = w.cursor
            w.u8(len(marks))
            for m in marks:
                w.at(k + 1)
                w.plain(m)
            w.at(k + 2)
            w.u8(len(bars))
            for b in bars:
                w.at(k + 3)
                w.plain(b)
        elif flag in (0x40000, 0x800000):
            w.plain(u16(0) + u8(len(v)))
            for entry in v:
                typed_field(w, flag, entry)
        elif flag == 0x8000:
            w.plain(cp1252(v))
        elif flag == 0x2:
            w.u24(v)
        elif flag == 0x80000:
            h, s, l, a, start, end = v
            w.u8(h)
            w.u8(s)
            w.u8(l)
            w.u8(a)
            w.u16(start)
            w.u16(end)
        elif flag == 0x400:
            w.u8(0)
            w.u8(0)
            w.u16(0)
        elif flag == 0x40:
            w.u16(v)
    return bytes(w.out)


def coded_bytes(w, data):
    """n bytes with one code: 0 in order, 1 reversed, 2 in order plus 128, 3 reversed plus 128."""
    code = w.next_code()
    data = bytes(data)
    if code in (1, 3):
        data = data[::-1]
    if code >= 2:
        data = bytes((b + 128) & 0xFF for b in data)
    w.plain(data)


def player_cases():
    """Named scenarios of message 36: "name opcode body-hex expected-table" per message, the table
    as PlayerTableModel.dump writes it after the message. Players 1..6 are known from the start
    (all external, no character); player 1 is the local player."""
    cases = []
    m = PlayerTableModel(range(1, 7), 1)

    def add(name, actions, blocks=None, stop=None):
        body, _ = m.message(actions, blocks, stop)
        cases.append((name, 36, body, m.dump()))

    look = appearance_block(0x01, 5, appearance_body([("kit", 0), None, ("object", 7), ("kit", 1791)], anim=12),
                            "Bo", 7, c=8, d=255)
    add("enter", {1: ("enter", 10, 20, False, ("region", 0, 50, 60, 2)),
                  2: ("enter", 12, 20, True, ("region", 1, 50, 60, 1))},
        {2: {0x2000: 7, 0x40: 4096, 0x2: 0x01002A, 0x8: look, 0x800: b"\x01\x05\x00\x09"}})
    add("steps", {1: ("step", 4, 1, 2), 2: ("two", 13), 3: ("square", 0, 0), 5: ("level", 3)})
    add("jumps-and-leave", {1: ("near", 1, -3, 5, 2), 2: ("remove", ("level", 1)), 4: ("region", 0, 10, 250, 3)})
    add("re-enter", {2: ("enter", 5, 6, False, None), 1: ("far", 4, 0, 100, 2)})
    add("local-cannot-leave", {1: ("remove",), 2: ("step", 0, 0, 0, "queued")}, {2: {0x2000: 9}})
    add("all-skip", {})
    add("early-end", {1: ("two", 0)}, stop=2)
    # Not part of the scenario: played on the table after "enter", a block whose appearance is
    # cut inside its own length (the name's terminator is missing).
    bad = PlayerTableModel(range(1, 7), 1)
    bad.message({1: ("enter", 10, 20, False, None), 2: ("enter", 12, 20, False, None)})
    body, _ = bad.message({1: ("queue",)}, {1: {0x8: look[:-6]}})
    cases.append(("x-bad-appearance", 36, body, "-"))
    # Played the same way: a variable block (0x40000) whose entry has type 3 (read whole), and one
    # whose entry has type 4 (no such type: the message is refused).
    for name, entry in (("x-variable-type-3", (3, 5, (1, 2, 3, 4))), ("x-variable-type-4", (4, 5, 9))):
        vm = PlayerTableModel(range(1, 7), 1)
        vm.message({1: ("enter", 10, 20, False, None), 2: ("enter", 12, 20, False, None)})
        body, _ = vm.message({1: ("queue",)}, {1: {0x40000: [entry]}})
        cases.append((name, 36, body, "-"))
    # Message 146: preview characters' appearance bodies (index, signed variant, body).
    preview = appearance_body([("kit", 0), None, ("object", 7), ("kit", 1791)], anim=12)
    cases.append(("x-preview-0", 146, u8(0) + u8(1) + preview, "-"))
    cases.append(("x-preview-255", 146, u8(255) + u8(0xFF) + preview, "-"))
    cases.append(("x-preview-9", 146, u8(9) + u8(0) + preview, "-"))
    cases.append(("x-preview-cut", 146, u8(9) + u8(0) + preview[:-1], "-"))
    return cases


def player_bench_messages():
    """Message 36 for a crowded area: players 1..2047 known, player 1 the local one. The first
    body brings players 1..255 into the local area; the next two step all 255 east, then west,
    while the other 1,792 are skipped in one run. From the second body on the table's skip flags
    repeat every two messages, so the last two bodies can be sent in turn for ever."""
    m = PlayerTableModel(range(1, 2048), 1)
    enter, _ = m.message({i: ("enter", 10 + i % 40, 20 + i // 40, False, None) for i in range(1, 256)})
    east, _ = m.message({i: ("step", 4, 0, 0) for i in range(1, 256)})
    west, _ = m.message({i: ("step", 3, 0, 0) for i in range(1, 256)})
    again, _ = m.message({i: ("step", 4, 0, 0) for i in range(1, 256)})
    assert again == east
    return [enter, east, west]


def print_player_cases():
    for name, op, body, table in player_cases():
        print(name, op, body.hex() or "-", table)


# Appearance bodies (the body part of an appearance block, and message 146). The definitions the
# cases assume: body slots of kinds 0, 1, 0, 0, 0; palette list 1 gives every colour row entry 5
# colours, list 2 entries 0..4 three and 5..9 none; object 7 has body byte 2, group 1 models
# (1, 2, -1, -1, -1), group 2 models (11, -1, -1, 4, -1), recolours (100, 101, 102) and
# retextures (200); transform 9 exists, transform 8 does not.
APPEARANCE_KINDS = [0, 1, 0, 0, 0]
APPEARANCE_PALETTES = ([5] * 10, [3] * 5 + [0] * 5)
APPEARANCE_OBJECTS = {7: dict(body=2, models=([1, 2, -1, -1, -1], [11, -1, -1, 4, -1]), recolours=[100, 101, 102],
                              retextures=[200])}


def appearance_body(slots, mask=0, customs=(), row1=(0,) * 10, row2=(0,) * 10, anim=-1, transform=None):
    """slots: per non-fixed slot None (empty), ("kit", id) or ("object", id); transform (id, body
    byte) replaces the slots. customs: per set mask bit (flags, bytes) written as given."""
    out = b""
    if transform is not None:
        out += u16(0xFFFF) + smart_large(transform[0]) + u8(transform[1])
    else:
        for s in slots:
            if s is None:
                out += u8(0)
            else:
                out += u16(s[1] + (256 if s[0] == "kit" else 2048))
    if transform is None or transform[0] == -1:
        out += u16(mask)
        for flags, data in customs:
            out += u8(flags) + data
    out += bytes(row1) + bytes(row2) + struct.pack(">h", anim)
    return out


def appearance_model(slots, mask=0, customs=(), row1=(0,) * 10, row2=(0,) * 10, anim=-1, transform=None):
    """What the decoder gives: "body transform notransform anim | slot kit,object ... | rows |
    custom slot m1..m5/m1..m5 recolours retextures ..."."""
    body, tid = 0, -1
    values = [(-1, -1)] * len(APPEARANCE_KINDS)
    if transform is not None:
        tid, body = transform
    else:
        it = iter(slots)
        for i, kind in enumerate(APPEARANCE_KINDS):
            if kind == 1:
                continue
            s = next(it)
            if s is None:
                continue
            if s[0] == "kit":
                values[i] = (s[1], -1)
            else:
                values[i] = (-1, s[1])
                o = APPEARANCE_OBJECTS.get(s[1])
                if o and o["body"]:
                    body = o["body"]
    r1 = [b if b < APPEARANCE_PALETTES[0][i] else 0 for i, b in enumerate(row1)]
    r2 = [b if b < APPEARANCE_PALETTES[1][i] else 0 for i, b in enumerate(row2)]
    out = "%d %d %d %d |" % (body, tid, 0 if tid == 9 else 1, anim)
    out += "".join(" %d,%d" % v for v in values) + " | " + ",".join(map(str, r1 + r2))
    return out


def appearance_cases():
    """"name body-hex expected" per line; expected as appearance_model writes it, or "truncated"."""
    obj = APPEARANCE_OBJECTS[7]
    cases = [
        ("kits-and-object", appearance_body([("kit", 0), None, ("object", 7), ("kit", 1791)],
                                            row1=[4, 5, 0, 1, 2, 3, 4, 9, 0, 1], row2=[2, 3, 1, 0, 0, 1, 0, 0, 0, 0],
                                            anim=1234)),
        ("transform", appearance_body([], transform=(9, 6), row1=[1] * 10, anim=-2)),
        ("transform-missing", appearance_body([], transform=(8, 6), anim=5)),
        ("transform-none", appearance_body([], transform=(-1, 3), mask=0, anim=7)),
    ]
    out = []
    kw = {
        "kits-and-object": dict(slots=[("kit", 0), None, ("object", 7), ("kit", 1791)],
                                row1=[4, 5, 0, 1, 2, 3, 4, 9, 0, 1], row2=[2, 3, 1, 0, 0, 1, 0, 0, 0, 0], anim=1234),
        "transform": dict(slots=[], transform=(9, 6), row1=[1] * 10, anim=-2),
        "transform-missing": dict(slots=[], transform=(8, 6), anim=5),
        "transform-none": dict(slots=[], transform=(-1, 3), mask=0, anim=7),
    }
    for name, body in cases:
        out.append((name, body, appearance_model(**kw[name])))
    # Slot 3 (the third kind-0 slot, mask bit 2: object 7) customised: models 1 (and 2, since group 1 has
    # one) of both groups, model 4 (and not 5), recolour entries 2 and 0, retexture entry 0.
    custom = (u8(1 | 2 | 4 | 8) + smart_large(30) + smart_large(31) + smart_large(32) + smart_large(33) +
              smart_large(40) + smart_large(41) + u16(0xFF02) + u16(500) + u16(501) + u8(0xF0) + u16(600))
    body = (u16(256) + u8(0) + u16(2048 + 7) + u8(0) + u16(0b100) + custom + bytes(10) + bytes(10) + u16(1))
    out.append(("custom", body, "custom 30,32,-1,40,-1/31,33,-1,41,-1 501,101,500 600"))
    # Recolour indices 1 and 3 and retexture indices 0 and 1 of an object with three recolours and
    # one retexture: the entries past the lists (3, and 1) are dropped, the others applied.
    past = (u16(256) + u8(0) + u16(2048 + 7) + u8(0) + u16(0b100) + u8(4 | 8) + u16(0xFF31) + u16(701) +
            u16(702) + u8(0x10) + u16(801) + u16(802) + bytes(20) + u16(1))
    out.append(("custom-indices-past-the-lists", past, "custom 1,2,-1,-1,-1/11,-1,-1,4,-1 100,701,102 801"))
    for cut in range(len(body)):
        out.append(("custom-cut-%d" % cut, body[:cut], "truncated"))
    assert obj["models"][0][1] != -1
    return out


def appearance_block(flags, level, body, name, a, b=None, c=None, d=None, title=None, movement=None):
    """An appearance block: flags; the title id (smart) when flags bit 6; level; the body; the
    name; A; B (u16) with flags bit 2, else C and D (bytes); the movement flag and, when given,
    four u16 movement animations and a byte."""
    out = u8(flags)
    if flags & 0x40:
        out += u8(title) if title < 128 else u16(title | 0x8000)
    out += u8(level) + body + cp1252(name) + u8(a)
    out += u16(b) if flags & 4 else u8(c) + u8(d)
    if movement is None:
        out += u8(0)
    else:
        ids, byte = movement
        out += u8(1) + b"".join(u16(i) for i in ids) + u8(byte)
    return out


def pending_appearance_cases():
    """"name block-hex expected" per line: expected "title-id level name A B C D m1,m2,m3,m4 byte
    size" of the block's fields, or "truncated"."""
    body = appearance_body([("kit", 0), None, ("object", 7), ("kit", 1791)], anim=12)
    cases = [
        ("wide-b", appearance_block(0x04 | 0x40 | (2 << 3), 90, body, "Ann", 3, b=0xFFFF, title=200,
                                    movement=([1, 0xFFFF, 3, 4], 9)), "200 90 Ann 3 -1 3 -1 1,-1,3,4 9 3"),
        ("narrow", appearance_block(0x01, 5, body, "Bo", 7, c=8, d=255), "-1 5 Bo 7 0 8 -1 -1,-1,-1,-1 -1 1"),
        ("narrow-d", appearance_block(0x80 | 0x40, 5, body, "Cy", 7, c=8, d=4, title=3),
         "3 5 Cy 7 0 8 4 -1,-1,-1,-1 -1 1"),
    ]
    out = list(cases)
    whole = cases[0][1]
    for cut in range(len(whole)):
        out.append(("wide-b-cut-%d" % cut, whole[:cut], "truncated"))
    return out


def print_appearance_cases():
    for name, body, expected in appearance_cases():
        print(name, body.hex() or "-", expected)
    for name, block, expected in pending_appearance_cases():
        print("block-" + name, block.hex() or "-", expected)


def main_with_appearance(argv):
    if len(argv) == 2 and argv[1] == "appearance-cases":
        print_appearance_cases()
        return 0
    return main(argv)


# Scene and camera messages. Message 84 carries a zone grid: per level 0..3, per column (zone x)
# and row (zone z), one presence bit and, when set, a 26-bit entry, most significant bit first
# and packed without padding; message 64 names an area definition and two packed corner tiles.
# Both begin with the initial player positions while the client waits for its first scene.
SCENE_MARKER = 123  # 128 - 123 == 5


def initial_positions(local_index, local, others):
    """The first scene's block: the local player's 30-bit position, then a 20-bit one for every
    index 1..2047 but the local player's (others maps an index to its value, the rest read 0)."""
    w = BitWriter()
    w.write(local, 30)
    for index in range(1, 2048):
        if index != local_index:
            w.write(others.get(index, 0), 20)
    return w.bytes()


def zone_scene(zone_x, zone_z, width, code, origin, columns, rows, grid, marker=SCENE_MARKER, positions=b""):
    """grid maps (level, column, row) to a 26-bit entry; every other zone is absent."""
    head = (u8(marker) + add(zone_z & 0xFF) + u8(zone_z >> 8) + u8(zone_x >> 8) + add(zone_x & 0xFF) + u8(width) +
            u8(0) + u8(code) + struct.pack(">HHBB", origin[0], origin[1], columns, rows))
    w = BitWriter()
    for level in range(4):
        for column in range(columns):
            for row in range(rows):
                entry = grid.get((level, column, row))
                w.write(0 if entry is None else 1, 1)
                if entry is not None:
                    w.write(entry, 26)
    return 84, positions + head + w.bytes()


def area_scene(zone_x, zone_z, width, definition, first, second, marker=SCENE_MARKER, positions=b""):
    """A corner is -1 or a packed tile (x << 14 | z)."""
    head = (add(zone_z & 0xFF) + u8(zone_z >> 8) + u8(0) + u8(zone_x >> 8) + add(zone_x & 0xFF) + add(width) + u8(0) +
            u8(marker) + struct.pack(">Hii", definition, first, second))
    return 64, positions + head


def camera_move_to_ground(tile_x, tile_z, height, step, rate):
    """Message 22; height in units of 4."""
    return 22, sub(rate) + u8(height >> 8) + add(height & 0xFF) + sub(tile_x) + sub(step) + u8(tile_z)


def camera_look_at_ground(tile_x, tile_z, height, step, rate):
    """Message 116; its height travels low byte first."""
    return 116, u8(tile_z) + sub(step) + neg(rate) + add(tile_x) + add(height & 0xFF) + u8(height >> 8)


def camera_angles(pitch, yaw):
    return 29, struct.pack(">H", pitch) + struct.pack("<H", yaw)


def scene_settings(fields, last, extra_flags=0):
    """Message 156: fields maps a flag bit (0..44) to its field bytes, written in bit order."""
    flags = extra_flags
    body = b""
    for bit in sorted(fields):
        flags |= 1 << bit
        body += fields[bit]
    return 156, struct.pack(">Q", flags) + body + struct.pack(">H", last)


def f32(*values):
    return b"".join(struct.pack(">f", v) for v in values)


# Every field of message 156, bit by bit: scalars k + 0.5, colours and integers distinct.
SETTINGS_ALL = {bit: f32(bit + 0.5) for bit in list(range(1, 4)) + [5] + list(range(8, 15)) + list(range(22, 27)) +
                list(range(28, 32)) + list(range(35, 43))}
SETTINGS_ALL.update({0: struct.pack(">I", 0x00112233), 4: f32(1.0, -2.0, 0.0), 6: struct.pack(">I", 0xFF445566),
                     7: struct.pack(">H", 0xBEEF), 15: struct.pack(">H", 15), 16: struct.pack(">H", 16) + b"\xee" * 8,
                     17: struct.pack(">H", 17) + f32(17.25), 18: struct.pack(">H", 18) + f32(18.25),
                     19: struct.pack(">H", 19) + f32(19.25), 20: struct.pack(">I", 1), 21: struct.pack(">i", -21),
                     27: struct.pack(">I", 2), 32: f32(32.0, 32.5, 33.0), 33: f32(33.0, 33.5, 34.0),
                     34: f32(34.0, 34.5, 35.0), 43: struct.pack(">I", 0xFF8000), 44: struct.pack(">I", 0x0000FF)})


SCENE_GRID = {(0, 0, 0): 0x123456, (0, 1, 2): 0, (2, 0, 1): 67108863, (3, 1, 0): 0x2AAAAAA}


def scene_cases():
    """Named scene and camera messages: (name, (opcode, body))."""
    full = zone_scene(100, 200, 5, 255, (96, 192), 16, 24, SCENE_GRID)
    return [
        ("zone-new", full),
        ("zone-high", zone_scene(300, 400, 5, 255, (96, 192), 16, 24, SCENE_GRID)),
        ("zone-refit", zone_scene(100, 200, 7, 254, (96, 192), 16, 24, {(1, 15, 23): 9})),
        ("zone-refit-none", zone_scene(300, 40, 6, 252, (8, 16), 8, 8, {})),
        ("zone-always-new", zone_scene(300, 40, 6, 253, (8, 16), 8, 8, {(0, 7, 7): 1})),
        ("zone-empty-grid", zone_scene(16, 16, 1, 255, (0, 0), 0, 0, {})),
        ("zone-first", zone_scene(100, 200, 5, 255, (96, 192), 16, 24, SCENE_GRID,
                                  positions=initial_positions(3, 0x3FFFFFFF, {1: 0xABCDE, 2047: 0xFFFFF, 3: 7}))),
        ("zone-first-cut", (84, initial_positions(3, 1, {})[:-1])),
        # Before the local player is known every index 1..2047 is another player's.
        ("zone-first-no-local", zone_scene(100, 200, 5, 255, (96, 192), 16, 24, SCENE_GRID,
                                           positions=initial_positions(-1, 0x12345, {3: 7, 2047: 0xFFFFF}))),
        ("zone-code-251", zone_scene(100, 200, 5, 251, (96, 192), 16, 24, SCENE_GRID)),
        ("zone-marker-124", zone_scene(100, 200, 5, 255, (96, 192), 16, 24, SCENE_GRID, marker=124)),
        ("zone-width-0", zone_scene(100, 200, 0, 255, (96, 192), 16, 24, SCENE_GRID)),
        ("zone-width-33", zone_scene(100, 200, 33, 255, (96, 192), 16, 24, SCENE_GRID)),
        ("zone-grid-cut", (84, full[1][:-1])),
        ("zone-header-cut", (84, full[1][:13])),
        ("area-new", area_scene(50, 60, 10, 7, -1, (130 << 14) | 200)),
        ("area-first", area_scene(50, 60, 10, 7, -1, (130 << 14) | 200,
                                  positions=initial_positions(-1, 5, {2: 9}))),
        ("area-marker-124", area_scene(50, 60, 10, 7, -1, 0, marker=124)),
        ("area-width-0", area_scene(50, 60, 0, 7, -1, 0)),
        ("area-width-33", area_scene(50, 60, 33, 7, -1, 0)),
        ("area-cut", (64, area_scene(50, 60, 10, 7, -1, 0)[1][:17])),
        ("camera-restore", (17, b"")),
        ("camera-reset", (38, b"")),
        ("camera-select-1", (69, u8(1))),
        ("camera-select-2", (69, u8(2))),
        ("camera-move", camera_move_to_ground(10, 20, 0x0102, 3, 40)),
        ("camera-move-jump", camera_move_to_ground(10, 20, 0, 3, 100)),
        ("camera-look", camera_look_at_ground(12, 5, 0x0201, 7, 30)),
        ("camera-look-jump", camera_look_at_ground(12, 5, 0, 7, 255)),
        ("camera-angles-low", camera_angles(0, 2049)),
        ("camera-angles-high", camera_angles(500, 0)),
        ("camera-angles-mid", camera_angles(200, 700)),
        ("settings-empty", scene_settings({}, 0x1234)),
        ("settings-high-bits", scene_settings({}, 0x4321, extra_flags=1 << 45 | 1 << 63)),
        ("settings-some", scene_settings({0: struct.pack(">I", 0x00ABCDEF), 4: f32(1.0, -2.0, 0.0),
                                          16: struct.pack(">H", 0x0102) + b"\xee" * 8,
                                          43: struct.pack(">I", 0xFF8000)}, 7)),
        ("settings-all", scene_settings(SETTINGS_ALL, 0xFFFF)),
        ("settings-cut", (156, scene_settings({0: struct.pack(">I", 1)}, 7)[1][:-1])),
    ] + alternate_camera_cases()


# Message 120: the alternate camera's settings. A flag byte (0x01 enabled, 0x08 and 0x10 the two
# controller types follow, 0x80 a settings word and its fields follow, 0x20 and 0x40 the two
# controllers' parameter blocks come last); the settings fields come in the order of their bits.
ALT_ENABLED, ALT_TARGET_TYPE, ALT_EYE_TYPE = 0x01, 0x08, 0x10
ALT_TARGET_BLOCK, ALT_EYE_BLOCK, ALT_SETTINGS = 0x20, 0x40, 0x80


def alternate_camera(enabled=True, target_type=None, eye_type=None, settings=None, target_block=None,
                     eye_block=None):
    """settings maps a bit of the settings word to its field bytes; a block is the controller's
    own parameter bytes (see camera-cases)."""
    flags = ALT_ENABLED if enabled else 0
    body = b""
    if target_type is not None:
        flags |= ALT_TARGET_TYPE
        body += u8(target_type)
    if eye_type is not None:
        flags |= ALT_EYE_TYPE
        body += u8(eye_type)
    if settings is not None:
        flags |= ALT_SETTINGS
        word = 0
        fields = b""
        for bit in sorted(settings):
            word |= bit
            fields += settings[bit]
        body += u16(word) + fields
    if target_block is not None:
        flags |= ALT_TARGET_BLOCK
        body += target_block
    if eye_block is not None:
        flags |= ALT_EYE_BLOCK
        body += eye_block
    return 120, u8(flags) + body


def camera_modifiers(entries):
    """entries: (key, None) removes the key's modifier; (key, kind, data) adds one or makes the
    held one read the data again."""
    out = u8(len(entries))
    for entry in entries:
        if entry[1] is None:
            out += u8(0) + u8(entry[0])
        else:
            out += u8(1) + u8(entry[0]) + u8(entry[1]) + entry[2]
    return out


def sway_data(axis, amplitude, rate):
    return u8(axis) + f32(amplitude, rate)


def alternate_camera_settings_all():
    """Every settings field with a distinct value, the modifier list left out."""
    return {0x0001: f32(1.5, 2.5, 3.5), 0x0002: f32(4.5, 5.5, 6.5), 0x0004: f32(7.5, math.inf, 9.5),
            0x0008: f32(10.5, 11.5, 12.5), 0x0010: f32(600.0, 5000.0), 0x0020: f32(0.25, 0.75), 0x0040: u8(3),
            0x0080: b"\xde\xad\xbe\xef", 0x0100: u8(2), 0x0400: u16(700) + f32(1.25), 0x0800: u8(2),
            0x1000: f32(13.5, 14.5, 15.5, 16.5, 17.5, 18.5, 19.5, 20.5), 0x2000: f32(0.125), 0x4000: f32(0.375)}


def alternate_camera_cases():
    """Named messages 120: (name, (opcode, body))."""
    point = f32(1024.5, -33.25, 70000.0)
    orbit = (u8(2) + u16(5) + f32(0.0, 300.0, 2000.0) + f32(0.0, 0.38268343, 0.0, 0.92387953) + u8(1)
             + u16(321) + u16(0))
    return [
        ("alt-enable", alternate_camera()),
        ("alt-disable", alternate_camera(enabled=False)),
        ("alt-all", alternate_camera(target_type=0, eye_type=1, settings=alternate_camera_settings_all(),
                                     target_block=point, eye_block=orbit)),
        ("alt-range-100", alternate_camera(settings={0x0010: f32(100.0, 800.0)})),
        ("alt-smoothing-7", alternate_camera(settings={0x0800: u8(7)})),
        ("alt-type-9", alternate_camera(target_type=9, eye_type=9)),
        ("alt-fixed-point", alternate_camera(target_type=0, target_block=point)),
        ("alt-fixed-again", alternate_camera(target_type=0, target_block=f32(1.0, 2.0, 3.0))),
        ("alt-nan", alternate_camera(settings={0x0001: f32(1.0, math.nan, 3.0)})),
        ("alt-infinite-plane", alternate_camera(settings={0x0010: f32(math.inf, 800.0)})),
        # Key 5 a sway, key 2 a turn, key 9 of kind 7 (nothing), key 40 removed while absent.
        ("alt-modifiers-add", alternate_camera(settings={0x0200: camera_modifiers(
            [(5, 0, sway_data(3, 0.5, 2.0)), (2, 1, f32(0.25)), (9, 7, b""), (40, None)])})),
        # Key 5 reads a sway's data again though the kind byte says 1; key 2 goes.
        ("alt-modifiers-change", alternate_camera(settings={0x0200: camera_modifiers(
            [(5, 1, sway_data(1, 0.75, 3.0)), (2, None)])})),
        ("alt-eye-fixed-point", alternate_camera(eye_type=0, eye_block=point)),
        ("alt-target-follow", alternate_camera(target_type=1)),
    ] + alternate_camera_refusals()


def alternate_camera_refusals():
    """Every settings field, with all the others valid, given a NaN in each of its numbers in turn,
    and an infinity where only the accelerations may be infinite: each is refused whole.
    Names: alt-refused-<bit>-<index>-<nan|inf>."""
    numbers = {0x0001: 3, 0x0002: 3, 0x0004: 3, 0x0008: 3, 0x0010: 2, 0x0020: 2, 0x0400: 1, 0x1000: 8,
               0x2000: 1, 0x4000: 1}
    infinite_allowed = {0x0004, 0x0008}
    good = alternate_camera_settings_all()
    out = []
    for bit, count in numbers.items():
        for index in range(count):
            for bad, label in ((math.nan, "nan"), (math.inf, "inf")):
                if label == "inf" and bit in infinite_allowed:
                    continue
                settings = dict(good)
                prefix = u16(700) if bit == 0x0400 else b""
                field = bytearray(good[bit][len(prefix):])
                field[4 * index:4 * index + 4] = f32(bad)
                settings[bit] = prefix + bytes(field)
                out.append(("alt-refused-%04x-%d-%s" % (bit, index, label), alternate_camera(settings=settings)))
    return out


if __name__ == "__main__":
    sys.exit(main_with_appearance(sys.argv))
