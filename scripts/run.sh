#!/usr/bin/env bash
# Installs what is missing, builds an optimised client, starts the local stand-ins (the web
# service with the configuration page and the archives' HTTP form, the archive server, the lobby
# and game server: tools/standins.py) and runs the client against them.
# Arguments, when given, replace the client's launch arguments.
#
# KILN_CLIENT=<path> runs that client instead of building one (the test run's smoke uses the
# client it has already built); the packages are then assumed present as well.
#
# The lobby/game stand-in plays the whole road into the 5 x 5-square test world: lobby login,
# the world list, the lobby's Play button answered with a world hop, then the game login and the
# first scene. Unattended, the client presses the lobby's Play button itself once the world list
# has arrived (KILN_TEST_PLAY_FROM_LOBBY, given the button's uid from the content's roots.txt);
# KILN_RUN_STAY_IN_LOBBY=1 leaves that to the player. The client's status log (modes, loading
# texts, progress, errors, exit) is build/run/<time>/status.log unless KILN_TEST_STATUS_LOG names
# another. Each stage passed is said ("run: stage passed: ..."); a run in which nothing moves for
# KILN_RUN_STALL_SECONDS (30) before its last stage is said to have stalled at the stage it
# waited for, the client is closed and the script ends with status 3.
#
# KILN_RUN_STAGE_POLL_MS sets how often the stages are looked for (500 ms; a benchmark that times
# them asks for less).
#
# Ctrl-C is passed on to the client, which closes as if its window were closed; a second Ctrl-C
# ends it at once. A stand-in that dies is reported with its log. The stand-ins' logs stay in
# build/run/<time>/, named at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${KILN_CLIENT:-}" ]; then
  client=$KILN_CLIENT
  [ -x "$client" ] || { echo "run: KILN_CLIENT=$client is not an executable" >&2; exit 1; }
else
  ./scripts/install-deps.sh
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kiln-ccache}"
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKILN_TESTS=OFF -DKILN_BENCH=OFF > /dev/null
  cmake --build build/release -j "$(nproc)"
  client=build/release/src/app/kiln
fi

# KILN_RUN_LOG_DIR chooses the logs' folder (a test reads them as the run goes).
log_dir="${KILN_RUN_LOG_DIR:-build/run/$(date +%Y%m%d-%H%M%S)-$$}"
mkdir -p "$log_dir"
log_dir=$(cd "$log_dir" && pwd)
content_dir=$(mktemp -d)
standins_pid=""
client_pid=""
stages_pid=""
staging=""
cleanup() {
  [ -n "$stages_pid" ] && kill "$stages_pid" 2>/dev/null || true
  [ -n "$standins_pid" ] && kill "$standins_pid" 2>/dev/null && wait "$standins_pid" 2>/dev/null || true
  rm -rf "$content_dir"
  [ -n "$staging" ] && rm -rf "$staging"
  echo "run: the stand-ins' logs are in $log_dir"
}
trap cleanup EXIT

# The archive tree: definition archives of every type with the archives of the definition
# registry's start-up tasks and a login-like root interface for the login screen, its master
# index signed with the stand-in key. The client does not trust that key by default (its private
# half is in this repository): its public half goes into the client's "init" settings, where a
# deployment puts its own key. Its texts use DejaVu as FreeType draws it: the builder reads the
# glyphs through the small dump program of tools/font_dump.cpp.
# The 5 x 5-square test world joins the same tree, signed with the same key: the camera's area
# request loads it once the world is entered.
# KILN_RUN_FLAT_WORLD=1 serves the same squares as the flat world instead (level ground of one
# colour per square, no scenery or lights), the world tools/world_reference.py draws.
world_kind=hills
[ "${KILN_RUN_FLAT_WORLD:-0}" = 1 ] && world_kind=flat
# build_content <folder>: the tree into <folder>, which must not exist yet.
build_content() {
  c++ -O2 -o "$content_dir/font_dump" tools/font_dump.cpp $(pkg-config --cflags --libs freetype2)
  /usr/bin/python3 tools/ui_content.py login "$1" \
    --key tools/keys/master-index-standin.pem --font-dump "$content_dir/font_dump" > /dev/null
  local world=(world "$1" --key tools/keys/master-index-standin.pem)
  [ "$world_kind" = flat ] && world+=(--flat)
  /usr/bin/python3 tools/world_content.py "${world[@]}" > /dev/null
}
# What the tree is made from: every file of tools/ (the builders, the font dump's source, the
# key), the client's header the model builder reads its archive number from, this script, the
# DejaVu fonts the texts are drawn with, and the FreeType, compiler and python that draw and
# build them.
content_key() {
  {
    find tools -type f ! -name '*.pyc' -print0 | LC_ALL=C sort -z | xargs -0 sha256sum
    sha256sum src/archive/ModelArchive.h
    sha256sum scripts/run.sh /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf \
      /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf 2> /dev/null || true
    pkg-config --modversion freetype2
    c++ --version | head -n 1
    /usr/bin/python3 --version
  } | sha256sum | cut -c 1-16
}
# KILN_RUN_CONTENT_CACHE=<folder> keeps the tree in <folder>/<world kind>-<key>, the key a hash of
# what the tree is made from, and serves it again to every later run given the same folder and
# the same inputs (the test entries that run this script share one folder in the build tree, so
# the tree is built once for all of them, and again only once a builder changes). The stand-ins
# only read it, and its files are made read-only so that nothing can change it under another
# run. A tree is built in a staging folder beside it and comes in whole by one rename: runs
# building it side by side each build their own, the first to land is kept, and no run ever
# reads a half-written tree. Each run touches the tree it serves; trees of the same kind with
# other keys left unused for an hour are removed, as are staging folders of runs that were
# killed (no run lasts that long).
if [ -n "${KILN_RUN_CONTENT_CACHE:-}" ]; then
  mkdir -p "$KILN_RUN_CONTENT_CACHE"
  archives=$KILN_RUN_CONTENT_CACHE/$world_kind-$(content_key)
  if [ ! -d "$archives" ]; then
    staging=$(mktemp -d "$KILN_RUN_CONTENT_CACHE/.staging-XXXXXX")
    build_content "$staging/archives"
    find "$staging/archives" -type f -exec chmod a-w {} +
    mv -T "$staging/archives" "$archives" 2> /dev/null || [ -d "$archives" ]
    find "$KILN_RUN_CONTENT_CACHE" -mindepth 1 -maxdepth 1 -type d \( -name "$world_kind-*" -o -name ".staging-*" \) \
      ! -path "$archives" -mmin +60 -exec rm -rf {} + 2> /dev/null || true
  fi
  touch "$archives" 2> /dev/null || true
else
  build_content "$content_dir/archives"
  archives=$content_dir/archives
fi
/usr/bin/python3 - "$archives/key.txt" <<'PY'
import os, sqlite3, sys
exponent, modulus = open(sys.argv[1]).read().split()
folder = os.path.join(os.environ["HOME"], "Halvern", "Velmora")
os.makedirs(folder, exist_ok=True)
path = os.path.join(folder, "Settings.qcache")
new = not os.path.exists(path)
db = sqlite3.connect(path)
if new:
    os.chmod(path, 0o600)
    db.execute("PRAGMA application_id=%d" % 0x6e726154)
    db.execute("PRAGMA user_version=2")
db.execute("CREATE TABLE IF NOT EXISTS init(KEY STRING PRIMARY KEY UNIQUE, DATA TEXT)")
db.executemany("INSERT OR REPLACE INTO init(KEY, DATA) VALUES (?, ?)",
               [("MasterIndexExponent", exponent), ("MasterIndexModulus", modulus)])
db.commit()
db.close()
print("run: the stand-in's master index key is in the client's init settings (%s)" % path)
PY

# Every stand-in and the configuration page's parameters come from tools/standins.py, which the
# tests that run the client as this script does use too.
road=(--road)
# KILN_RUN_ROAD_FAULT makes the stand-in fail a stage of the road (tools/standins.py's faults);
# with KILN_RUN_ROAD_FAULT_WHILE=<file> only while that file exists (remove it and the stand-in
# has come back: the next connection is served as it should be).
[ -n "${KILN_RUN_ROAD_FAULT:-}" ] && road+=(--road-fault "$KILN_RUN_ROAD_FAULT")
[ -n "${KILN_RUN_ROAD_FAULT:-}" ] && [ -n "${KILN_RUN_ROAD_FAULT_WHILE:-}" ] && \
  road+=(--road-fault-while "$KILN_RUN_ROAD_FAULT_WHILE")
# KILN_RUN_ROAD_CAMERA="PITCH YAW" turns the camera with the camera-angles message (2,048 units a
# turn) once the root interface is sent.
# shellcheck disable=SC2206
[ -n "${KILN_RUN_ROAD_CAMERA:-}" ] && road+=(--road-camera $KILN_RUN_ROAD_CAMERA)
/usr/bin/python3 tools/standins.py --tree "$archives" --log-dir "$log_dir" "${road[@]}" \
  > "$log_dir/standins.port" 2> "$log_dir/standins.out" &
standins_pid=$!
for _ in $(seq 150); do
  [ -s "$log_dir/standins.json" ] && break
  if ! kill -0 "$standins_pid" 2>/dev/null; then
    echo "run: the stand-ins did not start:" >&2
    tail -n 30 "$log_dir/standins.out" >&2 || true
    exit 1
  fi
  sleep 0.1
done
read -r web_port archive_port game_port url < <(python3 -c '
import json, sys
s = json.load(open(sys.argv[1]))
print(s["web_port"], s["archive_port"], s["game_port"], s["url"])' "$log_dir/standins.json")
echo "run: web-service stand-in on 127.0.0.1:$web_port (configuration page, archives over HTTP)"
echo "run: archive server stand-in on 127.0.0.1:$archive_port"
echo "run: lobby/game server stand-in on 127.0.0.1:$game_port"

if [ $# -eq 0 ]; then
  set -- "$url"
fi

# What the archive stand-ins have answered so far, from their logs.
served_summary() {
  python3 - "$log_dir/archive.log" "$log_dir/web.log" <<'PY'
import json, sys
groups, total, master, http = 0, 0, False, 0
try:
    with open(sys.argv[1]) as f:
        for line in f:
            entry = json.loads(line)
            if entry.get("event") == "reply":
                groups += 1
                total += entry.get("bytes", 0)
                master = master or (entry.get("archive"), entry.get("group")) == (255, 255)
except (OSError, ValueError):
    pass
try:
    with open(sys.argv[2]) as f:
        http = sum(1 for line in f if '"/ms' in line or "/ms?" in line)
except OSError:
    pass
if groups == 0:
    print("run: the archive stand-in has served nothing yet")
else:
    print("run: the archive stand-in has served %d group(s), %d bytes%s; %d request(s) over HTTP" %
          (groups, total, ", the master index among them" if master else "", http))
PY
}

# The launcher's single-sign-on tokens, as a launcher hands them over: the client checks them at
# the web stand-in's account service (plain http on the loopback, allowed for stand-ins only),
# trades them for a play session and logs in to the lobby stand-in with it.
export HV_ACCESS_TOKEN="standin-access-1" HV_REFRESH_TOKEN="standin-refresh-1" KILN_WEB_ALLOW_LOOPBACK_HTTP=1

export KILN_TEST_STATUS_LOG="${KILN_TEST_STATUS_LOG:-$log_dir/status.log}"
# A run that closes in the lobby (the smoke run) or leaves the play button to the player ends its
# road there.
last_stage="first world frame"
if [ -n "${KILN_TEST_CLOSE_IN_LOBBY:-}" ] || [ "${KILN_RUN_STAY_IN_LOBBY:-0}" = 1 ]; then
  last_stage="lobby"
else
  export KILN_TEST_PLAY_FROM_LOBBY
  KILN_TEST_PLAY_FROM_LOBBY=$(awk '$1 == "play" { print $2 }' "$archives/roots.txt")
fi

# Started in the background so that this script stays free to watch the stand-ins; a background
# command ignores Ctrl-C, so the script passes it on.
"$client" "$@" &
client_pid=$!
forward_interrupt() {
  echo "run: passing the interrupt on to the client (again to end it at once)" >&2
  kill -INT "$client_pid" 2>/dev/null || true
}
trap forward_interrupt INT
trap 'kill -TERM "$client_pid" 2>/dev/null || true' TERM
echo "run: client pid $client_pid; stop it with Ctrl-C, by closing its window, or: kill $client_pid"
echo "run: the client says \"kiln: definitions: registry state 4\" once its definitions are ready" \
     "and \"kiln: login: reached the lobby\" once logged in"

/usr/bin/python3 tools/road_stages.py --log-dir "$log_dir" --status "$KILN_TEST_STATUS_LOG" \
  --pid "$client_pid" --stall "${KILN_RUN_STALL_SECONDS:-30}" --last "$last_stage" \
  --poll "${KILN_RUN_STAGE_POLL_MS:-500}" &
stages_pid=$!

started=$SECONDS
said_served=0
standins_alive=1
while kill -0 "$client_pid" 2>/dev/null; do
  if [ $standins_alive -eq 1 ] && ! kill -0 "$standins_pid" 2>/dev/null; then
    echo "run: a stand-in died; the end of the stand-ins' output:" >&2
    tail -n 30 "$log_dir/standins.out" >&2 || true
    for name in archive game web; do tail -n 10 "$log_dir/$name.out" >&2 2>/dev/null || true; done
    standins_alive=0
  fi
  if [ $said_served -eq 0 ] && [ $((SECONDS - started)) -ge 5 ]; then
    served_summary
    said_served=1
  fi
  # A signal ends the sleep early only once it returns, so keep it short.
  sleep 0.5 || true
done
status=0
wait "$client_pid" || status=$?
echo "run: the client ended with exit status $status"
stages_status=0
wait "$stages_pid" || stages_status=$?
if [ $stages_status -eq 3 ]; then
  echo "run: the road stalled (see above); the status log is $KILN_TEST_STATUS_LOG" >&2
  exit 3
fi
[ $stages_status -eq 4 ] && echo "run: the client ended before the stage \"$last_stage\""
exit $status
