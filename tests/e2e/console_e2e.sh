#!/usr/bin/env bash
# Runs the real qmconsole in a detached 80 x 25 tmux session without any network drive:
# the shaded background, the title bar and "No server attached." appear, a key ends the
# program with status 0 and the terminal is as it was. With a settings block written by
# qmsetup, the background takes the block's colours.
#   console_e2e.sh QMCONSOLE QMSETUP [plain|colours]
set -euo pipefail
# The patterns below are UTF-8 text and tmux reads the screen as UTF-8 whatever the
# caller's locale: the script's own tools run in C.UTF-8 (the program under test gets the
# locale its session names).
export LC_ALL=C.UTF-8
console=$1
setup=$2
mode=${3:-plain}
work=$(mktemp -d)
socket="qm-e2e-console-$$"
tmux_() { tmux -L "$socket" "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; echo "--- screen:"; tmux_ capture-pane -p -e 2>/dev/null || true; exit 1; }
wait_for() {
  for _ in $(seq 100); do
    tmux_ capture-pane -p | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the screen never showed '$1'"
}

# The program directory is the binary's own, so the console runs from a copy.
cp "$console" "$work/qmconsole"
if [ "$mode" = colours ]; then
  "$setup" --output "$work/QMCONSOL.SET" --color MainTextBg=4 --color MainTextFg=14 >/dev/null
fi

tmux_ new-session -d -x 80 -y 25 \
  "cd '$work' && env -u QM_WORKSTATION XDG_CONFIG_HOME='$work/config' LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color ./qmconsole; echo exit-status=\$?; sleep 10"
wait_for "No server attached."
screen=$(tmux_ capture-pane -p)
echo "$screen" | sed -n 1p | grep -q '^┌─*┐$' || fail "row 1 is not the title bar's frame"
echo "$screen" | sed -n 4p | grep -q '^░\{80\}$' || fail "row 4 is not the shade background"
echo "$screen" | sed -n 2p | grep -qF "QUILLMAR(tm) NLM Job Console v7.01" || fail "no title on row 2"
echo "$screen" | sed -n 25p | grep -qF "Press any key to continue..." || fail "no prompt on the bottom row"

# The shade of row 4 in the block's colours: yellow (14) on red (4), else white on blue.
row4=$(tmux_ capture-pane -p -e -S 3 -E 3)
if [ "$mode" = colours ]; then
  echo "$row4" | grep -qE '\[([0-9;]*;)?41(;[0-9;]*)?m' || fail "the background is not red: $row4"
else
  echo "$row4" | grep -qE '\[([0-9;]*;)?44(;[0-9;]*)?m' || fail "the background is not blue: $row4"
fi

tmux_ send-keys x
wait_for "exit-status=0"
tmux_ capture-pane -p | grep -qF "No server attached." && fail "the console's screen stayed after the end"
echo "PASS"
