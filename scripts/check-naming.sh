#!/usr/bin/env bash
# Checks identifier names with clang-tidy's readability-identifier-naming, configured in
# .clang-tidy at the root of the checkout (the rules are in docs/CONVENTIONS.md).
#
#   scripts/check-naming.sh                  the files changed against the merge base with main
#                                            (commits, staged and unstaged changes, new files)
#   scripts/check-naming.sh --all            every source file of the compile database
#   scripts/check-naming.sh [--all] PATH     PATH is a build tree or its compile_commands.json;
#                                            the default is build/asan
#   scripts/check-naming.sh --no-baseline    also lists the older names that
#                                            scripts/naming-baseline.txt tolerates
#
# A header is checked through one source file that includes it. Names listed in
# scripts/naming-baseline.txt ("path name", one a line) predate the check and are tolerated until
# they are renamed; delete a line when its name goes. Exits 1 on any other finding, 2 when the
# check cannot run (no clang-tidy, no compile database, a file that does not parse).
set -euo pipefail
cd "$(dirname "$0")/.."

for argument in "$@"; do
  if [ "$argument" = "-h" ] || [ "$argument" = "--help" ]; then
    sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
  fi
done

exec python3 - "$@" <<'PYTHON'
import atexit
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.getcwd()
SOURCE_DIRS = ("src/", "tests/", "bench/", "fuzz/")
SOURCE_EXTENSIONS = (".cpp", ".cc", ".c")
HEADER_EXTENSIONS = (".h", ".hpp")
BASELINE = os.path.join(ROOT, "scripts", "naming-baseline.txt")
DIAGNOSTIC = re.compile(r"^(?P<path>[^\s:][^:]*):(?P<line>\d+):(?P<column>\d+): "
                        r"(?P<level>warning|error): (?P<message>.*?) \[(?P<check>[^\]]+)\]$")
NAME = re.compile(r"'([^']+)'")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
BATCH_INCLUDE = re.compile(r'^#include "([^"]+)"', re.MULTILINE)
# The build's batch files (see kiln_batch_sources in cmake/KilnHelpers.cmake) include their files
# by paths relative to themselves.
BATCH_FILE = re.compile(r'_batches/batch_[0-9]+\.(cxx|c)$')


def fail(message, code=2):
    print(f"check-naming: {message}", file=sys.stderr)
    sys.exit(code)


def git(*args):
    return subprocess.run(["git", *args], check=True, capture_output=True, text=True).stdout


def parse_arguments(argv):
    check_all = False
    use_baseline = True
    database = os.path.join("build", "asan")
    for argument in argv:
        if argument == "--all":
            check_all = True
        elif argument == "--no-baseline":
            use_baseline = False
        elif argument.startswith("-"):
            fail(f"unknown option {argument}")
        else:
            database = argument
    if os.path.isdir(database):
        database = os.path.join(database, "compile_commands.json")
    return check_all, use_baseline, database


def relative(path):
    return os.path.relpath(os.path.realpath(path), ROOT)


def is_ours(path):
    return path.startswith(SOURCE_DIRS) and path.endswith(SOURCE_EXTENSIONS + HEADER_EXTENSIONS)


def changed_files():
    base = None
    for ref in ("main", "origin/main"):
        try:
            base = git("merge-base", "HEAD", ref).strip()
            break
        except subprocess.CalledProcessError:
            continue
    if base is None:
        fail("no branch main to compare with; use --all")
    names = git("diff", "--name-only", "--diff-filter=d", base).split()
    names += git("ls-files", "--others", "--exclude-standard").split()
    return sorted({name for name in names if is_ours(name) and os.path.isfile(name)})


def all_repository_files():
    names = git("ls-files", "--cached", "--others", "--exclude-standard").split()
    return [name for name in names if is_ours(name) and os.path.isfile(name)]


def includers_of(headers, translation_units):
    """For each header, one translation unit of the database that includes it (directly or
    through other headers); a unit with the header's own stem is preferred."""
    included_by = {}
    for name in all_repository_files():
        try:
            text = open(name, encoding="utf-8", errors="replace").read()
        except OSError:
            continue
        for include in INCLUDE.findall(text):
            for candidate in (os.path.join(os.path.dirname(name), include),
                              os.path.join("src", include), os.path.join("tests", include)):
                if os.path.isfile(candidate):
                    included_by.setdefault(os.path.normpath(candidate), set()).add(name)
                    break
    chosen = {}
    for header in headers:
        stem = os.path.splitext(os.path.basename(header))[0]
        seen = {header}
        frontier = [header]
        found = []
        while frontier:
            following = []
            for current in frontier:
                for user in sorted(included_by.get(current, ())):
                    if user in seen:
                        continue
                    seen.add(user)
                    if user in translation_units:
                        found.append(user)
                    following.append(user)
            frontier = following
        if found:
            same_stem = [unit for unit in found if os.path.splitext(os.path.basename(unit))[0] == stem]
            chosen[header] = (same_stem or found)[0]
    return chosen


def run_tidy(clang_tidy, database_dir, unit):
    command = [clang_tidy, "-p", database_dir, "--quiet",
               # The compile commands are gcc's: its own warning options mean nothing to clang,
               # and warnings made errors by -Werror are not this check's business.
               "--extra-arg=-Wno-unknown-warning-option", "--extra-arg=-Wno-error", unit]
    result = subprocess.run(command, capture_output=True, text=True)
    return unit, result.stdout + result.stderr


def main():
    check_all, use_baseline, database = parse_arguments(sys.argv[1:])
    clang_tidy = shutil.which("clang-tidy") or shutil.which("clang-tidy-14")
    if not clang_tidy:
        fail("clang-tidy is not installed (scripts/install-deps.sh installs it)")
    if not os.path.isfile(database):
        fail(f"no compile database at {database}: configure that build tree first "
             "(cmake -S . -B build/asan -G Ninja ...)")
    if not os.path.isfile(os.path.join(ROOT, ".clang-tidy")):
        fail("no .clang-tidy at the root of the checkout")

    entries = json.load(open(database))
    # Test programs compiled in batches list only their batch files; each file a batch includes
    # is checked on its own with the batch's command, through a database of our own beside it.
    batched = []
    for entry in entries:
        path = os.path.join(entry.get("directory", ""), entry["file"])
        if not BATCH_FILE.search(path) or not os.path.isfile(path):
            continue
        for name in BATCH_INCLUDE.findall(open(path, encoding="utf-8", errors="replace").read()):
            included = os.path.normpath(os.path.join(os.path.dirname(path), name))
            copy = dict(entry)
            copy["file"] = included
            if "command" in copy:
                copy["command"] = copy["command"].replace(entry["file"], included)
            if "arguments" in copy:
                copy["arguments"] = [included if word == entry["file"] else word for word in copy["arguments"]]
            batched.append(copy)
    database_dir = os.path.dirname(os.path.abspath(database))
    if batched:
        entries = [entry for entry in entries if not BATCH_FILE.search(entry["file"])] + batched
        scratch = tempfile.mkdtemp(prefix="check-naming-")
        atexit.register(shutil.rmtree, scratch, True)
        with open(os.path.join(scratch, "compile_commands.json"), "w") as out:
            json.dump(entries, out)
        database_dir = scratch
    translation_units = set()
    for entry in entries:
        path = os.path.join(entry.get("directory", ""), entry["file"])
        name = relative(path)
        if is_ours(name):
            translation_units.add(name)

    if check_all:
        targets = sorted(set(all_repository_files()))
    else:
        targets = changed_files()
    if not targets:
        print("check-naming: no changed source files")
        return 0

    units = {target for target in targets if target in translation_units}
    headers = [target for target in targets if target.endswith(HEADER_EXTENSIONS)]
    via = includers_of(headers, translation_units) if headers else {}
    units |= set(via.values())
    unchecked = [target for target in targets
                 if target not in translation_units and target not in via]
    if not check_all:
        for name in unchecked:
            print(f"check-naming: {name} is not built in this tree; not checked")

    baseline = set()
    if use_baseline and os.path.isfile(BASELINE):
        for line in open(BASELINE):
            line = line.split("#", 1)[0].strip()
            if line:
                baseline.add(tuple(line.split(None, 1)))

    target_set = set(targets)
    findings = set()
    tolerated = set()
    broken = []
    jobs = max(1, int(os.environ.get("NAMING_JOBS", os.cpu_count() or 1)))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        runs = [pool.submit(run_tidy, clang_tidy, database_dir, unit) for unit in sorted(units)]
        for run in concurrent.futures.as_completed(runs):
            unit, output = run.result()
            for line in output.splitlines():
                match = DIAGNOSTIC.match(line)
                if not match:
                    continue
                path = relative(match["path"])
                if match["level"] == "error":
                    broken.append(f"{path}:{match['line']}: {match['message']} (through {unit})")
                    continue
                if "readability-identifier-naming" not in match["check"] or path not in target_set:
                    continue
                name = NAME.search(match["message"])
                key = (path, name.group(1) if name else "")
                text = f"{path}:{match['line']}:{match['column']}: {match['message']}"
                (tolerated if key in baseline else findings).add(text)

    if broken:
        for text in sorted(set(broken)):
            print(f"check-naming: does not parse: {text}", file=sys.stderr)
        fail("clang could not read every file, so names went unchecked")
    for text in sorted(findings, key=lambda t: (t.split(":")[0], int(t.split(":")[1]))):
        print(text)
    scope = "every source file" if check_all else f"{len(targets)} changed file(s)"
    print(f"check-naming: {len(findings)} name(s) against the conventions in {scope}"
          + (f"; {len(tolerated)} older name(s) tolerated by the baseline" if tolerated else ""))
    return 1 if findings else 0


sys.exit(main())
PYTHON
