#!/usr/bin/env bash
# Runs a command inside a virtual X server (Xvfb) and ends the server after it; the command's exit
# status is this script's. The server runs in a session of its own, so Ctrl+C (SIGINT to the
# terminal's process group) reaches the command alone: the program closes, and writes its running
# log, while its display is still there.
set -uo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 command [arguments...]" >&2
  exit 2
fi
ready=$(mktemp)
errors=$(mktemp)
# Xvfb writes its display number into fd 3 once it takes connections; what it says is shown only
# when it does not start.
setsid Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$ready" 2>"$errors" &
server=$!
end_server() {
  kill "$server" 2>/dev/null
  # Bounded: the server goes within a second of its SIGTERM, else it is killed.
  for _ in $(seq 50); do kill -0 "$server" 2>/dev/null || break; sleep 0.02; done
  kill -9 "$server" 2>/dev/null
  rm -f "$ready" "$errors"
}
trap end_server EXIT
for _ in $(seq 200); do
  [ -s "$ready" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$ready" ]; then
  echo "The virtual X server (Xvfb) did not start." >&2
  tail -n 5 "$errors" >&2
  exit 1
fi
DISPLAY=":$(head -n1 "$ready")" "$@"
