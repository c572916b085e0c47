#!/usr/bin/env bash
# A program directory without VERAZ.HLP, as a real site's description may name: F1 on the
# job list shows the help file of the program's install all the same, and nothing is
# written into the program directory for it.
#   help_e2e.sh REPOSITORY BINDIR
source "$(dirname "$0")/lib.sh"
e2e_init help "$1" "$2"

make_site
rm -f "$e2e_site/c/VERAZ.HLP"
# No help file for the demo to copy in either.
start_session 80 25 "QM_BIN_DIR='$e2e_bin' QM_HELP_FILE='$e2e_work/none' '$e2e_top/scripts/run.sh' --site '$e2e_site'"
log_in
press F1
wait_for "The list shows the scan jobs defined for this server"
[ -e "$e2e_site/c/VERAZ.HLP" ] && fail "a help file was put into the program directory"
press Enter
wait_gone "The list shows the scan jobs defined"
leave
echo PASS
