#!/usr/bin/env python3
"""Clicks into the running world under scripts/run.sh: the road's stand-ins (as RoadUnderXTest.py
runs them) put the Guard on the tile beside the local player's; the in-game root interface of
tools/ui_content.py is a world view over the whole window, so the camera, which follows the local
player, shows the Guard near the middle of the view, where the reference projects it with the
camera of a captured world frame. Real pointer events made by xdotool on the
client's window go through SDL into the world view's pick and the option menu:

  - a right click on the Guard opens the menu, which offers "Talk-to" on the Guard (the status
    log lists the options of every menu that opens: "menu N", then "option OP|TARGET" lines);
  - a left click on the open ground performs the walk, and the game stand-in records the walk
    message (117) in its log;
  - the road's item stack (one "Bread" on the tile beside the local player's) and the test
    world's crate (a placed object named "Crate" with the op "Search") are looked for with right
    clicks: first on the points where the reference puts them (tools/world_reference.py's ground
    and scenery, projected with the camera the client writes beside its world capture), but for
    those under the minimap, then over the view, nearest the middle first: the first menu that
    offers "Take" on the Bread, and the first that offers "Search" on the Crate; a left click on
    the spot where the Bread's "Take" came out on top sends the take message (68) naming the
    item, and one where the Crate's "Search" came out on top sends the location message (52)
    naming the crate;
  - a right click on the second player ("Stand-in", where the reference projects its figure as it
    does the Guard's) names that player on the walk option (the status log writes an option's
    suffix after a second "|"): the player was picked, though the road gives players no ops;
  - a right click on the minimap, which is drawn over the world and opaque, offers the minimap's
    walk alone: what the world under it would offer is not collected;
  - the chat line of the game root offers the component op "Ok" on the "Notice" on top; a left
    click performs it, and the game stand-in logs the component op message (14) with the
    component's uid.

  WorldClickUnderXTest.py CLIENT [unittest arguments]
"""
import json
import os
import re
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import RoadUnderXTest as road  # noqa: E402
import ui_content  # noqa: E402
import world_reference  # noqa: E402

# The Guard's definition arrives from the archives after the world frame: each right click that
# finds no Guard yet is tried again, at most this many times, a second apart.
GUARD_ATTEMPTS = 30
WALK_OPCODE = 117
TAKE_OPCODE = 68
SEARCH_OPCODE = 52
TAKE_ATTEMPTS = 3
NOTICE_OPCODE = 14
# tools/world/test_world.py's road item and crate, and the crate's object id (group 2 of the
# object archive, the second object: 2 << 8 | 1).
ITEM_NAME = "Bread"
ITEM_ID = 2
CRATE_NAME = "Crate"
CRATE_ID = 2 << 8 | 1
# tools/standins.py's second player, and the name tools/world_reference.py gives its figure.
PLAYER_NAME = "Stand-in"
PLAYER_FIGURE = "stand-in"
# Where the stack and the crate are looked for: fractions of the view's width and height, rows
# nearest the middle first, each row from the middle out. The sky above the horizon is left out.
SEARCH_POINTS = [(fx, fy) for fy in (0.5, 0.62, 0.4, 0.75, 0.3, 0.88)
                 for fx in (0.5, 0.4, 0.6, 0.28, 0.72, 0.15, 0.85, 0.04, 0.96)]
# Each xdotool call is bounded.
XDOTOOL_LIMIT = 30
# The world capture's camera is waited for at most this long once the world frame is drawn.
CAMERA_LIMIT = 120
# The road's item stack: its tile (tools/standins.py places it one tile south of the centre
# tile) and the height of the box a stack without a model is picked by.
STACK_TILE = (12 * 64 + 32, 12 * 64 + 31)
STACK_HEIGHT = 64
# Reference points tried per target, at least this many pixels apart.
REFERENCE_POINTS = 12
REFERENCE_SPACING = 5


def project_with(camera_path, window):
    """A function from world points to window pixels (None behind the eye), from the camera the
    client wrote beside its capture; None when there is no camera."""
    try:
        with open(camera_path, encoding="utf-8") as f:
            camera = json.load(f)
    except (OSError, ValueError):
        return None
    m, width, height = camera["viewProjection"], camera["width"], camera["height"]
    sx, sy = window[0] / float(width), window[1] / float(height)

    def project(p):
        c = [p[0] * m[i] + p[1] * m[4 + i] + p[2] * m[8 + i] + m[12 + i] for i in range(4)]
        if c[3] <= 0.0:
            return None
        return (c[0] / c[3] + 1.0) / 2.0 * width * sx, (1.0 - c[1] / c[3]) / 2.0 * height * sy
    return project


def centre_surface():
    """The centre square's level-0 corner heights, filled as tools/world_reference.py fills them
    for the scenery: surface[x + 1][z + 1] is the corner of square-local tile (x, z)."""
    import terrain_reference as ref
    from world import test_world
    sx, sz = test_world.CENTRE
    bases, layers = world_reference.builder_tile_definitions()
    data = ref.write_file([(0, lambda x, z: test_world.world_tile(sx, sz, x, z))])
    fill = ref.TerrainFill([data], {k: d["material"] for k, d in layers.items()},
                           {k: d["material"] for k, d in bases.items()})
    fill.fill()
    return fill.levels[0]["surface"]


def stack_triangles():
    """The faces of the box the road's stack is picked by: its tile, from the lowest corner of the
    ground under it to STACK_HEIGHT above the highest."""
    from world import test_world
    surface = centre_surface()
    lx, lz = STACK_TILE[0] - test_world.CENTRE[0] * 64, STACK_TILE[1] - test_world.CENTRE[1] * 64
    corners = [float(surface[lx + 1 + dx][lz + 1 + dz]) for dx in (0, 1) for dz in (0, 1)]
    x0, z0 = STACK_TILE[0] * world_reference.TILE, STACK_TILE[1] * world_reference.TILE
    x1, z1 = x0 + world_reference.TILE, z0 + world_reference.TILE
    y0, y1 = min(corners), max(corners) + STACK_HEIGHT
    p = [(x, y, z) for x in (x0, x1) for y in (y0, y1) for z in (z0, z1)]
    faces = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    return [tri for a, b, c, d in faces for tri in ((p[a], p[b], p[c]), (p[a], p[c], p[d]))]


def crate_placements():
    """The triangles of each crate the test world places."""
    return [placed["triangles"] for placed in world_reference.builder_scenery() if placed["name"] == "crate"]


def inside(point, rect):
    x, y, w, h = rect
    return x <= point[0] <= x + w and y <= point[1] <= y + h


def points_on(triangles, project, covered):
    """Window pixels inside the projected triangles, but for those in the covered rectangles:
    nearest the middle of them first, REFERENCE_SPACING apart, at most REFERENCE_POINTS."""
    found = set()
    for triangle in triangles:
        corners = [project(p) for p in triangle]
        if any(c is None for c in corners):
            continue
        (ax, ay), (bx, by), (cx, cy) = corners
        area = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay)
        if area == 0.0:
            continue
        for x in range(int(min(ax, bx, cx)), int(max(ax, bx, cx)) + 1):
            for y in range(int(min(ay, by, cy)), int(max(ay, by, cy)) + 1):
                u = ((bx - x) * (cy - y) - (cx - x) * (by - y)) / area
                v = ((cx - x) * (ay - y) - (ax - x) * (cy - y)) / area
                if u >= 0.0 and v >= 0.0 and u + v <= 1.0 and not any(inside((x, y), r) for r in covered):
                    found.add((x, y))
    if not found:
        return []
    mx = sum(p[0] for p in found) / len(found)
    my = sum(p[1] for p in found) / len(found)
    chosen = []
    for p in sorted(found, key=lambda q: ((q[0] - mx) ** 2 + (q[1] - my) ** 2, q)):
        if all(abs(p[0] - q[0]) + abs(p[1] - q[1]) >= REFERENCE_SPACING for q in chosen):
            chosen.append(p)
        if len(chosen) == REFERENCE_POINTS:
            break
    return chosen


def interleaved(lists):
    """The first of each list, then the second of each, and so on."""
    out = []
    for at in range(max((len(x) for x in lists), default=0)):
        out += [x[at] for x in lists if at < len(x)]
    return out


def xdotool(*words):
    return subprocess.run(["xdotool"] + [str(w) for w in words], capture_output=True, text=True,
                          timeout=XDOTOOL_LIMIT)


def menus(status, suffixes=False):
    """The menus the status log lists, in order: lists of (op, target), or with suffixes of (op,
    target, suffix)."""
    found = []
    lines = status.splitlines()
    for at, line in enumerate(lines):
        m = re.match(r"^menu (\d+)$", line)
        if not m:
            continue
        options = []
        for option in lines[at + 1:at + 1 + int(m.group(1))]:
            if option.startswith("option "):
                op, _, rest = option[len("option "):].partition("|")
                target, _, suffix = rest.partition("|")
                options.append((op, target, suffix) if suffixes else (op, target))
        found.append(options)
    return found


def wait_for(predicate, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return predicate()


@unittest.skipUnless(subprocess.run(["sh", "-c", "command -v xdotool"], capture_output=True).returncode == 0,
                     "needs xdotool")
class WorldClickUnderX(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A captured world frame leaves the camera it was drawn with, which says where the Guard is.
        cls.run_ = road.Run(world_frame=road.WORLD_CAPTURE_FRAME)
        cls.reached = cls.run_.watch(lambda r: "stage passed: first world frame" in road.read(r.output))
        cls.captured = cls.reached and cls.run_.watch(lambda r: os.path.exists(r.world_capture + ".camera.json"))
        cls.window = None
        pid = cls.run_.client_pid()
        if cls.reached and pid is not None:
            found = xdotool("search", "--sync", "--onlyvisible", "--pid", pid)
            ids = found.stdout.split()
            cls.window = ids[0] if ids else None
        cls.size = (0, 0)
        if cls.window is not None:
            geometry = xdotool("getwindowgeometry", "--shell", cls.window).stdout
            values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
            cls.size = (int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0)))
            xdotool("windowfocus", "--sync", cls.window)
        cls.guard_menu = None
        cls.walked = False
        cls.stack_menu = cls.stack_sent = None
        cls.crate_menu = cls.crate_sent = None
        cls.clicks = []
        cls.minimap_menu = None
        cls.player_menu = None
        cls.notice_menu = cls.notice_sent = None
        if cls.window is not None:
            cls.guard_menu = cls.right_click_the_guard()
            cls.player_menu = cls.right_click_the_player()
            cls.walked = cls.left_click_the_ground()
            project = None
            if wait_for(lambda: os.path.exists(cls.run_.world_capture + ".camera.json"), CAMERA_LIMIT):
                project = project_with(cls.run_.world_capture + ".camera.json", cls.size)
            covered = [ui_content.GAME_MINIMAP_RECT]
            stack_points = points_on(stack_triangles(), project, covered) if project else []
            crate_points = interleaved([points_on(t, project, covered) for t in crate_placements()]) if project else []
            cls.stack_menu, cls.stack_sent = cls.find_and_take(
                lambda op, target: op == "Take" and ITEM_NAME in target, TAKE_OPCODE, stack_points)
            cls.crate_menu, cls.crate_sent = cls.find_and_take(
                lambda op, target: op == "Search" and CRATE_NAME in target, SEARCH_OPCODE, crate_points)
            cls.minimap_menu = cls.right_click_the_minimap()
            cls.notice_menu, cls.notice_sent = cls.click_the_notice()
        cls.status = cls.run_.close()
        cls.detail = road.explain(cls.run_)

    @classmethod
    def tearDownClass(cls):
        cls.run_.end()

    @classmethod
    def move(cls, x, y):
        xdotool("mousemove", "--sync", "--window", cls.window, x, y)

    @classmethod
    def guard_point(cls, name="guard"):
        """Where to click the Guard (or the road's other character of that reference name) in the
        window: inside the rectangle the reference projects its figure to with the captured
        frame's camera, a little above the rectangle's middle (its torso); the middle of the view
        without a capture."""
        width, height = cls.size
        camera_path = cls.run_.world_capture + ".camera.json"
        if not cls.captured:
            return width // 2, height // 2
        with open(camera_path, encoding="utf-8") as f:
            camera = json.load(f)
        guard = [r for found, r in road.character_rectangles(camera_path) if found == name]
        if not guard or camera["width"] <= 0 or camera["height"] <= 0:
            return width // 2, height // 2
        x0, y0, x1, y1 = guard[0]
        return (int((x0 + x1) / 2.0 * width / camera["width"]),
                int((y0 + 0.4 * (y1 - y0)) * height / camera["height"]))

    @classmethod
    def right_click_the_guard(cls):
        """The first menu opened on the Guard (guard_point) that offers its options; the last
        menu opened when none does."""
        last = None
        x, y = cls.guard_point()
        for _ in range(GUARD_ATTEMPTS):
            opened = len(menus(road.read(cls.run_.status)))
            cls.move(x, y)
            xdotool("click", "3")
            if wait_for(lambda: len(menus(road.read(cls.run_.status))) > opened, 10):
                last = menus(road.read(cls.run_.status))[-1]
                if any(op == "Talk-to" for op, _ in last):
                    break
            # Leaving the menu closes it.
            cls.move(5, 5)
            time.sleep(1.0)
        cls.move(5, 5)
        time.sleep(0.5)
        return last

    @classmethod
    def right_click_the_player(cls):
        """The first menu opened on the second player whose walk names it, as (op, target,
        suffix) rows; the last menu opened when none does."""
        last = None
        x, y = cls.guard_point(PLAYER_FIGURE)
        for _ in range(GUARD_ATTEMPTS):
            opened = len(menus(road.read(cls.run_.status)))
            cls.move(x, y)
            xdotool("click", "3")
            if wait_for(lambda: len(menus(road.read(cls.run_.status))) > opened, 10):
                last = menus(road.read(cls.run_.status), suffixes=True)[-1]
                if any(op == "Walk here" and PLAYER_NAME in suffix for op, _, suffix in last):
                    break
            cls.move(5, 5)
            time.sleep(1.0)
        cls.move(5, 5)
        time.sleep(0.5)
        return last

    @classmethod
    def left_click_the_ground(cls):
        """A left click on the ground right of the chat area, near the camera: its top option is
        the walk. True once the game stand-in has logged the walk message."""
        width, height = cls.size
        game_log = os.path.join(cls.run_.logs, "game.log")

        def walked():
            return any(line.startswith("%d " % WALK_OPCODE) for line in road.read(game_log).splitlines())
        cls.move(width * 3 // 4, height * 7 // 8)
        time.sleep(0.5)
        xdotool("click", "1")
        return wait_for(walked, 20)

    @classmethod
    def game_messages(cls, opcode):
        """The bodies of the client's messages of that opcode the game stand-in logged, in order."""
        game_log = os.path.join(cls.run_.logs, "game.log")
        found = []
        for line in road.read(game_log).splitlines():
            words = line.split()
            if len(words) == 2 and words[0] == str(opcode):
                found.append(bytes.fromhex(words[1]) if words[1] != "-" else b"")
        return found

    @classmethod
    def right_click_the_minimap(cls):
        """The menu a right click on the middle of the minimap opens; None when none opens."""
        x, y, w, h = ui_content.GAME_MINIMAP_RECT
        opened = len(menus(road.read(cls.run_.status)))
        cls.move(x + w // 2, y + h // 2)
        xdotool("click", "3")
        menu = None
        if wait_for(lambda: len(menus(road.read(cls.run_.status))) > opened, 10):
            menu = menus(road.read(cls.run_.status))[-1]
        cls.move(5, 5)
        time.sleep(0.5)
        return menu

    @classmethod
    def click_the_notice(cls):
        """The menu a right click on the chat line opens (None when none opens), then the bodies
        of the component op messages a left click there sends."""
        x = 10 + 240
        y = 480 + 15
        opened = len(menus(road.read(cls.run_.status)))
        cls.move(x, y)
        time.sleep(0.5)
        xdotool("click", "3")
        menu = None
        if wait_for(lambda: len(menus(road.read(cls.run_.status))) > opened, 10):
            menu = menus(road.read(cls.run_.status))[-1]
        cls.move(5, 5)
        time.sleep(0.5)
        before = len(cls.game_messages(NOTICE_OPCODE))
        cls.move(x, y)
        time.sleep(1.0)
        xdotool("click", "1")
        wait_for(lambda: len(cls.game_messages(NOTICE_OPCODE)) > before, 20)
        cls.move(5, 5)
        return menu, cls.game_messages(NOTICE_OPCODE)[before:]

    @classmethod
    def find_and_take(cls, wanted, opcode, first_points):
        """find_and_take_once, again while its left click sent nothing: a left click performs
        what the pointer hovers over at that moment, and on a loaded machine the client may not
        have looked under the pointer yet when the click comes (its top option is then the walk,
        and the walk moves the view, so the search starts over)."""
        found, sent = None, None
        for _ in range(TAKE_ATTEMPTS):
            found, sent = cls.find_and_take_once(wanted, opcode, first_points)
            if found is None or sent is None or sent:
                break
        return found, sent

    @classmethod
    def find_and_take_once(cls, wanted, opcode, first_points):
        """Right clicks on first_points (window pixels), then over SEARCH_POINTS, until a menu
        offers an option that wanted(op, target) accepts; where that option is the menu's top one,
        a left click performs it. The menu found (None when none offered it) and the bodies of the
        messages of that opcode sent after the left click (None when there was no left click)."""
        width, height = cls.size
        points = list(first_points) + [(int(width * fx), int(height * fy)) for fx, fy in SEARCH_POINTS]
        found = None
        for x, y in points:
            opened = len(menus(road.read(cls.run_.status)))
            cls.move(x, y)
            xdotool("click", "3")
            if wait_for(lambda: len(menus(road.read(cls.run_.status))) > opened, 10):
                menu = menus(road.read(cls.run_.status))[-1]
                if any(wanted(op, target) for op, target in menu):
                    found = menu
                    if wanted(*menu[0]):
                        break
            cls.move(5, 5)
            time.sleep(0.5)
        cls.move(5, 5)
        time.sleep(0.5)
        if found is None or not wanted(*found[0]):
            return found, None
        before = len(cls.game_messages(opcode))
        cls.clicks.append((opcode, x, y))
        cls.move(x, y)
        time.sleep(1.0)
        xdotool("click", "1")
        wait_for(lambda: len(cls.game_messages(opcode)) > before, 20)
        cls.move(5, 5)
        return found, cls.game_messages(opcode)[before:]

    def test_the_client_reached_the_world_and_its_window(self):
        self.assertTrue(self.reached, self.detail)
        self.assertIsNotNone(self.window, "no client window found" + self.detail)
        self.assertGreater(self.size[0] * self.size[1], 0, self.detail)

    def test_a_right_click_on_the_guard_offers_talk_to_on_the_guard(self):
        self.assertIsNotNone(self.guard_menu, "no menu opened" + self.detail)
        guard = [(op, target) for op, target in self.guard_menu if op == "Talk-to"]
        self.assertEqual(len(guard), 1, "menu %s%s" % (self.guard_menu, self.detail))
        self.assertIn("Guard", guard[0][1], self.detail)
        # The Guard's option comes out on top, above the walk on its tile.
        self.assertEqual(self.guard_menu[0][0], "Talk-to", "menu %s%s" % (self.guard_menu, self.detail))
        self.assertIn("Walk here", [op for op, _ in self.guard_menu], self.detail)

    def test_a_left_click_on_the_ground_sends_the_walk(self):
        self.assertTrue(self.walked, "the game stand-in logged no walk message" + self.detail)

    def test_a_right_click_on_the_item_stack_offers_its_item_and_a_left_click_takes_it(self):
        self.assertIsNotNone(self.stack_menu, "no menu offered Take on the %s%s" % (ITEM_NAME, self.detail))
        takes = [target for op, target in self.stack_menu if op == "Take"]
        self.assertEqual(len(takes), 1, "menu %s%s" % (self.stack_menu, self.detail))
        # The item's name in the ground items' colour.
        self.assertIn("<col=ffffff>" + ITEM_NAME, takes[0], self.detail)
        self.assertIn(("Examine", takes[0]), self.stack_menu, self.detail)
        self.assertIsNotNone(self.stack_sent, "Take never came out on top: %s%s" % (self.stack_menu, self.detail))
        self.assertEqual(len(self.stack_sent), 1, "left clicks (opcode, x, y) %s%s" % (self.clicks, self.detail))
        # The item id (u16, low byte + 128) leads the message.
        self.assertEqual(self.stack_sent[0][:2], bytes([ITEM_ID >> 8, (ITEM_ID + 128) & 0xFF]), self.detail)

    def test_a_right_click_on_the_crate_offers_search_and_a_left_click_sends_it(self):
        self.assertIsNotNone(self.crate_menu, "no menu offered Search on the %s%s" % (CRATE_NAME, self.detail))
        self.assertIn(("Search", "<col=00ffff>" + CRATE_NAME), self.crate_menu, self.detail)
        self.assertIsNotNone(self.crate_sent, "Search never came out on top: %s%s" % (self.crate_menu, self.detail))
        self.assertEqual(len(self.crate_sent), 1, "left clicks (opcode, x, y) %s%s" % (self.clicks, self.detail))
        # The location id ends the message, its bytes 2, 3, 0, 1.
        crate = CRATE_ID.to_bytes(4, "big")
        self.assertEqual(self.crate_sent[0][-4:], bytes([crate[1], crate[0], crate[3], crate[2]]), self.detail)

    def test_a_right_click_on_the_second_player_names_it_on_the_walk(self):
        self.assertIsNotNone(self.player_menu, "no menu opened on the second player" + self.detail)
        walks = [suffix for op, _, suffix in self.player_menu if op == "Walk here"]
        self.assertEqual(len(walks), 1, "menu %s%s" % (self.player_menu, self.detail))
        # The name in white, with the level the server gave it.
        self.assertIn("<col=ffffff>" + PLAYER_NAME, walks[0], "menu %s%s" % (self.player_menu, self.detail))

    def test_a_right_click_on_the_minimap_offers_its_walk_alone(self):
        self.assertIsNotNone(self.minimap_menu, "no menu opened on the minimap" + self.detail)
        self.assertEqual(self.minimap_menu, [("Walk here", ""), ("Cancel", "")], self.detail)

    def test_the_chat_lines_op_is_offered_on_top_and_a_left_click_sends_it(self):
        self.assertIsNotNone(self.notice_menu, "no menu opened on the chat line" + self.detail)
        self.assertEqual(self.notice_menu[0], ("Ok", "Notice"), "menu %s%s" % (self.notice_menu, self.detail))
        self.assertEqual(len(self.notice_sent), 1, "sent %s%s" % (self.notice_sent, self.detail))
        # The uid (bytes 2, 3, 0, 1), then the child (none: 0xffff, its low byte + 128) and the
        # text's sprite key (none: -1, its low byte + 128).
        uid = (ui_content.GAME_ROOT << 16 | ui_content.GAME_NOTICE).to_bytes(4, "big")
        self.assertEqual(self.notice_sent[0],
                         bytes([uid[1], uid[0], uid[3], uid[2], 0xFF, 0x7F, 0x7F, 0xFF]), self.detail)

    def test_no_sanitizer_report_and_a_clean_end(self):
        self.assertIsNone(road.SANITIZER.search(road.read(self.run_.output)), self.detail)
        self.assertEqual(self.status, 0, self.detail)


if __name__ == "__main__":
    road.CLIENT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
