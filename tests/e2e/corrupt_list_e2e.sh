#!/usr/bin/env bash
# A job list file whose bytes do not sum to 0: "CRC error in config file.", Continue
# gives an empty list and the file stays until it is next written; Quit ends the
# console.
#   corrupt_list_e2e.sh REPOSITORY BINDIR
source "$(dirname "$0")/lib.sh"
e2e_init corrupt "$1" "$2"

make_site
# One record and a trailer, of the right length, with a sum that is not 0.
{ head -c 1053 /dev/zero | tr '\0' 'A'; printf 'xy'; } >"$e2e_site/c/FS1.QMN"
cp "$e2e_site/c/FS1.QMN" "$e2e_work/corrupt.QMN"

# The demo up to FS1's password, given, and the box about its job list file.
open_fs1_on_the_corrupt_file() {
  start_demo
  wait_for "║      FS2      ║" 20
  press Enter
  wait_for "Password:"
  press DEMO Enter
  wait_for "CRC error in config file."
}

open_fs1_on_the_corrupt_file
cmp -s "$e2e_site/c/FS1.QMN" "$e2e_work/corrupt.QMN" || fail "the file changed before it was written"
press Enter   # Continue
wait_for "╣ FS1 ╠"
wait_gone "CRC error in config file."
shows "FILE ACCESS MONITORING" && fail "the list is not empty after Continue"
cmp -s "$e2e_site/c/FS1.QMN" "$e2e_work/corrupt.QMN" || fail "Continue changed the file"

# F4 to FS2 and back reads the file again (the empty list erased it on leaving FS1).
press F4
wait_for "║      FS2      ║"
press Down Enter
wait_for "Password:"
press DEMO Enter
wait_for "╣ FS2 ╠"
[ -e "$e2e_site/c/FS1.QMN" ] && fail "leaving FS1 with an empty list kept its file"
leave

# Again with the corrupt file, and Quit: the console ends.
cp "$e2e_work/corrupt.QMN" "$e2e_site/c/FS1.QMN"
new_session
open_fs1_on_the_corrupt_file
press Right Enter   # Quit
wait_for "exit-status=0" 15
echo PASS
