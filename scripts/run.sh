#!/usr/bin/env bash
# Installs what is missing, builds an optimised client, starts the local stand-ins (the web
# service with the configuration page and the archive server) and runs the client against them.
# Arguments, when given, replace the client's launch arguments.
#
# Ctrl-C is passed on to the client, which closes as if its window were closed; a second Ctrl-C
# ends it at once. A stand-in that dies is reported with its log. The stand-ins' logs stay in
# build/run/<time>/, named at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kiln-ccache}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKILN_TESTS=OFF -DKILN_BENCH=OFF > /dev/null
cmake --build build/release -j "$(nproc)"

log_dir="build/run/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$log_dir"
archive_dir=$(mktemp -d)
web_pid=""
game_pid=""
archive_pid=""
client_pid=""
cleanup() {
  [ -n "$web_pid" ] && kill "$web_pid" 2>/dev/null || true
  [ -n "$archive_pid" ] && kill "$archive_pid" 2>/dev/null || true
  [ -n "$game_pid" ] && kill "$game_pid" 2>/dev/null || true
  rm -rf "$archive_dir"
  echo "run: the stand-ins' logs are in $log_dir"
}
trap cleanup EXIT

# standin_died <name> <log>: says that a stand-in is gone and shows the end of its log.
standin_died() {
  echo "run: the $1 stand-in died; the end of its log ($2):" >&2
  tail -n 30 "$2" >&2 || true
}

# wait_for_port <pid> <port file> <name> <log>: waits up to 10 s for the stand-in's port, or
# reports it when it dies first.
wait_for_port() {
  for _ in $(seq 100); do
    [ -s "$2" ] && return 0
    if ! kill -0 "$1" 2>/dev/null; then
      standin_died "$3" "$4"
      return 1
    fi
    sleep 0.1
  done
  echo "run: the $3 stand-in did not announce its port within 10 s; its log ($4):" >&2
  tail -n 30 "$4" >&2 || true
  return 1
}

# The archive server stand-in serves definition archives of every type with the archives of the
# definition registry's start-up tasks and a login-like root interface for the login screen, its
# master index signed with the stand-in key. The client
# does not trust that key by default (its private half is in this repository): its public half
# goes into the client's "init" settings, where a deployment puts its own key.
# Its texts use DejaVu as FreeType draws it: the builder reads the glyphs through the small dump
# program of tools/font_dump.cpp.
c++ -O2 -o "$archive_dir/font_dump" tools/font_dump.cpp $(pkg-config --cflags --libs freetype2)
/usr/bin/python3 tools/ui_content.py login "$archive_dir/archives" \
  --key tools/keys/master-index-standin.pem --font-dump "$archive_dir/font_dump" > /dev/null
/usr/bin/python3 - "$archive_dir/archives/key.txt" <<'EOF'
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
EOF
/usr/bin/python3 tools/archive_server.py --root "$archive_dir/archives/defs" --port-file "$log_dir/archive.port" \
  --log "$log_dir/archive.log" --lifetime 86400 --idle 86400 > "$log_dir/archive.out" 2>&1 &
archive_pid=$!
wait_for_port "$archive_pid" "$log_dir/archive.port" "archive server" "$log_dir/archive.out"
archive_port=$(cat "$log_dir/archive.port")
echo "run: archive server stand-in on 127.0.0.1:$archive_port (pid $archive_pid)"

# The lobby/game server stand-in answers every login with success (a lobby login at the lobby,
# whose assigned world is the stand-in itself); its login blocks are sealed with the client's
# built-in login key, whose private half it holds. It announces its port on its first line.
cat > "$log_dir/game.json" <<'JSON'
{"login": {"kind": "main", "status": 0, "session": 1, "token": "standin-play-session",
           "reply": "024500000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000546573746572000000000000ffff000000000000"}}
JSON
/usr/bin/python3 tools/game_server.py --script "$log_dir/game.json" --record "$log_dir/game.log" \
  --lifetime 86400 > "$log_dir/game.port" 2> "$log_dir/game.out" &
game_pid=$!
for _ in $(seq 100); do [ -s "$log_dir/game.port" ] && break; sleep 0.1; done
game_port=$(sed -n 's/^PORT //p' "$log_dir/game.port")
if [ -z "$game_port" ]; then
  standin_died "lobby/game server" "$log_dir/game.out"
  exit 1
fi
echo "run: lobby/game server stand-in on 127.0.0.1:$game_port"

# The web-service stand-in serves the configuration page, which names the archive server: host
# (37) and both archive ports (41, 42), and the lobby/game stand-in: lobby host (3) and ports
# (47, 48), game ports (45, 46; the game host is that of the server address). Its account service
# is parameter 53; in the local environment single sign-on is used only when 54 and 55 are set too.
/usr/bin/python3 tools/web_standin.py --port-file "$log_dir/web.port" --log "$log_dir/web.log" \
  --param 37=127.0.0.1 --param "41=$archive_port" --param "42=$archive_port" \
  --param 3=127.0.0.1 --param "47=$game_port" --param "48=$game_port" \
  --param "45=$game_port" --param "46=$game_port" \
  --param 54=standin --param 55=standin \
  --lifetime 86400 > "$log_dir/web.out" 2>&1 &
web_pid=$!
wait_for_port "$web_pid" "$log_dir/web.port" "web-service" "$log_dir/web.out"
web_port=$(cat "$log_dir/web.port")
echo "run: web-service stand-in on 127.0.0.1:$web_port (pid $web_pid)"

if [ $# -eq 0 ]; then
  set -- "vl-launch://127.0.0.1:$web_port/l=0/client_config.ws"
fi

# What the archive stand-in has answered so far, from its log of replies.
served_summary() {
  python3 - "$log_dir/archive.log" <<'EOF'
import json, sys
groups, total, master = 0, 0, False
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
if groups == 0:
    print("run: the archive stand-in has served nothing yet")
else:
    print("run: the archive stand-in has served %d group(s), %d bytes%s" %
          (groups, total, ", the master index among them" if master else ""))
EOF
}

# The launcher's single-sign-on tokens, as a launcher hands them over: the client checks them at
# the web stand-in's account service (plain http on the loopback, allowed for stand-ins only),
# trades them for a play session and logs in to the lobby stand-in with it.
export HV_ACCESS_TOKEN="standin-access-1" HV_REFRESH_TOKEN="standin-refresh-1" KILN_WEB_ALLOW_LOOPBACK_HTTP=1

# Started in the background so that this script stays free to watch the stand-ins; a background
# command ignores Ctrl-C, so the script passes it on.
build/release/src/app/kiln "$@" &
client_pid=$!
forward_interrupt() {
  echo "run: passing the interrupt on to the client (again to end it at once)" >&2
  kill -INT "$client_pid" 2>/dev/null || true
}
trap forward_interrupt INT
trap 'kill -TERM "$client_pid" 2>/dev/null || true' TERM
echo "run: client pid $client_pid; stop it with Ctrl-C, by closing its window, or: kill $client_pid"
echo "run: the client says \"kiln: definitions: registry state 4\" once its definitions are ready"

started=$SECONDS
said_served=0
web_alive=1
archive_alive=1
game_alive=1
while kill -0 "$client_pid" 2>/dev/null; do
  if [ $web_alive -eq 1 ] && ! kill -0 "$web_pid" 2>/dev/null; then
    standin_died "web-service" "$log_dir/web.out"
    web_alive=0
  fi
  if [ $archive_alive -eq 1 ] && ! kill -0 "$archive_pid" 2>/dev/null; then
    standin_died "archive server" "$log_dir/archive.out"
    archive_alive=0
  fi
  if [ $game_alive -eq 1 ] && ! kill -0 "$game_pid" 2>/dev/null; then
    standin_died "lobby/game server" "$log_dir/game.out"
    game_alive=0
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
exit $status
