#!/usr/bin/env bash
# Builds the benchmarks and the programs in Release (build-release/) and measures, in one
# run on this machine with a warm cache, every figure beside its baseline; prints a table
# of figure, ours, baseline, ratio, goal and whether it holds. The raw results stay in
# build-release/bench/. Exit status 0 even when a goal is missed: it is a measurement.
#   bench.sh [--no-build]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir="$top/build-release"
out="$dir/bench"
if [ "${1:-}" != "--no-build" ]; then
  bash "$top/scripts/packages.sh"
  # -O2: GCC 12 at -O3 warns falsely (-Wrestrict) inside std::string, and warnings fail.
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target qmconsole qmserver bench_connect bench_logreader \
    bench_scanner bench_terminal bench_utils bench_joblist >/dev/null
fi
command -v tmux >/dev/null || { echo "$0: tmux is needed for the start-up figure" >&2; exit 2; }
bin="$dir/bin"
mkdir -p "$out"

run() {  # run NAME [benchmark arguments...]: JSON into $out/NAME.json, its other output into NAME.txt
  local name=$1
  shift
  echo "measuring $name ..." >&2
  "$bin/$name" --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@" >"$out/$name.txt" 2>&1
}
run bench_connect --benchmark_min_time=0.5
run bench_logreader
run bench_scanner
run bench_terminal
run bench_utils
run bench_joblist

# Start-up: qmconsole in an 80 x 25 tmux session against a running qmserver, from the
# exec of tmux to the first frame with the connection made (the password prompt),
# against `tmux new-session -d true` until its server has gone. Both are whole processes.
echo "measuring start-up ..." >&2
work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/c" "$work/sys" "$work/state"
cp "$bin/VERAZ.HLP" "$work/c/" 2>/dev/null || true
# A word of a description, quoted as make-demo-site.sh quotes it.
quote() { local s=${1//\\/\\\\}; s=${s//\"/\\\"}; printf '"%s"' "$s"; }
cat >"$work/server.conf" <<EOF
server FS1
listen 127.0.0.1:0
network 00000001
volume SYS: $(quote "$work/sys")
user ADMIN
connection 1 ADMIN 127.0.0.1:4003
nlm 127.0.0.1:0 socket 8374 password BENCH access-monitoring no
state $(quote "$work/state")
signatures $(quote "$top/server/signatures")
EOF
chmod 600 "$work/server.conf"
"$bin/qmserver" --config "$work/server.conf" >"$work/ready" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do grep -q '^ready' "$work/ready" 2>/dev/null && break; sleep 0.05; done
ncp=$(sed -n 's/^ready FS1 ncp=\([0-9.:]*\) .*/\1/p' "$work/ready")
[ -n "$ncp" ] || { echo "$0: qmserver did not start" >&2; cat "$work/server.log" >&2; exit 1; }
cat >"$work/workstation.conf" <<EOF
home C:\\
drive C: $(quote "$work/c")
server FS1 $ncp connection 1 network 00000001
volume FS1/SYS: $(quote "$work/sys")
map F: FS1/SYS:
ipx 127.0.0.1
EOF

python3 - "$out" "$bin/qmconsole" "$work/workstation.conf" <<'PYTHON'
import json, os, re, statistics, subprocess, sys, time

out, console, workstation = sys.argv[1:4]
socket = f"qm-bench-{os.getpid()}"
env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="xterm-256color")

def tmux(*args, **kw):
    return subprocess.run(["tmux", "-L", socket, *args], env=env, capture_output=True, text=True, **kw)

def console_start():
    start = time.perf_counter()
    tmux("new-session", "-d", "-x", "80", "-y", "25",
         f"env QM_WORKSTATION='{workstation}' '{console}'; sleep 30")
    while "Password:" not in tmux("capture-pane", "-p").stdout:
        if time.perf_counter() - start > 10:
            raise SystemExit("qmconsole never showed its password prompt")
    took = time.perf_counter() - start
    tmux("kill-server")
    while tmux("has-session").returncode == 0:
        time.sleep(0.01)
    return took

def tmux_true():
    start = time.perf_counter()
    tmux("new-session", "-d", "true")
    while tmux("has-session").returncode == 0:
        pass
    return time.perf_counter() - start

console_start(); tmux_true()  # warm the cache
ours, base = [], []
for _ in range(9):
    ours.append(console_start())
    base.append(tmux_true())
json.dump({"console_ms": 1000 * statistics.median(ours), "tmux_true_ms": 1000 * statistics.median(base)},
          open(f"{out}/startup.json", "w"))
PYTHON

python3 - "$out" <<'PYTHON'
import json, re, sys

out = sys.argv[1]

def bench(name):
    data = json.load(open(f"{out}/{name}.json"))
    # Names without the suffixes Google Benchmark adds (/iterations:N, /manual_time).
    return {re.sub(r"/(iterations:\d+|manual_time)", "", b["name"]): b for b in data["benchmarks"]}

def ms(b):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
    return b["real_time"] * scale

rows = []
def row(figure, ours, base, unit, goal, holds, ratio=None):
    if ratio is None and base:
        ratio = ours / base
    rows.append((figure, f"{ours:.3f} {unit}", f"{base:.3f} {unit}" if base else "-",
                 f"{ratio:.3f}" if ratio is not None else "-", goal, "yes" if holds else "NO"))

connect = bench("bench_connect")
c, raw = ms(connect["RequestConnectAgainstQmserver"]), ms(connect["RawUdpRoundTrips/6"])
row("connect (bindery lookup + 4 chunks) vs 6 raw UDP round trips", c, raw, "ms", "ratio <= 2", c / raw <= 2)

# The log load as the viewer does it inside the console, beside wc -l as a whole process:
# medians of interleaved runs (the load as a process of its own is printed beside it).
text = open(f"{out}/bench_logreader.txt").read()
load, wc = map(float, re.search(r"load and last page: ([0-9.]+) ms; wc -l: ([0-9.]+) ms", text).groups())
row("log load, 65,535 lines / 5 MB, vs wc -l", load, wc, "ms", "ratio <= 1.5", load / wc <= 1.5)
for key, figure in (("End", "End at the end of the log"), ("PgUp", "PgUp at the end of the log")):
    value = float(re.search(rf"^{key} at the end: ([0-9.]+) ms", text, re.M).group(1))
    row(figure, value, None, "ms", "< 1 ms", value < 1)
per_line = float(re.search(r"memory per line of 80 dashes: ([0-9.]+) bytes", text).group(1))
rows.append(("memory per line of an 80-dash log", f"{per_line:.1f} B", "-", "-", "<= 24 B",
             "yes" if per_line <= 24 else "NO"))

scan = bench("bench_scanner")["BM_ScanVersusFindGrepRatio"]
row("scan of 10,000 small files vs find + grep -l", scan["scan_ms"], scan["find_grep_ms"], "ms", "ratio <= 2",
    scan["ratio"] <= 2)

term = bench("bench_terminal")
move, full = term["BarMovesOneRow"]["terminal_bytes"], term["FullRepaint"]["terminal_bytes"]
rows.append(("bytes to the terminal: bar move vs full repaint", f"{move:.0f} B", f"{full:.0f} B",
             f"{100 * move / full:.2f} %", "<= 5 %", "yes" if move / full <= 0.05 else "NO"))

start = json.load(open(f"{out}/startup.json"))
row("start-up to the first frame (connected) vs tmux new-session true", start["console_ms"], start["tmux_true_ms"],
    "ms", "ratio <= 3", start["console_ms"] / start["tmux_true_ms"] <= 3)

jobs = bench("bench_joblist")
utils = bench("bench_utils")
extra = [("InsertJob into a list of 5,000 jobs", ms(jobs["InsertJobIntoAListOf5000"])),
         ("loading a job list file of 5,000 jobs", ms(jobs["LoadJobListFileOf5000"])),
         ("terminal output for one key (bar move)", ms(term["BarMovesOneRow"])),
         ("PackRuns of a log line", ms(utils["PackLogLine"])),
         ("UnpackRuns of a log line", ms(utils["UnpackLogLine"]))]

heads = ("figure", "ours", "baseline", "ratio", "goal", "holds")
widths = [max(len(str(r[i])) for r in rows + [heads]) for i in range(6)]
line = lambda r: "| " + " | ".join(str(v).ljust(widths[i]) for i, v in enumerate(r)) + " |"
print(line(heads))
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for r in rows:
    print(line(r))
print()
print("| hot path | time |")
print("|---|---|")
for name, value in extra:
    print(f"| {name} | {value:.1f} ms |" if value >= 1 else f"| {name} | {value * 1000:.2f} us |")
PYTHON
