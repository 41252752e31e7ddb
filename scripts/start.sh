#!/usr/bin/env bash
# Starts the built main program (scripts/run.sh builds it first). Without arguments it opens the
# demo project, with the demo slave (a Modbus TCP slave on 127.0.0.1) running beside it; with
# arguments it passes them to the program and starts no slave. Without a display the program runs
# inside a virtual X server of its own (scripts/virtual_display.sh). The program's exit status is
# this script's. SIGHUP, SIGTERM and SIGINT, to this script alone or to its whole process group,
# end the program as its own SIGTERM does; the script waits for its close. VQX_BUILD names another
# build folder than build/.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${VQX_BUILD:-build}

demo_port=15020
args=("$@")
slave_pid=
if [ ${#args[@]} -eq 0 ]; then
  args=("$PWD/$build/bin/Demo/demo.dqp")
  if ! errors=$(mktemp 2>&1); then
    echo "No temporary file could be made in ${TMPDIR:-/tmp}: $errors" >&2
    exit 1
  fi
  # The slave reads commands from this pipe and ends when it closes, so it never outlives us.
  exec {slave_in}> >(exec "$build/demo/tcp_modbus_slave" listen --port "$demo_port" --demo >/dev/null 2>"$errors")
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

# The program (or the virtual display's script around it) runs beside this script, which passes
# an end signal on as SIGTERM, the one end the program takes even when it was started with SIGINT
# ignored (a background command of a script is), and waits for its close.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting Veltrisan inside a virtual X server (Xvfb)."
  bash scripts/virtual_display.sh "$build/bin/Veltrisan" "${args[@]}" <&0 &
else
  "$build/bin/Veltrisan" "${args[@]}" <&0 &
fi
program=$!
trap 'kill -TERM "$program" 2>/dev/null' HUP INT TERM
wait "$program"
status=$?
# A wait cut short by a signal returns above 128 while the program still runs.
while [ "$status" -gt 128 ] && kill -0 "$program" 2>/dev/null; do
  wait "$program"
  status=$?
done
exit "$status"
