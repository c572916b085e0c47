#!/usr/bin/env bash
# A terminal smaller than 80 x 25 shows the notice instead of the page, and keys typed
# then are dropped (Esc, which would end the console in the server list, does nothing);
# made 80 x 25, it shows the page (the server list) and the console goes on as usual.
#   small_terminal_e2e.sh REPOSITORY BINDIR
source "$(dirname "$0")/lib.sh"
e2e_init small "$1" "$2"

start_session 70 20 "QM_BIN_DIR='$e2e_bin' '$e2e_top/scripts/run.sh' --site '$e2e_site'"
wait_for "Make the terminal at least 80 x 25" 20
shows "║      FS1      ║" && fail "the page shows in a terminal too small for it"
press Escape
sleep 0.5
press y Down
sleep 0.5
shows "exit-status=" && fail "a key typed while the notice showed ended the console"
tm resize-window -x 80 -y 25
wait_for "║      FS2      ║"
expect_row 1 "┌──────"
shows "exit-status=" && fail "a key typed while the notice showed ended the console"
press Enter
wait_for "Password:"
press DEMO Enter
wait_for "FILE ACCESS MONITORING"
leave
echo PASS
