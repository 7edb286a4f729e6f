#!/usr/bin/env bash
# Installs what is missing, builds an optimised client, starts the local stand-in web service
# and runs the client against it. Arguments, when given, replace the client's launch arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kiln-ccache}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKILN_TESTS=OFF -DKILN_BENCH=OFF > /dev/null
cmake --build build/release -j "$(nproc)"

run_dir=$(mktemp -d)
cleanup() {
  [ -n "${web_pid:-}" ] && kill "$web_pid" 2>/dev/null || true
  [ -n "${archive_pid:-}" ] && kill "$archive_pid" 2>/dev/null || true
  [ -n "${game_pid:-}" ] && kill "$game_pid" 2>/dev/null || true
  rm -rf "$run_dir"
}
trap cleanup EXIT

# The archive server stand-in serves a small tree of archives whose master index is signed with
# the stand-in key, the private half of the client's built-in master index key.
/usr/bin/python3 tools/store_fixtures.py "$run_dir/archives" --key tools/keys/master-index-standin.pem > /dev/null
/usr/bin/python3 tools/archive_server.py --root "$run_dir/archives/base" --port-file "$run_dir/archive.port" \
  --log "$run_dir/archive.log" --lifetime 86400 --idle 86400 > /dev/null &
archive_pid=$!
for _ in $(seq 100); do [ -s "$run_dir/archive.port" ] && break; sleep 0.1; done
archive_port=$(cat "$run_dir/archive.port")
echo "run: archive server stand-in on 127.0.0.1:$archive_port"

# The lobby/game server stand-in answers every login with success (a lobby login at the lobby,
# whose assigned world is the stand-in itself); its login blocks are sealed with the client's
# built-in login key, whose private half it holds. It announces its port on its first line.
cat > "$run_dir/game.json" <<'JSON'
{"login": {"kind": "main", "status": 0, "session": 1,
           "reply": "024500000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000546573746572000000000000ffff000000000000"}}
JSON
/usr/bin/python3 tools/game_server.py --script "$run_dir/game.json" --record "$run_dir/game.log" \
  --lifetime 86400 > "$run_dir/game.port" &
game_pid=$!
for _ in $(seq 100); do [ -s "$run_dir/game.port" ] && break; sleep 0.1; done
game_port=$(sed -n 's/^PORT //p' "$run_dir/game.port")
echo "run: lobby/game server stand-in on 127.0.0.1:$game_port"

# The web-service stand-in serves the configuration page; it announces its port on its first line.
# Its configuration page names the archive server: host (37) and both archive ports (41, 42), and
# the lobby/game stand-in: lobby host (3) and ports (47, 48), game ports (45, 46; the game host is
# that of the server address).
/usr/bin/python3 tools/web_standin.py --port-file "$run_dir/web.port" --log "$run_dir/web.log" \
  --param 37=127.0.0.1 --param "41=$archive_port" --param "42=$archive_port" \
  --param 3=127.0.0.1 --param "47=$game_port" --param "48=$game_port" \
  --param "45=$game_port" --param "46=$game_port" \
  --lifetime 86400 > /dev/null &
web_pid=$!
for _ in $(seq 100); do [ -s "$run_dir/web.port" ] && break; sleep 0.1; done
web_port=$(cat "$run_dir/web.port")
echo "run: web-service stand-in on 127.0.0.1:$web_port"

if [ $# -eq 0 ]; then
  set -- "vl-launch://127.0.0.1:$web_port/l=0/client_config.ws"
fi
build/release/src/app/kiln "$@"
