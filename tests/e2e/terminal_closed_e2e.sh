#!/usr/bin/env bash
# The demo's terminal goes away while the console runs (its tmux session is killed, as
# when a pane or an xterm is closed): run.sh stops both servers in order, so each ends
# within a few seconds and logs its stop.
#   terminal_closed_e2e.sh REPOSITORY BINDIR
source "$(dirname "$0")/lib.sh"
e2e_init terminal_closed "$1" "$2"

start_demo
wait_for "║      FS2      ║" 20
pids=()
for s in fs1 fs2; do pids+=("$(cat "$e2e_site/run/$s.pid")"); done

tm kill-session

for _ in $(seq 50); do
  running=0
  for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && running=1; done
  [ $running -eq 0 ] && break
  sleep 0.1
done
for i in 0 1; do
  s=fs$((i + 1))
  kill -0 "${pids[$i]}" 2>/dev/null && fail "the $s server still runs after its terminal closed"
  grep -qx "qmserver: stopped" "$e2e_site/run/$s.log" || fail "the $s server did not stop in order: $(cat "$e2e_site/run/$s.log")"
done
echo "PASS"
