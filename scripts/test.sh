#!/usr/bin/env bash
# Installs what is missing, checks the library layering and that no class name is defined twice,
# builds the sanitizer trees with warnings as errors (every header is also compiled on its own),
# runs every test and a bounded fuzzing round, and ends with a summary: each step's time and
# result, the failed tests, one RESULT line.
#   ./scripts/test.sh              everything
#   ./scripts/test.sh -R Pattern   only tests whose name matches (passed on to ctest); no fuzzing
# Every step runs even when an earlier one failed (a tree that does not build skips its tests),
# so one run shows every fault; the exit status is 0 only when every step passed.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kiln-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Paths under the checkout are hashed relative to it, so every clone shares cached objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
# With debug information ccache would also hash the build folder's absolute path; the objects'
# debug paths are relative to the checkout anyway, so every clone may share them.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

# Sanitizer reports end the test that made them, which then fails.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

debug_flags=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
             -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DKILN_WERROR=ON)

step_names=()
step_seconds=()
step_results=()
failed_tests=()
failure_excerpts=$(mktemp)
trap 'rm -f "$failure_excerpts"' EXIT
run_start=$SECONDS

# step <name> <command>...: runs the command, records its time and result (the command may set
# step_note to say more than ok/FAILED).
step() {
  local name=$1 start=$SECONDS status
  shift
  echo "== $name"
  step_note=""
  "$@"
  status=$?
  step_names+=("$name")
  step_seconds+=($((SECONDS - start)))
  if [ -n "$step_note" ]; then
    step_results+=("$step_note")
  elif [ $status -eq 0 ]; then
    step_results+=("ok")
  else
    step_results+=("FAILED")
  fi
  [ $status -eq 0 ] || overall=1
  return $status
}

skip() {
  step_names+=("$1")
  step_seconds+=(0)
  step_results+=("skipped: $2")
  overall=1
}

configure_and_build() {
  local tree=$1
  shift
  cmake -S . -B "$tree" "${debug_flags[@]}" "$@" > /dev/null && cmake --build "$tree" -j "$jobs"
}

# run_tests <tree> <ctest arguments>...: runs ctest, notes the passed/failed counts and collects
# the names of the failed tests.
run_tests() {
  local tree=$1 log status line passed total
  shift
  log="$tree/ctest-output.log"
  ctest --test-dir "$tree" -j "$jobs" --output-on-failure "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<< "$line")
    local failed
    failed=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<< "$line")
    passed=$((total - failed))
    tests_run=$((tests_run + total))
    step_note="$passed passed, $failed failed"
  elif [ $status -ne 0 ]; then
    step_note="FAILED (no test ran)"
  else
    # A filter may match nothing in one tree; the summary fails the run if it matched nothing
    # anywhere.
    step_note="0 tests matched"
  fi
  local test_name
  while IFS= read -r test_name; do
    failed_tests+=("$tree: $test_name")
  done < <(sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' |
           sed -E 's/^[[:space:]]+[0-9]+ - //')
  # What each failed test printed about its failure, for the summary: a run seen only through the
  # end of its output still shows why.
  awk -v tree="$tree" '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
      inside = ($0 ~ /\*\*\*Failed|\*\*\*Timeout|\*\*\*Exception|Subprocess aborted/)
      if (inside) { sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, ""); sub(/ \.+.*/, ""); print tree ": " $0; shown = 0 }
      after = 0
      next
    }
    inside && shown < 30 {
      if ($0 ~ /Failure$|^==[0-9]+==ERROR|runtime error:|WARNING: ThreadSanitizer/) after = 8
      if (after > 0) { print "    " $0; after--; shown++ }
    }' "$log" >> "$failure_excerpts"
  return $status
}

run_fuzzing() {
  local status marker
  mkdir -p build/fuzz
  marker=build/fuzz/.run-start
  touch "$marker"
  ./scripts/fuzz.sh
  status=$?
  if [ $status -eq 0 ]; then
    step_note="no findings"
  else
    local artifacts
    artifacts=$(find build/fuzz -maxdepth 1 -type f -newer "$marker" \
                  \( -name '*-crash-*' -o -name '*-leak-*' -o -name '*-timeout-*' -o -name '*-oom-*' \) |
                tr '\n' ' ')
    step_note="FAILED ${artifacts:-(see build/fuzz/*.log)}"
  fi
  return $status
}

# run_smoke: ./scripts/run.sh under Xvfb with the ASan client; the note names the stage reached.
run_smoke() {
  local status reached
  ./scripts/run-smoke.sh build/asan/src/app/kiln build/run-smoke > build/run-smoke.log 2>&1
  status=$?
  tail -n 45 build/run-smoke.log
  reached=$(sed -n 's/^run-smoke: reached //p' build/run-smoke.log | tail -n 1)
  if [ $status -eq 0 ]; then
    step_note="ok (reached ${reached:-?})"
  else
    step_note="FAILED (reached ${reached:-?})"
  fi
  return $status
}

# cache_in_use: whether the builds go through the compiler cache.
cache_in_use() {
  case "${CCACHE_DISABLE:-}" in ""|0|false|no) ;; *) return 1 ;; esac
  command -v ccache > /dev/null
}

# cache_counts: "<hits> <misses>" of the compiler cache so far, or nothing when it is not in use.
cache_counts() {
  cache_in_use || return 0
  ccache --print-stats 2> /dev/null | awk -F'\t' '
    $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 }
    $1 == "cache_miss" { misses += $2 }
    END { if (NR > 0) print hits + 0, misses + 0 }'
}

overall=0
tests_run=0
cache_before=$(cache_counts)
step "dependencies" ./scripts/install-deps.sh
step "layering check" ./scripts/check-layers.py
step "class name check" ./scripts/check-type-names.py
# The AddressSanitizer tree is compiled with clang when it is there (the dependencies install it
# for fuzzing): it compiles the test programs in about half of GCC's time (the libraries in a
# little less), and it adds its own warnings and checks to GCC's. The ThreadSanitizer tree stays with GCC, whose -Wshadow=local (a local that
# hides another) clang has no switch for, so every library still meets that check.
asan_compiler=()
if command -v clang++ > /dev/null && command -v clang > /dev/null; then
  asan_compiler=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
asan_options=()
# Without the compiler cache the benchmarks, which this tree only compiles, share BenchRatio.h
# precompiled, a third less of their compile time; with it they do not, as the cache would not
# serve those objects to another checkout.
if cache_in_use; then
  asan_options+=(-DKILN_BENCH_SHARED_RATIO_HEADER=OFF)
else
  asan_options+=(-DKILN_BENCH_SHARED_RATIO_HEADER=ON)
fi
if step "ASan+UBSan build" configure_and_build build/asan -DKILN_SANITIZE=ON "${asan_compiler[@]}" \
     "${asan_options[@]}"; then
  asan_built=1
else
  asan_built=0
fi
# The naming check reads the compile database of the tree configured just above.
if [ -x scripts/check-naming.sh ]; then
  step "naming check" ./scripts/check-naming.sh build/asan
fi
# Only the programs marked TSAN (and the libraries they link) are built in this tree. Nobody
# debugs in it: its objects carry line tables and function names only (-g1), enough for every
# report, for about a sixth less compile time than full debug information.
if step "TSan build" configure_and_build build/tsan -DKILN_TSAN=ON -DKILN_BENCH=OFF \
     -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"; then
  tsan_built=1
else
  tsan_built=0
fi

if [ $asan_built -eq 1 ]; then
  step "ASan+UBSan tests" run_tests build/asan "$@"
else
  skip "ASan+UBSan tests" "the tree did not build"
fi
if [ $tsan_built -eq 1 ]; then
  # Every discovered test runs here: only TSAN programs exist in this tree. (A label filter would
  # run nothing: the tests are discovered when ctest starts, after it filters.)
  step "TSan tests" run_tests build/tsan "$@"
else
  skip "TSan tests" "the tree did not build"
fi
# The README's main command itself, headless, with the client the ASan tree built (no third tree).
if [ $# -eq 0 ]; then
  if [ $asan_built -eq 1 ]; then
    step "run.sh smoke" run_smoke
  else
    skip "run.sh smoke" "the ASan tree did not build"
  fi
fi
if [ $# -eq 0 ]; then
  step "fuzzing (bounded)" run_fuzzing
fi

echo
echo "== Summary"
printf '  %-22s %8s  %s\n' "step" "time" "result"
for i in "${!step_names[@]}"; do
  printf '  %-22s %5d:%02d  %s\n' "${step_names[$i]}" $((step_seconds[i] / 60)) $((step_seconds[i] % 60)) \
    "${step_results[$i]}"
done
total=$((SECONDS - run_start))
# What explains a slow run: the cores the run had, and how much the compiler cache served (the
# counts are the cache's own, so a build elsewhere on the machine at the same time is in them).
cores_note="$jobs cores"
if [ -r /sys/fs/cgroup/cpu.max ] && read -r quota period < /sys/fs/cgroup/cpu.max && [ "$quota" != max ]; then
  cores_note="$cores_note (cgroup quota $((quota / period)))"
fi
cache_after=$(cache_counts)
if [ -n "$cache_before" ] && [ -n "$cache_after" ]; then
  read -r hits0 misses0 <<< "$cache_before"
  read -r hits1 misses1 <<< "$cache_after"
  hits=$((hits1 - hits0))
  misses=$((misses1 - misses0))
  lookups=$((hits + misses))
  if [ $lookups -gt 0 ]; then
    cache_note="$hits hits, $misses misses ($((100 * hits / lookups))% hit rate)"
  else
    cache_note="no compilations"
  fi
else
  cache_note="not in use"
fi
printf '  machine: %s; compiler cache: %s\n' "$cores_note" "$cache_note"
if [ ${#failed_tests[@]} -gt 0 ]; then
  echo "  failed tests:"
  printf '    %s\n' "${failed_tests[@]}"
  if [ -s "$failure_excerpts" ]; then
    echo "  what they printed:"
    head -n 120 "$failure_excerpts" | sed 's/^/    /'
  fi
fi
failed_steps=()
for i in "${!step_names[@]}"; do
  case "${step_results[$i]}" in
    ok|"ok ("*|"no findings"|*" passed, 0 failed"|"0 tests matched") ;;
    *) failed_steps+=("${step_names[$i]}") ;;
  esac
done
if [ $tests_run -eq 0 ]; then
  # A filter that matches nothing must not look like a pass.
  failed_steps+=("no test ran")
  overall=1
fi
if [ $overall -eq 0 ]; then
  printf 'RESULT: PASS (%d steps) in %d:%02d\n' ${#step_names[@]} $((total / 60)) $((total % 60))
else
  printf 'RESULT: FAIL (%s) in %d:%02d\n' "$(IFS=,; echo "${failed_steps[*]}" | sed 's/,/, /g')" \
    $((total / 60)) $((total % 60))
fi
exit $overall
