#!/usr/bin/env bash
# Runs a command inside a virtual X server (Xvfb) and ends the server after it; the command's exit
# status is this script's. The server runs in a session of its own and admits only clients that
# show the cookie made here (the file XAUTHORITY names, readable by this user alone), as xvfb-run
# does. SIGHUP (the terminal closed), SIGTERM and SIGINT (Ctrl+C), to this script or to its whole
# process group, end the command as its own SIGTERM does: the program closes, and writes its
# running log, while its display is still there; the server ends after it. Neither the server nor
# the cookie's folder outlives both the script and the command, also when they are killed with
# SIGKILL, which no trap sees.
set -uo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 command [arguments...]" >&2
  exit 2
fi
for tool in Xvfb xauth; do
  if ! command -v "$tool" >/dev/null; then
    echo "The virtual X server needs $tool (Debian: apt-get install xvfb xauth)." >&2
    exit 1
  fi
done
if ! private=$(mktemp -d 2>&1) || [ ! -d "$private" ]; then
  echo "The virtual X server's private folder could not be made in ${TMPDIR:-/tmp}: $private" >&2
  exit 1
fi
ready="$private/display"
errors="$private/errors"
auth="$private/Xauthority"
server=
end_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    # Bounded: the server goes within a second of its SIGTERM, else it is killed.
    for _ in $(seq 50); do kill -0 "$server" 2>/dev/null || break; sleep 0.02; done
    kill -9 "$server" 2>/dev/null
  fi
  rm -rf "$private"
}
trap end_server EXIT
# Until the command runs, an end signal ends the script (and the server with it).
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# A watcher in a session of its own (no signal to this group reaches it) reads a pipe that only
# this script and the command hold: the process id of each server started, then its end, which
# means both are gone, however they ended. Then it ends the server, if it still runs, and
# removes the folder. The server is told by its process id and the folder in its command line, so
# that a number the system gave again is never killed.
exec {alive}> >(exec setsid bash -c '
  while read -r line; do server=$line; done
  if [ -n "$server" ] && tr "\0" " " <"/proc/$server/cmdline" 2>/dev/null | grep -qF -- "$1/"; then
    kill "$server" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$server" 2>/dev/null || break; sleep 0.02; done
    kill -9 "$server" 2>/dev/null
  fi
  rm -rf "$1"' vqx-display-watcher "$private" >/dev/null 2>&1)

cookie=$( (mcookie || od -An -N16 -tx1 /dev/urandom | tr -d ' \n') 2>/dev/null)
# The server takes every cookie of its file whatever display the entry names; the entry for the
# clients is added once the display's number is known.
if [ ${#cookie} -ne 32 ] || ! xauth -q -f "$auth" add ":0" . "$cookie" 2>"$errors"; then
  echo "The virtual X server's cookie could not be made." >&2
  tail -n 5 "$errors" >&2
  exit 1
fi
# Xvfb writes its display number into fd 3 once it takes connections; what it says is shown only
# when it does not start. It does not hold the watcher's pipe: its life is what the watcher ends.
# A server that ends before it gives a number may have met another one starting on the same number
# at that moment: the next try takes another number.
wait_limit=60
for try in 1 2 3; do
  : >"$ready"
  setsid Xvfb -displayfd 3 -auth "$auth" -screen 0 1600x1000x24 -nolisten tcp 3>"$ready" 2>"$errors" {alive}>&- &
  server=$!
  echo "$server" >&"$alive"
  # As long as the server lives and has not said its number, it is still starting: a loaded
  # machine may take long. The bound is there only for a server that hangs.
  for _ in $(seq $((wait_limit * 20))); do
    [ -s "$ready" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$ready" ] && break
  if kill -0 "$server" 2>/dev/null; then
    echo "The virtual X server (Xvfb) did not give its display within $wait_limit s; it is ended." >&2
    tail -n 5 "$errors" >&2
    exit 1
  fi
  wait "$server" 2>/dev/null
  server=
  if [ "$try" -eq 3 ]; then
    echo "The virtual X server (Xvfb) did not start (3 tries)." >&2
    tail -n 5 "$errors" >&2
    exit 1
  fi
done
display=":$(head -n1 "$ready")"
if ! xauth -q -f "$auth" add "$display" . "$cookie" 2>"$errors"; then
  echo "The virtual X server's cookie could not be written for $display." >&2
  tail -n 5 "$errors" >&2
  exit 1
fi

# The command runs beside the script, which waits for it however it is asked to end: a signal
# only tells the command to end (SIGTERM, which it acts on even when it was started with SIGINT
# ignored, as a command started in the background of a script is).
DISPLAY="$display" XAUTHORITY="$auth" "$@" <&0 &
command=$!
trap 'kill -TERM "$command" 2>/dev/null' HUP INT TERM
wait "$command"
status=$?
# A wait cut short by a signal returns above 128 while the command still runs.
while [ "$status" -gt 128 ] && kill -0 "$command" 2>/dev/null; do
  wait "$command"
  status=$?
done
exit "$status"
