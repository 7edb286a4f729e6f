#!/usr/bin/env bash
# Installs what is missing, builds an optimised client and runs it. Arguments are passed on
# to the client as its launch arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kiln-ccache}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKILN_TESTS=OFF > /dev/null
cmake --build build/release -j "$(nproc)"

exec build/release/src/app/kiln "$@"
