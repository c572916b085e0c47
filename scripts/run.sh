#!/usr/bin/env bash
# Builds, makes (or reuses) the demo site, starts its two file servers in the background
# and runs the console against them in this terminal; the servers stop when it ends.
#   run.sh [--site DIR] [console switches...]
# Each server's pid stands in DIR/run/fs1.pid and DIR/run/fs2.pid while it runs.
# The site is demo-site/ in the repository unless --site or QM_DEMO_SITE names another.
# QM_BIN_DIR names built programs to use instead of building into build/ (the tests, the
# installed demo); QM_HELP_FILE names the help file when it is not beside them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
site=${QM_DEMO_SITE:-$top/demo-site}
if [ "${1:-}" = "--site" ]; then
  [ $# -ge 2 ] || { echo "usage: $0 [--site DIR] [console switches...]" >&2; exit 2; }
  site=$2
  shift 2
fi

if [ -n "${QM_BIN_DIR:-}" ]; then
  bin=$QM_BIN_DIR
else
  bash "$top/scripts/build.sh" qm_programs
  bin="$top/build/bin"
fi
site=$(bash "$top/scripts/make-demo-site.sh" "$site" "${QM_HELP_FILE:-$bin/VERAZ.HLP}")
mkdir -p "$site/run"

# The servers stop in order (SIGTERM, then the wait for each) when the demo ends, on
# Ctrl-C and SIGTERM, and when its terminal closes (SIGHUP); the script then ends on that
# signal, as a program it ran would.
pids=()
stop_servers() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
  rm -f "$site"/run/*.pid
}
trap stop_servers EXIT
for signal in HUP INT TERM; do
  trap "stop_servers; trap - $signal EXIT; kill -$signal \$\$" "$signal"
done

# start NAME: runs the server of the site in the background and waits for its ready
# line, "ready NAME ncp=IP:PORT nlm=IP:PORT"; sets ncp to the bound NCP-lite endpoint.
start() {
  local name=$1 dir="$site/${1,,}" ready="$site/run/${1,,}.ready" line=""
  rm -f "$ready"
  "$bin/qmserver" --config "$dir/server.conf" >"$ready" 2>"$site/run/${1,,}.log" &
  pids+=($!)
  echo "$!" >"$site/run/${1,,}.pid"
  for _ in $(seq 100); do
    line=$(head -n 1 "$ready" 2>/dev/null || true)
    [[ $line == ready* ]] && break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  if [[ ! $line =~ ^ready\ $name\ ncp=([0-9.]+:[0-9]+)\ nlm= ]]; then
    echo "$0: $name did not start; its log:" >&2
    cat "$site/run/${1,,}.log" >&2
    exit 1
  fi
  ncp=${BASH_REMATCH[1]}
}

start FS1
fs1=$ncp
start FS2
fs2=$ncp

# A word of the description, quoted as make-demo-site.sh quotes it.
quote() { local s=${1//\\/\\\\}; s=${s//\"/\\\"}; printf '"%s"' "$s"; }
# key NAME: the key of this workstation's connection 1 on the server.
key() { sed -n 's/^connection 1 .* key \([0-9a-fA-F]*\).*/\1/Ip' "$site/$1/server.conf" | head -n 1; }
fs1_key=$(key fs1)
fs2_key=$(key fs2)
[ -n "$fs1_key" ] && [ -n "$fs2_key" ] || { echo "$0: a server description of $site has no key for connection 1" >&2; exit 1; }
workstation="$site/run/workstation.conf"
# Only this user may read it: it holds the keys.
rm -f "$workstation"
(umask 077 && : >"$workstation")
cat >"$workstation" <<EOF
# This workstation, written by run.sh with the ports the servers bound.
home C:\\
drive C: $(quote "$site/c") label QM
server FS1 $fs1 connection 1 network 00000001 key $fs1_key
server FS2 $fs2 connection 1 network 00000002 key $fs2_key
volume FS1/SYS: $(quote "$site/fs1/sys")
volume FS2/SYS: $(quote "$site/fs2/sys")
map F: FS1/SYS:
map G: FS2/SYS:
ipx 127.0.0.1
printer $(quote "$site/printer.txt")
shell /bin/sh
EOF

password() { sed -n 's/^nlm .* password \([^ ]*\).*/\1/p' "$site/$1/server.conf"; }
# What was started, shown before the screen opens and again after it closes, and kept in
# run/banner.txt for a look from another terminal while the console runs.
banner="$site/run/banner.txt"
cat >"$banner" <<EOF
Demo site: $site
  FS1 at $fs1 (drive F: = FS1/SYS:), NLM password: $(password fs1)
  FS2 at $fs2 (drive G: = FS2/SYS:), NLM password: $(password fs2)
  C: = $site/c (program directory), printer: $site/printer.txt
  server logs: $site/run/fs1.log, $site/run/fs2.log
  this text: $banner
Esc in the job list, then Yes, ends the console; the servers stop with it.
EOF
cat "$banner"
status=0
QM_WORKSTATION="$workstation" "$bin/qmconsole" "$@" || status=$?
cat "$banner"
exit $status
