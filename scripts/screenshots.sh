#!/usr/bin/env bash
# Makes the PNGs in docs/screenshots/ from the real programs: the demo runs in a tmux
# pane of 80 x 25, keys go in with send-keys, each screen comes out of capture-pane -e
# (characters with their colours) and scripts/ansi2png.py draws it.
#   screenshots.sh        build into build/ first; QM_BIN_DIR names built programs instead
# A screen that this build of the console does not show yet is skipped with a message.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/docs/screenshots"
work="$top/build/screenshots"

# The renderer's Debian packages: PIL for the system python, and the font.
need=()
dpkg-query -W -f='${Status}' python3-pil 2>/dev/null | grep -q "install ok installed" || need+=(python3-pil)
dpkg-query -W -f='${Status}' fonts-dejavu-core 2>/dev/null | grep -q "install ok installed" || need+=(fonts-dejavu-core)
dpkg-query -W -f='${Status}' tmux 2>/dev/null | grep -q "install ok installed" || need+=(tmux)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "$0: missing Debian packages (run as root to install them): ${need[*]}" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

if [ -n "${QM_BIN_DIR:-}" ]; then
  bin=$QM_BIN_DIR
else
  bash "$top/scripts/build.sh" >/dev/null
  bin="$top/build/bin"
fi

rm -rf "$work"
mkdir -p "$work" "$out"
site="$work/site"
socket="qmshots.$$"
tm() { tmux -L "$socket" "$@"; }
cleanup() { tm kill-server 2>/dev/null || true; }
trap cleanup EXIT

# A fresh demo site, so that every run shows the same jobs.
tm new-session -d -x 80 -y 25 -s shots \
  "env TERM=xterm-256color QM_DEMO_SITE='$site' QM_BIN_DIR='$bin' bash '$top/scripts/run.sh' 2>'$work/run.log'"
tm set-option -g status off >/dev/null

screen() { tm capture-pane -p -t shots; }
# wait_for TEXT [SECONDS]: true once TEXT is on the screen.
wait_for() {
  local i
  for ((i = 0; i < ${2:-5} * 10; i++)); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
keys() { tm send-keys -t shots "$@"; sleep 0.4; }
# shot NAME: the screen as it stands into docs/screenshots/NAME.png.
shot() {
  sleep 0.3
  tm capture-pane -e -p -t shots >"$work/$1.ans"
  /usr/bin/python3 "$top/scripts/ansi2png.py" "$work/$1.ans" "$out/$1.png"
  echo "docs/screenshots/$1.png"
}
skip() { echo "skipped $1: $2" >&2; }

wait_for "<Esc>..." 10 || { echo "$0: the demo did not start" >&2; cat "$work/run.log" >&2; exit 1; }
keys Enter
wait_for "Password:" || { echo "$0: no password prompt" >&2; exit 1; }
keys D E M O Enter
wait_for "Job Description" || { echo "$0: no job list" >&2; exit 1; }

# The file access monitoring job is in every new list; submitted (F3) it watches FS1's
# volume, and a file written there gives the log viewer a real log to show.
keys F3
if wait_for "√" 3; then
  cp "$site/fs1/sys/APPS/GAMES/EICAR.COM" "$site/fs1/sys/USERS/GUEST/GAME.COM"
  for _ in $(seq 50); do [ -s "$site/fs1/sys/QM/QMACCESS.LOG" ] && break; sleep 0.1; done
fi
shot joblist

# The job form and the scheduling dialog of a new job.
keys Insert
if wait_for "Description...." 2; then
  keys "Daily scan" Enter
  keys "SYS:" Enter
  shot jobform
  keys F2
  if wait_for "Month" 2; then
    keys Space Space   # Once -> Hourly -> Daily
    shot schedule
    keys F10
  else
    skip schedule "F2 in the job form shows no scheduling dialog in this build"
  fi
  keys Escape
  wait_for "Add Job to list" 2 && keys Escape
else
  skip jobform "Ins shows no job form in this build"
  skip schedule "there is no job form to open it from"
fi
wait_for "Job Description" || { echo "$0: not back at the job list" >&2; exit 1; }

# The result window and the log viewer of the monitoring job.
keys Home
keys F5
if wait_for "Result code" 3; then
  shot result
  keys Space
else
  skip result "F5 shows no result window in this build (or the job was not submitted)"
fi
keys F2
if wait_for "QMACCESS.LOG" 3; then
  shot logviewer
  keys Escape
else
  skip logviewer "F2 shows no log viewer in this build (or there is no log)"
fi

# Leave: Esc, Yes. The servers stop with the console.
keys Escape
wait_for "Exit ?" 2 && keys Enter
for _ in $(seq 30); do tm has-session -t shots 2>/dev/null || break; sleep 0.1; done
