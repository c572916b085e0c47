#!/usr/bin/env bash
# FS1's server stops while the console runs: F4 back to FS1 says "Can't communicate
# with Quillmar.NLM" with Retry and Continue; Retry offers the server list and tries
# again; Continue goes on without a password to FS1's list as its file holds it; the
# console still ends with status 0.
#   server_stopped_e2e.sh REPOSITORY BINDIR
source "$(dirname "$0")/lib.sh"
e2e_init stopped "$1" "$2"

start_demo
log_in
stop_server fs1

press F4
wait_for "║      FS1      ║"
press Enter
wait_for "Can't communicate with Quillmar.NLM" 15
wait_for "►  Retry   ◄    Continue"
press Enter
wait_for "║      FS1      ║"
press Enter
wait_for "Can't communicate with Quillmar.NLM" 15
press Right Enter
wait_for "╣ FS1 ╠"
wait_for "FILE ACCESS MONITORING"
shows "Password:" && fail "a password was asked though the NLM never answered"
leave
echo PASS
