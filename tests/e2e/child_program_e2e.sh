#!/usr/bin/env bash
# F6 on the recipients screen runs the workstation's shell: it starts in the host
# directory of the DOS current directory (C:\, the site's c), Ctrl-C in a program
# without job control that the shell became (exec cat) ends only that program, and a
# shell killed by a signal (kill -9 $$) gives the terminal back: the console redraws and
# its keys work, and it ends as usual.
#   child_program_e2e.sh REPOSITORY BINDIR
source "$(dirname "$0")/lib.sh"
e2e_init child "$1" "$2"

start_demo
log_in
new_mail_job
wait_for "Esc-Save & Exit"

press F6
wait_gone "Esc-Save & Exit"
sleep 0.3
press "pwd" Enter
wait_for "$(cd "$e2e_site/c" && pwd -P)"
press "exec cat" Enter
sleep 0.3
press C-c
wait_for "Esc-Save & Exit"
wait_for "┤ Send Message to: ├"

press F6
wait_gone "Esc-Save & Exit"
sleep 0.3
press 'kill -9 $$' Enter
wait_for "Esc-Save & Exit"
press Escape
wait_for "1Help 2Schedule"
press Escape
wait_for "Add Job to list ?"
press n
wait_gone "Quillmar Scan Job Information"
leave
echo PASS
