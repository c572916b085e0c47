#!/usr/bin/env bash
# A new user's first visit: log in to FS1 with DEMO, F4 to FS2 (its own password
# prompt and its empty list), F4 back to FS1 (the file access monitoring job again),
# then Esc, Yes: status 0, FS1.QMN written and both servers stopped.
#   servers_e2e.sh REPOSITORY BINDIR
source "$(dirname "$0")/lib.sh"
e2e_init servers "$1" "$2"

start_demo
log_in
expect_row 6 "╣ FS1 ╠"
expect_row 25 "4Server"

press F4
wait_for "║      FS2      ║"
press Down Enter
wait_for "Enter passord to access QM.NLM on server FS2"
press DEMO Enter
wait_for "╣ FS2 ╠"
shows "FILE ACCESS MONITORING" && fail "FS2 has no access monitoring, yet its list shows the job"

press F4
wait_for "║      FS1      ║"
press Enter
wait_for "Enter passord to access QM.NLM on server FS1"
press DEMO Enter
wait_for "╣ FS1 ╠"
wait_for "FILE ACCESS MONITORING"

fs1_pid=$(cat "$e2e_site/run/fs1.pid")
fs2_pid=$(cat "$e2e_site/run/fs2.pid")
leave
[ "$(stat -c %s "$e2e_site/c/FS1.QMN")" -eq $((1053 + 2)) ] || fail "FS1.QMN does not hold the one job"
[ -e "$e2e_site/c/FS2.QMN" ] && fail "FS2.QMN was written for an empty list"
for pid in "$fs1_pid" "$fs2_pid"; do
  kill -0 "$pid" 2>/dev/null && fail "server $pid still runs after the console ended"
done
echo PASS
