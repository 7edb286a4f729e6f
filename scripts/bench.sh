#!/usr/bin/env bash
# Builds the optimised benchmark tree and runs every benchmark program three times, then prints
# one table: for each pair of a program, our time and the reference's (medians of the runs), the
# wall-clock ratio's median and its range over the runs, the same for the ratio of processor
# times (the figure that holds on a busy machine, for work on the benchmark's own thread), and
# the machine's load average as each run started. The programs' whole outputs stay in the tree's
# bench-results folder.
#
#   ./scripts/bench.sh                 every program
#   ./scripts/bench.sh 'Script|Flag'   only programs whose name matches the pattern
#   BENCH_RUNS=5 ./scripts/bench.sh    five runs of each program instead of three
#   BENCH_JOBS=4 ./scripts/bench.sh   build with at most four compile jobs (a shared machine)
#
# Each run of a program already repeats every pair five times and keeps the median; the runs
# here are separate processes, so the range shows how far one process's figure can be trusted.
# Programs without pairs that report ratios as benchmark counters (a streaming frame's p99 against
# the idle frame's, say) get a second table of those counters; the rest (absolute figures only)
# are listed with their output file.
set -euo pipefail
cd "$(dirname "$0")/.."

tree=${BENCH_TREE:-build/bench}
runs=${BENCH_RUNS:-3}
pattern=${1:-.}
results="$tree/bench-results"

if ! [ -f "$tree/build.ninja" ]; then
    cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKILN_TESTS=OFF -DKILN_WERROR=ON >/dev/null
fi
mapfile -t programs < <(ninja -C "$tree" -t targets all | sed -n 's|^bench/\([A-Za-z0-9]*Bench\): .*|\1|p' |
    grep -E -- "$pattern" | sort)
if [ "${#programs[@]}" -eq 0 ]; then
    echo "bench: no benchmark program matches '$pattern'" >&2
    exit 1
fi
ninja -C "$tree" ${BENCH_JOBS:+-j "$BENCH_JOBS"} "${programs[@]/#/bench/}"

rm -rf "$results"
mkdir -p "$results"
for program in "${programs[@]}"; do
    for run in $(seq 1 "$runs"); do
        load=$(cut -d' ' -f1 /proc/loadavg)
        out="$results/$program.$run.txt"
        echo "load $load" >"$out"
        printf 'bench: %s run %d of %d (load %s)\n' "$program" "$run" "$runs" "$load" >&2
        # GL and audio programs get the headless drivers; nothing else reads them.
        if ! SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy "$tree/bench/$program" >>"$out" 2>&1; then
            echo "failed" >>"$out"
        fi
    done
done

python3 - "$results" "$runs" "$(nproc)" "${programs[@]}" <<'EOF'
import re
import statistics
import sys

results, runs, cores, programs = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
row = re.compile(r"^(\S+)\s+([0-9.]+)\s+([0-9.]+)\s+(\S+)\s+([0-9.]+)\s+\d+(?:\s+([0-9.]+))?\s*$")
print(f"\n{runs} runs of each program on {cores} cores; ratio = our time / the reference's (wall clock),")
print("cpu = the same for processor time; each a median with its range over the runs")
print(f"{'program':<26} {'pair':<34} {'kiln':>11} {'reference':>11} {'unit':>4} {'ratio':>7} {'range':>13} "
      f"{'cpu':>6} {'cpu range':>13}  load")
unpaired = []
counted = []
failed = []
ansi = re.compile(r"\x1b\[[0-9;]*m")
counter = re.compile(r"([A-Za-z_0-9]*ratio[A-Za-z_0-9]*)=([0-9.]+)([kMGmun]?)\b")
scale = {"": 1.0, "k": 1e3, "M": 1e6, "G": 1e9, "m": 1e-3, "u": 1e-6, "n": 1e-9}


def ratio_counters(program, lines_of_runs):
    """Programs without pairs may report ratios as benchmark counters (a frame's p99 against the
    idle frame's, say): each such counter's values over the runs, by benchmark and counter."""
    found = {}
    for lines in lines_of_runs:
        for line in lines:
            line = ansi.sub("", line)
            fields = line.split()
            if len(fields) < 6 or "=" not in line:
                continue
            for name, value, suffix in counter.findall(line):
                found.setdefault((re.sub(r"/iterations:\d+$", "", fields[0]), name), []).append(float(value) * scale[suffix])
    return found


for program in programs:
    pairs = {}
    loads = []
    lines_of_runs = []
    for run in range(1, runs + 1):
        path = f"{results}/{program}.{run}.txt"
        with open(path, errors="replace") as handle:
            lines = handle.read().splitlines()
        lines_of_runs.append(lines)
        loads.append(lines[0].split()[1] if lines and lines[0].startswith("load ") else "?")
        if "failed" in lines[-1:]:
            failed.append(path)
        in_table = False
        for line in lines:
            if line.startswith("pair (median of runs)"):
                in_table = True
                continue
            match = row.match(line) if in_table else None
            if match:
                name, ours, reference, unit, ratio, cpu = match.groups()
                pairs.setdefault(name, []).append((float(ours), float(reference), unit, float(ratio),
                                                   float(cpu) if cpu else None))
    if not pairs:
        counters = ratio_counters(program, lines_of_runs)
        if counters:
            counted.append((program, counters, loads))
        else:
            unpaired.append(program)
        continue
    for name, seen in sorted(pairs.items()):
        ratios = [s[3] for s in seen]
        cpus = [s[4] for s in seen if s[4] is not None]
        cpu = (f"{statistics.median(cpus):>6.2f} {min(cpus):>6.2f}-{max(cpus):<6.2f}" if cpus
               else f"{'-':>6} {'-':>13}")
        print(f"{program:<26} {name:<34} {statistics.median(s[0] for s in seen):>11.1f} "
              f"{statistics.median(s[1] for s in seen):>11.1f} {seen[0][2]:>4} {statistics.median(ratios):>7.2f} "
              f"{min(ratios):>6.2f}-{max(ratios):<6.2f} {cpu}  {'/'.join(loads)}")
if counted:
    print("\nratios the programs report as counters (median and range over the runs)")
    print(f"{'program':<30} {'benchmark':<40} {'counter':<16} {'median':>7} {'range':>13}  load")
    for program, counters, loads in counted:
        for (bench, name), values in sorted(counters.items()):
            print(f"{program:<30} {bench:<40} {name:<16} {statistics.median(values):>7.2f} "
                  f"{min(values):>6.2f}-{max(values):<6.2f}  {'/'.join(loads)}")
if unpaired:
    print("\nabsolute figures only (see " + results + "/<program>.<run>.txt): " + ", ".join(unpaired))
if failed:
    print("\nfailed runs: " + ", ".join(failed))
    sys.exit(1)
EOF
