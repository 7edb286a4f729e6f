#!/usr/bin/env bash
# Builds the libFuzzer programs of fuzz/ with clang in build/fuzz and runs each for a bounded
# time, seeded with the archive fixtures. A finding (crash, sanitizer report, leak) fails.
#   ./scripts/fuzz.sh            every program, FUZZ_SECONDS (default 30) each
#   ./scripts/fuzz.sh ArchiveFuzz
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-30}"
jobs="${FUZZ_BUILD_JOBS:-4}"
tree=build/fuzz

cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
      -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DKILN_FUZZ=ON -DKILN_TESTS=OFF -DKILN_BENCH=OFF > /dev/null

programs=("$@")
if [ ${#programs[@]} -eq 0 ]; then
  for source in fuzz/*Fuzz.cpp; do programs+=("$(basename "$source" .cpp)"); done
fi
cmake --build "$tree" -j "$jobs" --target "${programs[@]}"

# Seeds: the fixture suite, each file prefixed with the selector byte its decoder expects.
seeds="$tree/seeds"
if [ ! -d "$seeds/ArchiveFuzz" ]; then
  python3 tools/archive_fixtures.py suite "$tree/fixtures" --key "$tree/test-key.pem"
  mkdir -p "$seeds/ArchiveFuzz"
  for f in "$tree"/fixtures/small.* "$tree"/fixtures/empty.stored "$tree"/fixtures/group.gzip; do
    { printf '\x00'; cat "$f"; } > "$seeds/ArchiveFuzz/c-$(basename "$f")"
  done
  { printf '\x05'; cat "$tree/fixtures/group.transfer"; } > "$seeds/ArchiveFuzz/g-transfer"
  for f in "$tree"/fixtures/index-*.idx; do
    { printf '\x02'; cat "$f"; } > "$seeds/ArchiveFuzz/i-$(basename "$f")"
  done
  { printf '\x03'; cat "$tree/fixtures/master-empty.bin"; } > "$seeds/ArchiveFuzz/m-empty"
fi

status=0
for program in "${programs[@]}"; do
  corpus="$tree/corpus/$program"
  mkdir -p "$corpus" "$seeds/$program"
  echo "== fuzzing $program for ${seconds}s"
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
    "$tree/fuzz/$program" -max_total_time="$seconds" -rss_limit_mb=2560 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$tree/" "$corpus" "$seeds/$program" || status=1
done
exit $status
