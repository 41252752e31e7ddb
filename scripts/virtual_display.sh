#!/usr/bin/env bash
# Runs a command inside a virtual X server (Xvfb) and ends the server after it; the command's exit
# status is this script's. The server runs in a session of its own and admits only clients that
# show the cookie made here (the file XAUTHORITY names, readable by this user alone), as xvfb-run
# does. SIGHUP (the terminal closed), SIGTERM and SIGINT (Ctrl+C), to this script or to its whole
# process group, end the command as its own SIGTERM does: the program closes, and writes its
# running log, while its display is still there; the server ends after it. Neither the server nor
# the cookie's folder outlives both the script and the command, also when they are killed with
# SIGKILL, which no trap sees: then a watcher ends the server and says so on standard error
# ("vqx-display-watcher: the X server, pid ... outlived the script and its command").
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

# Whether process $1 that started at clock tick $2 (field 22 of /proc/PID/stat) still runs. The
# pair names that process alone from its fork on, before and after its exec, and never a later
# one given the same number; a process that has ended but is not yet reaped (Z) has ended.
runs() {
  local stat fields
  [ -n "$2" ] || return 1
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  read -r -a fields <<<"${stat##*) }"
  [ "${fields[19]:-}" = "$2" ] && [ "${fields[0]}" != Z ] && [ "${fields[0]}" != X ]
}
# The start tick of process $1, in started_at (empty once it has gone).
started() {
  local stat fields
  started_at=
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  read -r -a fields <<<"${stat##*) }"
  started_at=${fields[19]:-}
}
# Ends process $1 that started at $2: SIGTERM, and SIGKILL when it still runs a second later.
# Succeeds once it is seen gone, so that nothing is removed from under a process that still
# runs; fails when it runs on far beyond any load (a process stuck in the kernel).
end_process() {
  runs "$1" "$2" || return 0
  kill -TERM "$1" 2>/dev/null
  for _ in $(seq 20); do runs "$1" "$2" || return 0; sleep 0.05; done
  kill -KILL "$1" 2>/dev/null
  for _ in $(seq 600); do runs "$1" "$2" || return 0; sleep 0.1; done
  return 1
}

server=
server_start=
end_server() {
  if [ -n "$server" ] && ! end_process "$server" "$server_start"; then
    echo "The virtual X server (pid $server) still runs after SIGKILL: the watcher is left to end it and remove $private." >&2
    return
  fi
  rm -rf "$private"
  # The watcher has nothing left to end: it stays silent.
  [ -z "${alive:-}" ] || echo ended 2>/dev/null >&"$alive"
}
trap end_server EXIT
# Until the command runs, an end signal ends the script (and the server with it).
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# A watcher in a session of its own (no signal to this group reaches it) reads a pipe that only
# this script, the command and a server about to start hold: each server's process id and start
# tick, then its end, which means all are gone, however they ended. Then it ends the server, if it
# still runs, waits until it is gone, and only then removes the folder. Should the script have
# been killed (no "ended" came), it says on the script's standard error what it found.
exec {alive}> >(exec setsid bash -c "$(declare -f runs end_process)"'
  trap "" PIPE
  server= start= told=
  while read -r pid tick; do
    if [ "$pid" = ended ]; then told=1; else server=$pid start=$tick told=; fi
  done
  if [ -n "$server" ] && runs "$server" "$start"; then
    { read -r stat <"/proc/$server/stat"; } 2>/dev/null
    read -r -a fields <<<"${stat##*) }"
    line=$(tr "\0" " " <"/proc/$server/cmdline" 2>/dev/null)
    echo "$0: the X server, pid $server state ${fields[0]} parent ${fields[1]} started $start (${line% }), outlived the script and its command: it is ended." >&2
    end_process "$server" "$start"
  elif [ -n "$server" ] && [ -z "$told" ]; then
    echo "$0: the X server, pid $server started $start, had ended before the script and its command." >&2
  fi
  if [ -n "$server" ] && runs "$server" "$start"; then
    echo "$0: the X server, pid $server, still runs after SIGKILL; its folder $1 is left." >&2
  else
    rm -rf "$1"
  fi' vqx-display-watcher "$private" >/dev/null)
watcher=$!
# Only once the watcher has left this group can a server start: a SIGKILL to the group in between
# would end the watcher but not the server in its own session.
for _ in $(seq 600); do
  { read -r stat <"/proc/$watcher/stat"; } 2>/dev/null || break
  read -r -a fields <<<"${stat##*) }"
  [ "${fields[3]:-}" = "$watcher" ] || [ "${fields[0]}" = Z ] && break
  sleep 0.05
done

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
  # The server's process tells the watcher of itself before it becomes the server, so that no
  # kill of this script in between leaves a server the watcher has not heard of.
  (
    started "$BASHPID"
    echo "$BASHPID $started_at" >&"$alive"
    exec setsid Xvfb -displayfd 3 -auth "$auth" -screen 0 1600x1000x24 -nolisten tcp 3>"$ready" 2>"$errors" {alive}>&-
  ) &
  server=$!
  started "$server"
  server_start=$started_at
  # As long as the server lives and has not said its number, it is still starting: a loaded
  # machine may take long. The bound is there only for a server that hangs.
  for _ in $(seq $((wait_limit * 20))); do
    [ -s "$ready" ] && break
    runs "$server" "$server_start" || break
    sleep 0.05
  done
  [ -s "$ready" ] && break
  if runs "$server" "$server_start"; then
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
