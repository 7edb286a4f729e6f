#!/usr/bin/env bash
# Builds the libFuzzer programs of fuzz/ with clang in build/fuzz and runs each for a bounded
# time, seeded with the fixtures and with the committed corpus of fuzz/corpus/<program>/. A
# finding (crash, sanitizer report, leak) fails and names the input that shows it. libFuzzer's own output goes to build/fuzz/<program>.log.
#   ./scripts/fuzz.sh            every program, FUZZ_SECONDS (default 20) each, FUZZ_JOBS (default:
#                                the cores) at a time
#   ./scripts/fuzz.sh ArchiveIndexFuzz
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-20}"
jobs="${FUZZ_BUILD_JOBS:-$(nproc)}"
run_jobs="${FUZZ_JOBS:-$(nproc)}"
tree=build/fuzz

# Line tables are all a report needs, at a fraction of full debug information's compile time.
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
      -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DKILN_FUZZ=ON -DKILN_TESTS=OFF -DKILN_BENCH=OFF -DKILN_WERROR=ON > /dev/null

programs=("$@")
if [ ${#programs[@]} -eq 0 ]; then
  programs=($(sed -n 's/^kiln_fuzz(\([A-Za-z0-9]*\).*/\1/p' fuzz/CMakeLists.txt))
fi
cmake --build "$tree" -j "$jobs" --target "${programs[@]}"

# Seeds: the fixture suite; container seeds carry the selector byte of their decoder first.
seeds="$tree/seeds"
if [ ! -f "$seeds/done" ]; then
  python3 tools/archive_fixtures.py suite "$tree/fixtures" --key "$tree/test-key.pem"
  mkdir -p "$seeds/ArchiveContainerFuzz" "$seeds/ArchiveIndexFuzz"
  for f in "$tree"/fixtures/small.* "$tree"/fixtures/empty.stored "$tree"/fixtures/group.gzip; do
    { printf '\x00'; cat "$f"; } > "$seeds/ArchiveContainerFuzz/c-$(basename "$f")"
  done
  { printf '\x04'; cat "$tree/fixtures/group.transfer"; } > "$seeds/ArchiveContainerFuzz/g-transfer"
  { printf '\x02'; cat "$tree/fixtures/master-empty.bin"; } > "$seeds/ArchiveContainerFuzz/m-empty"
  cp "$tree"/fixtures/index-*.idx "$seeds/ArchiveIndexFuzz/"
  touch "$seeds/done"
fi

# The image decoders' seeds: the sprite files and PNGs of the image fixture builder.
if [ ! -f "$seeds/images-done" ]; then
  python3 tools/image_fixtures.py "$tree/image-fixtures"
  mkdir -p "$seeds/SpriteFileFuzz" "$seeds/DecodePngFuzz"
  cp "$tree"/image-fixtures/*.sprite "$seeds/SpriteFileFuzz/"
  cp "$tree"/image-fixtures/*.png "$seeds/DecodePngFuzz/"
  touch "$seeds/images-done"
fi

# The texture group readers' seeds: the group files of the texture group fixture builder.
if [ ! -f "$seeds/texture-groups-done" ]; then
  python3 tools/texture_group_fixtures.py "$tree/texture-group-fixtures"
  mkdir -p "$seeds/TextureGroupFuzz"
  cp "$tree"/texture-group-fixtures/*.group "$seeds/TextureGroupFuzz/"
  touch "$seeds/texture-groups-done"
fi

# The interface record decoder's seeds: records of the independent record writer.
if [ ! -f "$seeds/ui-done" ]; then
  python3 tools/ui_content.py seeds "$seeds/InterfaceRecordFuzz"
  touch "$seeds/ui-done"
fi
# The script decoder's seeds: the trigger scripts of the script tests, assembled.
if [ ! -f "$seeds/scripts-done" ]; then
  mkdir -p "$seeds/ScriptDecodeFuzz"
  for f in tests/script/trigger-scripts/*.kasm tests/script/components/*.kasm; do
    python3 tools/script_asm.py assemble "$f" "$seeds/ScriptDecodeFuzz/$(basename "$f" .kasm).bin"
  done
  touch "$seeds/scripts-done"
fi

# The server message dispatch's seeds: every message of the independent encoders.
if [ ! -f "$seeds/server-messages-done" ]; then
  python3 tools/server_messages.py seeds "$seeds/ServerMessageFuzz"
  touch "$seeds/server-messages-done"
fi

# The animation decoders' seeds: the skeleton, frame and curve files of the content builder; a
# frame seed is its skeleton's length (u16), the skeleton file, then the frame file.
if [ ! -f "$seeds/animations-done" ]; then
  python3 tools/world_content.py animations "$tree/animation-fixtures"
  mkdir -p "$seeds/SkeletonDecodeFuzz" "$seeds/AnimationFrameFuzz" "$seeds/AnimCurveDecodeFuzz"
  cp "$tree"/animation-fixtures/*.skel "$seeds/SkeletonDecodeFuzz/"
  cp "$tree/animation-fixtures/curves.bin" "$seeds/AnimCurveDecodeFuzz/"
  python3 - "$tree/animation-fixtures" "$seeds/AnimationFrameFuzz" <<'PY'
import json, os, struct, sys
src, out = sys.argv[1], sys.argv[2]
expected = json.load(open(os.path.join(src, "expected.json")))
for name, frame in expected["frames"].items():
    skeleton = open(os.path.join(src, expected["skeletons"][frame["skeleton"]]["file"]), "rb").read()
    body = open(os.path.join(src, frame["file"]), "rb").read()
    open(os.path.join(out, name), "wb").write(struct.pack(">H", len(skeleton)) + skeleton + body)
PY
  touch "$seeds/animations-done"
fi
# The model decoder's seeds: the test world's model files (the large quad batch file is left out;
# inputs are capped at 64 KiB).
if [ ! -f "$seeds/models-done" ]; then
  python3 tools/world_content.py models "$tree/world-models" --files-only
  mkdir -p "$seeds/ModelDecodeFuzz"
  find "$tree/world-models/files" -name '*.bin' -size -64k -exec cp {} "$seeds/ModelDecodeFuzz/" \;
  touch "$seeds/models-done"
fi

# The particle definition decoders' seeds: emitter files (selector byte 0) and effector files
# (selector byte 1) of the particle content builder.
if [ ! -f "$seeds/particles-done" ]; then
  python3 tools/world_content.py particles "$tree/particle-fixtures"
  mkdir -p "$seeds/ParticleDefinitionFuzz"
  for f in "$tree"/particle-fixtures/files/*.bin; do
    case "$(basename "$f")" in
      emitter-*) selector='\x00' ;;
      *) selector='\x01' ;;
    esac
    { printf "$selector"; cat "$f"; } > "$seeds/ParticleDefinitionFuzz/$(basename "$f")"
  done
  touch "$seeds/particles-done"
fi

# fuzz_one <program>: one bounded run; prints its result lines and fails on a finding.
fuzz_one() {
  local program=$1 corpus="$tree/corpus/$1" log="$tree/$1.log" runs artifact
  mkdir -p "$corpus" "$seeds/$program"
  # The committed corpus: inputs that once found a fault and coverage longer runs reached, so a
  # short run starts where they ended. libFuzzer only reads it (new inputs go to the first folder);
  # copy what a long run finds worth keeping from $corpus into it by hand.
  local committed=()
  if [ -d "fuzz/corpus/$program" ]; then committed=("fuzz/corpus/$program"); fi
  if ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp" \
       "$tree/fuzz/$program" -max_total_time="$seconds" -rss_limit_mb=2560 -max_len=65536 \
         -print_final_stats=1 -artifact_prefix="$tree/$program-" "$corpus" "$seeds/$program" "${committed[@]}" \
         > "$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $program: no findings in ${seconds}s (${runs:-?} inputs; log $log)"
  else
    artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    echo "fuzz: $program: FINDING, input saved as ${artifact:-(none written)}; report:"
    grep -E '^(==[0-9]+==|SUMMARY|    #[0-9]+ )' "$log" | head -n 40
    echo "fuzz: full log: $log"
    return 1
  fi
}

# One program per core at a time: each still has its whole bounded time, and the round takes the
# programs' total time over the cores. Results are printed in the programs' order.
results="$tree/results"
rm -rf "$results"
mkdir -p "$results"
running=0
for index in "${!programs[@]}"; do
  if [ $running -ge "$run_jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  (
    if fuzz_one "${programs[$index]}" > "$results/$index.out" 2>&1; then
      echo 0 > "$results/$index.status"
    else
      echo 1 > "$results/$index.status"
    fi
  ) &
  running=$((running + 1))
done
wait
status=0
for index in "${!programs[@]}"; do
  cat "$results/$index.out"
  if [ "$(cat "$results/$index.status" 2> /dev/null)" != 0 ]; then
    status=1
  fi
done
exit $status
