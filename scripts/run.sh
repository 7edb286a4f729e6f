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
  rm -rf "$run_dir"
}
trap cleanup EXIT

# The web-service stand-in serves the configuration page; it announces its port on its first line.
/usr/bin/python3 tools/web_standin.py --port-file "$run_dir/web.port" --log "$run_dir/web.log" \
  --lifetime 86400 > /dev/null &
web_pid=$!
for _ in $(seq 100); do [ -s "$run_dir/web.port" ] && break; sleep 0.1; done
web_port=$(cat "$run_dir/web.port")
echo "run: web-service stand-in on 127.0.0.1:$web_port"

if [ $# -eq 0 ]; then
  set -- "vl-launch://127.0.0.1:$web_port/l=0/client_config.ws"
fi
build/release/src/app/kiln "$@"
