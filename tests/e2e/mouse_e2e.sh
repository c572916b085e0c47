#!/usr/bin/env bash
# The mouse as a terminal reports it (SGR reports typed into the pane): moving the
# pointer sideways along the top row gives no key (the server list's bar stays on FS1),
# a left click on the hot-key bar is Enter (the job under the list bar opens) and a
# right click on the title bar is Esc (the form asks "Keep Job changes ?").
#   mouse_e2e.sh REPOSITORY BINDIR
source "$(dirname "$0")/lib.sh"
e2e_init mouse "$1" "$2"

motion() { press -l $'\e[<35;'"$1;$2M"; }
click() { press -l $'\e[<'"$1;$2;$3M" $'\e[<'"$1;$2;$3m"; }

start_demo
wait_for "║      FS2      ║" 20
for column in 5 15 25 35 45 55 65 75 65 55 45 35 25 15 5; do motion "$column" 1; done
for column in 5 25 45 65; do motion "$column" 2; done
sleep 0.5
press Enter
wait_for "Password:"
press DEMO Enter
wait_for "╣ FS1 ╠"
wait_for "FILE ACCESS MONITORING"

click 0 3 25
wait_for "Quillmar Scan Job Information"
wait_for "FILE ACCESS MONITORING"
click 2 40 1
wait_for "Keep Job changes ?"
press n
wait_gone "Quillmar Scan Job Information"
leave
echo PASS
