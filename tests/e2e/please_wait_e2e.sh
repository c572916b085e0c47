#!/usr/bin/env bash
# FS1's NLM does not answer: while the console waits for it, the "Please wait..." box is
# on the terminal, with the window animation and without it (/XP), until "Can't
# communicate with Quillmar.NLM" replaces it; Continue goes on to FS1's list.
#   please_wait_e2e.sh REPOSITORY BINDIR
source "$(dirname "$0")/lib.sh"
e2e_init pleasewait "$1" "$2"

make_site
sed -i 's/^\(nlm .*\)$/\1 silent/' "$e2e_site/fs1/server.conf"
grep -q '^nlm .* silent$' "$e2e_site/fs1/server.conf" || fail "FS1's NLM was not made silent"

for switches in "" /XP; do
  [ -z "$switches" ] || new_session
  start_demo $switches
  wait_for "║      FS2      ║" 20
  press Enter
  wait_for "Please wait..." 3
  shows "Can't communicate with Quillmar.NLM" && fail "the box came only with the answer ($switches)"
  wait_for "Can't communicate with Quillmar.NLM" 15
  press Right Enter
  wait_for "╣ FS1 ╠"
  leave
done
echo PASS
