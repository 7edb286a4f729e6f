#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer trees and runs every test.
#   ./scripts/test.sh              everything
#   ./scripts/test.sh -R Pattern   only tests whose name matches (passed on to ctest)
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kiln-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Paths under the checkout are hashed relative to it, so every clone shares cached objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

# Sanitizer reports end the test that made them, which then fails.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
      -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DKILN_SANITIZE=ON > /dev/null
cmake --build build/asan -j "$jobs"

echo "== ThreadSanitizer build (thread-heavy test programs only)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
      -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DKILN_TSAN=ON -DKILN_BENCH=OFF > /dev/null
cmake --build build/tsan -j "$jobs"

status=0
echo "== Tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
ctest --test-dir build/asan -j "$jobs" --output-on-failure "$@" || status=1
echo "== Tests (ThreadSanitizer)"
# Only the programs marked TSAN are built in this tree, so every discovered test runs. (A label
# filter would run nothing: the tests are discovered when ctest starts, after it filters.)
ctest --test-dir build/tsan -j "$jobs" --output-on-failure "$@" || status=1
if [ $# -eq 0 ]; then
  echo "== Fuzzing (clang, libFuzzer; bounded time per program)"
  ./scripts/fuzz.sh || status=1
fi
exit $status
