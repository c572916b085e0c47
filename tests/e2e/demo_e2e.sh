#!/usr/bin/env bash
# Runs the README's demo command in a detached 80 x 25 tmux session on a fresh site:
# the console offers its two servers, reaches FS1's NLM, takes the password DEMO, shows FS1's job list (the
# file access monitoring job alone, since FS1 has no job list file yet), and Esc, Yes
# end it with status 0, having written FS1.QMN and stopped both servers. The site's
# directory name holds a blank, a backslash and quotes, which every description quotes.
#   demo_e2e.sh REPOSITORY BINDIR
set -euo pipefail
# The patterns below are UTF-8 text and tmux reads the screen as UTF-8 whatever the
# caller's locale: the script's own tools run in C.UTF-8 (the program under test gets the
# locale its session names).
export LC_ALL=C.UTF-8
top=$1
bin=$2
work=$(mktemp -d)
site="$work/demo \\ \"site\""
socket="qm-e2e-demo-$$"
tmux_() { tmux -L "$socket" "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; echo "--- screen:"; tmux_ capture-pane -p 2>/dev/null || true; exit 1; }
wait_for() {
  for _ in $(seq 150); do
    tmux_ capture-pane -p | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the screen never showed '$1'"
}

tmux_ new-session -d -x 80 -y 25 \
  "env QM_BIN_DIR='$bin' LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color '$top/scripts/run.sh' --site '$site'; echo exit-status=\$?; sleep 10"
wait_for "║      FS2      ║"
tmux_ capture-pane -p | grep -qF "║      FS1      ║" || fail "FS1 is not offered"
tmux_ send-keys Enter  # the bar starts on FS1
wait_for "Password:"
tmux_ capture-pane -p | grep -qF "Enter passord to access QM.NLM on server FS1" || fail "no password prompt for FS1"
tmux_ send-keys DEMO Enter
wait_for "FILE ACCESS MONITORING"
pids=$(cat "$site"/run/fs1.pid "$site"/run/fs2.pid)
tmux_ capture-pane -p | grep -qF " FS1 " || fail "the job list window is not titled FS1"
tmux_ send-keys Escape
wait_for "Exit ?"
tmux_ send-keys y
wait_for "exit-status=0"
# What run.sh started stands on the terminal again, and in the file it names.
tmux_ capture-pane -p | grep -qF "NLM password: DEMO" || fail "the banner is not shown after the console"
grep -qF "NLM password: DEMO" "$site/run/banner.txt" || fail "run/banner.txt does not hold the banner"

[ -s "$site/c/FS1.QMN" ] || fail "FS1.QMN was not written"
size=$(stat -c %s "$site/c/FS1.QMN")
[ "$size" -eq $((1053 + 2)) ] || fail "FS1.QMN holds $size bytes, not one job and the trailer"
for pid in $pids; do
  kill -0 "$pid" 2>/dev/null && fail "server $pid still runs"
done
echo "PASS"
