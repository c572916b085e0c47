#!/usr/bin/env bash
# Runs the terminal demo in a detached 80 x 25 tmux session and reads its screen.
set -euo pipefail
# The patterns below are UTF-8 text and tmux reads the screen as UTF-8 whatever the
# caller's locale: the script's own tools run in C.UTF-8 (the program under test gets the
# locale its session names).
export LC_ALL=C.UTF-8
demo=$1
socket="qm-e2e-terminal-$$"
tmux_() { tmux -L "$socket" "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true' EXIT

fail() { echo "FAIL: $*"; echo "--- screen:"; tmux_ capture-pane -p 2>/dev/null || true; exit 1; }

# Waits until the screen holds the text (up to 5 seconds).
wait_for() {
  for _ in $(seq 50); do
    tmux_ capture-pane -p | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the screen never showed '$1'"
}

tmux_ new-session -d -x 80 -y 25 "env LANG=C.UTF-8 LC_ALL=C.UTF-8 $demo $2; echo exit-status=\$?; sleep 5"
wait_for "demo screen"
screen=$(tmux_ capture-pane -p)
echo "$screen" | head -1 | grep -q '^╔═*╗$' || fail "the frame is not drawn in the code page's glyphs"
echo "$screen" | sed -n 3p | grep -q "^  $3" || fail "byte 80h is not shown as '$3'"
tmux_ send-keys F1
wait_for "keys: x59"
tmux_ send-keys Escape
wait_for "keys: x59 27"
tmux_ send-keys Down a
wait_for "keys: x59 27 x80 97"
tmux_ send-keys q
wait_for "exit-status=0"
tmux_ capture-pane -p | grep -qF "ordinary output before the screen" || fail "the output before the screen is gone"
echo "PASS"
