#!/usr/bin/env python3
"""The road under scripts/run.sh, end to end: the built client against the python stand-ins on
127.0.0.1, on the X display the test runs under (xvfb-run), from the launcher's token through
the lobby and the game login into the test world; and the game login's faults.

  RoadUnderXTest.py CLIENT [unittest arguments]

Each run gets a fresh HOME and its own logs folder; the client's drivers are set for the client
alone. Every wait is bounded: run.sh ends a run whose logs stay still for 30 s itself, and the
test gives a whole run at most RUN_LIMIT seconds.
"""
import atexit
import os
import re
import struct
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zlib
import json
import math

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(CHECKOUT, "tools"))
import ui_content  # noqa: E402
import world_reference  # noqa: E402
CLIENT = None
# Start-up, definitions and the road take a sanitizer client on two cores a few minutes.
RUN_LIMIT = 480
# The world frame captured: counted in main scene views drawn, a second or so after the hold.
WORLD_CAPTURE_FRAME = 30
SANITIZER = re.compile(r"ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:")


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def read_rgba_png(path):
    """8-bit RGBA or RGB PNGs without interlacing, as the client's capture writes them:
    (width, height, rows of (r, g, b) tuples)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, bits, colour_type, _, _, interlace = header
    if bits != 8 or colour_type not in (2, 6) or interlace:
        raise ValueError("unsupported PNG")
    channels = 4 if colour_type == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for j in range(height):
        filter_type = raw[j * (stride + 1)]
        line = bytearray(raw[j * (stride + 1) + 1:(j + 1) * (stride + 1)])
        # Each filter is undone by a loop of its own; left of the first pixel counts as 0, so the
        # first pixel's bytes take the average's and Paeth's predictors from the row above alone.
        if filter_type == 1:
            for x in range(channels, stride):
                line[x] = (line[x] + line[x - channels]) & 0xFF
        elif filter_type == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, previous))
        elif filter_type == 3:
            for x in range(channels):
                line[x] = (line[x] + previous[x] // 2) & 0xFF
            for x in range(channels, stride):
                line[x] = (line[x] + (line[x - channels] + previous[x]) // 2) & 0xFF
        elif filter_type == 4:
            for x in range(channels):
                line[x] = (line[x] + previous[x]) & 0xFF
            for x in range(channels, stride):
                left, up, corner = line[x - channels], previous[x], previous[x - channels]
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(list(zip(line[0::channels], line[1::channels], line[2::channels])))
        previous = line
    return width, height, rows


def png_colours(path):
    """(width, height, distinct colours counted up to 2) of a capture."""
    width, height, rows = read_rgba_png(path)
    seen = set()
    for row in rows:
        seen.update(row)
        if len(seen) > 1:
            return width, height, 2
    return width, height, len(seen)


def black_pixels_in_lower_half(path, leave_out=()):
    """(black pixels, pixels) in the lower half of a capture: pixels of exactly (0, 0, 0), but for
    those inside the rectangles (x0, y0, x1, y1) of leave_out."""
    width, height, rows = read_rgba_png(path)
    black = 0
    for y in range(height // 2, height):
        for x, p in enumerate(rows[y]):
            if p == (0, 0, 0) and not any(r[0] <= x <= r[2] and r[1] <= y <= r[3] for r in leave_out):
                black += 1
    return black, width * (height - height // 2)


def scenery_rectangles(camera_path):
    """Where the reference puts the test world's placed scenery in a captured frame: (name,
    (x0, y0, x1, y1) in pixels, rows from the top) per placement, from the triangles
    tools/world_reference.py places, projected with the camera the client wrote beside the
    capture. The rectangle spans the model's corners with its ground anywhere between the lowest
    and the highest corner of its footprint."""
    with open(camera_path, encoding="utf-8") as f:
        camera = json.load(f)
    m, width, height = camera["viewProjection"], camera["width"], camera["height"]
    out = []
    for placed in world_reference.builder_scenery():
        mean = sum(placed["ground"]) / 2.0
        xs, ys = [], []
        for triangle in placed["triangles"]:
            for px, py, pz in triangle:
                for ground in placed["ground"]:
                    y = py - mean + ground
                    c = [px * m[i] + y * m[4 + i] + pz * m[8 + i] + m[12 + i] for i in range(4)]
                    if c[3] <= 0.0:
                        continue
                    xs.append((c[0] / c[3] + 1.0) / 2.0 * width)
                    ys.append((1.0 - c[1] / c[3]) / 2.0 * height)
        if xs:
            out.append((placed["name"], (int(min(xs)), int(min(ys)), int(max(xs)), int(max(ys)))))
    return out


def character_rectangles(camera_path):
    """Where the reference puts the road's characters in a captured frame: (name, (x0, y0, x1,
    y1)) per character of tools/world_reference.py's builder_characters, projected as
    scenery_rectangles projects the scenery."""
    with open(camera_path, encoding="utf-8") as f:
        camera = json.load(f)
    m, width, height = camera["viewProjection"], camera["width"], camera["height"]
    out = []
    for placed in world_reference.builder_characters():
        xs, ys = [], []
        for triangle in placed["triangles"]:
            for px, py, pz in triangle:
                for ground in placed["ground"]:
                    y = py - sum(placed["ground"]) / 2.0 + ground
                    c = [px * m[i] + y * m[4 + i] + pz * m[8 + i] + m[12 + i] for i in range(4)]
                    if c[3] <= 0.0:
                        continue
                    xs.append((c[0] / c[3] + 1.0) / 2.0 * width)
                    ys.append((1.0 - c[1] / c[3]) / 2.0 * height)
        if xs:
            out.append((placed["name"], (int(min(xs)), int(min(ys)), int(max(xs)), int(max(ys)))))
    return out


def scenery_shades(name, camera_path):
    """The pixels the reference gives the faces of the placed scenery `name`, one per triangle of
    its first placement: the builder's face colour (faces without colours decode to 0xFFFF) with
    the objects' lightness, as the HSL table gives it, lit per face by the builder's environment (ambient and the sun),
    fogged at its distance from the eye and written with and without the tone curve (the client's
    exposure is its own). The client lights smooth vertex normals, so its pixels lie between the
    faces' shades rather than on them."""
    from world import model_edits, test_world
    with open(camera_path, encoding="utf-8") as f:
        camera = json.load(f)
    v, p = camera["view"], camera["projection"]
    # The eye: -R^T t of the column-major view matrix. The planes of a perspective projection of
    # either handedness are p14 / (p10 + 1) and p14 / (p10 - 1) up to sign: the far is the larger.
    eye = tuple(-sum(v[4 * k + i] * v[12 + i] for i in range(3)) for k in range(3))
    far = max(abs(p[14] / (p[10] + 1.0)) if p[10] != -1.0 else 0.0, abs(p[14] / (p[10] - 1.0)) if p[10] != 1.0 else 0.0)
    placed = next(x for x in world_reference.builder_scenery() if x["name"] == name)
    objects = {o[0]: o for o in test_world.SCENERY_OBJECTS}
    part = objects[name][2]()["mesh_parts"][0]
    colours = [world_reference.scaled_lightness(c, world_reference.SCENERY_LIGHTNESS)
               for c in part["colours"] or [0xFFFF] * part["faces"]]
    shades = []
    for tone in (True, False):
        lighting = world_reference.builder_lighting(abs(far), tone=tone)
        for f, (a, b, c) in enumerate(placed["triangles"]):
            rgb = model_edits.hsl_rgb(colours[f], model_edits.HSL_POWER)
            albedo = tuple(world_reference.srgb_to_linear_power(min(255, x), True) for x in rgb)
            normal = world_reference.normalised(world_reference.cross(world_reference.sub(b, a),
                                                                      world_reference.sub(c, a)))
            centre = tuple((a[k] + b[k] + c[k]) / 3.0 for k in range(3))
            distance = math.sqrt(sum((centre[k] - eye[k]) ** 2 for k in range(3)))
            lit = lighting.fogged(lighting.shade(albedo, normal), distance)
            shades.append(lighting.output(lit))
    return shades


def _clip_above(polygon, height):
    """The convex polygon's part with y at least height (points as (x, y, z))."""
    out = []
    for i, a in enumerate(polygon):
        b = polygon[(i + 1) % len(polygon)]
        if a[1] >= height:
            out.append(a)
        if (a[1] >= height) != (b[1] >= height):
            t = (height - a[1]) / (b[1] - a[1])
            out.append(tuple(a[k] + (b[k] - a[k]) * t for k in range(3)))
    return out


def opaque_side_pixels(name, camera_path, inset=1.5):
    """Per placement of the scenery `name`: the pixels (x, row from the top) that the reference
    says show its opaque faces (alpha 255) where they turn to the eye and stand surely above the
    ground, whatever height between the footprint's lowest and highest ground corner the client
    sets the model at: pixel centres at least `inset` pixels inside the projected face for both
    heights, the face cut at the highest corner first."""
    from world import test_world
    with open(camera_path, encoding="utf-8") as f:
        camera = json.load(f)
    m, width, height = camera["viewProjection"], camera["width"], camera["height"]
    v = camera["view"]
    eye = tuple(-sum(v[4 * k + i] * v[12 + i] for i in range(3)) for k in range(3))
    objects = {o[0]: o for o in test_world.SCENERY_OBJECTS}
    part = objects[name][2]()["mesh_parts"][0]
    alphas = part["alphas"] or [255] * part["faces"]
    out = []
    for placed in world_reference.builder_scenery():
        if placed["name"] != name:
            continue
        points = [p for triangle in placed["triangles"] for p in triangle]
        centre = tuple(sum(p[k] for p in points) / len(points) for k in range(3))
        mean = sum(placed["ground"]) / 2.0
        low, high = placed["ground"]
        pixels = set()
        for f, triangle in enumerate(placed["triangles"]):
            if alphas[f] != 255:
                continue
            middle = tuple(sum(p[k] for p in triangle) / 3.0 for k in range(3))
            outward = world_reference.sub(middle, centre)
            if world_reference.dot(outward, world_reference.sub(eye, middle)) <= 0.0:
                continue
            outlines = []
            for ground in (low, high):
                moved = [(p[0], p[1] - mean + ground, p[2]) for p in triangle]
                clipped = _clip_above(moved, high)
                window = []
                for px, py, pz in clipped:
                    c = [px * m[i] + py * m[4 + i] + pz * m[8 + i] + m[12 + i] for i in range(4)]
                    if c[3] <= 0.0:
                        break
                    window.append(((c[0] / c[3] + 1.0) / 2.0 * width, (1.0 - c[1] / c[3]) / 2.0 * height))
                else:
                    if len(window) >= 3:
                        outlines.append(window)
                        continue
                outlines = None
                break
            if not outlines:
                continue

            def inside(x, y, outline):
                area = sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(outline, outline[1:] + outline[:1]))
                for a, b in zip(outline, outline[1:] + outline[:1]):
                    length = math.hypot(b[0] - a[0], b[1] - a[1])
                    if length == 0.0:
                        continue
                    side = ((b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0])) / length
                    if (side if area > 0.0 else -side) < inset:
                        return False
                return True

            xs = [p[0] for o in outlines for p in o]
            ys = [p[1] for o in outlines for p in o]
            for y in range(max(0, int(min(ys))), min(height, int(max(ys)) + 1)):
                for x in range(max(0, int(min(xs))), min(width, int(max(xs)) + 1)):
                    if all(inside(x + 0.5, y + 0.5, o) for o in outlines):
                        pixels.add((x, y))
        out.append(pixels)
    return out


# The stand-ins' content tree is built by the first run and served again to the later ones
# (run.sh's KILN_RUN_CONTENT_CACHE, which keys the tree by what it is made from). The test entries
# name one folder of the build tree in KILN_RUN_CONTENT_CACHE, so that the tree is built once for
# all of them; without it the tree goes into a folder of this process's, which goes when the
# process ends.
_content_cache = []


def content_cache():
    if not _content_cache:
        shared = os.environ.get("KILN_RUN_CONTENT_CACHE")
        if shared:
            _content_cache.append(shared)
        else:
            _content_cache.append(tempfile.mkdtemp(prefix="kiln-road-content-"))
            atexit.register(shutil.rmtree, _content_cache[0], True)
    return _content_cache[0]


def main(module="__main__"):
    """unittest.main for the road's scripts, which also takes `--except NAME` (again for each
    name): the test class NAME, or the test Class.method, is left out of what runs. A script's
    runs are split into ctest entries that run side by side this way: the entries name their
    classes or tests, and one runs the rest, so a test added later still runs somewhere. A name
    that no test has is an error, as a name given to run is."""
    args, left_out = [sys.argv[0]], []
    rest = iter(sys.argv[1:])
    for arg in rest:
        if arg == "--except":
            left_out.append(next(rest, ""))
        else:
            args.append(arg)
    if not left_out:
        unittest.main(module=module, argv=args)
        return
    loader = unittest.TestLoader()
    wanted = [a for a in args[1:] if not a.startswith("-")]
    target = sys.modules[module]
    suite = loader.loadTestsFromNames(wanted, target) if wanted else loader.loadTestsFromModule(target)

    def flat_tests(s):
        for t in s:
            if isinstance(t, unittest.TestSuite):
                yield from flat_tests(t)
            else:
                yield t
    tests = list(flat_tests(suite))
    named = {(type(t).__name__, t._testMethodName) for t in tests}
    for name in left_out:
        if not any(name in (cls, cls + "." + method) for cls, method in named):
            raise SystemExit("--except %r names no test of %s" % (name, target.__file__))
    kept = ["%s.%s" % (type(t).__name__, t._testMethodName) for t in tests
            if type(t).__name__ not in left_out and "%s.%s" % (type(t).__name__, t._testMethodName) not in left_out]
    if not kept:
        raise SystemExit("no test of %s is left to run" % target.__file__)
    # The kept tests are named in their loading order, so a class's tests stay together and its
    # setUpClass runs once.
    unittest.main(module=module, argv=[args[0]] + [a for a in args[1:] if a.startswith("-")], defaultTest=kept)


def subsequence(wanted, seen):
    it = iter(seen)
    return all(any(x == w for x in it) for w in wanted)


class Run:
    """One run of scripts/run.sh; notes when lines first show up in the logs it watches."""

    def __init__(self, fault=None, world_frame=None, extra_env=None):
        self.folder = tempfile.mkdtemp(prefix="kiln-road-")
        self.world_capture = os.path.join(self.folder, "world.png")
        self.scene_capture = os.path.join(self.folder, "scene.png")
        self.logs = os.path.join(self.folder, "logs")
        self.status = os.path.join(self.folder, "status.log")
        self.output = os.path.join(self.folder, "run.out")
        env = dict(os.environ)
        env.update(HOME=os.path.join(self.folder, "home"), KILN_CLIENT=CLIENT, KILN_RUN_LOG_DIR=self.logs,
                   KILN_TEST_STATUS_LOG=self.status, SDL_VIDEODRIVER="x11", SDL_VIDEO_X11_FORCE_EGL="1",
                   SDL_AUDIODRIVER="dummy", KILN_RUN_CONTENT_CACHE=content_cache(),
                   LSAN_OPTIONS="suppressions=" + os.path.join(CHECKOUT, "tests", "app", "sdl-video.supp"))
        for name in ("KILN_TEST_CLOSE_IN_LOBBY", "KILN_RUN_STAY_IN_LOBBY", "KILN_RUN_ROAD_FAULT",
                     "KILN_TEST_CAPTURE_FRAME", "KILN_TEST_CAPTURE_PATH", "KILN_TEST_CAPTURE_WORLD_FRAME",
                     "KILN_TEST_CAPTURE_WORLD_PATH", "KILN_TEST_CAPTURE_SCENE_PATH", "KILN_TEST_CAPTURE_SETTLE_MS",
                     "KILN_RUN_ROAD_CAMERA"):
            env.pop(name, None)
        if world_frame:
            env.update(KILN_TEST_CAPTURE_WORLD_FRAME=str(world_frame), KILN_TEST_CAPTURE_WORLD_PATH=self.world_capture,
                       KILN_TEST_CAPTURE_SCENE_PATH=self.scene_capture)
        if fault:
            env["KILN_RUN_ROAD_FAULT"] = fault
        env.update(extra_env or {})
        os.makedirs(env["HOME"])
        self.out = open(self.output, "wb")
        self.process = subprocess.Popen([os.path.join(CHECKOUT, "scripts", "run.sh")], cwd=CHECKOUT, env=env,
                                        stdout=self.out, stderr=subprocess.STDOUT, start_new_session=True)
        self.seen = {}

    def note(self, key, present):
        if present and key not in self.seen:
            self.seen[key] = time.monotonic()

    def watch(self, until):
        """Polls until until(self) holds, the run ends or RUN_LIMIT passes; True when it held."""
        deadline = time.monotonic() + RUN_LIMIT
        while time.monotonic() < deadline:
            game = read(os.path.join(self.logs, "game.log"))
            self.note("game connection", "game connection" in game)
            self.note("lobby block", any(line.startswith("login 19 ") for line in game.splitlines()))
            status = read(self.status)
            self.note("game error", "error game login" in status)
            self.note("lobby error", "error lobby login" in status)
            self.note("lobby", "mode 20" in status.splitlines())
            self.note("scene refused", "error server message 84 " in status)
            self.note("list refused", "error server message 150 " in status)
            self.note("in game", "mode 30" in status.splitlines())
            self.note("held", any(line.startswith("held ") for line in game.splitlines()))
            self.note("lobby retry", "error lobby login attempt 1 " in status)
            self.note("game retry", "error game login attempt 1 " in status)
            self.note("squares", "squares ready" in status.splitlines())
            if until(self):
                return True
            if self.process.poll() is not None:
                return until(self)
            time.sleep(0.2)
        return False

    def client_pid(self):
        m = re.search(r"^run: client pid (\d+)", read(self.output), re.M)
        return int(m.group(1)) if m else None

    def close(self):
        """Closes the client as Ctrl-C does and waits for run.sh; its exit status."""
        pid = self.client_pid()
        if pid is not None and self.process.poll() is None:
            try:
                os.kill(pid, signal.SIGINT)
            except OSError:
                pass
        try:
            return self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            return self.process.wait()

    def end(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.out.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def text(self, name):
        return read(os.path.join(self.logs, name))


def explain(run):
    return "\n--- run.sh output:\n%s\n--- status log:\n%s\n--- game.log:\n%s" % (
        read(run.output)[-6000:], read(run.status)[-3000:], run.text("game.log")[-3000:])


class RoadUnderX(unittest.TestCase):
    """One run of the whole road, read by each test."""

    @classmethod
    def setUpClass(cls):
        # A world frame drawn once the loading hold has let go (the squares around the player
        # built) is captured as the client runs on.
        cls.run_ = Run(world_frame=WORLD_CAPTURE_FRAME)
        # The run goes on until every stage has passed and the world frame is captured; one that
        # stalls is ended by run.sh.
        cls.reached = cls.run_.watch(lambda r: "stage passed: first world frame" in read(r.output))
        cls.captured = cls.reached and cls.run_.watch(lambda r: os.path.exists(r.world_capture))
        cls.status = cls.run_.close()
        cls.detail = explain(cls.run_)
        cls.lines = read(cls.run_.status).splitlines()

    @classmethod
    def tearDownClass(cls):
        cls.run_.end()

    def test_status_log_shows_the_modes_to_the_game_and_a_rising_progress(self):
        modes = [int(line.split()[1]) for line in self.lines if line.startswith("mode ")]
        self.assertTrue(subsequence([0, 10, 20, 37, 30], modes), "modes %s%s" % (modes, self.detail))
        progress = [int(line.split()[1]) for line in self.lines if line.startswith("progress ")]
        self.assertEqual(progress, sorted(set(progress)), "the progress fell or repeated" + self.detail)
        self.assertEqual(progress[-1:], [100], self.detail)
        self.assertIn("frame world", self.lines, self.detail)
        self.assertFalse([line for line in self.lines if line.startswith("error ")], self.detail)

    def test_standins_logged_token_check_lobby_login_world_list_play_and_game_login(self):
        # The lobby's Play button sends the texts of tools/ui_content.py's lobby screen; the game
        # login comes only after the stand-in's world hop that answers it.
        game = self.run_.text("game.log").splitlines()
        play = "53 " + ui_content.lobby_play_body().hex()
        for wanted in ("login 19 ", "10 00000000", "expect 10 ok", play, "expect 53 ok", "game connection",
                       "login 16 "):
            self.assertTrue(any(line.startswith(wanted) for line in game), "game.log lacks %r%s" % (wanted, self.detail))
        first = lambda prefix: next(i for i, line in enumerate(game) if line.startswith(prefix))
        self.assertLess(first("expect 10 ok"), first(play), self.detail)
        self.assertLess(first(play), first("game connection"), self.detail)
        self.assertIn("rampart/oauth/check_token", self.run_.text("web.log"), self.detail)
        stages = re.findall(r"^run: stage passed: (.*)$", read(self.run_.output), re.M)
        self.assertEqual(stages[:8], ["token check", "login screen", "lobby login", "lobby", "world list", "play",
                                      "game login", "in game"], self.detail)

    def test_no_sanitizer_report(self):
        self.assertIsNone(SANITIZER.search(read(self.run_.output)), self.detail)

    def test_map_squares_fetched_and_the_run_ends_cleanly(self):
        self.assertTrue(self.reached, self.detail)
        self.assertRegex(self.run_.text("archive.log"), r'"archive": 5,', self.detail)
        self.assertEqual(self.status, 0, self.detail)

    def test_a_world_frame_is_captured_after_the_squares_loaded(self):
        self.assertTrue(self.captured, "no world frame was captured" + self.detail)
        width, height, _ = png_colours(self.run_.world_capture)
        self.assertGreater(width * height, 0, self.detail)

    def test_the_captured_world_frame_is_not_uniform(self):
        self.assertTrue(self.captured, "no world frame was captured" + self.detail)
        self.assertEqual(png_colours(self.run_.world_capture)[2], 2, "the world frame is one colour" + self.detail)


    def test_the_placed_crates_stand_where_the_reference_puts_them(self):
        # Whatever colour the crates come out in, each crate wholly in the frame changes a good
        # part of the rectangle the reference projects it to from the ground around it: the
        # median colour of a ring about the rectangle (other scenery left out), against which at
        # least an eighth of the rectangle's pixels differ by more than 40 in some channel, and
        # more than three times as many as in a rectangle of ground of the same size beside it
        # (the ground's own tile bands). A crate drawn off its tile, at its square's corner or not
        # at all leaves the rectangle ground. It reads the scene target before the tone curve when
        # there is one: the curve's black point and the client's own exposure band the window's
        # ground more steeply than a crate differs from it. There the crate's see-through sides
        # take the ground's colour, and its opaque side with the edges of the others fills about a
        # twelfth of the near crate's rectangle (which spans every height its footprint's ground
        # allows): a sixteenth is asked.
        self.assertTrue(self.captured, "no world frame was captured" + self.detail)
        capture = self.run_.scene_capture if os.path.exists(self.run_.scene_capture) else self.run_.world_capture
        width, height, rows = read_rgba_png(capture)
        rectangles = scenery_rectangles(self.run_.world_capture + ".camera.json")
        crates = [r for name, r in rectangles if name == "crate" and r[0] >= 0 and r[1] >= 0
                  and r[2] < width and r[3] < height]
        self.assertTrue(crates, "no crate lies in the frame: %s%s" % (rectangles, self.detail))
        placed = [(r[0] - 2, r[1] - 2, r[2] + 2, r[3] + 2) for _, r in rectangles]
        for x0, y0, x1, y1 in crates:
            w, h = x1 - x0 + 1, y1 - y0 + 1
            pad = max(w, h) // 2 + 3
            ring = [rows[y][x] for y in range(max(0, y0 - pad), min(height, y1 + pad + 1))
                    for x in range(max(0, x0 - pad), min(width, x1 + pad + 1))
                    if not any(r[0] <= x <= r[2] and r[1] <= y <= r[3] for r in placed)]
            self.assertTrue(ring, "crate at %s: no ground around it%s" % ((x0, y0, x1, y1), self.detail))
            ground = [sorted(p[k] for p in ring)[len(ring) // 2] for k in range(3)]

            def changed_in(cx0, cy0):
                return sum(1 for y in range(cy0, cy0 + h) for x in range(cx0, cx0 + w)
                           if max(abs(rows[y][x][k] - ground[k]) for k in range(3)) > 40)

            changed = changed_in(x0, y0)
            beside = [(cx, y0) for cx in (x0 - 2 * w, x0 + 2 * w) if 0 <= cx and cx + w <= width
                      and not any(r[0] <= cx + w and cx <= r[2] and r[1] <= y1 and y0 <= r[3] for r in placed)]
            self.assertTrue(beside, "crate at %s: no ground beside it%s" % ((x0, y0, x1, y1), self.detail))
            control = min(changed_in(cx, cy) for cx, cy in beside)
            where = "crate at %s: %d of %d pixels off the ground's %s, %d beside it%s" % (
                (x0, y0, x1, y1), changed, w * h, ground, control, self.detail)
            self.assertGreaterEqual(changed, w * h // 16, where)
            self.assertGreater(changed, 3 * control, where)

    def test_the_guard_and_the_second_player_stand_where_the_reference_puts_them(self):
        # The Guard stands on its own tile beside the local player's, the second player two tiles
        # east and one north. As with the crates, whatever colour a character comes out in, the
        # rectangle the reference projects its figure to differs from the median colour of a
        # ring of ground about it (other scenery and characters left out) by more than 40 in some
        # channel in at least a twentieth of its pixels (the figure is thin limbs and a torso
        # within a rectangle spanning every way it may face), and in more than three times as
        # many pixels as a rectangle of ground of the same size beside it. A character that is not
        # drawn, or drawn off its tile, leaves its rectangle ground. As the crates' check, it reads
        # the scene target before the tone curve when there is one: the curve's black point turns
        # the dark figures and the lit ground about them alike to black in the window.
        self.assertTrue(self.captured, "no world frame was captured" + self.detail)
        capture = self.run_.scene_capture if os.path.exists(self.run_.scene_capture) else self.run_.world_capture
        width, height, rows = read_rgba_png(capture)
        camera_path = self.run_.world_capture + ".camera.json"
        characters = character_rectangles(camera_path)
        placed = [(r[0] - 2, r[1] - 2, r[2] + 2, r[3] + 2) for _, r in scenery_rectangles(camera_path) + characters]
        for name in ("guard", "stand-in"):
            with self.subTest(character=name):
                found = [r for n, r in characters if n == name]
                self.assertTrue(found and found[0][0] >= 0 and found[0][1] >= 0 and found[0][2] < width
                                and found[0][3] < height, "%s is not wholly in the frame: %s%s" % (
                                    name, found, self.detail))
                x0, y0, x1, y1 = found[0]
                w, h = x1 - x0 + 1, y1 - y0 + 1
                pad = max(w, h) // 2 + 3
                ring = [rows[y][x] for y in range(max(0, y0 - pad), min(height, y1 + pad + 1))
                        for x in range(max(0, x0 - pad), min(width, x1 + pad + 1))
                        if not any(r[0] <= x <= r[2] and r[1] <= y <= r[3] for r in placed)]
                self.assertTrue(ring, "no ground around %s%s" % (name, self.detail))
                ground = [sorted(p[k] for p in ring)[len(ring) // 2] for k in range(3)]

                def changed_in(cx0, cy0):
                    return sum(1 for y in range(cy0, cy0 + h) for x in range(cx0, cx0 + w)
                               if max(abs(rows[y][x][k] - ground[k]) for k in range(3)) > 40)

                changed = changed_in(x0, y0)
                beside = [(cx, y0) for cx in (x0 - 2 * w, x0 + 2 * w, x0 - 3 * w, x0 + 3 * w)
                          if 0 <= cx and cx + w <= width
                          and not any(r[0] <= cx + w and cx <= r[2] and r[1] <= y1 and y0 <= r[3] for r in placed)]
                self.assertTrue(beside, "no ground beside %s at %s%s" % (name, (x0, y0, x1, y1), self.detail))
                control = min(changed_in(cx, cy) for cx, cy in beside)
                where = "%s at %s: %d of %d pixels off the ground's %s, %d beside it%s" % (
                    name, (x0, y0, x1, y1), changed, w * h, ground, control, self.detail)
                self.assertGreaterEqual(changed, w * h // 20, where)
                self.assertGreater(changed, 3 * control, where)

    def test_the_placed_crates_show_their_black_sides(self):
        # The crates' model has black sides (lightness 0); one side is opaque and the others let
        # the ground show through in part. Where the reference says an opaque side turns to the
        # eye above the ground, the frame is black (vertex colours lost draw it pale), and no black
        # pixel around a crate falls outside the scenery's rectangles (a crate drawn off its tile,
        # at its square's corner or not at all fails). As the hole check, it reads the scene target
        # before the tone curve when there is one: the curve's black point turns dark lit ground
        # black in the window.
        self.assertTrue(self.captured, "no world frame was captured" + self.detail)
        capture = self.run_.scene_capture if os.path.exists(self.run_.scene_capture) else self.run_.world_capture
        width, height, rows = read_rgba_png(capture)
        camera_path = self.run_.world_capture + ".camera.json"
        shown = [p for side in opaque_side_pixels("crate", camera_path, inset=0.5) for p in side]
        self.assertGreaterEqual(len(shown), 20, "no crate shows its opaque side: %s%s" % (shown, self.detail))
        black = sum(1 for x, y in shown if rows[y][x] == (0, 0, 0))
        self.assertGreaterEqual(black, len(shown) * 9 // 10, "%d of %d pixels of the crates' opaque sides black%s" % (
            black, len(shown), self.detail))
        rectangles = scenery_rectangles(camera_path)
        crates = [r for name, r in rectangles if name == "crate" and r[0] >= 0 and r[1] >= 0
                  and r[2] < width and r[3] < height]
        self.assertTrue(crates, "no crate lies in the frame: %s%s" % (rectangles, self.detail))
        # Black pixels of other scenery (whose rectangles may come near) are not strays.
        placed = [(r[0] - 2, r[1] - 2, r[2] + 2, r[3] + 2) for _, r in rectangles]
        for x0, y0, x1, y1 in crates:
            w, h = x1 - x0 + 1, y1 - y0 + 1
            stray = sum(1 for y in range(max(0, y0 - h), min(height, y1 + h + 1))
                        for x in range(max(0, x0 - w), min(width, x1 + w + 1))
                        if rows[y][x] == (0, 0, 0)
                        and not any(r[0] <= x <= r[2] and r[1] <= y <= r[3] for r in placed))
            # The lit ground rounds to black at a pixel here and there (see the hole check).
            self.assertLessEqual(stray, 3, "crate at %s: %d black pixels off its rectangle%s" % (
                (x0, y0, x1, y1), stray, self.detail))

    def test_the_placed_rocks_keep_their_colour(self):
        # The rock's faces carry no colours (0xFFFF, a near-white of the strongest saturation), and
        # the object's lightness halves them into a strong red: each rock wholly in the frame
        # shows, inside the rectangle the reference projects it to, pixels within the span of the
        # shades the reference gives its faces (a tolerance of 24 per channel for the
        # client's smooth normals and exposure), and hardly any black ones (the fog's colour). The
        # rock is a sphere about its origin, so half of it lies under the ground and its visible
        # cap fills only a share of the rectangle (the ground there is bluer than it is red, so it
        # never counts). As the hole check, it reads the scene target before the tone curve when
        # there is one: the curve's black point (the road world's record sets it high) takes the
        # rock's weak green and blue to 0 in the window, and its exposure is the client's own.
        # Vertex colours left in display space while the environment's light is linear show there
        # as about (170, 53, 121): a pink whose blue outweighs the reference's tenfold.
        self.assertTrue(self.captured, "no world frame was captured" + self.detail)
        capture = self.run_.scene_capture if os.path.exists(self.run_.scene_capture) else self.run_.world_capture
        width, height, rows = read_rgba_png(capture)
        camera_path = self.run_.world_capture + ".camera.json"
        rocks = [r for name, r in scenery_rectangles(camera_path) if name == "rock" and r[0] >= 0 and r[1] >= 0
                 and r[2] < width and r[3] < height]
        self.assertTrue(rocks, "no rock lies in the frame" + self.detail)
        shades = scenery_shades("rock", camera_path)
        low = [max(0, min(s[k] for s in shades) - 24) for k in range(3)]
        high = [min(255, max(s[k] for s in shades) + 24) for k in range(3)]
        # The faces' colour is strongly saturated, so its pixels keep the order of its channels
        # (the brightest shade's) at any light, where the ground's do not.
        brightest = max(shades, key=sum)
        order = sorted(range(3), key=lambda k: -brightest[k])
        for x0, y0, x1, y1 in rocks:
            pixels = [rows[y][x] for y in range(y0, y1 + 1) for x in range(x0, x1 + 1)]
            shaded = sum(1 for p in pixels if all(low[k] <= p[k] <= high[k] for k in range(3))
                         and p[order[0]] > p[order[1]] > p[order[2]])
            black = sum(1 for p in pixels if p == (0, 0, 0))
            self.assertGreaterEqual(shaded, len(pixels) // 12, "rock at %s: %d of %d pixels within %s..%s%s" % (
                (x0, y0, x1, y1), shaded, len(pixels), low, high, self.detail))
            self.assertLessEqual(black, 3, "rock at %s: %d black pixels%s" % ((x0, y0, x1, y1), black, self.detail))

    def test_the_ground_below_the_horizon_has_no_holes(self):
        # The world camera looks down on the ground, so the lower half of the frame is all
        # ground: a tile the terrain build leaves without colour (a base or layer it names that
        # has no definition) shows there as a hole of the clear colour, the test world's fog
        # colour, which comes out (0, 0, 0). Lit ground is smoothly shaded: even its darkest
        # tiles keep a little blue (1, 1, 4 and the like), and only a pixel here and there
        # rounds to (0, 0, 0): one in 10,000 is allowed (the holes cover about a third). The
        # check reads the main scene target, before post-processing, sRGB-encoded without the tone
        # curve: the curve's black point (the road world's record sets it high) turns the darker
        # lit tiles into (0, 0, 0) in the window, where they would look like holes. The placed
        # scenery draws black too: where the reference puts it is left out.
        self.assertTrue(self.captured, "no world frame was captured" + self.detail)
        # While the client's world goes straight into the window (no frame target), there is no
        # scene target to capture and the window's frame, drawn without the tone curve, is read.
        capture = self.run_.scene_capture if os.path.exists(self.run_.scene_capture) else self.run_.world_capture
        models = [(x0 - 2, y0 - 2, x1 + 2, y1 + 2)
                  for _, (x0, y0, x1, y1) in scenery_rectangles(self.run_.world_capture + ".camera.json")]
        black, pixels = black_pixels_in_lower_half(capture, models)
        self.assertGreater(pixels, 0, self.detail)
        self.assertLessEqual(black, pixels // 10000, "%d black pixels of %d below the horizon%s" % (
            black, pixels, self.detail))


class RoadFaultsUnderX(unittest.TestCase):
    def run_into_error(self, fault, start, error, what):
        """Runs the client against the stand-in's `fault` until the status log says `error`, and
        checks what every such fault must show: the step `start` was reached, the error followed
        it within 30 s, and the sanitizers found nothing. Returns the run and its explanation."""
        run = Run(fault)
        self.addCleanup(run.end)
        said = run.watch(lambda r: error in r.seen)
        run.close()
        detail = explain(run)
        self.assertIn(start, run.seen, detail)
        self.assertTrue(said, what + detail)
        self.assertLessEqual(run.seen[error] - run.seen[start], 30.0, detail)
        self.assertIsNone(SANITIZER.search(read(run.output)), detail)
        return run, detail

    def test_game_login_faults_end_in_an_error_within_30_s(self):
        for fault in ("game-down", "game-garbage"):
            with self.subTest(fault=fault):
                run, detail = self.run_into_error(fault, "game connection", "game error",
                                                  "no game login error in the status log")
                self.assertNotIn("in game", run.seen, detail)

    def test_a_world_list_of_garbage_is_refused_with_an_error_within_30_s(self):
        # The world list's last part made of bytes that are no list: the client drops it, says
        # so, and its lobby shows no world to play in, so Play is not pressed.
        run, detail = self.run_into_error("world-list-garbage", "lobby", "list refused",
                                          "no refusal of message 150 in the status log")
        self.assertFalse([line for line in run.text("game.log").splitlines() if line.startswith("53 ")], detail)
        self.assertNotIn("game connection", run.seen, detail)

    def test_a_slow_world_list_is_asked_for_again_and_the_road_goes_on_once_it_comes(self):
        # The stand-in answers the world list request only after the lobby's retry interval: the
        # lobby's script asks again, and once the list has come Play takes the client into the game.
        run = Run("world-list-slow")
        self.addCleanup(run.end)
        reached = run.watch(lambda r: "in game" in r.seen)
        run.close()
        detail = explain(run)
        self.assertTrue(reached, "the client did not reach the game" + detail)
        game = run.text("game.log").splitlines()
        asked = [i for i, line in enumerate(game) if line.startswith("10 ")]
        self.assertGreaterEqual(len(asked), 2, detail)
        play = [i for i, line in enumerate(game) if line.startswith("53 ")]
        self.assertEqual(len(play), 1, detail)
        self.assertLess(asked[1], play[0], detail)
        self.assertIsNone(SANITIZER.search(read(run.output)), detail)

    def test_a_first_scene_of_garbage_is_refused_with_an_error_within_30_s(self):
        # Message 84 made of bytes that are no scene, twice: the client drops both, says so once
        # in the status log and on standard error, and loads no square; nothing reads out of bounds.
        run, detail = self.run_into_error("world-garbage", "in game", "scene refused",
                                          "no refusal of message 84 in the status log")
        self.assertEqual(read(run.status).count("error server message 84 "), 1, detail)
        self.assertEqual(read(run.output).count("kiln: server message 84 "), 1, detail)
        self.assertNotRegex(run.text("archive.log"), r'"archive": 5,', detail)

    def test_slow_logins_are_said_within_30_s_and_the_next_attempt_goes_through(self):
        # The stand-in holds back its answer to the login's first opener longer than the client's
        # first attempt waits: the client says so and tries again on a new connection, which the
        # stand-in answers at once, and the road goes on until the squares are loaded.
        for fault, kind, block in (("lobby-slow", "lobby", "login 19 "), ("game-slow", "game", "login 16 ")):
            with self.subTest(fault=fault):
                run = Run(fault)
                self.addCleanup(run.end)
                reached = run.watch(lambda r: "squares" in r.seen)
                run.close()
                detail = explain(run)
                self.assertIn("held", run.seen, detail)
                self.assertIn(kind + " retry", run.seen, "no retry of the held login in the status log" + detail)
                self.assertLessEqual(run.seen[kind + " retry"] - run.seen["held"], 30.0, detail)
                self.assertTrue(reached, "the road did not go on into the game" + detail)
                errors = [line for line in read(run.status).splitlines() if line.startswith("error ")]
                self.assertEqual(errors, ["error %s login attempt 1 got no answer in time; trying again" % kind], detail)
                # The held opener's connection never got as far as the login block.
                game = run.text("game.log").splitlines()
                self.assertEqual(sum(1 for line in game if line.startswith(block)), 1, detail)
                self.assertIsNone(SANITIZER.search(read(run.output)), detail)

    def test_a_slow_first_scene_is_waited_for_and_the_road_goes_on(self):
        # The first scene comes 20 s after the game login: the client waits on its loading screen,
        # says no error, and loads the squares once it has come.
        run = Run("world-slow")
        self.addCleanup(run.end)
        reached = run.watch(lambda r: "squares" in r.seen)
        run.close()
        detail = explain(run)
        self.assertTrue(reached, "the squares did not load after the slow first scene" + detail)
        self.assertGreaterEqual(run.seen["squares"] - run.seen["in game"], 15.0, detail)
        self.assertFalse([line for line in read(run.status).splitlines() if line.startswith("error ")], detail)
        self.assertIsNone(SANITIZER.search(read(run.output)), detail)

    def test_lobby_login_faults_end_in_an_error_within_30_s(self):
        # The stand-in closes the connection once the lobby login block's opcode has come, or
        # answers the block with bytes that are no login reply: the client says so and stays out
        # of the lobby.
        for fault in ("lobby-down", "lobby-garbage"):
            with self.subTest(fault=fault):
                run, detail = self.run_into_error(fault, "lobby block", "lobby error",
                                                  "no lobby login error in the status log")
                self.assertNotIn("lobby", run.seen, detail)


if __name__ == "__main__":
    CLIENT = os.path.abspath(sys.argv.pop(1))
    main()
