#!/usr/bin/env bash
# Installs the dependencies, builds the suite and starts the main program (scripts/start.sh).
# Without arguments it opens the demo project, with the demo slave (a Modbus TCP slave on
# 127.0.0.1) running beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVQX_TESTS=OFF -DVQX_BENCH=OFF
cmake --build build -j"$(nproc)"
# The starter takes this script's process: a signal to this pid reaches it.
exec bash scripts/start.sh "$@"
