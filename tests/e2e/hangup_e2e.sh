#!/usr/bin/env bash
# The console runs with SIGHUP ignored (as under nohup) and its terminal goes away (the
# tmux server is killed): it ends within a few seconds instead of spinning, and FS1.QMN
# is left as it was.
#   hangup_e2e.sh REPOSITORY BINDIR
source "$(dirname "$0")/lib.sh"
e2e_init hangup "$1" "$2"

make_site
# The programs of this build, with a qmconsole in front that notes its pid and ignores
# SIGHUP before it becomes the real one.
bin="$e2e_work/bin"
real=$(cd "$e2e_bin" && pwd)
mkdir "$bin"
for program in "$real"/qm* "$real"/VERAZ.HLP; do ln -s "$program" "$bin/"; done
rm "$bin/qmconsole"
# In a sanitized build LeakSanitizer's check at the exit stops the program's threads with a
# tracer of its own; on a loaded machine, after the terminal went away, that tracer was
# seen to wait for good while the console spun (ASan, a busy loop on one of two cores).
# What ends the program is this test's point; leaks are checked by every other sanitized run.
cat >"$bin/qmconsole" <<WRAP
#!/bin/sh
echo \$\$ >"$e2e_work/console.pid"
trap '' HUP
export ASAN_OPTIONS="\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}detect_leaks=0"
exec "$real/qmconsole" "\$@"
WRAP
chmod +x "$bin/qmconsole"

# A first run leaves as usual and writes FS1.QMN.
start_session 80 25 "QM_BIN_DIR='$bin' '$e2e_top/scripts/run.sh' --site '$e2e_site'"
log_in
leave
[ -s "$e2e_site/c/FS1.QMN" ] || fail "the first run wrote no FS1.QMN"

new_session
start_session 80 25 "QM_BIN_DIR='$bin' '$e2e_top/scripts/run.sh' --site '$e2e_site'"
log_in
cp "$e2e_site/c/FS1.QMN" "$e2e_work/before.QMN"
pid=$(cat "$e2e_work/console.pid")
tm kill-server
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$pid"
  fail "the console still runs 5 seconds after its terminal went away"
fi
cmp -s "$e2e_work/before.QMN" "$e2e_site/c/FS1.QMN" || fail "FS1.QMN changed"
echo PASS
