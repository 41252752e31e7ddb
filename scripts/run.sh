#!/usr/bin/env bash
# Installs the dependencies, builds the suite and starts the main program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVQX_TESTS=OFF -DVQX_BENCH=OFF
cmake --build build -j"$(nproc)"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting Veltrisan inside a virtual X server (xvfb-run)."
  exec xvfb-run -a build/bin/Veltrisan "$@"
fi
exec build/bin/Veltrisan "$@"
