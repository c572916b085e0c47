#!/usr/bin/env bash
# A program directory that cannot be written to: the job list file cannot be written on
# leaving, "C:\FS1.QMN - Access denied." offers Retry and Quit. Retry while it stays
# read-only asks again; made writable, Retry writes the file and the console ends with
# status 0. Quit ends without the file and without a stray temporary file.
# As root (who may write anywhere) the console runs as the user nobody.
#   readonly_dir_e2e.sh REPOSITORY BINDIR
source "$(dirname "$0")/lib.sh"
e2e_init readonly "$1" "$2"

make_site
as_user=""
top=$e2e_top bin=$e2e_bin
if [ "$(id -u)" -eq 0 ]; then
  as_user="setpriv --reuid=65534 --regid=65534 --clear-groups --"
  # A checkout that nobody may enter (a private temporary directory, say): the
  # programs and scripts the demo needs are run from copies in the work directory.
  if ! $as_user test -r "$top/scripts/run.sh" -a -x "$bin/qmconsole" -a -r "$bin/VERAZ.HLP"; then
    mkdir -p "$e2e_work/top" "$e2e_work/bin"
    cp -r "$top/scripts" "$e2e_work/top/"
    cp "$bin/qmconsole" "$bin/qmserver" "$bin/VERAZ.HLP" "$e2e_work/bin/"
    top=$e2e_work/top bin=$e2e_work/bin
  fi
  chown -R 65534:65534 "$e2e_work"
fi
program_dir="$e2e_site/c"
run_console() {
  chmod a-w "$program_dir"
  start_session 80 25 "$as_user env QM_BIN_DIR='$bin' '$top/scripts/run.sh' --site '$e2e_site'"
  log_in
  press Escape
  wait_for "Exit ?"
  press y
  wait_for "C:\\FS1.QMN - Access denied."
  wait_for "► Retry ◄    Quit"
}

run_console
press Enter
sleep 0.5
wait_for "C:\\FS1.QMN - Access denied."
shows "exit-status=" && fail "Retry on a read-only directory ended the console"
[ -e "$program_dir/FS1.QMN" ] && fail "FS1.QMN appeared in a read-only directory"
chmod u+w "$program_dir"
press Enter
wait_for "exit-status=0" 15
[ "$(stat -c %s "$program_dir/FS1.QMN")" -eq $((1053 + 2)) ] || fail "Retry did not write FS1.QMN"

new_session
rm "$program_dir/FS1.QMN"
run_console
press Right Enter
wait_for "exit-status=" 15
[ "$(ls "$program_dir")" = "VERAZ.HLP" ] || fail "the program directory holds: $(ls "$program_dir")"
echo PASS
