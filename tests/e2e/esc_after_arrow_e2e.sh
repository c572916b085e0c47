#!/usr/bin/env bash
# Esc right behind an arrow key, in one write to the terminal, is still an Esc: the
# job list asks "Exit ?"; No keeps the console running.
#   esc_after_arrow_e2e.sh REPOSITORY BINDIR
source "$(dirname "$0")/lib.sh"
e2e_init escarrow "$1" "$2"

start_demo
log_in
press Down Escape
wait_for "Exit ?"
press n
wait_gone "Exit ?"
press Up Escape
wait_for "Exit ?"
press y
wait_for "exit-status=0" 15
echo PASS
