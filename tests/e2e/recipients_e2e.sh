#!/usr/bin/env bash
# A job with two message recipients: Send Message Yes, F4 to the recipients screen,
# one name picked with F2 from FS1's users and one typed, Esc and "Save data?" Yes; the
# form's box shows both, the job is kept without submitting, and after leaving the
# console FS1.QMN holds both names in the job's record.
#   recipients_e2e.sh REPOSITORY BINDIR
source "$(dirname "$0")/lib.sh"
e2e_init recipients "$1" "$2"

start_demo
log_in
new_mail_job
wait_for "┤ Send Message to: ├"
wait_for "Esc-Save & Exit"

press IC
wait_for "F2-Pick User Name."
press F2
wait_for "┤ FS1 ├"
wait_for "│ GUEST "
press Down Enter
wait_for "│ │ GUEST "
wait_for "Esc-Save & Exit"
press IC
wait_for "F2-Pick User Name."
press bob Enter
wait_for "│ │ BOB "
wait_for "Esc-Save & Exit"
press Escape
wait_for "Save data?"
press y
wait_gone "┤ Send Message to: ├"
wait_row 14 "│ │ GUEST                                      │"
wait_row 15 "│ │ BOB                                        │"

press F10
wait_for "Job Scheduling"
press F10
wait_for "Submit Job?"
press n
wait_for "MAIL SCAN                   Once on"
leave

# The second record (in description order, after the file access monitoring job).
list="$e2e_site/c/FS1.QMN"
[ "$(stat -c %s "$list")" -eq $((2 * 1053 + 2)) ] || fail "FS1.QMN does not hold two jobs"
field() { dd if="$list" bs=1 skip=$((1053 + $1)) count="$2" status=none | tr -d '\0'; }
[ "$(field 151 1 | od -An -tu1 | tr -d ' ')" = 1 ] || fail "Send Message is not Yes in the file"
[ "$(field 152 6)" = $'\x05GUEST' ] || fail "recipient 1 is not GUEST"
[ "$(field 185 4)" = $'\x03BOB' ] || fail "recipient 2 is not BOB"
[ "$(field 218 1)" = "" ] || fail "a third recipient was stored"
echo PASS
