#!/usr/bin/env bash
# A new Now job submitted while FS1's server is down: "Can't communicate with
# Quillmar.NLM", and the job is not in the list afterwards, nor in FS1.QMN after leaving.
#   submit_refused_e2e.sh REPOSITORY BINDIR
source "$(dirname "$0")/lib.sh"
e2e_init submit_refused "$1" "$2"

start_demo
log_in
stop_server fs1

press IC
wait_for "Quillmar Scan Job Information"
press "Lost scan"
wait_for "Description.........[LOST SCAN"
submit_now
wait_for "Can't communicate with Quillmar.NLM" 15
press Enter
wait_gone "Can't communicate with Quillmar.NLM"
wait_gone "Quillmar Scan Job Information"
wait_for "FILE ACCESS MONITORING"
wait_for "1Help 2Log 3Submit"
shows "LOST SCAN" && fail "the job that was never submitted is in the list"
leave
grep -a -q "LOST SCAN" "$e2e_site/c/FS1.QMN" && fail "the job that was never submitted is in FS1.QMN"
echo PASS
