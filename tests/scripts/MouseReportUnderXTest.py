#!/usr/bin/env python3
"""The second mouse recorder under real X input: the road's run (as RoadUnderXTest.py runs it)
into the game, then xdotool clicks and moves on the client's window. The game stand-in records
every client message; tools/game_server.py's decoders read the clicks (message 93) and the
motion reports (105) back:

  - every button press made in the game arrives as one message 93, in order, with the button's
    argument byte (128 for the left button, 126 for the middle one, 124 for the right one) and
    the position xdotool pressed at, within the window;
  - the first click in the game carries no delta, every later one a delta below the 65535 cap,
    measured from the click sent before it: a motion report sent in the same tick as a click
    neither makes the next click look older nor shortens its delta to nothing;
  - a burst of presses, each followed by a move, arrives whole and in order;
  - the motion reports decode to whole samples, each at a position within the window.

  MouseReportUnderXTest.py CLIENT [unittest arguments]
"""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import RoadUnderXTest as road  # noqa: E402
from WorldClickUnderXTest import wait_for, xdotool  # noqa: E402

sys.path.insert(0, os.path.join(road.CHECKOUT, "tools"))
import game_server  # noqa: E402

CLICK_OPCODE = 93
MOTION_OPCODE = 105
# Each xdotool call is bounded, and so is the wait for each click's message.
CLICK_LIMIT = 30
# After the last click, further messages 93 are looked for this long: a click sent twice would
# show up within a few ticks.
SETTLE_SECONDS = 3.0
# xdotool's button numbers and the argument byte each one's click carries.
BUTTON_BYTES = {1: 128, 2: 126, 3: 124}
# Where the clicks go, as fractions of the window, and with which button. The middle of the
# view and its corners: the recorder hears a press wherever the interface sends it.
CLICKS = [(0.5, 0.5, 1), (0.05, 0.05, 3), (0.95, 0.9, 2), (0.3, 0.7, 1), (0.99, 0.01, 3), (0.6, 0.4, 1)]
# Where the pointer waits, in window pixels, before the first click: no click goes there.
PARK = (2, 3)
# The burst's left clicks: where the first goes (fractions of the window) and how far the pointer
# moves after each.
BURST_START = (0.4, 0.45)
BURST_CLICKS = 5
BURST_STEP = (4, 3)


@unittest.skipUnless(subprocess.run(["sh", "-c", "command -v xdotool"], capture_output=True).returncode == 0,
                     "needs xdotool")
class MouseReportUnderX(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.run_ = road.Run()
        cls.reached = cls.run_.watch(lambda r: "stage passed: first world frame" in road.read(r.output))
        cls.window = None
        cls.size = (0, 0)
        cls.before = []
        cls.pressed = []
        cls.arrived = []
        pid = cls.run_.client_pid()
        if cls.reached and pid is not None:
            ids = xdotool("search", "--sync", "--onlyvisible", "--pid", pid).stdout.split()
            cls.window = ids[0] if ids else None
        if cls.window is not None:
            geometry = xdotool("getwindowgeometry", "--shell", cls.window).stdout
            values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
            cls.size = (int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0)))
            xdotool("windowfocus", "--sync", cls.window)
            cls.before = cls.messages(CLICK_OPCODE)
            cls.click_around()
            wait_for(lambda: False, SETTLE_SECONDS)
            cls.arrived = cls.messages(CLICK_OPCODE)[len(cls.before):]
        cls.motion_bodies = cls.messages(MOTION_OPCODE)
        cls.status = cls.run_.close()
        cls.detail = road.explain(cls.run_)

    @classmethod
    def tearDownClass(cls):
        cls.run_.end()

    @classmethod
    def messages(cls, opcode):
        """The bodies of the client's messages of that opcode the game stand-in recorded, in order."""
        found = []
        for line in road.read(os.path.join(cls.run_.logs, "game.log")).splitlines():
            words = line.split()
            if len(words) == 2 and words[0] == str(opcode):
                found.append(bytes.fromhex(words[1]) if words[1] != "-" else b"")
        return found

    @classmethod
    def click_around(cls):
        """Each click in one xdotool call with a move straight after it, so that the click and
        the motion after it reach the client in one tick; then waits for the click's message
        before the next one. Escape closes a menu a right click opened."""
        width, height = cls.size
        # The first click goes to the middle of the window, which the server centres on the
        # screen where the pointer starts: xdotool's --sync waits for the pointer to leave where
        # it was, so a move onto the spot it already holds would wait out all its tries (15 s,
        # past the call's limit on a loaded machine). The pointer starts from a corner instead.
        xdotool("mousemove", "--window", cls.window, PARK[0], PARK[1])
        for fx, fy, button in CLICKS:
            x, y = min(int(width * fx), width - 1), min(int(height * fy), height - 1)
            count = len(cls.messages(CLICK_OPCODE))
            xdotool("mousemove", "--sync", "--window", cls.window, x, y, "click", button,
                    "mousemove", "--window", cls.window, (x + 7) % width, (y + 5) % height)
            cls.pressed.append((x, y, button))
            wait_for(lambda: len(cls.messages(CLICK_OPCODE)) > count, CLICK_LIMIT)
            if button == 3:
                xdotool("key", "--window", cls.window, "Escape")
        # A burst: the presses come faster than the client reports them (one click a tick), and
        # the pointer moves after each, so motion reports go out while older clicks still wait.
        x, y = int(width * BURST_START[0]), int(height * BURST_START[1])
        words = ["mousemove", "--sync", "--window", cls.window, x, y]
        for at in range(BURST_CLICKS):
            words += ["click", 1, "mousemove_relative", "--", BURST_STEP[0], BURST_STEP[1]]
            cls.pressed.append((x + at * BURST_STEP[0], y + at * BURST_STEP[1], 1))
        count = len(cls.messages(CLICK_OPCODE))
        xdotool(*words)
        wait_for(lambda: len(cls.messages(CLICK_OPCODE)) >= count + BURST_CLICKS, CLICK_LIMIT)

    def test_the_client_reached_the_game_and_its_window(self):
        self.assertTrue(self.reached, self.detail)
        self.assertIsNotNone(self.window, "no client window found" + self.detail)
        self.assertGreater(self.size[0] * self.size[1], 0, self.detail)

    def test_no_click_is_reported_before_the_first_press(self):
        self.assertEqual(self.before, [], self.detail)

    def test_each_press_arrives_once_at_its_position_with_its_button(self):
        decoded = [game_server.decode_click(body) for body in self.arrived]
        self.assertEqual(len(decoded), len(self.pressed), "clicks %s for presses %s%s" % (decoded, self.pressed, self.detail))
        for click, (x, y, button) in zip(decoded, self.pressed):
            self.assertNotIn("bad", click, self.detail)
            self.assertEqual((click["x"], click["y"]), (x, y), "click %s for the press %s" % (click, (x, y, button)))
            self.assertLess(click["x"], self.size[0])
            self.assertLess(click["y"], self.size[1])
            self.assertEqual(click["byte"], BUTTON_BYTES[button], "click %s for button %d" % (click, button))

    def test_the_first_click_has_no_delta_and_the_later_ones_are_below_the_cap(self):
        decoded = [game_server.decode_click(body) for body in self.arrived]
        self.assertTrue(decoded, "no click arrived" + self.detail)
        self.assertIsNone(decoded[0]["delta"], decoded)
        for click in decoded[1:]:
            self.assertIsNotNone(click["delta"], decoded)
            self.assertLess(click["delta"], 0xFFFF, decoded)
        # Each single press (and the burst's first) was made only once the click before it had
        # arrived, so in a later frame: its delta from the last click sent cannot be 0. A delta
        # taken from the motion report that went out with the click before would be.
        for click in decoded[1:len(CLICKS) + 1]:
            self.assertGreater(click["delta"], 0, decoded)

    def test_motion_reports_decode_to_positions_within_the_window(self):
        self.assertTrue(self.motion_bodies, "no motion report arrived" + self.detail)
        samples = 0
        at = (None, None)
        for body in self.motion_bodies:
            # A report may open with a delta from where the one before ended.
            report = game_server.decode_motion(body, start=at)
            self.assertNotIn("bad", report, body.hex())
            at = (report[-1]["x"], report[-1]["y"]) if report else at
            for sample in report:
                samples += 1
                if sample["x"] is None:
                    continue
                self.assertTrue(0 <= sample["x"] < self.size[0] and 0 <= sample["y"] < self.size[1], sample)
        self.assertGreater(samples, 0)

    def test_no_sanitizer_report_and_a_clean_end(self):
        self.assertIsNone(road.SANITIZER.search(road.read(self.run_.output)), self.detail)
        self.assertEqual(self.status, 0, self.detail)


if __name__ == "__main__":
    road.CLIENT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
