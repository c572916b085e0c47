#!/usr/bin/env bash
# The console on terminals and locales other than a UTF-8 xterm, as a new user meets them:
# with LANG=C the frames and shades are the terminal's line-drawing characters (never
# "?") and the job list's scroll bar shows its thumb apart from its track; TERM dumb,
# unset or unknown ends with status 2 and says why; --help, --version and /? print their
# texts and end with status 0 without a workstation description; an idle console with
# the mouse on wakes at most twice a second.
#   locale_term_e2e.sh REPOSITORY BINDIR
source "$(dirname "$0")/lib.sh"
e2e_init locale "$1" "$2"
console="$e2e_bin/qmconsole"

# In the C locale, on the server list and on the job list.
start_session 80 25 "env LANG=C LC_ALL=C QM_BIN_DIR='$e2e_bin' '$e2e_top/scripts/run.sh' --site '$e2e_site'"
wait_for "x      FS2      x" 20
# capture-pane -e shows where the line-drawing set begins (SO) and ends (SI).
page=$(tm capture-pane -p -e)
sed -n 1p <<<"$page" | grep -q $'\x0elqqqqqqqq' || fail "the frame is not drawn with the line-drawing set"
[ "$(sed -n 1,3p <<<"$page" | tr -cd '\016\017' | tail -c1)" = $'\x0e' ] && row_holds 4 aaaaaaaa ||
  fail "the shade is not drawn with the line-drawing set"
shows "?" && fail "a '?' on the server list in the C locale"
press Enter
wait_for "Password:"
press DEMO Enter
wait_for "FILE ACCESS MONITORING"
shows "?" && fail "a '?' on the job list in the C locale"
# A second job gives the list its scroll bar (column 78, the track from row 8): the
# thumb on the first job is '#' (xterm has no solid block), the track the checkerboard.
press IC
wait_for "Quillmar Scan Job Information"
press NIGHTLY F10
wait_for "Job Scheduling"
press F10
wait_for "Submit Job?"
press n
bar_reads() { [ "$(screen | sed -n 8,10p | cut -c78 | tr -d '\n')" = "$1" ]; }
deadline=$((SECONDS + 10))
until bar_reads "#aa"; do
  [ $SECONDS -lt $deadline ] || fail "the scroll bar's thumb does not stand out from its track"
  sleep 0.1
done

# Idle on the job list, clock on, mouse reporting on: context switches of the console
# over 5 seconds (its clock's second, at most twice a second, and some slack).
pane=$(tm display -p '#{pane_pid}')
descendants() { local p; for p in $(pgrep -P "$1"); do echo "$p"; descendants "$p"; done; }
pid=
for p in $(descendants "$pane"); do [ "$(cat /proc/$p/comm 2>/dev/null)" = qmconsole ] && pid=$p; done
[ -n "$pid" ] || fail "the console's process was not found"
switches() { awk '/^voluntary_ctxt_switches/ {v=$2} /^nonvoluntary_ctxt_switches/ {n=$2} END {print v + n}' "/proc/$1/status"; }
sleep 1
before=$(switches "$pid")
sleep 5
after=$(switches "$pid")
woken=$((after - before))
echo "idle: $woken context switches in 5 seconds"
[ "$woken" -le 15 ] || fail "the idle console woke $woken times in 5 seconds"
leave

# TERM that cannot draw the screen.
for term in dumb unset no-such-terminal; do
  new_session
  if [ "$term" = unset ]; then setting="-u TERM"; else setting="TERM=$term"; fi
  start_session 80 25 "env $setting QM_BIN_DIR='$e2e_bin' '$e2e_top/scripts/run.sh' --site '$e2e_site'"
  wait_for "exit-status=" 20
  shows "exit-status=2" || fail "TERM=$term did not end with status 2"
  case $term in
    dumb) shows "'dumb' cannot address the cursor" || fail "no reason for TERM=dumb" ;;
    unset) shows "TERM is not set" || fail "no reason without TERM" ;;
    *) shows "'no-such-terminal' is not known to terminfo" || fail "no reason for an unknown TERM" ;;
  esac
done

# The texts, with a workstation description that is not there.
for argument in --help --version "/?"; do
  new_session
  start_session 80 25 "env QM_WORKSTATION='$e2e_work/missing.cfg' TERM=dumb '$console' '$argument'"
  wait_for "exit-status=" 10
  shows "exit-status=0" || fail "$argument did not end with status 0"
  case $argument in
    --help) shows "Usage: qmconsole" || fail "no usage for --help" ;;
    --version) shows "qmconsole (Quillmar NLM Job Console) 7.01" || fail "no version" ;;
    *) shows "/?, /H - This help screen." || fail "no help text for /?" ;;
  esac
done
echo PASS
