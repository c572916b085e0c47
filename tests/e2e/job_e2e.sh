#!/usr/bin/env bash
# A job's whole life on FS1: Ins, a description, the volume SYS:, the starting path
# APPS and the rest defaults; F10 opens the scheduling dialog, Frequency Now, F10,
# "Submit Job?" Yes. The NLM runs it a minute later; F5 shows "Done OK." with the
# counts, F2 the log naming the infected file, F9 prints it into the printer file, Del
# there deletes the log and Del in the list deletes the job.
#   job_e2e.sh REPOSITORY BINDIR
source "$(dirname "$0")/lib.sh"
e2e_init job "$1" "$2"

start_demo
log_in
press IC
wait_for "Quillmar Scan Job Information"
expect_row 7 "Volume..............[SYS:"
press "Now scan" Tab Tab APPS Tab
wait_for "Starting Path.......[APPS "
submit_now
wait_for "NOW SCAN                    Now"
row_holds 10 "√" || fail "the submitted job has no check mark"

log="$e2e_site/fs1/sys/APPS/QM000001.LOG"
wait_for_run "$log"

press Down F5
wait_for "Job Result"
wait_for "Result code   :  Done OK."
expect_row 13 "Files scanned : 4"
expect_row 14 "Viruses found : 1"
expect_row 15 "Not removed   : 0"
press x
wait_gone "Job Result"

press F2
wait_for "┤ QM000001.LOG ├"
wait_for "SYS:\\APPS\\GAMES\\EICAR.COM  infected with EICAR-Test-File.UNOFFICIAL - removed"
expect_row 25 "EscExit DelDel 9Print"
press F9
wait_for "Set your printer On Line !"
press Enter
wait_for "EscExit DelDel 9Print"
# The log's lines as DOS text lines, the times of the run aside.
sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}/TIME/' "$e2e_site/printer.txt" >"$e2e_work/printed"
cat >"$e2e_work/expected" <<'TEXT'
Quillmar NLM job "NOW SCAN" started TIME
SYS:\APPS\GAMES\EICAR.COM  infected with EICAR-Test-File.UNOFFICIAL - removed
Finished TIME: 4 files scanned, 1 viruses found, 0 infected files left in place
TEXT
sed -i 's/$/\r/' "$e2e_work/expected"
cmp -s "$e2e_work/printed" "$e2e_work/expected" || fail "the printer file holds: $(cat -A "$e2e_site/printer.txt")"

press DC
wait_for "Delete QM000001.LOG"
press y
wait_for "EscExit 9Print"
[ -e "$log" ] && fail "the log is still there after Del"
press Escape
wait_for "NOW SCAN                    Now"

press DC
wait_for "Delete NOW SCAN ?"
press y
wait_gone "NOW SCAN"
leave
[ "$(stat -c %s "$e2e_site/c/FS1.QMN")" -eq $((1053 + 2)) ] || fail "FS1.QMN does not hold the one job left"
echo PASS
