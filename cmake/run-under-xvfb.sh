#!/bin/bash
# Runs a command under an Xvfb of its own and passes the command's status on:
#   run-under-xvfb.sh [-s "SERVER ARGUMENTS"] COMMAND [ARGUMENTS...]
# The server picks its display number itself (-displayfd) and writes it once it takes
# connections: it claims the number with its lock file, so runs started side by side never pick
# the same display, as xvfb-run -a's look at the lock files before the server starts may. The
# display asks for a cookie that only this run's XAUTHORITY holds.
server_args="-screen 0 1280x1024x24"
if [ "${1:-}" = -s ]; then
  server_args=$2
  shift 2
fi
if [ $# -eq 0 ]; then
  echo "run-under-xvfb: no command given" >&2
  exit 2
fi
folder=$(mktemp -d "${TMPDIR:-/tmp}/kiln-xvfb.XXXXXX") || exit 1
server=""
stop() {
  if [ -n "$server" ]; then
    kill "$server" 2> /dev/null
    wait "$server" 2> /dev/null
  fi
  rm -rf "$folder"
}
trap stop EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

auth=$folder/Xauthority
: > "$auth"
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server loads every cookie of the file, whatever display it names; the entry for the
# display it picks is added once the number is known.
xauth -q -f "$auth" add :0 . "$cookie" || exit 1
mkfifo "$folder/display" || exit 1
# shellcheck disable=SC2086
Xvfb -displayfd 3 -nolisten tcp -auth "$auth" $server_args 3> "$folder/display" > "$folder/server.log" 2>&1 &
server=$!
# A server that cannot start closes the pipe without a number; one that hangs is given up on.
display=""
read -r -t 60 display < "$folder/display"
if ! [[ "$display" =~ ^[0-9]+$ ]]; then
  echo "run-under-xvfb: Xvfb gave no display number:" >&2
  cat "$folder/server.log" >&2
  exit 1
fi
xauth -q -f "$auth" add ":$display" . "$cookie" || exit 1
DISPLAY=":$display" XAUTHORITY=$auth "$@"
