# Shared helpers of the end-to-end scripts: the demo site in a temporary directory, the
# console in a detached tmux session, keys in, the screen out. Source it, then
#   e2e_init NAME REPOSITORY BINDIR
# Every wait has a timeout, a failure prints the screen, and the tmux server, the
# servers of the site and the directory are always cleaned up.
set -euo pipefail
# The patterns below are UTF-8 text and tmux reads the screen as UTF-8 whatever the
# caller's locale: the script's own tools run in C.UTF-8 (the program under test gets the
# locale its session names).
export LC_ALL=C.UTF-8

e2e_init() {
  e2e_name=$1
  e2e_top=$2
  e2e_bin=$3
  e2e_work=$(mktemp -d)
  e2e_site="$e2e_work/site"
  e2e_socket="qm-e2e-$e2e_name-$$"
  e2e_sockets=("$e2e_socket")
  trap e2e_cleanup EXIT
}

tm() { tmux -L "$e2e_socket" "$@"; }

# The servers of the site are stopped by their pids, whatever happened to the console.
e2e_cleanup() {
  local pidfile pid socket
  for socket in "${e2e_sockets[@]}"; do tmux -L "$socket" kill-server 2>/dev/null || true; done
  for pidfile in "$e2e_site"/run/*.pid; do
    [ -e "$pidfile" ] || continue
    pid=$(cat "$pidfile" 2>/dev/null) || continue
    kill -TERM "$pid" 2>/dev/null || true
  done
  chmod -R u+w "$e2e_work" 2>/dev/null || true
  rm -rf "$e2e_work"
}

# start_session WIDTH HEIGHT COMMAND: runs the command in a fresh session; when it
# ends, its exit status stays on the screen as "exit-status=N".
start_session() {
  tm new-session -d -x "$1" -y "$2" \
    "env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color $3; echo exit-status=\$?; sleep 600"
}

# new_session: the next session gets a tmux server of its own (a server that is being
# killed may still hold its socket for a moment).
new_session() {
  tm kill-server 2>/dev/null || true
  e2e_socket="qm-e2e-$e2e_name-$$-${#e2e_sockets[@]}"
  e2e_sockets+=("$e2e_socket")
}

# start_demo [console switches...]: the README's run command on the site at 80 x 25.
start_demo() {
  start_session 80 25 "QM_BIN_DIR='$e2e_bin' '$e2e_top/scripts/run.sh' --site '$e2e_site' $*"
}

# make_site: the demo site alone, for a script that changes it before the first run.
make_site() {
  bash "$e2e_top/scripts/make-demo-site.sh" "$e2e_site" "$e2e_bin/VERAZ.HLP" >/dev/null
}

screen() { tm capture-pane -p; }
row() { screen | sed -n "${1}p"; }
press() { tm send-keys "$@"; }

# shows TEXT, row_holds N TEXT: the page is read whole first, so grep never cuts the pipe
# under capture-pane.
shows() {
  local page
  page=$(screen)
  grep -F -- "$1" <<<"$page" >/dev/null
}
row_holds() {
  local line
  line=$(row "$1")
  grep -F -- "$2" <<<"$line" >/dev/null
}

fail() {
  echo "FAIL ($e2e_name): $*"
  echo "--- screen:"
  screen 2>/dev/null || true
  exit 1
}

# wait_for TEXT [SECONDS]: until the screen shows the text (default 10 seconds).
wait_for() {
  local deadline=$((SECONDS + ${2:-10}))
  while [ $SECONDS -lt "$deadline" ]; do
    shows "$1" && return 0
    sleep 0.1
  done
  fail "the screen never showed '$1'"
}

# wait_gone TEXT [SECONDS]: until the screen no longer shows the text.
wait_gone() {
  local deadline=$((SECONDS + ${2:-10}))
  while [ $SECONDS -lt "$deadline" ]; do
    shows "$1" || return 0
    sleep 0.1
  done
  fail "the screen still shows '$1'"
}

# wait_row N TEXT [SECONDS]: until row N holds the text.
wait_row() {
  local deadline=$((SECONDS + ${3:-10}))
  while [ $SECONDS -lt "$deadline" ]; do
    row_holds "$1" "$2" && return 0
    sleep 0.1
  done
  fail "row $1 never held '$2'"
}

# expect_row N TEXT: row N of the screen holds the text.
expect_row() {
  row_holds "$1" "$2" || fail "row $1 does not hold '$2'"
}

# log_in: picks FS1 (the bar starts on it), types the password and waits for the list.
log_in() {
  wait_for "║      FS2      ║" 20
  press Enter
  wait_for "Password:"
  press DEMO Enter
  wait_for "FILE ACCESS MONITORING"
}

# stop_server fs1: SIGTERM to that demo server, and it has ended within 5 seconds.
stop_server() {
  local pid
  pid=$(cat "$e2e_site/run/$1.pid")
  kill -TERM "$pid"
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "the $1 server did not stop"
  return 0
}

# submit_now: from the job form, F10 to the scheduling dialog, Now, F10 and Yes to
# "Submit Job?".
submit_now() {
  press F10
  wait_for "Job Scheduling"
  press N
  wait_for "Frequency.►[Now    ]◄"
  press F10
  wait_for "Submit Job?"
  press y
}

# new_mail_job: Ins, a job "Mail scan" with Send Message Yes, F4 to its recipients.
new_mail_job() {
  press IC
  wait_for "Quillmar Scan Job Information"
  press "Mail scan" Tab Tab Tab Tab Tab
  wait_for "Send Message.......►[No ]◄"
  press Y
  wait_for "Send Message.......►[Yes]◄"
  press F4
}

# wait_for_run LOG: the NLM runs a Now job 60 seconds after the console submitted it;
# until the job's log says it finished (at most 100 seconds).
wait_for_run() {
  for _ in $(seq 100); do
    grep -q '^Finished' "$1" 2>/dev/null && return 0
    sleep 1
  done
  fail "the job did not run within 100 seconds"
}

# leave: Esc, Yes, and the console ends with status 0.
leave() {
  press Escape
  wait_for "Exit ?"
  press y
  wait_for "exit-status=" 15
  shows "exit-status=0" || fail "the console did not end with status 0"
}
