#!/usr/bin/env bash
# One headless run of ./scripts/run.sh as a user starts it, with a client already built (the
# test run's own), under Xvfb: it passes when the client reaches the login screen (a frame of the
# root interface is captured), and says how far it got. The client is stopped with SIGINT once
# the login screen was captured and the lobby reached, or after 90 s, whichever comes first.
#   scripts/run-smoke.sh <client executable> [log folder]
# Prints "run-smoke: reached <stage>" last; exits 0 only when the login screen was reached.
set -uo pipefail
cd "$(dirname "$0")/.."

client=${1:?usage: scripts/run-smoke.sh <client executable> [log folder]}
out=${2:-build/run-smoke}
rm -rf "$out"
mkdir -p "$out/home"
out=$(cd "$out" && pwd)
# 90 s is ample for the ASan client on a machine with a few cores; two cores get more room.
if [ "$(nproc)" -le 2 ]; then default_limit=240; else default_limit=90; fi
limit=${KILN_SMOKE_SECONDS:-$default_limit}

# A home of its own: run.sh writes the stand-in key into the client's settings there, and the
# client its caches.
export HOME="$out/home"
export KILN_CLIENT="$client"
export KILN_TEST_CAPTURE_FRAME=2 KILN_TEST_CLOSE_IN_LOBBY=1 KILN_TEST_CAPTURE_PATH="$out/login.png"
export SDL_VIDEODRIVER=x11 SDL_VIDEO_X11_FORCE_EGL=1 SDL_AUDIODRIVER=dummy
export LSAN_OPTIONS="suppressions=$PWD/tests/app/sdl-video.supp"

xvfb-run -a -s "-screen 0 1920x1080x24" ./scripts/run.sh > "$out/run.log" 2>&1 &
runner=$!

stage() {
  # The client's own lines begin with "kiln:" (run.sh quotes them in lines of its own).
  if grep -q "^kiln: login: reached the lobby" "$out/run.log" 2>/dev/null && [ -s "$out/login.png" ]; then
    echo "the lobby"
  elif [ -s "$out/login.png" ]; then
    echo "the login screen"
  elif grep -q "^kiln: definitions: registry state 4" "$out/run.log" 2>/dev/null; then
    echo "ready definitions (no login screen)"
  elif grep -q "^kiln: start-up: configuration ready" "$out/run.log" 2>/dev/null; then
    echo "the configuration page (definitions not ready)"
  elif grep -q "^run: client pid" "$out/run.log" 2>/dev/null; then
    echo "the client's start (no configuration)"
  else
    echo "nothing (run.sh did not start the client)"
  fi
}

start=$SECONDS
while kill -0 "$runner" 2>/dev/null && [ $((SECONDS - start)) -lt "$limit" ]; do
  [ "$(stage)" = "the lobby" ] && break
  sleep 1
done
reached=$(stage)
# run.sh passes the interrupt on to the client, which closes as if its window were closed.
client_pid=$(sed -n 's/^run: client pid \([0-9]*\).*/\1/p' "$out/run.log" | head -n 1)
[ -n "$client_pid" ] && kill -INT "$client_pid" 2>/dev/null
for _ in $(seq 60); do kill -0 "$runner" 2>/dev/null || break; sleep 0.5; done
if kill -0 "$runner" 2>/dev/null; then
  echo "run-smoke: the client did not close within 30 s of the interrupt" >&2
  pkill -KILL -P "$runner" 2>/dev/null
  kill -KILL "$runner" 2>/dev/null
fi
wait "$runner"
status=$?
grep -E "^(run|kiln):" "$out/run.log" | grep -vE "start-up step" | tail -n 40
echo "run-smoke: run.sh ended with status $status; its output is in $out/run.log"
echo "run-smoke: reached $reached"
case "$reached" in
  "the lobby"|"the login screen") [ $status -eq 0 ] ;;
  *) exit 1 ;;
esac
