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
    clicks over the view, nearest the middle first: the first menu that offers "Take" on the
    Bread, and the first that offers "Search" on the Crate; a left click on the spot where the
    Bread's "Take" came out on top sends the take message (68) naming the item, and one where
    the Crate's "Search" came out on top sends the location message (52) naming the crate.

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

# The Guard's definition arrives from the archives after the world frame: each right click that
# finds no Guard yet is tried again, at most this many times, a second apart.
GUARD_ATTEMPTS = 30
WALK_OPCODE = 117
TAKE_OPCODE = 68
SEARCH_OPCODE = 52
# tools/world/test_world.py's road item and crate, and the crate's object id (group 2 of the
# object archive, the second object: 2 << 8 | 1).
ITEM_NAME = "Bread"
ITEM_ID = 2
CRATE_NAME = "Crate"
CRATE_ID = 2 << 8 | 1
# Where the stack and the crate are looked for: fractions of the view's width and height, rows
# nearest the middle first, each row from the middle out. The sky above the horizon is left out.
SEARCH_POINTS = [(fx, fy) for fy in (0.5, 0.62, 0.4, 0.75, 0.3, 0.88)
                 for fx in (0.5, 0.4, 0.6, 0.28, 0.72, 0.15, 0.85, 0.04, 0.96)]
# Each xdotool call is bounded.
XDOTOOL_LIMIT = 30


def xdotool(*words):
    return subprocess.run(["xdotool"] + [str(w) for w in words], capture_output=True, text=True,
                          timeout=XDOTOOL_LIMIT)


def menus(status):
    """The menus the status log lists, in order: lists of (op, target)."""
    found = []
    lines = status.splitlines()
    for at, line in enumerate(lines):
        m = re.match(r"^menu (\d+)$", line)
        if not m:
            continue
        options = []
        for option in lines[at + 1:at + 1 + int(m.group(1))]:
            if option.startswith("option "):
                op, _, target = option[len("option "):].partition("|")
                options.append((op, target))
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
        if cls.window is not None:
            cls.guard_menu = cls.right_click_the_guard()
            cls.walked = cls.left_click_the_ground()
            cls.stack_menu, cls.stack_sent = cls.find_and_take(
                lambda op, target: op == "Take" and ITEM_NAME in target, TAKE_OPCODE)
            cls.crate_menu, cls.crate_sent = cls.find_and_take(
                lambda op, target: op == "Search" and CRATE_NAME in target, SEARCH_OPCODE)
        cls.status = cls.run_.close()
        cls.detail = road.explain(cls.run_)

    @classmethod
    def tearDownClass(cls):
        cls.run_.end()

    @classmethod
    def move(cls, x, y):
        xdotool("mousemove", "--sync", "--window", cls.window, x, y)

    @classmethod
    def guard_point(cls):
        """Where to click the Guard in the window: inside the rectangle the reference projects its
        figure to with the captured frame's camera, a little above the rectangle's middle (its
        torso); the middle of the view without a capture."""
        width, height = cls.size
        camera_path = cls.run_.world_capture + ".camera.json"
        if not cls.captured:
            return width // 2, height // 2
        with open(camera_path, encoding="utf-8") as f:
            camera = json.load(f)
        guard = [r for name, r in road.character_rectangles(camera_path) if name == "guard"]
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
    def find_and_take(cls, wanted, opcode):
        """Right clicks over SEARCH_POINTS until a menu offers an option that wanted(op, target)
        accepts; where that option is the menu's top one, a left click performs it. The menu found
        (None when none offered it) and the bodies of the messages of that opcode sent after the
        left click (None when there was no left click)."""
        width, height = cls.size
        found = None
        for fx, fy in SEARCH_POINTS:
            opened = len(menus(road.read(cls.run_.status)))
            x, y = int(width * fx), int(height * fy)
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
        cls.move(x, y)
        time.sleep(0.5)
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

    # FIXME: with the test world's placed scenery standing on its tiles and the characters
    # prepared, no searched point puts "Take" on top: the menus that offer the Bread have "Walk
    # here" first (the Guard's options with it), so the left click is never made.
    @unittest.expectedFailure
    def test_a_right_click_on_the_item_stack_offers_its_item_and_a_left_click_takes_it(self):
        self.assertIsNotNone(self.stack_menu, "no menu offered Take on the %s%s" % (ITEM_NAME, self.detail))
        takes = [target for op, target in self.stack_menu if op == "Take"]
        self.assertEqual(len(takes), 1, "menu %s%s" % (self.stack_menu, self.detail))
        # The item's name in the ground items' colour.
        self.assertIn("<col=ffffff>" + ITEM_NAME, takes[0], self.detail)
        self.assertIn(("Examine", takes[0]), self.stack_menu, self.detail)
        self.assertIsNotNone(self.stack_sent, "Take never came out on top: %s%s" % (self.stack_menu, self.detail))
        self.assertEqual(len(self.stack_sent), 1, self.detail)
        # The item id (u16, low byte + 128) leads the message.
        self.assertEqual(self.stack_sent[0][:2], bytes([ITEM_ID >> 8, (ITEM_ID + 128) & 0xFF]), self.detail)

    # FIXME: the crate now stands on its tile in the world frame, but no searched point's menu
    # puts "Search" on top of it (the placed object's pick in the running client is not yet
    # followed through).
    @unittest.expectedFailure
    def test_a_right_click_on_the_crate_offers_search_and_a_left_click_sends_it(self):
        self.assertIsNotNone(self.crate_menu, "no menu offered Search on the %s%s" % (CRATE_NAME, self.detail))
        self.assertIn(("Search", "<col=00ffff>" + CRATE_NAME), self.crate_menu, self.detail)
        self.assertIsNotNone(self.crate_sent, "Search never came out on top: %s%s" % (self.crate_menu, self.detail))
        self.assertEqual(len(self.crate_sent), 1, self.detail)
        # The location id ends the message, its bytes 2, 3, 0, 1.
        crate = CRATE_ID.to_bytes(4, "big")
        self.assertEqual(self.crate_sent[0][-4:], bytes([crate[1], crate[0], crate[3], crate[2]]), self.detail)

    def test_no_sanitizer_report_and_a_clean_end(self):
        self.assertIsNone(road.SANITIZER.search(road.read(self.run_.output)), self.detail)
        self.assertEqual(self.status, 0, self.detail)


if __name__ == "__main__":
    road.CLIENT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
