#!/usr/bin/env bash
# Installs the dependencies, builds the suite and starts the main program. Without arguments it
# opens the demo project, with the demo slave (a Modbus TCP slave on 127.0.0.1) running beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVQX_TESTS=OFF -DVQX_BENCH=OFF
cmake --build build -j"$(nproc)"

demo_port=15020
args=("$@")
slave_pid=
if [ ${#args[@]} -eq 0 ]; then
  args=("$PWD/build/bin/Demo/demo.dqp")
  errors=$(mktemp)
  # The slave reads commands from this pipe and ends when it closes, so it never outlives us.
  exec {slave_in}> >(exec build/demo/tcp_modbus_slave listen --port "$demo_port" --demo >/dev/null 2>"$errors")
  slave_pid=$!
  sleep 0.5
  if ! kill -0 "$slave_pid" 2>/dev/null; then
    cat "$errors" >&2
    echo "The demo slave did not start: the demo project cannot connect. Starting Veltrisan anyway." >&2
    slave_pid=
  fi
  rm -f "$errors"
fi

stop_slave() {
  if [ -n "$slave_pid" ]; then
    kill "$slave_pid" 2>/dev/null || true
    exec {slave_in}>&-
  fi
}
trap stop_slave EXIT
# SIGHUP (the terminal closed), SIGTERM and SIGINT to the group reach the program too, which then
# closes as Exit does: this script waits for it (a trap runs once the program has ended), rather
# than end at once and leave the close to run unseen.
trap ':' HUP INT TERM

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting Veltrisan inside a virtual X server (Xvfb)."
  bash scripts/virtual_display.sh build/bin/Veltrisan "${args[@]}"
else
  build/bin/Veltrisan "${args[@]}"
fi
