#!/usr/bin/env python3
"""Starts the local stand-ins that a whole client talks to, with one parameter list, for
scripts/run.sh and for the tests that run the client as run.sh does.

  standins.py --tree DIR --log-dir DIR [--lifetime S] [--game-script F | --road] [--web-archive-off]

DIR is an archive tree of tools/ui_content.py login (or of tools/world_content.py): its
"defs" folder is served both by tools/archive_server.py (the archive streaming protocol) and by
tools/web_standin.py's /ms endpoint (the archives' HTTP form, which also serves the master index
that the local environment checks). tools/game_server.py plays the lobby and the game server.
The web stand-in serves the client configuration page, which names all three: it is the one
place where the stand-ins' parameters are written.

On start it prints "PORT <web port>" on its first line and writes LOG_DIR/standins.json:
  {"web_port", "archive_port", "game_port", "url", "pids": {...}, "logs": {...}}
where "url" is the launch URL the client is started with (vl-launch://127.0.0.1:<web>/l=0/
client_config.ws). It stays in the foreground until it is sent SIGTERM or SIGINT, or a stand-in
dies, and then stops every stand-in it started; it ends by itself after --lifetime seconds.

With --road the lobby/game stand-in plays the road into the test world of tools/world_content.py
world (road_script below): the lobby login, the world list the lobby asks for (request 10), the
lobby's Play button (message 53) answered with the world hop to this same server (message 141),
then on the game connection the game login and the world messages. --road-fault plays one of
ROAD_FAULTS instead; with --road-fault-while FILE only while FILE exists (a test removes it to
bring the stand-in back).

The page's parameters (client parameter ids):
   3  lobby host                  127.0.0.1
  25  environment                 4 (local)
  35  server address              http://127.0.0.1:<web>   (the web stand-in itself)
  37  archive host                127.0.0.1
  38  web archive port offset     <web> - 7000 (the local environment's HTTP archive port is
                                  7000 + parameter 38)
  41, 42  archive ports           <archive>
  45, 46  game ports              <game>
  47, 48  lobby ports             <game>
  49  web archive host            127.0.0.1 (left out with --web-archive-off: the client then
                                  asks for no HTTP master index)
  53  account service             http://127.0.0.1:<web>/account/ (the web stand-in's default)
  54, 55  single sign-on          standin, standin
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import time

TOOLS = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
WEB_PORT_BASE = 7000

# The lobby/game stand-in answers every login with success (a lobby login at the lobby, whose
# assigned world is the stand-in itself).
DEFAULT_GAME_SCRIPT = {
    "login": {
        "kind": "main", "status": 0, "session": 1, "token": "standin-play-session",
        "reply": ("0245" + "00" * 49 + "546573746572" + "00" * 6 + "ffff" + "00" * 6),
    }
}


# The local player's index in the game login's reply and in the first scene's position table.
ROAD_PLAYER_INDEX = 1


def game_success_reply(player_index):
    """A game login's success as the second reply: code 2, the payload length, the payload (rights
    1, the player's index, no display name)."""
    payload = (bytes([0, 1]) + bytes(5) + player_index.to_bytes(2, "big") + bytes(2) + (9).to_bytes(2, "big")
               + bytes([0]) + b"\0" + bytes(2) + bytes(4))
    return bytes([2, len(payload)]) + payload


def road_player_table(centre_tile, slot_kinds=None):
    """Message 36 right after the first scene, with the table model it leaves behind: the local
    player enters the local area on the centre tile, so that the world has a character to follow
    and the squares around it load, and a second player (ROAD_OTHER_PLAYER) enters
    ROAD_OTHER_PLAYER_OFFSET tiles from it under the name ROAD_OTHER_PLAYER_NAME, wearing the
    test world's body part in the body slots of the served layout and standing in its movement
    set (tools/world/test_world.py). The client has made a slot for every index from the first
    scene's positions: the local player at its square, every other index at square (0, 0) outside
    the local area, so the second player's entry jumps it to the centre's square first.
    slot_kinds: the body-slot layout the second player's body is written for (by default the
    one the test world's tree serves)."""
    import server_messages
    table = server_messages.PlayerTableModel(range(1, 2048), ROAD_PLAYER_INDEX)
    slot = table.slots[ROAD_PLAYER_INDEX]
    slot["sx"], slot["sz"] = centre_tile[0] >> 6, centre_tile[1] >> 6
    other = road_other_player_tile(centre_tile)
    square_jump = ("region", 0, other[0] >> 6, other[1] >> 6, 0)
    from world import test_world
    body = server_messages.appearance_body(test_world.road_body_slots(slot_kinds), anim=test_world.ROAD_MOVEMENT_SET)
    look = server_messages.appearance_block(0, 3, body, ROAD_OTHER_PLAYER_NAME, 0, c=0, d=0)
    body, _ = table.message({ROAD_PLAYER_INDEX: ("enter", centre_tile[0] & 63, centre_tile[1] & 63, False, None),
                             ROAD_OTHER_PLAYER: ("enter", other[0] & 63, other[1] & 63, True, square_jump)},
                            {ROAD_OTHER_PLAYER: {0x8: look}})
    return table, body


def road_local_player_entry(centre_tile, slot_kinds=None):
    """The body of message 36 of road_player_table."""
    return road_player_table(centre_tile, slot_kinds)[1]


def road_other_player_looks(centre_tile, looks, slot_kinds=None):
    """Bodies of message 36 that follow road_player_table's entry, one per look, in order: each
    gives the second player (staying where it stands) a new appearance block whose body wears the
    test world's body part in the carried body slots the look lists (indices among the slots the
    body carries) and leaves the others empty; name, level and movement set stay the entry's.
    The entry's own look is [0]."""
    import server_messages
    from world import test_world
    table, _ = road_player_table(centre_tile, slot_kinds)
    kinds = test_world.body_slot_kinds() if slot_kinds is None else slot_kinds
    carried = len([k for k in kinds if k != 1])
    bodies = []
    for look in looks:
        slots = [("kit", test_world.ROAD_BODY_KIT) if i in look else None for i in range(carried)]
        body = server_messages.appearance_body(slots, anim=test_world.ROAD_MOVEMENT_SET)
        block = server_messages.appearance_block(0, 3, body, ROAD_OTHER_PLAYER_NAME, 0, c=0, d=0)
        message, _ = table.message({ROAD_OTHER_PLAYER: ("queue",)}, {ROAD_OTHER_PLAYER: {0x8: block}})
        bodies.append(message)
    return bodies


def road_other_player_tile(centre_tile):
    return centre_tile[0] + ROAD_OTHER_PLAYER_OFFSET[0], centre_tile[1] + ROAD_OTHER_PLAYER_OFFSET[1]


# The second player of the road: its index, its tile offset from the local player's and its name.
ROAD_OTHER_PLAYER = 2
ROAD_OTHER_PLAYER_OFFSET = (2, 1)
ROAD_OTHER_PLAYER_NAME = "Stand-in"


# Faults of the lobby and game connections for the tests of the road: the stand-in closes the
# connection as the lobby or game login arrives, or answers it with bytes that are no login reply;
# or it sends the world list (message 150) or the first scene (message 84, twice) as bytes that
# are no world list or scene; or it answers the world list request only after ROAD_SLOW_LIST_MS, longer
# than the lobby waits before it asks again. The slow logins hold back the first answer of the
# lobby login's first connection (lobby-slow) or of the game login's first (game-slow) for
# ROAD_SLOW_LOGIN_MS, far longer than a client's first attempt waits for it: the client tries
# again, and the next connection is answered at once. The client counts that wait in its own
# ticks (ten seconds' worth), which a loaded sanitizer build runs late, so the hold leaves room
# for several times the nominal wait.
# world-slow sends the first scene ROAD_SLOW_SCENE_MS after the game login, the client waiting
# on its loading screen meanwhile.
ROAD_FAULTS = ("game-down", "game-garbage", "lobby-down", "lobby-garbage", "world-list-garbage", "world-garbage",
               "world-list-slow", "lobby-slow", "game-slow", "world-slow", "world-list-down", "world-down")
ROAD_SLOW_LIST_MS = 12000
ROAD_SLOW_LOGIN_MS = 60000
ROAD_SLOW_SCENE_MS = 20000
# The login openers the slow logins hold, counted as the stand-in reads them: the lobby login's
# first is the run's first; the game login's first follows the lobby's.
ROAD_SLOW_CONNECTION = {"lobby-slow": 1, "game-slow": 2}


# The Guard of the road: its index in the NPC table, and its tile's offset from the local
# player's. It stands on a tile of its own: on the local player's tile the local player, always
# shown over the characters it shares a tile with, would hide it.
ROAD_GUARD_INDEX = 5
ROAD_GUARD_OFFSET = (1, 0)


def road_guard_tile(centre_tile):
    return centre_tile[0] + ROAD_GUARD_OFFSET[0], centre_tile[1] + ROAD_GUARD_OFFSET[1]


def road_guard_arrival():
    """Message 31 after the player table: the road's Guard (tools/world/test_world.py ROAD_GUARD)
    arrives ROAD_GUARD_OFFSET tiles from the local player's tile (in the width the first scene
    set), facing 0, on level 0."""
    import server_messages
    from world import test_world
    dx, dz = ROAD_GUARD_OFFSET
    return server_messages.character_update(0, [], [(ROAD_GUARD_INDEX, dx, test_world.ROAD_GUARD, dz, 1, 0, 0, 0)],
                                            width=test_world.COORDINATE_WIDTH)


# A server repeats the characters around the player every tick; the stand-in sends the Guard's
# arrival again each second for this many seconds. The client empties its NPC table as it enters
# the game, so the arrival sent with the first scene is lost there; each repeat lists no known
# character and the Guard as a new one, so that it stands again whatever the client held.
ROAD_GUARD_SECONDS = 600


def road_guard_steps():
    body = road_guard_arrival()[1].hex()
    bread = road_bread_steps() + road_effect_steps()
    return [{"send": 31, "body": body}] + bread + [step for _ in range(ROAD_GUARD_SECONDS)
                                                   for step in [{"wait": 1000}, {"send": 31, "body": body}] + bread]


def road_interface_steps():
    """The game stand-in's interface messages once the first scene is sent: the in-game root
    interface of tools/ui_content.py (message 87). Until it has loaded, the client holds the
    openings that need it (road_pack_steps)."""
    import server_messages
    import ui_content
    opcode, body = server_messages.set_root_interface(ui_content.GAME_ROOT)
    return [{"send": opcode, "body": body.hex()}]


# The item stack the road places beside the local player (tile offset from the centre tile) and
# the item it holds; the pack sub-interface is attached to it.
ROAD_STACK_OFFSET = (-1, 1)
ROAD_STACK_ITEM = 995
# The client's scene is 256 tiles across (its default size, which the road keeps): its origin is
# 16 zones (of 8 tiles) before the zone the first scene is centred on.
ROAD_SCENE_ZONES_BEFORE = 16


def road_stack_tile(centre_tile):
    return centre_tile[0] + ROAD_STACK_OFFSET[0], centre_tile[1] + ROAD_STACK_OFFSET[1]


def road_pack_steps(centre_tile):
    """After the root: an item stack on road_stack_tile (zone base, message 80, then message 117)
    and the pack sub-interface of tools/ui_content.py in the root's side frame, linked to that
    stack (message 19). The client holds the opening until the root has loaded; the stack is there
    as it then walks the link, so the pack stays open and shows."""
    import server_messages
    import ui_content
    from world import test_world
    origin = [(test_world.CENTRE[i] * 8 + 4 - ROAD_SCENE_ZONES_BEFORE) * 8 for i in range(2)]
    x, z = road_stack_tile(centre_tile)
    dx, dz = x - origin[0], z - origin[1]
    parent = ui_content.GAME_ROOT << 16 | ui_content.GAME_SIDE_FRAME
    messages = [server_messages.set_zone_base(dx // 8, dz // 8, 0),
                server_messages.add_tile_item_short(dx % 8, dz % 8, ROAD_STACK_ITEM, 1),
                server_messages.open_tile_stack_interface(ui_content.GAME_PACK, parent, 1, ROAD_STACK_ITEM, 0, x, z)]
    return [{"send": opcode, "body": body.hex()} for opcode, body in messages]


# The road's second stack: one tools/world/test_world.py ROAD_ITEM (the Bread, which has a
# definition) on the tile this many tiles from the centre tile, on level 0.
ROAD_BREAD_OFFSET = (0, -1)


def road_bread_tile(centre_tile):
    return centre_tile[0] + ROAD_BREAD_OFFSET[0], centre_tile[1] + ROAD_BREAD_OFFSET[1]


def road_bread_steps():
    """The Bread's stack as the stand-in sends it with every repeat of the Guard: the zone base
    (message 80) on the stack's zone, the item taken away there (98) and put down again (117), so
    that the stack holds exactly one item whatever the client held before, even across its
    entering the game."""
    import server_messages
    from world import test_world
    centre = test_world.CENTRE[0] * 64 + 32, test_world.CENTRE[1] * 64 + 32
    origin = [(test_world.CENTRE[i] * 8 + 4 - ROAD_SCENE_ZONES_BEFORE) * 8 for i in range(2)]
    tile = road_bread_tile(centre)
    x, z = tile[0] - origin[0], tile[1] - origin[1]
    messages = [server_messages.set_zone_base(x >> 3, z >> 3, 0),
                server_messages.remove_tile_item(x & 7, z & 7, test_world.ROAD_ITEM),
                server_messages.add_tile_item_short(x & 7, z & 7, test_world.ROAD_ITEM, 1)]
    return [{"send": opcode, "body": body.hex()} for opcode, body in messages]


# The road's spot effect stands on the tile this many tiles from the centre tile, on level 0, and
# its projectile flies from that tile's centre to the Guard's (tools/world/test_world.py
# ROAD_EFFECT for both). Each flight lasts ROAD_PROJECTILE_TICKS ticks of 20 ms.
ROAD_EFFECT_OFFSET = (1, -1)
ROAD_PROJECTILE_TICKS = 100


def road_effect_tile(centre_tile):
    return centre_tile[0] + ROAD_EFFECT_OFFSET[0], centre_tile[1] + ROAD_EFFECT_OFFSET[1]


def road_effect_steps():
    """The road's effects as the stand-in sends them with every repeat of the Guard: the zone base
    (message 80) on the effect tile's zone, the spot effect on that tile (121, at ground height,
    facing 0) and a projectile launched from the tile's centre to the Guard's tile centre (163,
    in half tiles of the zone; no source or target character, 16 units above the ground at both
    ends, starting now and landing ROAD_PROJECTILE_TICKS later, no fixed angle). The effect plays
    its animation once and goes; the next second brings another."""
    import server_messages
    from world import test_world
    centre = test_world.CENTRE[0] * 64 + 32, test_world.CENTRE[1] * 64 + 32
    origin = [(test_world.CENTRE[i] * 8 + 4 - ROAD_SCENE_ZONES_BEFORE) * 8 for i in range(2)]
    tile = road_effect_tile(centre)
    guard = road_guard_tile(centre)
    x, z = tile[0] - origin[0], tile[1] - origin[1]
    half = ((x & 7) * 2 + 1, (z & 7) * 2 + 1)
    to = ((guard[0] - tile[0]) * 2, (guard[1] - tile[1]) * 2)
    messages = [server_messages.set_zone_base(x >> 3, z >> 3, 0),
                server_messages.tile_effect(x & 7, z & 7, test_world.ROAD_EFFECT, 0, 0, 0),
                server_messages.launch_effect(half[0], half[1], 0, to[0] & 0xFF, to[1] & 0xFF, 0, 0,
                                              test_world.ROAD_EFFECT, 1, 1, 0, ROAD_PROJECTILE_TICKS, 255, 0)]
    return [{"send": opcode, "body": body.hex()} for opcode, body in messages]


# The session countdown the road starts once the player is in game (message 60, in units of 30
# ticks of 20 ms): the client counts it down on its own.
ROAD_COUNTDOWN = 100


def road_countdown_steps():
    import server_messages
    opcode, body = server_messages.session_countdown(ROAD_COUNTDOWN)
    return [{"send": opcode, "body": body.hex()}]


# With a camera turn, the road sends the camera-angles message this many times a second apart
# once the root interface is on its way: the first may come before the camera follows the player.
ROAD_CAMERA_REPEATS = 4


def road_camera_steps(pitch, yaw):
    """Message 29 (pitch and yaw in 2,048 units a turn), ROAD_CAMERA_REPEATS times."""
    import server_messages
    opcode, body = server_messages.camera_angles(pitch, yaw)
    return [step for _ in range(ROAD_CAMERA_REPEATS) for step in ({"wait": 1000}, {"send": opcode, "body": body.hex()})]


def road_script(fault=None, camera=None):
    """The lobby/game stand-in's script for the whole road: lobby login; the world list once the
    client asks for it (request 10, quoting the checksum 0 of its empty list); the press of the
    lobby's Play button (the script text message 53 of tools/ui_content.py's lobby screen),
    answered with the world hop (message 141) to world 1 on this same server; then, on the game
    connection, the game login (code 2, an empty variable block, the success after the client's
    continuation) and the first scene (message 84) around the test world's centre, the local
    player's initial position at the centre tile; the root interface, an item stack beside the
    player and the pack over it (road_interface_steps, road_pack_steps) with the session countdown
    between them (road_countdown_steps); then the Guard beside the
    local player, the Bread's stack south of it and the road's spot effect and projectile
    (road_guard_steps)."""
    import server_messages
    import ui_content
    from world import test_world
    _, world_list = server_messages.encode("world_list", {
        "categories": [(0, "Stand-in")], "first": 1, "last": 1, "checksum": 1,
        "rows": [(1, 0, 0, None, "127.0.0.1", "Stand-in world")]})
    # The hop names world 1 on 127.0.0.1 with this server's port in both port fields (the port
    # is filled in as the message is sent), without the hop flag.
    hop_host = "127.0.0.1"
    hop_opcode, hop = server_messages.world_hop(1, hop_host, 0, 0, 0)
    hop_port_at = [2 + len(hop_host) + 1, 2 + len(hop_host) + 3]
    region, _ = test_world.region_message(test_world.SIDE)
    centre = test_world.CENTRE[0] * 64 + 32, test_world.CENTRE[1] * 64 + 32
    positions = server_messages.initial_positions(ROAD_PLAYER_INDEX, centre[0] << 14 | centre[1], {})
    scene = positions + region
    first_scene = {"send": 84, "body": scene.hex()}
    if fault == "world-garbage":
        first_scene = {"send": 84, "body": (b"\xff\x7f\x3c" * (len(scene) // 3)).hex(), "repeat": 2}
    elif fault == "world-list-garbage":
        # The last part of a list, so that the client decodes it at once rather than wait for more.
        world_list = b"\x01" + b"\xff\x7f\x3c" * (len(world_list) // 3)
    lobby_login = dict(DEFAULT_GAME_SCRIPT["login"])
    game_login = dict(lobby_login, reply="020000", **{"continue": game_success_reply(ROAD_PLAYER_INDEX).hex()})
    if fault == "game-down":
        game_login = dict(lobby_login, drop=True)
    elif fault == "game-garbage":
        game_login = dict(lobby_login, reply="ff7f3c" * 40)
    elif fault == "lobby-down":
        lobby_login = dict(lobby_login, drop=True)
    elif fault == "lobby-garbage":
        lobby_login = dict(lobby_login, reply="ff7f3c" * 40)
    script = {
        "login": lobby_login,
        # Each world list request is answered as it comes: a client back in the lobby with a list
        # it got moments ago asks for none before it plays.
        "on": [{"expect_bytes": 10, "body": "00000000",
                "steps": ([{"wait": ROAD_SLOW_LIST_MS}] if fault == "world-list-slow" else [])
                + ([{"close": True}] if fault == "world-list-down" else [{"send": 150, "body": world_list.hex()}])}],
        "steps": [{"expect_bytes": 53, "body": ui_content.lobby_play_body().hex(), "timeout": 600000},
                  {"send": hop_opcode, "body": hop.hex(), "own_port_at": hop_port_at}],
        "game": {"login": game_login,
                 "steps": [{"wait": ROAD_SLOW_SCENE_MS if fault == "world-slow" else 200},
                           {"close": True} if fault == "world-down" else first_scene,
                           {"send": 36, "body": road_local_player_entry(centre).hex()}]
                 + road_interface_steps() + (road_camera_steps(*camera) if camera else [])
                 + road_countdown_steps() + road_pack_steps(centre)
                 + road_guard_and_walk_steps(centre)},
    }
    if fault in ROAD_SLOW_CONNECTION:
        script["slow"] = {"connections": [ROAD_SLOW_CONNECTION[fault]], "ms": ROAD_SLOW_LOGIN_MS}
    return script


def road_script_with_fault_while(fault, flag):
    """The road whose stand-in has the fault only while the file `flag` exists: each connection
    the stand-in accepts then plays road_script(fault), and once the file is gone the road without
    it (the stand-in has come back)."""
    return dict(road_script(None), faulty=road_script(fault), faulty_while=flag)


# The road's walk: ROAD_WALK_SECOND seconds into the Guard's repeats (long after the road's first
# world frame), the local player walks east in ROAD_WALK_STRIDES strides of ROAD_WALK_STRIDE
# tiles, ROAD_WALK_PAUSE ms apart, from the centre tile across the centre square's east edge to a
# tile more than a square from where it entered: the client's square window follows it there.
ROAD_WALK_SECOND = 300
ROAD_WALK_STRIDE = 14
ROAD_WALK_STRIDES = 5
ROAD_WALK_PAUSE = 500
# The movement kind of each stride (3: running). A stride longer than two tiles is taken in one
# jump by the client's movement.
ROAD_WALK_KIND = 3


def road_walk_tile(centre_tile):
    """Where the walk ends."""
    return centre_tile[0] + ROAD_WALK_STRIDE * ROAD_WALK_STRIDES, centre_tile[1]


def road_walk_steps(centre_tile, back=False):
    """The walk's messages 36, on the player table road_player_table leaves: one stride of the
    local player each, with the pauses between them. With back, the strides that follow the walk
    and bring the player back west to the centre tile."""
    import server_messages
    table, _ = road_player_table(centre_tile)
    walks = [(ROAD_WALK_STRIDE, False), (-ROAD_WALK_STRIDE, True)] if back else [(ROAD_WALK_STRIDE, True)]
    steps = []
    for stride, kept in walks:
        for _ in range(ROAD_WALK_STRIDES):
            body, _ = table.message({ROAD_PLAYER_INDEX: ("near", 0, stride, 0, ROAD_WALK_KIND)})
            if kept:
                steps += [{"wait": ROAD_WALK_PAUSE}, {"send": 36, "body": body.hex()}]
    return steps


def road_guard_and_walk_steps(centre_tile):
    """road_guard_steps with road_walk_steps after its first ROAD_WALK_SECOND repeats."""
    guard = road_guard_steps()
    at = 1 + len(road_bread_steps()) + ROAD_WALK_SECOND * (2 + len(road_bread_steps()))
    return guard[:at] + road_walk_steps(centre_tile) + guard[at:]


def print_road_player_cases():
    """The road's players as the client's tests play them, one "name opcode body-hex" per line:
    the road's first scene (84) and player entry (36); then, on the table the entry left, the
    local player's appearance block ("local-look": name ROAD_LOOK_NAME, animation set
    ROAD_LOOK_ANIMATIONS), the second player's spoken "Hi all" for the log ("spoken": chat flags 1),
    a preview character's body (146 for index 3), the chat code's lengths ("lengths") and the
    second player saying "  hello there\t" (74, chat flags 0x0102, rank 0).
    The first line, "tiles", gives the local index and tile, the second player's index and tile,
    and its name. The tests' client has no definitions, so it reads appearance bodies without
    body slots: the entry's body is written for that layout."""
    import server_messages
    from world import test_world
    centre = test_world.CENTRE[0] * 64 + 32, test_world.CENTRE[1] * 64 + 32
    other = road_other_player_tile(centre)
    print("tiles", ROAD_PLAYER_INDEX, centre[0], centre[1], ROAD_OTHER_PLAYER, other[0], other[1],
          ROAD_OTHER_PLAYER_NAME)
    game = road_script()["game"]["steps"]
    print("scene", 84, next(step["body"] for step in game if step.get("send") == 84))
    print("players", 36, road_local_player_entry(centre, slot_kinds=[]).hex())
    table, _ = road_player_table(centre)
    look = server_messages.appearance_block(0, 7, server_messages.appearance_body([], anim=ROAD_LOOK_ANIMATIONS),
                                            ROAD_LOOK_NAME, 0, c=0, d=0)
    body, _ = table.message({ROAD_PLAYER_INDEX: ("queue",)}, {ROAD_PLAYER_INDEX: {0x8: look}})
    print("local-look", 36, body.hex())
    table, _ = road_player_table(centre)
    body, _ = table.message({ROAD_OTHER_PLAYER: ("queue",)}, {ROAD_OTHER_PLAYER: {0x100000: ("Hi all", 1)}})
    print("spoken", 36, body.hex())
    print("preview", 146, (bytes([3, 1]) + server_messages.appearance_body([], anim=5)).hex())
    print("lengths", 0, server_messages.chat_lengths().hex())
    opcode, body = server_messages.public_chat(ROAD_OTHER_PLAYER, 0x0102, 0, "  hello there\t")
    print("chat", opcode, body.hex())


ROAD_LOOK_NAME = "Tester"
ROAD_LOOK_ANIMATIONS = 12


def page_params(web_port, archive_port, game_port, web_archive=True):
    """The configuration page's parameters as {id: text}."""
    params = {
        3: "127.0.0.1",
        37: "127.0.0.1",
        41: str(archive_port),
        42: str(archive_port),
        45: str(game_port),
        46: str(game_port),
        47: str(game_port),
        48: str(game_port),
        54: "standin",
        55: "standin",
    }
    if web_archive:
        params[49] = "127.0.0.1"
        params[38] = str(web_port - WEB_PORT_BASE)
    return params


def read_port(process, name, timeout=15.0):
    """Reads the "PORT <n>" line a stand-in prints first."""
    deadline = time.monotonic() + timeout
    line = b""
    while time.monotonic() < deadline:
        line = process.stdout.readline()
        if line.startswith(b"PORT "):
            return int(line.split()[1])
        if not line and process.poll() is not None:
            break
    raise RuntimeError("the %s stand-in did not announce its port (last line %r)" % (name, line))


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tree", required=True, help="archive tree with a defs/ folder")
    ap.add_argument("--log-dir", required=True, help="folder of the stand-ins' logs and standins.json")
    ap.add_argument("--lifetime", type=float, default=86400.0, help="seconds before everything ends")
    ap.add_argument("--game-script", help="message script of tools/game_server.py (default: logins succeed)")
    ap.add_argument("--road", action="store_true", help="play the road into the test world (road_script)")
    ap.add_argument("--road-fault", choices=ROAD_FAULTS, help="with --road: the game connection's fault")
    ap.add_argument("--road-fault-while", metavar="FILE",
                    help="with --road-fault: the fault holds only for connections made while FILE exists")
    ap.add_argument("--road-camera", type=int, nargs=2, metavar=("PITCH", "YAW"),
                    help="with --road: turn the camera with message 29 once the root interface is sent")
    ap.add_argument("--web-archive-off", action="store_true", help="leave parameters 38 and 49 out")
    args = ap.parse_args(argv)

    defs = os.path.join(args.tree, "defs")
    if not os.path.isdir(defs):
        ap.error("%s has no defs folder" % args.tree)
    os.makedirs(args.log_dir, exist_ok=True)
    logs = {name: os.path.join(args.log_dir, name + ".log") for name in ("archive", "game", "web")}
    outs = {name: open(os.path.join(args.log_dir, name + ".out"), "ab") for name in ("archive", "game", "web")}
    children = {}

    def stop_all(*_, status=0):
        for process in children.values():
            if process.poll() is None:
                process.terminate()
        for process in children.values():
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
        sys.exit(status)

    signal.signal(signal.SIGTERM, stop_all)
    signal.signal(signal.SIGINT, stop_all)

    def start(name, words):
        process = subprocess.Popen([PYTHON] + words, stdout=subprocess.PIPE, stderr=outs[name])
        children[name] = process
        return read_port(process, name)

    try:
        archive_port = start("archive", [os.path.join(TOOLS, "archive_server.py"), "--root", defs,
                                         "--log", logs["archive"], "--lifetime", str(args.lifetime),
                                         "--idle", str(args.lifetime)])
        script = args.game_script
        if not script:
            script = os.path.join(args.log_dir, "game.json")
            with open(script, "w", encoding="utf-8") as f:
                if not args.road:
                    json.dump(DEFAULT_GAME_SCRIPT, f)
                elif args.road_fault and args.road_fault_while:
                    json.dump(road_script_with_fault_while(args.road_fault, args.road_fault_while), f)
                else:
                    json.dump(road_script(args.road_fault, args.road_camera), f)
        game_port = start("game", [os.path.join(TOOLS, "game_server.py"), "--script", script,
                                   "--record", logs["game"], "--lifetime", str(args.lifetime)])
        # The page names the web stand-in's own port (parameter 38), so the port is chosen first.
        web_port = free_port()
        words = [os.path.join(TOOLS, "web_standin.py"), "--port", str(web_port), "--log", logs["web"],
                 "--archive-root", defs, "--lifetime", str(args.lifetime)]
        for key, value in sorted(page_params(web_port, archive_port, game_port,
                                             not args.web_archive_off).items()):
            words += ["--param", "%d=%s" % (key, value)]
        web_port = start("web", words)
    except (RuntimeError, OSError) as error:
        print("standins: %s" % error, file=sys.stderr)
        for process in children.values():
            process.kill()
        return 1

    url = "vl-launch://127.0.0.1:%d/l=0/client_config.ws" % web_port
    state = {
        "web_port": web_port, "archive_port": archive_port, "game_port": game_port, "url": url,
        "pids": {name: p.pid for name, p in children.items()}, "logs": logs,
    }
    temporary = os.path.join(args.log_dir, "standins.json.tmp")
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(state, f, indent=1)
    os.replace(temporary, os.path.join(args.log_dir, "standins.json"))
    print("PORT %d" % web_port, flush=True)

    deadline = time.monotonic() + args.lifetime
    while time.monotonic() < deadline:
        for name, process in children.items():
            if process.poll() is not None:
                print("standins: the %s stand-in ended (status %s); see %s" %
                      (name, process.returncode, os.path.join(args.log_dir, name + ".out")), file=sys.stderr)
                stop_all(status=1)
        time.sleep(0.2)
    stop_all()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
