#!/bin/bash
# Runs one test program of the AddressSanitizer tree and passes its result on, with one exception.
# LeakSanitizer's exit scan sometimes crashes in its own tracer ("Tracer caught signal 11") while a
# graphics driver's threads are ending; by then every test of the run has passed, but the program
# exits with an error. Such a run is reported as skipped (exit 77), never as passed: the leak check
# did not happen. A run that also printed a failure or any sanitizer finding keeps its status.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
# Into a file rather than a pipe: a helper process the test leaves behind cannot hold the run open.
# The file is shown as it grows, not after the run: CTest ends a run past its time limit with
# SIGKILL, after which nothing more is printed, and the lines so far tell where it stopped. The
# follower makes a last read of the file and ends once the sleeper it watches is stopped below,
# right after the program. It looks for the sleeper's end every 2 ms: the look costs next to
# nothing, while every millisecond it waits is added to each of the thousands of runs (at 0.1 s,
# tail's default, the wait was more than the run of most tests).
sleep infinity &
watched=$!
tail -n +1 -s 0.002 --pid="$watched" -f "$output" &
follower=$!
"$@" > "$output" 2>&1
status=$?
# SIGKILL, not SIGTERM: a sleeper still between fork and exec runs this script's handler for
# SIGTERM (set up for the EXIT trap), which swallows the signal before sleep starts; the
# sleeper then never ended and the run hung on the follower (about 1 run in 400 under load).
kill -KILL "$watched" 2> /dev/null
# A follower that could not run showed nothing: the whole output then comes now.
wait "$follower" || cat "$output"
if [ "$status" -ne 0 ] && grep -q 'Tracer caught signal' "$output" && grep -q '^\[  PASSED  \]' "$output" \
   && ! grep -q -e '^\[  FAILED  \]' -e 'ERROR: AddressSanitizer' -e 'ERROR: LeakSanitizer: detected' \
                -e 'runtime error:' "$output"; then
  echo "kiln: every test passed, but LeakSanitizer's exit scan crashed: reported as skipped"
  exit 77
fi
exit "$status"
