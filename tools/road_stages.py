#!/usr/bin/env python3
"""Watches a run of the client against the stand-ins of tools/standins.py and says each stage of
the road from the launcher's token to the first world frame as it passes, from the stand-ins'
logs and the client's status log (KILN_TEST_STATUS_LOG):

  road_stages.py --log-dir DIR --status FILE [--pid PID] [--stall S] [--last STAGE] [--once]
                 [--poll MS]

Stages, in order (what shows that one has passed):
  token check        the web stand-in was asked to check the launcher's token (check_token)
  login screen       the status log says "mode 10"
  lobby login        the game stand-in read a lobby login block (19)
  lobby              the status log says "mode 20"
  world list         the game stand-in received client message 10 (the world list request)
  play               the game stand-in received client message 53 (the lobby's Play button)
  game login         a game login block (16) reached the game stand-in
  in game            the status log says "mode 30"
  map squares        the archive stand-in was asked for a group of the map archive (5), or the
                     status log says "squares ready" (the squares came from the client's cache)
  first world frame  the status log says "frame world"

Prints "run: stage passed: NAME" once per stage, in this order (a stage that passes before an
earlier one is said after it). When nothing the stages read has changed for --stall seconds (30
by default) before every stage up to --last (the last stage by default) has passed, it prints
"run: stalled: ..." naming the stage waited for and the status log's last lines, sends SIGINT to
--pid so that the client closes, and ends with status 3; it ends with 0 once they have passed,
or with 4 when --pid has ended before. With --once it prints the stages passed so far and ends
(0 when every stage up to --last passed, else 4). The logs are read every --poll milliseconds
(500 by default; a benchmark that times the stages asks for less).

Only python3's standard library is used.
"""
import argparse
import json
import os
import signal
import sys
import time

MAP_ARCHIVE = 5

STAGES = ["token check", "login screen", "lobby login", "lobby", "world list", "play", "game login", "in game",
          "map squares", "first world frame"]

# What each stage waits for, said when a run stalls before it.
WAITING_FOR = {
    "token check": "the client has not asked the account service to check the launcher's token "
                   "(configuration page, archives or definitions not ready?)",
    "login screen": "the client has not reached the login screen",
    "lobby login": "the client has not sent its lobby login",
    "lobby": "the lobby login has not succeeded",
    "world list": "the lobby has not asked for the world list",
    "play": "the lobby's Play button has not been pressed (its script sends message 53)",
    "game login": "the client has not sent its game login",
    "in game": "the game login has not succeeded",
    "map squares": "the client has not asked the archive stand-in for a map square",
    "first world frame": "the client has not drawn a frame in game",
}


def read_lines(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except OSError:
        return []


def json_lines(path):
    out = []
    for line in read_lines(path):
        try:
            out.append(json.loads(line))
        except ValueError:
            pass
    return out


def passed_stages(log_dir, status_path):
    """The set of stages the logs show as passed."""
    web = json_lines(os.path.join(log_dir, "web.log"))
    game = read_lines(os.path.join(log_dir, "game.log"))
    archive = json_lines(os.path.join(log_dir, "archive.log"))
    status = read_lines(status_path)
    passed = set()
    if any("check_token" in str(entry.get("path", "")) for entry in web):
        passed.add("token check")
    if "mode 10" in status:
        passed.add("login screen")
    if any(line.startswith("login 19 ") for line in game):
        passed.add("lobby login")
    if "mode 20" in status:
        passed.add("lobby")
    if any(line.startswith("10 ") for line in game):
        passed.add("world list")
    if any(line.startswith("53 ") for line in game):
        passed.add("play")
    if any(line.startswith("login 16 ") or line == "game connection" for line in game):
        passed.add("game login")
    if "mode 30" in status:
        passed.add("in game")
    # A client whose archive cache already holds the squares asks the stand-in for none; its own
    # status line says when they are loaded.
    if "squares ready" in status or any(
            entry.get("event") in ("request", "reply") and entry.get("archive") == MAP_ARCHIVE for entry in archive):
        passed.add("map squares")
    if "frame world" in status:
        passed.add("first world frame")
    return passed


def fingerprint(log_dir, status_path):
    """What changes while the run moves: the sizes of the web, archive and status logs, and the
    distinct lines of the game stand-in's record (a message the client repeats while it waits,
    as it does in game, is no progress)."""
    sizes = []
    for path in [os.path.join(log_dir, n) for n in ("web.log", "archive.log")] + [status_path]:
        try:
            sizes.append(os.path.getsize(path))
        except OSError:
            sizes.append(-1)
    sizes.append(len(set(read_lines(os.path.join(log_dir, "game.log")))))
    return tuple(sizes)


def alive(pid):
    if pid is None:
        return True
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--log-dir", required=True)
    ap.add_argument("--status", required=True, help="the client's status log")
    ap.add_argument("--pid", type=int, help="the client, told to close on a stall")
    ap.add_argument("--stall", type=float, default=30.0)
    ap.add_argument("--last", default=STAGES[-1], choices=STAGES)
    ap.add_argument("--once", action="store_true")
    ap.add_argument("--poll", type=float, default=500.0, help="milliseconds between two reads of the logs")
    args = ap.parse_args(argv)
    last = STAGES.index(args.last)

    said = set()
    moved_at = time.monotonic()
    previous = None
    while True:
        passed = passed_stages(args.log_dir, args.status)
        for stage in STAGES:
            if stage not in passed:
                break
            if stage not in said:
                said.add(stage)
                print("run: stage passed: %s" % stage, flush=True)
        if all(stage in passed for stage in STAGES[:last + 1]):
            return 0
        if args.once:
            return 4
        now = time.monotonic()
        mark = fingerprint(args.log_dir, args.status)
        if mark != previous:
            previous = mark
            moved_at = now
        if not alive(args.pid):
            return 4
        if now - moved_at >= args.stall:
            waiting = next(s for s in STAGES[:last + 1] if s not in passed)
            print("run: stalled: nothing moved for %d s while waiting for the stage \"%s\": %s" %
                  (args.stall, waiting, WAITING_FOR[waiting]), flush=True)
            later = [s for s in STAGES if s in passed and s not in said]
            if later:
                print("run: passed after it already: %s" % ", ".join(later), flush=True)
            for line in read_lines(args.status)[-5:]:
                print("run:   status log: %s" % line, flush=True)
            if args.pid is not None:
                try:
                    os.kill(args.pid, signal.SIGINT)
                except OSError:
                    pass
            return 3
        time.sleep(max(args.poll, 1.0) / 1000.0)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
