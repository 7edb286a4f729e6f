#!/usr/bin/env python3
"""Writes interface component records from a JSON description, independently of the client's
decoder, and the archive-3 tree that tools/archive_server.py serves (group = interface id,
file = component index).

A description is {"interfaces": {"<id>": [component, ...]}}; component N of the list is record N
(null for a record of length 0). A component is a dict; every key is optional:

  version     -1 (written as 255) .. 254                       (default 6)
  type        record type 0..127                               (default 0)
  name        text; sets bit 7 of the type byte
  content_kind, x, y, width, height, width_mode, height_mode, x_mode, y_mode
  aspect      [w, h], written when a size mode is 4
  parent      component index, -1 for a root                   (default -1)
  hidden, opaque                                               flags byte bits 0 and 1
  block       the type block (see TYPE BLOCKS)
  skin_id     written for version > 5                          (default -1)
  settings    u32 for version > 5, else 24 bits
  key_triggers [[slot, interval, key, modifiers], ...]        interval -1 is written as 0xfff
  trigger_hex bytes written after the key triggers, before the list's closing 0
  op_base, options [texts], option_cursors [[i, v], [j, w]], second_text
  cursor_pair_count  the high nibble of the option byte (default: the number of cursor pairs)
  drag_dead_zone, drag_delay, drag_render_mode, target_verb
  target      [parameter, mode value, mode cursor], written when settings & 0x3f800
  hover_cursor, int_params {key: int}, text_params {key: text or null (marker 1)}
              written when version != -1
  hooks       {hook: [script id, [args]]}, args int (kind 0), text (kind 1) or null (kind 2)
  id_lists    five lists of ids (hooks 18 to 22)

TYPE BLOCKS (keys of "block"):
  0   scroll_width, scroll_height, opaque_byte (version -1), insets [l, t, r, b] (version 6)
  3   colour, filled, transparency          9  line_width, colour, mirrored
  4   text (a text block)                   5  graphic (a graphic block)
  6   model_id, form, placement [values], animation_id, reference_width, reference_height
  10  interactive, flag1, value, flag2, flag3, bytes [4], transparency, colour, graphic, text
  11  scroll_width, scroll_height, vertical, spacing
  12  interactive, state, toggle_value, toggle_mode, transparency, colour, graphic, text
  13  interactive, mode, second_mode, max_length, style (version > 6), transparency, colour,
      graphic, text, scrollbar
  15  scroll_width, scroll_height, spacing, columns, rows, cell_size_mode
  other types: hex, the block's bytes
  16  interactive, dropdown_entries, selection_limit, entry_height, button_size, button_offset,
      items [texts], second_count (default len(items)), values [ints], selected [indexes],
      transparency, colour, button, header, body (graphic blocks), text, scrollbar
  graphic block: sprite, rotation, tiling, key_bit, transparency, outline, shadow, orient1,
      orient2, colour, bit4 (version > 2), edges [4] (version > 5)
  text block: font, text_flag (version > 1), text, line_height, halign, valign, shadow, colour,
      transparency, max_lines (version >= 0)
  scrollbar: shown, auto_hide, thickness, arrow_length, track, arrows, thumb (graphic blocks)

Command line:
  ui_content.py records DESCRIPTION.json OUT_DIR
      OUT_DIR/<interface>-<index>.rec  one file per record
  ui_content.py tree OUT_DIR --key PEM [--description DESCRIPTION.json]
      OUT_DIR/key.txt, OUT_DIR/ui/... the served tree (layout of tools/store_fixtures.py), with
      the built-in 30-component interface 7 unless a description is given;
      OUT_DIR/expect.txt one line per component: interface index type parent hidden hook-1-script
      first-int-param (or -)
  ui_content.py canvas-reference OUT_DIR
      OUT_DIR/scenes.txt  the interface canvas scenes, one operation a line (see CANVAS SCENES)
      OUT_DIR/<scene>.png the image each scene must give, drawn by the rasteriser below
  ui_content.py cases OUT_DIR
      OUT_DIR/<case>.rec  the records of the built-in case table (one per layout and version)
  ui_content.py bench OUT_FILE [COUNT]
      OUT_FILE  COUNT (default 1,000) version-6 rectangle records of one interface, all roots,
                each preceded by its length (u16 big-endian)
  ui_content.py fonts OUT_DIR FONT_DUMP
      the font fixtures from DejaVu through the FreeType dump program FONT_DUMP (built from
      tools/font_dump.cpp): metric files, font files, bitmap font sprites and the expected tables
      (see tools/font_fixtures.py)
  ui_content.py fonts-tree OUT_DIR FIXTURE_DIR --key PEM
      the server tree "fonts" of those archives 58 and 59 for tools/archive_server.py
  ui_content.py login OUT_DIR --key PEM --font-dump FONT_DUMP
      the archive server tree of a client that starts to a login-like screen: the definition
      registry's fixture archives (tools/definition_fixtures.py) with interface 5, the root that
      archive 28 group 1 names for the login screen, replaced by the login interface below
      (see LOGIN SCREEN), the font fixtures' archives 58 and 59 (built into
      OUT_DIR/font-fixtures through FONT_DUMP, as the fonts command does) and the sprite archive 8
      with the login emblem. OUT_DIR/defs the served tree, OUT_DIR/key.txt its master index key,
      OUT_DIR/roots.txt "login 5", "lobby 6" (see LOBBY SCREEN), "game 9" (the in-game root the
      game stand-in sets, see GAME SCREEN, with its sub-interface 11) and "play UID" (the lobby's
      Play button), OUT_DIR/login-800x600.png,
      OUT_DIR/login-1280x720.png and OUT_DIR/login-640x480.png (scaling factor 1: an 800x600
      canvas) the whole window the client must show (RGBA, rows top to bottom)
  ui_content.py login-scripts OUT_DIR --key PEM --font-dump FONT_DUMP
      the same tree with the login scripts (LOGIN_SCRIPT_SOURCES, assembled by
      tools/script_asm.py) in archive 12 and their hooks on the screen: a load hook on the
      button and a per-tick hook on the root; no images
  ui_content.py seeds OUT_DIR
      OUT_DIR/<case>.seed inputs of the record decoder's fuzz program: records, each preceded by
                          its length (u16 big-endian); one per case, and the family interface
"""
import json
import math
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

HOOK_ORDER = [36, 4, 6, 16, 15, 18, 19, 20, 37, 38, 39, 5, 0, 1, 2, 3, 7, 8, 9, 21, 22, 50, 51, 52]
TARGET_MASK = 0x3F800


class Writer:
    def __init__(self):
        self.out = bytearray()

    def u8(self, v):
        self.out += struct.pack(">B", v & 0xFF)

    def i8(self, v):
        self.out += struct.pack(">b", v)

    def u16(self, v):
        self.out += struct.pack(">H", v & 0xFFFF)

    def i16(self, v):
        self.out += struct.pack(">h", v)

    def u24(self, v):
        self.out += struct.pack(">I", v & 0xFFFFFF)[1:]

    def u32(self, v):
        self.out += struct.pack(">I", v & 0xFFFFFFFF)

    def text(self, s):
        self.out += s.encode("cp1252") + b"\0"

    def big_smart(self, v):
        if v == -1:
            self.u16(0x7FFF)
        elif v < 0x8000:
            self.u16(v)
        else:
            self.u32(v | 0x80000000)

    def flag(self, on):
        self.u8(1 if on else 0)


def graphic_block(w, g, version):
    g = g or {}
    w.u32(g.get("sprite", -1))
    w.u16(g.get("rotation", 0))
    w.u8((1 if g.get("tiling") else 0) | (2 if g.get("key_bit") else 0))
    w.u8(g.get("transparency", 0))
    w.u8(g.get("outline", 0))
    w.u32(g.get("shadow", 0))
    w.flag(g.get("orient1"))
    w.flag(g.get("orient2"))
    w.u32(g.get("colour", 0xFFFFFF))
    if version > 2:
        w.flag(g.get("bit4"))
    if version > 5:
        for edge in g.get("edges", [0, 0, 0, 0]):
            w.u8(edge)


def text_block(w, t, version):
    t = t or {}
    w.big_smart(t.get("font", -1))
    if version > 1:
        w.flag(t.get("text_flag"))
    w.text(t.get("text", ""))
    w.u8(t.get("line_height", 0))
    w.u8(t.get("halign", 0))
    w.u8(t.get("valign", 0))
    w.flag(t.get("shadow"))
    w.u32(t.get("colour", 0xFFFFFF))
    w.u8(t.get("transparency", 0))
    if version >= 0:
        w.u8(t.get("max_lines", 0))


def scrollbar_block(w, s, version):
    s = s or {}
    w.flag(s.get("shown"))
    w.flag(s.get("auto_hide"))
    w.u8(s.get("thickness", 0))
    w.u8(s.get("arrow_length", 0))
    for part in ("track", "arrows", "thumb"):
        graphic_block(w, s.get(part), version)


def type_block(w, kind, b, c, version):
    b = b or {}
    if kind == 0:
        w.u16(b.get("scroll_width", 0))
        w.u16(b.get("scroll_height", 0))
        if version == -1:
            w.u8(b.get("opaque_byte", 0))
        if version == 6:
            for inset in b.get("insets", [0, 0, 0, 0]):
                w.u16(inset)
    elif kind == 3:
        w.u32(b.get("colour", 0))
        w.flag(b.get("filled"))
        w.u8(b.get("transparency", 0))
    elif kind == 4:
        text_block(w, b.get("text"), version)
    elif kind == 5:
        graphic_block(w, b.get("graphic"), version)
    elif kind == 6:
        w.big_smart(b.get("model_id", -1))
        form = b.get("form", 0)
        w.u8(form)
        values = b.get("placement", [])
        if form & 1:
            w.i16(values[0]); w.i16(values[1])
            for v in values[2:6]:
                w.u16(v)
        elif form & 2:
            w.i16(values[0]); w.i16(values[1]); w.i16(values[2])
            for v in values[3:6]:
                w.u16(v)
            w.i16(values[6])
        w.big_smart(b.get("animation_id", -1))
        if c.get("width_mode", 0) != 0:
            w.u16(b.get("reference_width", 0))
        if c.get("height_mode", 0) != 0:
            w.u16(b.get("reference_height", 0))
    elif kind == 9:
        w.u8(b.get("line_width", 1))
        w.u32(b.get("colour", 0))
        w.flag(b.get("mirrored"))
    elif kind == 10:
        w.flag(b.get("interactive", True))
        w.flag(b.get("flag1")); w.u8(b.get("value", 0)); w.flag(b.get("flag2")); w.flag(b.get("flag3"))
        for v in b.get("bytes", [0, 0, 0, 0]):
            w.u8(v)
        w.u8(b.get("transparency", 0))
        w.u32(b.get("colour", 0))
        graphic_block(w, b.get("graphic"), version)
        text_block(w, b.get("text"), version)
    elif kind == 11:
        w.u16(b.get("scroll_width", 0))
        w.u16(b.get("scroll_height", 0))
        w.flag(b.get("vertical"))
        w.u8(b.get("spacing", 0))
    elif kind == 12:
        w.flag(b.get("interactive", True))
        w.flag(b.get("state"))
        w.i8(b.get("toggle_value", 0))
        w.u8(b.get("toggle_mode", 0))
        w.u8(b.get("transparency", 0))
        w.u32(b.get("colour", 0))
        graphic_block(w, b.get("graphic"), version)
        text_block(w, b.get("text"), version)
    elif kind == 13:
        w.flag(b.get("interactive", True))
        w.u8(b.get("mode", 0))
        w.u8(b.get("second_mode", 0))
        w.u16(b.get("max_length", 0))
        if version > 6:
            w.u8(b.get("style", 0))
        w.u8(b.get("transparency", 0))
        w.u32(b.get("colour", 0))
        graphic_block(w, b.get("graphic"), version)
        text_block(w, b.get("text"), version)
        scrollbar_block(w, b.get("scrollbar"), version)
    elif kind == 15:
        w.u16(b.get("scroll_width", 0))
        w.u16(b.get("scroll_height", 0))
        w.u8(b.get("spacing", 0))
        w.u16(b.get("columns", 0))
        w.u16(b.get("rows", 0))
        w.flag(b.get("cell_size_mode"))
    elif kind == 16:
        w.flag(b.get("interactive", True))
        for key in ("dropdown_entries", "selection_limit", "entry_height", "button_size", "button_offset"):
            w.u8(b.get(key, 1 if key == "selection_limit" else 0))
        items = b.get("items", [])
        w.u16(len(items))
        for item in items:
            w.text(item)
        second = b.get("second_count", len(items))
        w.u16(second)
        if second != len(items):
            return
        values = b.get("values", list(range(len(items))))
        for v in values:
            w.u32(v)
        selected = b.get("selected", [])
        w.u16(len(selected))
        for index in selected:
            w.u16(index)
        w.u8(b.get("transparency", 0))
        w.u32(b.get("colour", 0))
        for part in ("button", "header", "body"):
            graphic_block(w, b.get(part), version)
        text_block(w, b.get("text"), version)
        scrollbar_block(w, b.get("scrollbar"), version)
    else:
        # A type without a layout of its own: the block is given as bytes.
        w.out += bytes.fromhex(b.get("hex", ""))


def hook(w, entry):
    if entry is None:
        w.u8(0)
        return
    script, args = entry[0], entry[1] if len(entry) > 1 else []
    w.u8(1 + len(args))
    w.u8(0)
    w.u32(script)
    for arg in args:
        if isinstance(arg, int):
            w.u8(0)
            w.u32(arg)
        elif isinstance(arg, str):
            w.u8(1)
            w.text(arg)
        else:
            w.u8(2)


def component_record(c):
    """The record bytes of one component description."""
    w = Writer()
    version = c.get("version", 6)
    kind = c.get("type", 0)
    w.u8(255 if version == -1 else version)
    name = c.get("name")
    w.u8(kind | (0x80 if name is not None else 0))
    if name is not None:
        w.text(name)
    w.u16(c.get("content_kind", 0))
    w.i16(c.get("x", 0))
    w.i16(c.get("y", 0))
    w.u16(c.get("width", 0))
    w.u16(c.get("height", 0))
    for key in ("width_mode", "height_mode", "x_mode", "y_mode"):
        w.u8(c.get(key, 0))
    if c.get("width_mode", 0) == 4 or c.get("height_mode", 0) == 4:
        aspect = c.get("aspect", [1, 1])
        w.u16(aspect[0])
        w.u16(aspect[1])
    w.u16(c.get("parent", -1))
    w.u8((1 if c.get("hidden") else 0) | (2 if c.get("opaque") else 0))
    type_block(w, kind, c.get("block"), c, version)
    settings = c.get("settings", 0)
    if version > 5:
        w.u32(c.get("skin_id", -1))
        w.u32(settings)
    else:
        w.u24(settings)
    for slot, interval, key, modifiers in c.get("key_triggers", []):
        interval = 0xFFF if interval == -1 else interval
        w.u8(((slot + 1) << 4) | (interval >> 8 & 0xF))
        w.u8(interval & 0xFF)
        w.i8(key)
        w.i8(modifiers)
    w.out += bytes.fromhex(c.get("trigger_hex", ""))
    w.u8(0)
    w.text(c.get("op_base", ""))
    options = c.get("options", [])
    cursors = c.get("option_cursors", [])
    pair_count = c.get("cursor_pair_count", len(cursors))
    w.u8(len(options) | (pair_count << 4))
    for option in options:
        w.text(option)
    # The reader takes one pair for a count of 1 and two for any larger count.
    for index, cursor in cursors[:0 if pair_count == 0 else 1 if pair_count == 1 else 2]:
        w.u8(index)
        w.u16(cursor)
    w.text(c.get("second_text", ""))
    w.u8(c.get("drag_dead_zone", 0))
    w.u8(c.get("drag_delay", 0))
    w.u8(c.get("drag_render_mode", 0))
    w.text(c.get("target_verb", ""))
    if settings & TARGET_MASK:
        for v in c.get("target", [0xFFFF, 0xFFFF, 0xFFFF]):
            w.u16(v)
    if version != -1:
        w.u16(c.get("hover_cursor", 0xFFFF))
        ints = c.get("int_params", {})
        w.u8(len(ints))
        for key, value in ints.items():
            w.u24(int(key))
            w.u32(value)
        texts = c.get("text_params", {})
        w.u8(len(texts))
        for key, value in texts.items():
            w.u24(int(key))
            if value is None:
                w.u8(1)
            else:
                w.u8(0)
                w.text(value)
    hooks = {int(k): v for k, v in c.get("hooks", {}).items()}
    for number in HOOK_ORDER:
        if number == 39 and version == -1:
            continue
        if number >= 50 and not version > 5:
            continue
        hook(w, hooks.get(number))
    id_lists = c.get("id_lists", [[], [], [], [], []])
    for ids in id_lists:
        w.u8(len(ids))
        for v in ids:
            w.u32(v)
    return bytes(w.out)


# The case table the decoder tests read: name -> one component description.
GRAPHIC = {"sprite": 1234, "rotation": 16384, "tiling": True, "key_bit": True, "transparency": 0x40,
           "outline": 2, "shadow": 0x102030, "orient1": True, "orient2": False, "colour": 0xA0B0C0,
           "bit4": True, "edges": [1, 2, 3, 4]}
TEXT = {"font": 495, "text_flag": True, "text": "Caf\u00e9 <b>open</b>", "line_height": 12, "halign": 1,
        "valign": 2, "shadow": True, "colour": 0xFF8800, "transparency": 0x10, "max_lines": 3}
SCROLLBAR = {"shown": True, "auto_hide": True, "thickness": 16, "arrow_length": 14,
             "track": {"sprite": 11}, "arrows": {"sprite": 12}, "thumb": {"sprite": 13}}


def cases():
    r = {}
    common = {"name": "Login", "content_kind": 0, "x": -5, "y": 300, "width": 640, "height": 480,
              "width_mode": 1, "height_mode": 4, "x_mode": 2, "y_mode": 5, "aspect": [16, 9], "hidden": True,
              "opaque": True, "skin_id": 77, "settings": 0x800 | 0x2, "target": [0xFFFF, 7, 8],
              "key_triggers": [[0, 30, 13, 1], [0, -1, 27, 0], [10, 0xABC, 65, 4]],
              "op_base": "Use", "options": ["  Open\t", "Close", " \t "], "option_cursors": [[3, 40], [1, 41]],
              "second_text": "second", "drag_dead_zone": 5, "drag_delay": 6, "drag_render_mode": 1,
              "target_verb": "Cast on", "hover_cursor": 9, "int_params": {"1": 10, "70000": -3, "5": 50},
              "text_params": {"2": "hello", "3": None},
              "hooks": {"36": [1001], "0": [2000, [7, "arg", None]], "39": [3900], "50": [5000], "52": [5200]},
              "id_lists": [[100], [], [200, 201], [], [300]]}
    for version in (-1, 5, 6, 7):
        c = dict(common, version=version, type=0,
                 block={"scroll_width": 800, "scroll_height": 900, "opaque_byte": 1, "insets": [1, 2, 3, 4]})
        r["container-v%d" % (version if version >= 0 else 255)] = c
    r["container-opaque-byte-2"] = {"version": -1, "type": 0, "block": {"opaque_byte": 2}}
    for version in (-1, 5, 6, 7):
        tag = version if version >= 0 else 255
        r["rectangle-v%d" % tag] = {"version": version, "type": 3,
                                    "block": {"colour": 0x123456, "filled": True, "transparency": 0x20}}
        r["text-v%d" % tag] = {"version": version, "type": 4, "block": {"text": TEXT}}
        r["graphic-v%d" % tag] = {"version": version, "type": 5, "block": {"graphic": GRAPHIC}}
        r["line-v%d" % tag] = {"version": version, "type": 9,
                               "block": {"line_width": 3, "colour": 0x654321, "mirrored": True}}
        r["linear-v%d" % tag] = {"version": version, "type": 11,
                                 "block": {"scroll_width": 10, "scroll_height": 20, "vertical": True, "spacing": 4}}
        r["grid-v%d" % tag] = {"version": version, "type": 15,
                               "block": {"scroll_width": 30, "scroll_height": 40, "spacing": 2, "columns": 5,
                                         "rows": 6, "cell_size_mode": True}}
        r["fading-v%d" % tag] = {"version": version, "type": 10,
                                 "block": {"interactive": False, "flag1": True, "value": 9, "flag2": False,
                                           "flag3": True, "bytes": [1, 2, 3, 4], "transparency": 0x30,
                                           "colour": 0x0000FF, "graphic": GRAPHIC, "text": TEXT}}
        r["toggle-v%d" % tag] = {"version": version, "type": 12,
                                 "block": {"interactive": True, "state": True, "toggle_value": -2, "toggle_mode": 3,
                                           "transparency": 0x01, "colour": 0x00FF00, "graphic": GRAPHIC,
                                           "text": TEXT}}
        r["textinput-v%d" % tag] = {"version": version, "type": 13,
                                    "block": {"interactive": True, "mode": 3, "second_mode": 1, "max_length": 80,
                                              "style": 2, "transparency": 0, "colour": 0x111111, "graphic": GRAPHIC,
                                              "text": TEXT, "scrollbar": SCROLLBAR}}
        r["list-v%d" % tag] = {"version": version, "type": 16,
                               "block": {"interactive": True, "dropdown_entries": 4, "selection_limit": 2,
                                         "entry_height": 18, "button_size": 12, "button_offset": 1,
                                         "items": ["one", "two", "three"], "values": [7, 3, 7],
                                         "selected": [2, 0, 1], "transparency": 0x05, "colour": 0x222222,
                                         "button": {"sprite": 21}, "header": {"sprite": 22}, "body": {"sprite": 23},
                                         "text": TEXT, "scrollbar": SCROLLBAR}}
    for length in (0, 2499, 3000):
        r["textinput-length-%d" % length] = {"version": 7, "type": 13, "block": {"max_length": length}}
    r["model-form1"] = {"version": 6, "type": 6, "width_mode": 0, "height_mode": 2,
                        "block": {"model_id": 40000, "form": 0x0F, "placement": [-10, 20, 100, 200, 300, 65000],
                                  "animation_id": -1, "reference_height": 128}}
    r["model-form2"] = {"version": 6, "type": 6, "width_mode": 1, "height_mode": 0,
                        "block": {"model_id": 12, "form": 0x02, "placement": [-1, -2, -3, 4, 5, 6, -700],
                                  "animation_id": 99, "reference_width": 64}}
    r["list-single-none-selected"] = {"type": 16, "block": {"selection_limit": 1, "items": ["a", "b", "c"],
                                                            "values": [5, 6, 7]}}
    r["list-counts-differ"] = {"type": 16, "block": {"items": ["a", "b"], "second_count": 3}}
    r["triggers-all-key-zero"] = {"type": 3, "key_triggers": [[2, 100, 0, 0]]}
    r["trigger-slot-11"] = {"type": 3, "trigger_hex": "c0100500"}
    r["trigger-slot-nibble-0"] = {"type": 3, "trigger_hex": "0f100500"}
    r["option-byte-0x20"] = {"type": 3, "option_cursors": [[2, 50], [0, 51]]}
    r["option-byte-0x13"] = {"type": 3, "options": ["a", "b", "c"], "option_cursors": [[0, 60], [0, 61]],
                             "cursor_pair_count": 1}
    r["option-cursor-j-above-i"] = {"type": 3, "option_cursors": [[1, 50], [2, 51]]}
    r["hooks-absent-idlists"] = {"type": 3, "id_lists": [[1], [2], [3], [4], [5]]}
    r["settings-zero-target"] = {"type": 3, "settings": 0}
    r["settings-target-ffff"] = {"type": 3, "version": 5, "settings": 0x800, "target": [0xFFFF, 3, 4]}
    r["v255-settings-pair"] = {"type": 3, "version": -1, "settings": 0x1000, "target": [12, 3, 4],
                               "opaque": True}
    r["aspect-width-mode-0"] = {"type": 3, "width_mode": 0, "height_mode": 4, "aspect": [3, 2]}
    r["unknown-type"] = {"type": 7, "block": {"hex": ""}}
    # One interface in ten records (family-0 .. family-9): parents that follow their children, a
    # parent that is no container, one beyond the records, a parent cycle and an empty record.
    family = [{"type": 0}, {"type": 3, "parent": 3}, {"type": 0, "parent": 0, "hidden": True},
              {"type": 11, "parent": 0}, {"type": 3, "parent": 2}, {"type": 3, "parent": 4},
              {"type": 3, "parent": 9}, {"type": 15, "parent": 8}, {"type": 0, "parent": 7}, None]
    for index, c in enumerate(family):
        r["family-%d" % index] = c
    return r


def bench_record(i):
    """The record the decoding benchmark repeats: a rectangle with an option, a parameter and one
    hook, the shape of a typical button background."""
    return {"type": 3, "version": 6, "name": "b%d" % i, "x": i % 500, "y": i % 300, "width": 40, "height": 20,
            "block": {"colour": 0x334455, "filled": True, "transparency": 10}, "options": ["Select"],
            "second_text": "", "int_params": {"1": i}, "hooks": {"1": [100 + i]}}


def login_interface():
    """A 30-component interface: a root panel, two linear containers, a grid, and leaves of every
    record type, with parents that follow their children in record order."""
    comps = []
    comps.append({"type": 0, "name": "root", "width": 800, "height": 600, "hooks": {"1": [100]},
                  "int_params": {"1": 1000}})
    for i in range(1, 30):
        kind = [3, 4, 5, 9, 11, 15, 13, 16, 10, 12, 6][i % 11]
        c = {"type": kind, "version": [5, 6, 7, -1][i % 4], "name": "c%d" % i, "x": i, "y": 2 * i,
             "width": 10 + i, "height": 20 + i, "hidden": i % 7 == 0}
        if i % 3 == 0:
            c["hooks"] = {"1": [100 + i, [i, "s%d" % i]]}
        if c["version"] != -1 and i % 2 == 0:
            c["int_params"] = {"1": 1000 + i}
        comps.append(c)
    # Parents: 1..9 under the root; later ones under the containers 5 (linear, type 11) and
    # 17 (linear), the grid 6, or the root; component 2 names container 27 that follows it.
    containers = [i for i, c in enumerate(comps) if c["type"] in (0, 11, 15)]
    for i in range(1, 30):
        if i < 10:
            comps[i]["parent"] = 0
        else:
            comps[i]["parent"] = containers[i % len(containers)] if containers[i % len(containers)] != i else 0
    comps[2]["parent"] = max(containers)
    return {"interfaces": {"7": comps}}


def expect_lines(description):
    lines = []
    for iface, comps in sorted(description["interfaces"].items(), key=lambda kv: int(kv[0])):
        for index, c in enumerate(comps):
            if c is None:
                continue
            hook1 = c.get("hooks", {}).get("1")
            ints = c.get("int_params", {}) if c.get("version", 6) != -1 else {}
            lines.append("%s %d %d %d %d %d %s" % (iface, index, c.get("type", 0), c.get("parent", -1),
                                                   1 if c.get("hidden") else 0, hook1[0] if hook1 else -1,
                                                   str(ints["1"]) if "1" in ints else "-"))
    return lines


def write_tree(out, key, description):
    import store_fixtures as sf
    tree = sf.Tree()
    tree.groups[0] = []
    tree.groups[1] = []
    tree.groups[2] = []
    for iface, comps in sorted(description["interfaces"].items(), key=lambda kv: int(kv[0])):
        files = [component_record(c) if c is not None else b"" for c in comps]
        tree.add_group(3, int(iface), files, "gzip", 1)
    tree.write(out, "ui", key)
    with open(os.path.join(out, "key.txt"), "w") as f:
        f.write("%x %x\n" % (key.public_exponent, key.modulus))
    with open(os.path.join(out, "expect.txt"), "w") as f:
        f.write("\n".join(expect_lines(description)) + "\n")



# ---------------------------------------------------------------------------------------------
# CANVAS SCENES
#
# scenes.txt lines (colours are 0xRRGGBBAA in hex, coordinates canvas units, one unit = one pixel):
#   texture NAME W H HEX            RGBA8 texels, rows top to bottom
#   scene NAME SIZE BACKGROUND      a SIZE x SIZE target cleared to BACKGROUND
#   fill X Y W H COLOUR             | fillreplace X Y W H COLOUR
#   outline X Y W H THICKNESS COLOUR
#   image X Y W H TEX S1 T1 S2 T2
#   textured X1 Y1 X2 Y2 COLOUR S1 T1 S2 T2 TEX OPAQUE
#   tiled X1 Y1 X2 Y2 COLOUR S1 T1 S2 T2 TEX
#   nineslice X Y W H TINT RGB ALPHA LEFT TOP RIGHT BOTTOM TILING TEX S T IW IH
#   clip X Y W H | noclip
#   end
# The rasteriser below follows the canvas rules (batches and their opaque flag, clipping that
# moves texture coordinates linearly, 1/32767 atlas units, clamp or repeat inside the atlas
# rectangle, nearest texels, the untextured marker, alpha blending) one pixel centre at a time.

UNTEXTURED = -65000.0


def _atlas_unit(v):
    q = math.trunc(v * 32767.0)
    q = max(-32768, min(32767, q))
    return max(q / 32767.0, -1.0)


def _texture(w, h, fn):
    return {"w": w, "h": h, "px": [fn(x, y) for y in range(h) for x in range(w)]}


def canvas_textures():
    quad_colours = [(230, 40, 40, 255), (40, 200, 60, 255), (50, 70, 230, 255), (240, 220, 30, 255)]
    checker = _texture(4, 4, lambda x, y: quad_colours[(x % 2) + 2 * (y % 2)] if (x // 2 + y // 2) % 2 == 0
                       else (255 - quad_colours[(x % 2) + 2 * (y % 2)][0], 128, 200, 160))

    def frame(x, y):
        if x < 2 or x > 5 or y < 2 or y > 5:
            return (200 - 20 * x, 40 + 20 * y, 90, 255)
        return (30 + 40 * (x - 2), 220, 40 + 50 * (y - 2), 255)
    return {"checker": checker, "frame": _texture(8, 8, frame)}


def canvas_scenes():
    return [
        ("fills", 64, 0x203040FF, [
            "fill 4 4 30 20 0xE03020FF",
            "fill 20 10 30 30 0x30C0E080",
            "fillreplace 40 40 16 16 0xFFFF0040",
            "outline 2 30 40 30 3 0xF0F0F0FF",
            "fill 10 36 20 10 0x00FF0033",
        ]),
        ("textured", 64, 0x101010FF, [
            "image 0 0 32 32 checker 0 0 1 1",
            "image 34 2 28 28 checker 0.25 0.25 0.75 0.75",
            "textured 2 36 30 64 0xFF8080FF 1 0 0 1 checker 0",
            "fill 36 36 20 20 0x4080FF80",
            "image 40 40 20 20 checker 0.5 0 1 0.5",
        ]),
        ("tiled", 64, 0x303030FF, [
            "tiled 2 2 22 14 0xFFFFFFFF 0 0 0.5 0.5 checker",
            "tiled 2 20 62 30 0xFFC0C0FF 0.5 0 1 0.25 checker",
            "clip 10 34 37 21",
            "tiled 5 32 60 60 0xFFFFFFFF 0 0 1 1 checker",
            "noclip",
        ]),
        ("clipping", 64, 0x000000FF, [
            "clip 8 8 40 30",
            "fill 0 0 64 64 0x802020FF",
            "image 20 20 32 32 checker 0 0 1 1",
            "fill 48 10 10 10 0xFFFFFFFF",
            "noclip",
            "fill 0 50 64 4 0x20A020C0",
        ]),
        ("nineslice", 64, 0x202020FF, [
            "nineslice 4 4 44 26 0xFFFFFFFF 0xFFFFFF 255 2 2 2 2 0 frame 0 0 1 1",
            "nineslice 4 34 56 24 0xFF8080FF 0xC0FFFF 255 2 2 2 2 1 frame 0 0 1 1",
            "nineslice 52 2 3 28 0xFFFFFFFF 0xFFFFFF 200 2 3 2 3 0 frame 0 0 0.875 1",
        ]),
        # Turned a quarter, a half and three quarters (the last mirrored in u); the third
        # rectangle is narrower than one cell and stays empty, as do the rests past whole cells.
        ("rotatedtiled", 64, 0x283828FF, [
            "rotatedtiled 4 4 30 62 frame 0 0 1 0.5 1.5707964",
            "rotatedtiled 34 4 60 30 checker 0 0 1 1 3.1415927",
            "rotatedtiled 34 32 41 60 frame 0 0 1 1 0",
            "rotatedtiled 44 32 62 62 frame 0.5 0.5 0 1 4.712389",
        ]),
        ("opaque", 64, 0x3050A0FF, [
            "textured 0 0 32 32 0xFFFFFFFF 0 0 1 1 checker 1",
            "fill 8 8 40 16 0xFF000040",
            "textured 32 32 64 64 0xFFFFFFFF 0 0 1 1 frame 0",
            "fill 40 40 16 16 0x00FF0080",
            "fillreplace 4 40 20 20 0xFFFFFF20",
        ]),
    ]


class CanvasRaster:
    def __init__(self, size, background, textures):
        self.size = size
        self.textures = textures
        r, g, b, a = [(background >> s) & 0xFF for s in (24, 16, 8, 0)]
        self.px = [[r / 255.0, g / 255.0, b / 255.0, a / 255.0] for _ in range(size * size)]
        self.clip = None  # (left, top, right, bottom)
        self.canvas_opaque = False
        self.batch = None  # {"texture": name or None, "opaque": bool}

    # Batches: a quad joins the running batch when it has no texture or the batch's; else it
    # opens one that takes its opaque flag (and its texture, when it has one).
    def open_quad(self, texture, opaque):
        if self.batch is not None and (texture is None or texture == self.batch["texture"]):
            return
        previous = self.batch["texture"] if self.batch else None
        self.batch = {"texture": texture if texture is not None else previous, "opaque": opaque}

    def touches(self, x1, y1, x2, y2):
        if self.clip is None:
            return True
        l, t, r, b = self.clip
        return r >= x1 and x2 >= l and b >= y1 and y2 >= t

    def quad(self, x1, y1, x2, y2, colour, s1, t1, s2, t2, texture, opaque, rx=1, ry=1):
        self.open_quad(texture, opaque)
        ds, dt = s2 - s1, t2 - t1
        origin = (_atlas_unit(min(s1, s2)), _atlas_unit(min(t1, t2)))
        extent = (_atlas_unit(-abs(ds) if rx == 1 else abs(ds)), _atlas_unit(-abs(dt) if ry == 1 else abs(dt)))
        s2 += (rx - 1) * ds
        t2 += (ry - 1) * dt
        if self.clip is not None:
            l, t, r, b = self.clip
            w, span = x2 - x1, s2 - s1
            if w > 0:
                if x1 < l:
                    s1, x1 = s1 + (l - x1) / w * span, l
                if x2 > r:
                    s2, x2 = s2 - (x2 - r) / w * span, r
            h, span = y2 - y1, t2 - t1
            if h > 0:
                if y1 < t:
                    t1, y1 = t1 + (t - y1) / h * span, t
                if y2 > b:
                    t2, y2 = t2 - (y2 - b) / h * span, b
        if texture is None:
            s1 = t1 = s2 = t2 = UNTEXTURED
        src_colour = [((colour >> s) & 0xFF) / 255.0 for s in (24, 16, 8, 0)]
        tex = self.textures[texture] if texture is not None else None
        for py in range(max(y1, 0), min(y2, self.size)):
            for px in range(max(x1, 0), min(x2, self.size)):
                u = s1 + (px + 0.5 - x1) / (x2 - x1) * (s2 - s1)
                v = t1 + (py + 0.5 - y1) / (y2 - y1) * (t2 - t1)
                if u < -60000.0 or tex is None:
                    texel = [1.0, 1.0, 1.0, 1.0]
                else:
                    texel = self.sample(tex, self.wrap(u, origin[0], extent[0]), self.wrap(v, origin[1], extent[1]))
                src = [texel[i] * src_colour[i] for i in range(4)]
                self.put(px, py, src, self.batch["opaque"])

    @staticmethod
    def wrap(c, origin, extent):
        e = abs(extent)
        if extent >= 0.000061:
            m = max(e, 0.000061)
            return origin + (c - origin - m * math.floor((c - origin) / m))
        return min(max(c, origin), origin + e)

    @staticmethod
    def sample(tex, u, v):
        x = min(max(int(math.floor(u * tex["w"])), 0), tex["w"] - 1)
        y = min(max(int(math.floor(v * tex["h"])), 0), tex["h"] - 1)
        return [c / 255.0 for c in tex["px"][y * tex["w"] + x]]

    def put(self, x, y, src, opaque):
        d = self.px[y * self.size + x]
        if opaque:
            self.px[y * self.size + x] = list(src)
            return
        a = src[3]
        self.px[y * self.size + x] = [src[i] * a + d[i] * (1 - a) for i in range(3)] + [a + d[3] * (1 - a)]

    # Operations.
    def fill(self, x, y, w, h, colour, opaque):
        if self.touches(x, y, x + w, y + h):
            self.quad(x, y, x + w, y + h, colour, 0.0, 0.0, 1.0, 1.0, None, opaque)

    def fill_blend(self, x, y, w, h, colour, opaque):
        self.fill(x, y, w, h, colour, self.canvas_opaque if colour & 0xFF == 0xFF else opaque)

    def textured(self, x1, y1, x2, y2, colour, s1, t1, s2, t2, texture, opaque):
        if self.touches(x1, y1, x2, y2):
            self.quad(x1, y1, x2, y2, colour, s1, t1, s2, t2, texture, opaque)

    def tiled(self, x1, y1, x2, y2, colour, s1, t1, s2, t2, texture, fit_x=False, fit_y=False):
        tex = self.textures[texture]
        tw, th = abs(s2 - s1) * tex["w"], abs(t2 - t1) * tex["h"]
        n = 1 if fit_x else math.ceil((x2 - x1) / tw)
        m = 1 if fit_y else math.ceil((y2 - y1) / th)
        if fit_x:
            tw = x2 - x1
        if fit_y:
            th = y2 - y1
        right, bottom = x1 + math.trunc(tw * n), y1 + math.trunc(th * m)
        if self.touches(x1, y1, right, bottom):
            self.quad(x1, y1, right, bottom, colour, s1, t1, s2, t2, texture, False, n, m)

    def rotated_tiled(self, x1, y1, x2, y2, texture, ua, va, ub, vb, angle):
        # Whole cells only: each is the bounding box of the tile turned about its centre. A pixel
        # is covered when its centre, turned back, lies in the tile; its texel is looked up there.
        tex = self.textures[texture]
        w, h = tex["w"] * abs(ub - ua), tex["h"] * abs(vb - va)
        s, c = math.sin(angle), math.cos(angle)
        cell_w, cell_h = abs(h * s) + abs(w * c), abs(s * w) + abs(c * h)
        columns, rows = int((x2 - x1) / cell_w), int((y2 - y1) / cell_h)
        if columns < 1 or rows < 1:
            return
        for i in range(columns):
            for j in range(rows):
                self.open_quad(texture, False)
                cx, cy = x1 + cell_w * (i + 0.5), y1 + cell_h * (j + 0.5)
                for py in range(max(int(math.floor(cy - cell_h)), 0), min(int(math.ceil(cy + cell_h)), self.size)):
                    for px in range(max(int(math.floor(cx - cell_w)), 0), min(int(math.ceil(cx + cell_w)), self.size)):
                        dx, dy = px + 0.5 - cx, py + 0.5 - cy
                        fx = (dx * c + dy * s + w / 2) / w
                        fy = (-dx * s + dy * c + h / 2) / h
                        if 0.0 <= fx < 1.0 and 0.0 <= fy < 1.0:
                            texel = self.sample(tex, ua + fx * (ub - ua), va + fy * (vb - va))
                            self.put(px, py, texel, self.batch["opaque"])

    def nineslice(self, x, y, w, h, tint, rgb, alpha, left, top, right, bottom, tiling, texture, s, t, iw, ih):
        sprite = (rgb << 8) | alpha
        if tint == 0xFFFFFFFF:
            colour = sprite
        elif sprite == 0xFFFFFFFF:
            colour = tint
        else:
            colour = 0
            for sh in (0, 8, 16, 24):
                colour |= (((tint >> sh) & 0xFF) * ((sprite >> sh) & 0xFF) // 255) << sh
        tex = self.textures[texture]
        slice_x = left + right != 0 and left + right < w
        slice_y = top + bottom != 0 and top + bottom < h
        if not slice_x and not slice_y:
            if tiling:
                self.tiled(x, y, x + w, y + h, colour, s, t, s + iw, t + ih, texture)
            else:
                self.textured(x, y, x + w, y + h, colour, s, t, s + iw, t + ih, texture, False)
            return
        lu, ru, tv, bv = left / tex["w"], right / tex["w"], top / tex["h"], bottom / tex["h"]
        cols = [(x, x + left, s, s + lu), (x + left, x + w - right, s + lu, s + iw - ru),
                (x + w - right, x + w, s + iw - ru, s + iw)] if slice_x else [(x, x + w, s, s + iw)]
        rows = [(y, y + top, t, t + tv), (y + top, y + h - bottom, t + tv, t + ih - bv),
                (y + h - bottom, y + h, t + ih - bv, t + ih)] if slice_y else [(y, y + h, t, t + ih)]
        mid_c = 1 if len(cols) == 3 else 0
        mid_r = 1 if len(rows) == 3 else 0
        for ri, (y1, y2, t1, t2) in enumerate(rows):
            for ci, (x1, x2, s1, s2) in enumerate(cols):
                if tiling and ci == mid_c and ri == mid_r:
                    saved = self.clip
                    patch = (x1, y1, x2, y2)
                    self.clip = patch if saved is None else (max(saved[0], x1), max(saved[1], y1),
                                                              min(saved[2], x2), min(saved[3], y2))
                    self.tiled(x1, y1, x2, y2, colour, s1, t1, s2, t2, texture, not slice_x, not slice_y)
                    self.clip = saved
                else:
                    self.textured(x1, y1, x2, y2, colour, s1, t1, s2, t2, texture, False)

    def run(self, op):
        f = op.split()
        num = lambda i: int(f[i], 0)
        flt = lambda i: float(f[i])
        if f[0] == "fill":
            self.fill(num(1), num(2), num(3), num(4), num(5), self.canvas_opaque and num(5) & 0xFF == 0xFF)
        elif f[0] == "fillreplace":
            self.fill(num(1), num(2), num(3), num(4), num(5), self.canvas_opaque or num(5) & 0xFF != 0xFF)
        elif f[0] == "outline":
            x, y, w, h, k, c = (num(i) for i in range(1, 7))
            self.fill_blend(x, y, w, k, c, False)
            self.fill_blend(x, y + h - k, w, k, c, False)
            self.fill_blend(x, y + k, k, h - 2 * k, c, False)
            self.fill_blend(x + w - k, y + k, k, h - 2 * k, c, False)
        elif f[0] == "image":
            x, y, w, h = (num(i) for i in range(1, 5))
            self.textured(x, y, x + w, y + h, 0xFFFFFFFF, flt(6), flt(7), flt(8), flt(9), f[5], self.canvas_opaque)
        elif f[0] == "textured":
            self.textured(num(1), num(2), num(3), num(4), num(5), flt(6), flt(7), flt(8), flt(9), f[10], num(11) != 0)
        elif f[0] == "tiled":
            self.tiled(num(1), num(2), num(3), num(4), num(5), flt(6), flt(7), flt(8), flt(9), f[10])
        elif f[0] == "rotatedtiled":
            self.rotated_tiled(num(1), num(2), num(3), num(4), f[5], flt(6), flt(7), flt(8), flt(9), flt(10))
        elif f[0] == "nineslice":
            self.nineslice(*(num(i) for i in range(1, 13)), f[13], flt(14), flt(15), flt(16), flt(17))
        elif f[0] == "clip":
            x, y, w, h = (num(i) for i in range(1, 5))
            self.clip = (x, y, x + w, y + h)
        elif f[0] == "noclip":
            self.clip = None
        else:
            raise ValueError("unknown canvas operation " + f[0])

    def png(self):
        raw = b""
        for y in range(self.size):
            raw += b"\0" + bytes(min(255, max(0, int(round(c * 255.0))))
                                  for p in self.px[y * self.size:(y + 1) * self.size] for c in p)

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
        header = struct.pack(">IIBBBBB", self.size, self.size, 8, 6, 0, 0, 0)
        return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def write_canvas_reference(out):
    os.makedirs(out, exist_ok=True)
    textures = canvas_textures()
    lines = []
    for name, tex in textures.items():
        lines.append("texture %s %d %d %s" % (name, tex["w"], tex["h"], bytes(c for p in tex["px"] for c in p).hex()))
    for name, size, background, ops in canvas_scenes():
        raster = CanvasRaster(size, background, textures)
        lines.append("scene %s %d 0x%08X" % (name, size, background))
        for op in ops:
            raster.run(op)
            lines.append(op)
        lines.append("end")
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(raster.png())
    with open(os.path.join(out, "scenes.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")



# ---------------------------------------------------------------------------------------------
# LOGIN SCREEN
#
# A login-like root interface of the component kinds the client draws: a full-screen container
# with a background and an emblem sprite, a title bar with its title, two boxes with their labels
# and entry fields, a button with centred text, a hidden layer (which must not show), a container
# with insets that clips its child, and a linear container of three texts. Every rectangle edge and
# sprite cell lies on a 5-unit grid, so a canvas of 800x600 shown in a 640x480 window (interface
# render scale 1.25) gives whole-colour pixels there however the interface target is sampled; only
# the anti-aliased glyph edges depend on the composite's bilinear sampling, which the reference
# does too. Colours are 0xRRGGBB, all opaque. Texts use the DejaVuSans outline fonts of the font
# fixtures (10: 13 px, 11: 20 px); the emblem is sprite 200 of the sprite archive (8).

LOGIN_ROOT = 5
LOBBY_ROOT = 6
LOGIN_CANVAS = (800, 600)
LOGIN_SPRITE = 200
LOGIN_SPRITE_SIZE = 100
LOGIN_SPRITE_CELL = 10
SPRITE_ARCHIVE = 8
FONT_METRIC_ARCHIVE = 58
FONT_FILE_ARCHIVE = 59


def login_sprite_pixels():
    """The emblem: 10x10-unit cells of distinct opaque colours, rows top to bottom."""
    n, cell = LOGIN_SPRITE_SIZE, LOGIN_SPRITE_CELL
    rows = []
    for y in range(n):
        row = []
        for x in range(n):
            i, j = x // cell, y // cell
            row.append((40 + 20 * i, 230 - 18 * j, (60 + 37 * (i + 3 * j)) % 256, 255))
        rows.append(row)
    return rows


# The login screen's button (component LOGIN_BUTTON) offers one operation, "Log In", whose hook
# (38) logs in to the lobby with the launcher's single-sign-on tokens (op 280: no authenticator
# code, not trusted), as a token login screen's button does. The client's own login with the
# tokens runs once, at start-up; a player sent back to the login screen (a game login that failed)
# logs in again with this button. A left click on it chooses "Log In", the top option.
LOGIN_BUTTON = 7
LOGIN_BUTTON_SCRIPT = 46
LOGIN_BUTTON_SOURCE = """
PushString ""
PushInt 0
280
Return
"""


def login_screen():
    def rect(x, y, w, h, colour, parent, hidden=False, **extra):
        return dict({"type": 3, "x": x, "y": y, "width": w, "height": h, "parent": parent, "hidden": hidden,
                     "block": {"colour": colour, "filled": True}}, **extra)

    def text(x, y, w, h, words, font, parent, halign=0, valign=1, colour=0xFFFFFF):
        return {"type": 4, "x": x, "y": y, "width": w, "height": h, "parent": parent,
                "block": {"text": {"font": font, "text": words, "halign": halign, "valign": valign,
                                   "colour": colour}}}
    comps = [
        {"type": 0, "name": "login", "width": 800, "height": 600},             # 0 full screen
        rect(0, 0, 800, 600, 0x203040, 0),                                     # 1 background
        rect(200, 60, 400, 60, 0x6080a0, 0),                                   # 2 title bar
        rect(240, 180, 320, 80, 0x808080, 0),                                  # 3 first box
        rect(260, 220, 280, 20, 0x101010, 0),                                  # 4 its field
        rect(240, 280, 320, 80, 0x808080, 0),                                  # 5 second box
        rect(260, 320, 280, 20, 0x101010, 0),                                  # 6 its field
        rect(320, 400, 160, 60, 0x2060a0, 0, name="login", options=["Log In"],
             hooks={"38": [LOGIN_BUTTON_SCRIPT]}),                             # 7 button
        rect(0, 0, 800, 600, 0xff0000, 0, hidden=True),                        # 8 hidden layer
        {"type": 0, "x": 40, "y": 480, "width": 200, "height": 100, "parent": 0,
         "block": {"insets": [20, 20, 20, 20]}},                               # 9 inset container
        rect(0, 0, 400, 400, 0xc0a040, 9),                                     # 10 clipped child
        {"type": 11, "x": 560, "y": 480, "width": 220, "height": 100, "parent": 0,
         "block": {"vertical": 0, "spacing": 20}},                             # 11 linear container
        text(0, 0, 60, 100, "Ash", 10, 11, halign=1),                          # 12-14 its texts
        text(80, 0, 60, 100, "Elm", 10, 11, halign=1),
        text(160, 0, 60, 100, "Oak", 10, 11, halign=1),
        {"type": 5, "x": 40, "y": 40, "width": LOGIN_SPRITE_SIZE, "height": LOGIN_SPRITE_SIZE, "parent": 0,
         "block": {"graphic": {"sprite": LOGIN_SPRITE}}},                      # 15 emblem
        text(200, 60, 400, 60, "Velmora", 11, 0, halign=1),                    # 16 title
        text(260, 185, 280, 30, "Username", 10, 0, colour=0xffffc0),           # 17 first label
        text(260, 285, 280, 30, "Password", 10, 0, colour=0xffffc0),           # 18 second label
        text(320, 400, 160, 60, "Log In", 10, 0, halign=1),                    # 19 button text
    ]
    return comps


def login_ops():
    """The screen as the client must draw it, in canvas units and drawing order, found by walking
    the description (hidden entries skipped, children clipped to their container's area less its
    insets): ("fill", x, y, w, h, 0xRRGGBB, clip), ("sprite", x, y, clip) and
    ("text", component, x, y, clip)."""
    comps = login_screen()
    ops = []

    def walk(parent, ox, oy, clip):
        for index, c in enumerate(comps):
            if c.get("parent", -1) != parent or c.get("hidden"):
                continue
            x, y = ox + c.get("x", 0), oy + c.get("y", 0)
            w, h = c.get("width", 0), c.get("height", 0)
            if c["type"] == 3:
                ops.append(("fill", x, y, w, h, c["block"]["colour"], clip))
            elif c["type"] == 4:
                ops.append(("text", c, x, y, clip))
            elif c["type"] == 5:
                ops.append(("sprite", x, y, clip))
            else:
                il, it, ir, ib = c.get("block", {}).get("insets", [0, 0, 0, 0])
                inner = (max(x + il, clip[0]), max(y + it, clip[1]),
                         min(x + w - ir, clip[2]), min(y + h - ib, clip[3]))
                walk(index, x + il, y + it, inner)
    root = comps[0]
    walk(0, 0, 0, (0, 0, root["width"], root["height"]))
    return ops


def login_fills():
    """The filled rectangles alone, clipped: (x, y, w, h, 0xRRGGBB)."""
    fills = []
    for op in login_ops():
        if op[0] != "fill":
            continue
        _, x, y, w, h, colour, clip = op
        l, t = max(x, clip[0]), max(y, clip[1])
        r, b = min(x + w, clip[2]), min(y + h, clip[3])
        if r > l and b > t:
            fills.append((l, t, r - l, b - t, colour))
    return fills


class FixtureFont:
    """An outline font as the font fixtures describe it: the client's metric tables and the glyph
    image (white, coverage as alpha)."""

    def __init__(self, fixture_dir, font_id):
        with open(os.path.join(fixture_dir, "expected", "%d.json" % font_id)) as f:
            self.table = json.load(f)
        with open(os.path.join(fixture_dir, "expected", "%d.rgba" % font_id), "rb") as f:
            self.image = f.read()
        assert self.table["version"] == 2

    def kern(self, previous, current):
        kerning = self.table["kerning"]
        if not kerning or previous is None:
            return 0
        return kerning[previous * 256 + current]

    def measure(self, codes):
        pen, previous = 0, None
        for code in codes:
            pen += self.kern(previous, code) + self.table["metrics"][code][2]
            previous = code
        return pen

    def glyph_coverage(self, code, gx, gy):
        x, y, _, _ = self.table["placements"][code]
        return self.image[((y + gy) * self.table["imageWidth"] + x + gx) * 4 + 3]


def text_draws(font, comp, x, y):
    """Where a one-line text component's glyphs go: (left, top, code) for every glyph with a quad.
    The text sits in its box as the boxed-text rules place a single line of an outline face:
    middle alignment puts the baseline at y + T + (height - F) / 2, centring starts the pen at
    x + (width - measured width) / 2."""
    t = comp["block"]["text"]
    codes = list(t["text"].encode("cp1252"))
    table = font.table
    top_extent, line_height = table["topExtent"], table["lineHeight"]
    width, height = comp["width"], comp["height"]
    assert font.measure(codes) <= width, "a login text must fit its box on one line"
    valign, halign = t.get("valign", 0), t.get("halign", 0)
    if valign == 0:
        baseline = y + top_extent - table["bottomExtent"]
    elif valign == 1:
        baseline = y + top_extent + int((height - line_height) / 2)
    else:
        raise ValueError("the login screen uses top and middle alignment only")
    pen = x
    if halign == 1:
        pen = x + int((width - font.measure(codes)) / 2)
    elif halign != 0:
        raise ValueError("the login screen uses left and centred alignment only")
    draws, previous = [], None
    for code in codes:
        pen += font.kern(previous, code)
        w, h, advance, bearing_x, y_offset = table["metrics"][code]
        if code != 32 and w > 0 and h > 0:
            draws.append((pen + bearing_x, baseline + y_offset, code))
        pen += advance
        previous = code
    return draws


def login_canvas(canvas, fonts):
    """The canvas (at least the interface's 800x600) drawn on black: rows of RGBA bytearrays."""
    cw, ch = canvas
    rows = [bytearray(b"\x00\x00\x00\xff" * cw) for _ in range(ch)]

    def inside(px, py, clip):
        return clip[0] <= px < clip[2] and clip[1] <= py < clip[3] and px < cw and py < ch

    sprite = login_sprite_pixels()
    for op in login_ops():
        if op[0] == "fill":
            _, x, y, w, h, colour, clip = op
            pixel = bytes([(colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF, 0xFF])
            l, t = max(x, clip[0]), max(y, clip[1])
            r, b = min(x + w, clip[2]), min(y + h, clip[3])
            for row in range(t, b):
                rows[row][l * 4:r * 4] = pixel * (r - l)
        elif op[0] == "sprite":
            _, x, y, clip = op
            for sy, line in enumerate(sprite):
                for sx, pixel in enumerate(line):
                    if inside(x + sx, y + sy, clip):
                        rows[y + sy][(x + sx) * 4:(x + sx) * 4 + 4] = bytes(pixel)
        else:
            _, comp, x, y, clip = op
            t = comp["block"]["text"]
            font = fonts[t["font"]]
            colour = t.get("colour", 0xFFFFFF)
            rgb = ((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF)
            for left, top, code in text_draws(font, comp, x, y):
                _, _, pw, ph = font.table["placements"][code]
                for gy in range(ph):
                    for gx in range(pw):
                        px, py = left + gx, top + gy
                        a = font.glyph_coverage(code, gx, gy)
                        if a == 0 or not inside(px, py, clip):
                            continue
                        at = px * 4
                        for k in range(3):
                            dst = rows[py][at + k]
                            rows[py][at + k] = (rgb[k] * a + dst * (255 - a) + 127) // 255
    return rows


def png_rgba(width, height, rows):
    raw = b"".join(b"\0" + bytes(row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def login_image(window_width, window_height, fonts, canvas=LOGIN_CANVAS):
    """The window: the canvas shown at window size. One canvas unit per pixel is a copy; a canvas
    of another size is sampled bilinearly at each window pixel's centre (edges clamped), as the
    composite of the interface target samples it."""
    cw, ch = canvas
    source = login_canvas(canvas, fonts)
    if (cw, ch) == (window_width, window_height):
        return png_rgba(window_width, window_height, source)

    def axis(count, size, length):
        taps = []
        for i in range(count):
            at = (i + 0.5) * size / length - 0.5
            low = math.floor(at)
            frac = at - low
            taps.append((min(max(low, 0), size - 1), min(max(low + 1, 0), size - 1), frac))
        return taps
    xs, ys = axis(window_width, cw, window_width), axis(window_height, ch, window_height)
    rows = []
    for y0, y1, fy in ys:
        a, b = source[y0], source[y1]
        row = bytearray(window_width * 4)
        for wx, (x0, x1, fx) in enumerate(xs):
            for k in range(4):
                top = a[x0 * 4 + k] * (1 - fx) + a[x1 * 4 + k] * fx
                bottom = b[x0 * 4 + k] * (1 - fx) + b[x1 * 4 + k] * fx
                row[wx * 4 + k] = int(top * (1 - fy) + bottom * fy + 0.5)
        rows.append(row)
    return png_rgba(window_width, window_height, rows)


# The login scripts of the scripted login tree (archive 12, group = script id). The button's load
# hook gets its component id (0x80000003) and the user name: it logs in to the lobby with that
# name when the id is the button's, else as "wrong-component". The root's per-tick hook waits for
# the lobby reply LOGIN_SCRIPT_REPLY, then sets the reply codes back, reports once (128) and stops
# the client (1058).
LOGIN_LOAD_SCRIPT = 40
LOGIN_TICK_SCRIPT = 41
LOGIN_SCRIPT_BUTTON = 7
LOGIN_SCRIPT_USER = "alice"
LOGIN_SCRIPT_PASSWORD = "hunter2"
LOGIN_SCRIPT_REPLY = 5
LOGIN_SCRIPT_SOURCES = {
    LOGIN_LOAD_SCRIPT: """
.locals int=1 object=1
PushIntLocal 0
PushInt %d
BranchIfNotEqual wrong
PushObjectLocal 0
Jump go
wrong:
PushString "wrong-component"
go:
PushString "%s"
PushString ""
PushInt 0
1034
Return
""" % (LOGIN_ROOT << 16 | LOGIN_SCRIPT_BUTTON, LOGIN_SCRIPT_PASSWORD),
    LOGIN_TICK_SCRIPT: """
308
PushInt 0
BranchIfNotEqual done
1070
PushInt %d
BranchIfNotEqual done
1399
PushString "lobby reply seen"
128
1058
done:
Return
""" % LOGIN_SCRIPT_REPLY,
}


def scripted_login_screen():
    """The login screen with the hooks of the login scripts."""
    comps = login_screen()
    comps[0] = dict(comps[0], hooks={"37": [LOGIN_TICK_SCRIPT]})
    comps[LOGIN_SCRIPT_BUTTON] = dict(comps[LOGIN_SCRIPT_BUTTON],
                                      hooks={"36": [LOGIN_LOAD_SCRIPT, [0x80000003, LOGIN_SCRIPT_USER]]})
    return comps


# ---------------------------------------------------------------------------------------------
# LOBBY SCREEN
#
# The lobby root (LOBBY_ROOT, the interface archive 28 group 1 names for the lobby): a background,
# a title, the world the stand-in lists and a Play button. The root's per-tick hook asks for the
# world list as a lobby's world selection does (op 604, which sends request 10 only when the list
# is missing or stale); the button offers one operation, "Play", whose hook (38) sends the script
# text message 53 with the texts LOBBY_PLAY_TEXTS: the lobby server answers it with the world hop
# (message 141) that takes the client into the game login. A left click on the button chooses
# "Play", as the top option of the component's menu.
LOBBY_TICK_SCRIPT = 44
LOBBY_PLAY_SCRIPT = 45
LOBBY_PLAY_BUTTON = 4
LOBBY_PLAY_TEXTS = ("play", "1")
LOBBY_SCRIPT_SOURCES = {
    LOBBY_TICK_SCRIPT: """
604
DropInt
Return
""",
    LOBBY_PLAY_SCRIPT: """
PushString "%s"
PushString "%s"
PushInt 0
1181
Return
""" % LOBBY_PLAY_TEXTS,
}


def lobby_play_body():
    """The body of the message 53 the Play button sends: both texts, an empty third text, each
    NUL-terminated, and the flags byte 0."""
    return b"".join(t.encode("cp1252") + b"\0" for t in LOBBY_PLAY_TEXTS + ("",)) + b"\0"


def lobby_screen():
    def rect(x, y, w, h, colour, parent, **extra):
        return dict({"type": 3, "x": x, "y": y, "width": w, "height": h, "parent": parent,
                     "block": {"colour": colour, "filled": True}}, **extra)

    def text(x, y, w, h, words, font, parent, halign=1, colour=0xFFFFFF):
        return {"type": 4, "x": x, "y": y, "width": w, "height": h, "parent": parent,
                "block": {"text": {"font": font, "text": words, "halign": halign, "valign": 1, "colour": colour}}}
    return [
        {"type": 0, "name": "lobby", "width": 800, "height": 600,
         "hooks": {"37": [LOBBY_TICK_SCRIPT]}},                                # 0 full screen
        rect(0, 0, 800, 600, 0x302018, 0),                                     # 1 background
        text(200, 60, 400, 60, "Lobby", 11, 0),                                # 2 title
        text(200, 200, 400, 40, "Stand-in world", 10, 0, colour=0xffffc0),     # 3 the listed world
        rect(320, 400, 160, 60, 0x20a060, 0, name="play", options=["Play"],
             hooks={"38": [LOBBY_PLAY_SCRIPT]}),                               # 4 Play button
        text(320, 400, 160, 60, "Play", 10, 0),                                # 5 its text
    ]


# ---------------------------------------------------------------------------------------------
# GAME SCREEN
#
# The in-game root interface the game stand-in sets once the world is entered: a full-screen
# container with no fill of its own (the world shows through it), a chat area along the bottom
# with a title line and one chat line, and an empty side frame that the stand-in opens the pack
# sub-interface in. Colours are opaque, so a captured frame shows them exactly wherever the
# rectangles are not under text.

GAME_ROOT = 9
GAME_PACK = 11
GAME_CHAT_COLOUR = 0x2a4a6a
GAME_TITLE_COLOUR = 0x6a2a4a
GAME_PACK_COLOUR = 0x8a6a2a
# The side frame's component index: the pack opens in uid GAME_ROOT << 16 | GAME_SIDE_FRAME.
GAME_SIDE_FRAME = 4


# The chat line offers one component op, "Ok" on the "Notice"; settings bit 1 lets op 1 reach
# the server (message 14 with the component's uid and child). Nothing else lies at its height of
# the screen, so the world clicks never meet it.
GAME_NOTICE = 5
GAME_NOTICE_OP = {"op_base": "Notice", "options": ["Ok"], "settings": 1 << 1}


def game_screen():
    def rect(x, y, w, h, colour, parent):
        return {"type": 3, "x": x, "y": y, "width": w, "height": h, "parent": parent,
                "block": {"colour": colour, "filled": True}}

    def text(x, y, w, h, words, parent, colour):
        return {"type": 4, "x": x, "y": y, "width": w, "height": h, "parent": parent,
                "block": {"text": {"font": 10, "text": words, "halign": 0, "valign": 1, "colour": colour}}}
    return [
        {"type": 0, "name": "game", "width": 800, "height": 600},             # 0 full screen, no fill
        rect(0, 440, 500, 160, GAME_CHAT_COLOUR, 0),                           # 1 chat area
        rect(0, 440, 500, 30, GAME_TITLE_COLOUR, 0),                           # 2 its title bar
        text(10, 440, 480, 30, "Chat", 0, 0xffffff),                           # 3 title
        {"type": 0, "x": 600, "y": 100, "width": 180, "height": 300, "parent": 0},  # 4 side frame
        dict(text(10, 480, 480, 30, "Welcome to Velmora.", 0, 0xffff00),      # 5 chat line
             **GAME_NOTICE_OP),
    ]


def game_pack():
    """The sub-interface that fills the side frame."""
    return [
        {"type": 3, "width": 180, "height": 300, "block": {"colour": GAME_PACK_COLOUR, "filled": True}},
        {"type": 4, "y": 10, "width": 180, "height": 30,
         "block": {"text": {"font": 10, "text": "Pack", "halign": 1, "valign": 1, "colour": 0xffffff}}},
    ]


# The world-view component's content kind on a type-0 container: the 3D world is drawn into its
# rectangle, and a pointer over it picks in the world.
WORLD_VIEW_KIND = 1337


def game_screen_with_world_view():
    """The in-game root as the game's own root is laid out: its full-screen container is the world
    view, sized to the whole canvas (size mode 1, nothing taken off), so that the world is drawn
    through it first and the chat area and side frame over it; the children keep their indexes."""
    comps = game_screen()
    comps[0] = dict(comps[0], content_kind=WORLD_VIEW_KIND, width=0, height=0, width_mode=1, height_mode=1)
    return comps


# The minimap of the game screen: a kind-1338 container right of the chat area and below the
# side frame, appended after the root's own components. It is opaque, as a map drawn over the
# world is: a pointer over it is on the map, not on the world the map covers.
GAME_MINIMAP_KIND = 1338
GAME_MINIMAP_RECT = (610, 420, 170, 170)


def game_minimap():
    x, y, w, h = GAME_MINIMAP_RECT
    return [{"type": 0, "content_kind": GAME_MINIMAP_KIND, "x": x, "y": y, "width": w, "height": h, "parent": 0,
             "opaque": True}]


# The compass of the game screen: a kind-1339 graphic left of the minimap, over the world and
# clear of the chat area and the side frame. Its sprite (COMPASS_SPRITE, 32 x 32) is larger than
# the component and is drawn centred on it, 6 pixels past each edge. Its one option (settings bit
# 1) is what makes the interface tick visit it: a component without hooks, options or settings
# takes no part in the tick, and the compass loads its sprite in its tick update.
GAME_COMPASS_KIND = 1339
GAME_COMPASS_RECT = (570, 420, 20, 20)


def game_compass():
    x, y, w, h = GAME_COMPASS_RECT
    return [{"type": 5, "content_kind": GAME_COMPASS_KIND, "x": x, "y": y, "width": w, "height": h, "parent": 0,
             "settings": 1 << 1, "options": ["Face North"]}]


# The sprite groups the client draws its minimap with (the client's own choice of ids, as
# src/app/AppSpriteGroups.h names them): the destination flag (two frames), the map dots (frame 0
# item stacks, 1 non-player characters, 2-8 players by category) and the target markers' dots and
# edge arrows (four frames each). Every frame is opaque in a shape of its own colour on a
# transparent ground, so a drawn marker is told apart from the map's ground colours; no dot is
# white, the local player's square alone is.
MINIMAP_FLAG_SPRITE = 4004
MINIMAP_DOT_SPRITE = 4005
MINIMAP_TARGET_DOT_SPRITE = 4009
MINIMAP_TARGET_ARROW_SPRITE = 4010
MINIMAP_FLAG_COLOURS = [0xE02020, 0xE0E020]
MINIMAP_DOT_COLOURS = [0xFF0000, 0xFFFF00, 0xB0C8FF, 0x00FF00, 0x00FFFF, 0x0000FF, 0xFF00FF, 0xFF8000, 0x8000FF]
MINIMAP_TARGET_COLOURS = [0xFF4040, 0x40FF40, 0x4040FF, 0xFFFF40]


def minimap_sprite_frame(width, height, colour, inside):
    """Rows of (r, g, b, a): `colour` where inside(x, y), transparent elsewhere."""
    rgb = ((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF)
    return [[rgb + (255,) if inside(x, y) else (0, 0, 0, 0) for x in range(width)] for y in range(height)]


# The compass's sprite file (the client's own choice of id, src/app/AppSpriteGroups.h): one 32 x 32
# frame, a needle whose north half is red and south half white on a transparent ground.
COMPASS_SPRITE = 4011
COMPASS_SIZE = 32
COMPASS_NORTH_COLOUR = 0xE02020
COMPASS_SOUTH_COLOUR = 0xF0F0F0


def compass_frame():
    half = COMPASS_SIZE // 2
    rows = []
    for y in range(COMPASS_SIZE):
        row = []
        for x in range(COMPASS_SIZE):
            colour = COMPASS_NORTH_COLOUR if y < half else COMPASS_SOUTH_COLOUR
            inside = abs(x - half) * 4 + abs(y - half) <= half
            rgb = ((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF)
            row.append(rgb + (255,) if inside else (0, 0, 0, 0))
        rows.append(row)
    return rows


def minimap_sprite_groups():
    """{sprite id: [packed sprite file]} of the four minimap sprite groups and the compass's."""
    import image_fixtures

    def disc(x, y):
        return (x - 2) ** 2 + (y - 2) ** 2 <= 5

    def flag(x, y):
        return x == 0 or (y < 5 and x <= 6 - abs(y - 2))

    def ring(x, y):
        return 4 <= (x - 3) ** 2 + (y - 3) ** 2 <= 10

    def arrow(x, y):
        return abs(x - 3) <= y // 2 if y < 6 else abs(x - 3) <= 1

    def pack(colours, width, height, inside):
        frames = [minimap_sprite_frame(width, height, c, inside) for c in colours]
        return [image_fixtures.true_colour_sprite(frames, width, height, True)]

    return {
        MINIMAP_FLAG_SPRITE: pack(MINIMAP_FLAG_COLOURS, 7, 11, flag),
        MINIMAP_DOT_SPRITE: pack(MINIMAP_DOT_COLOURS, 5, 5, disc),
        MINIMAP_TARGET_DOT_SPRITE: pack(MINIMAP_TARGET_COLOURS, 7, 7, ring),
        MINIMAP_TARGET_ARROW_SPRITE: pack(MINIMAP_TARGET_COLOURS, 7, 9, arrow),
        COMPASS_SPRITE: [image_fixtures.true_colour_sprite([compass_frame()], COMPASS_SIZE, COMPASS_SIZE, True)],
    }


def write_login_tree(out, key_path, font_dump, scripted=False):
    import archive_fixtures as af
    import definition_fixtures as df
    import font_fixtures
    import image_fixtures
    key = af.RsaKey.load_or_generate(key_path)
    os.makedirs(out, exist_ok=True)
    fixture_dir = os.path.join(out, "font-fixtures")
    font_fixtures.build(fixture_dir, font_dump)
    archives = df.registry_archives()
    archives[3][LOGIN_ROOT] = [component_record(c) for c in (scripted_login_screen() if scripted else login_screen())]
    archives[3][GAME_ROOT] = [component_record(c) for c in game_screen_with_world_view() + game_minimap() + game_compass()]
    archives[3][GAME_PACK] = [component_record(c) for c in game_pack()]
    archives[3][LOBBY_ROOT] = [component_record(c) for c in lobby_screen()]
    import script_asm
    for script_id, source in list(LOBBY_SCRIPT_SOURCES.items()) + [(LOGIN_BUTTON_SCRIPT, LOGIN_BUTTON_SOURCE)]:
        archives[12][script_id] = [script_asm.assemble(script_asm.parse(source))]
    if scripted:
        for script_id, source in LOGIN_SCRIPT_SOURCES.items():
            archives[12][script_id] = [script_asm.assemble(script_asm.parse(source))]
    # The fixture fonts replace the registry's placeholder font list; the bitmap fonts' sprites
    # and the emblem go into the sprite archive.
    for archive in (FONT_METRIC_ARCHIVE, FONT_FILE_ARCHIVE, SPRITE_ARCHIVE):
        archives[archive] = {}
        folder = os.path.join(fixture_dir, "archive%d" % archive)
        for name in sorted(os.listdir(folder), key=lambda n: int(n.split(".")[0])):
            with open(os.path.join(folder, name), "rb") as f:
                archives[archive][int(name.split(".")[0])] = [f.read()]
    archives[SPRITE_ARCHIVE][LOGIN_SPRITE] = [image_fixtures.true_colour_sprite(
        [login_sprite_pixels()], LOGIN_SPRITE_SIZE, LOGIN_SPRITE_SIZE, False)]
    archives[SPRITE_ARCHIVE].update(minimap_sprite_groups())
    df.write_tree(out, key, archives)
    with open(os.path.join(out, "roots.txt"), "w") as f:
        f.write("login %d\nlobby %d\ngame %d\nplay %d\nlogin-button %d\n" % (
            LOGIN_ROOT, LOBBY_ROOT, GAME_ROOT, LOBBY_ROOT << 16 | LOBBY_PLAY_BUTTON, LOGIN_ROOT << 16 | LOGIN_BUTTON))
    if scripted:
        with open(os.path.join(out, "key.txt"), "w") as f:
            f.write("%x %x\n" % (key.public_exponent, key.modulus))
        return
    fonts = {font_id: FixtureFont(fixture_dir, font_id) for font_id in (10, 11)}
    # 800x600 and 1280x720 without interface scaling (one canvas unit per pixel), 640x480 with
    # scaling factor 1 (the canvas grows to 800x600).
    for size, canvas in (((800, 600), (800, 600)), ((1280, 720), (1280, 720)), ((640, 480), (800, 600))):
        with open(os.path.join(out, "login-%dx%d.png" % size), "wb") as f:
            f.write(login_image(size[0], size[1], fonts, canvas))
    # Written last: the build takes it as the sign that the tree is complete.
    with open(os.path.join(out, "key.txt"), "w") as f:
        f.write("%x %x\n" % (key.public_exponent, key.modulus))

def main(argv):
    if len(argv) == 6 and argv[0] in ("login", "login-scripts") and argv[2] == "--key" and argv[4] == "--font-dump":
        write_login_tree(argv[1], argv[3], argv[5], scripted=argv[0] == "login-scripts")
        return 0
    if len(argv) == 5 and argv[0] == "fonts-tree" and argv[3] == "--key":
        import font_fixtures
        font_fixtures.write_tree(argv[1], argv[2], argv[4])
        return 0
    if len(argv) >= 3 and argv[0] == "fonts":
        import font_fixtures
        font_fixtures.build(argv[1], argv[2])
        return 0
    if len(argv) >= 2 and argv[0] == "canvas-reference":
        write_canvas_reference(argv[1])
        return 0
    if len(argv) >= 2 and argv[0] == "cases":
        os.makedirs(argv[1], exist_ok=True)
        table = cases()
        for name, c in table.items():
            with open(os.path.join(argv[1], name + ".rec"), "wb") as f:
                f.write(component_record(c) if c is not None else b"")
        with open(os.path.join(argv[1], "index.txt"), "w") as f:
            f.write("\n".join(sorted(table)) + "\n")
        return 0
    if len(argv) >= 2 and argv[0] == "bench":
        count = int(argv[2]) if len(argv) > 2 else 1000
        with open(argv[1], "wb") as f:
            for i in range(count):
                data = component_record(bench_record(i))
                f.write(struct.pack(">H", len(data)) + data)
        return 0
    if len(argv) >= 2 and argv[0] == "seeds":
        os.makedirs(argv[1], exist_ok=True)
        table = cases()

        def framed(c):
            data = component_record(c) if c is not None else b""
            return struct.pack(">H", len(data)) + data

        for name, c in table.items():
            if not name.startswith("family-"):
                with open(os.path.join(argv[1], name + ".seed"), "wb") as f:
                    f.write(framed(c))
        with open(os.path.join(argv[1], "family.seed"), "wb") as f:
            f.write(b"".join(framed(table["family-%d" % i]) for i in range(10)))
        return 0
    if len(argv) >= 3 and argv[0] == "records":
        with open(argv[1], encoding="utf-8") as f:
            description = json.load(f)
        os.makedirs(argv[2], exist_ok=True)
        for iface, comps in description["interfaces"].items():
            for index, c in enumerate(comps):
                with open(os.path.join(argv[2], "%s-%d.rec" % (iface, index)), "wb") as f:
                    f.write(component_record(c) if c is not None else b"")
        return 0
    if len(argv) >= 2 and argv[0] == "tree" and "--key" in argv:
        import archive_fixtures as af
        out = argv[1]
        os.makedirs(out, exist_ok=True)
        key = af.RsaKey.load_or_generate(argv[argv.index("--key") + 1])
        description = login_interface()
        if "--description" in argv:
            with open(argv[argv.index("--description") + 1], encoding="utf-8") as f:
                description = json.load(f)
        with open(os.path.join(out, "description.json"), "w", encoding="utf-8") as f:
            json.dump(description, f, indent=1)
        write_tree(out, key, description)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
