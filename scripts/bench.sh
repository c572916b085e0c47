#!/usr/bin/env bash
# Builds the benchmarks and the programs in Release (build-release/) and measures, in one
# run on this machine with a warm cache, every figure beside its baseline; prints a table
# of figure, ours, baseline, ratio, goal and whether it holds, and a table of how the
# costs grow with the size of the job list and the log. Whole programs are timed as
# medians of interleaved runs. The raw results stay in build-release/bench/ (the tables
# in tables.md). Exit status 0 even when a goal is missed: it is a measurement.
#   bench.sh [--no-build]      (QM_BUILD_JOBS: parallel build jobs, 4 by default)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir="$top/build-release"
out="$dir/bench"
if [ "${1:-}" != "--no-build" ]; then
  bash "$top/scripts/packages.sh"
  # -O2: GCC 12 at -O3 warns falsely (-Wrestrict) inside std::string, and warnings fail.
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
  cmake --build "$dir" -j "${QM_BUILD_JOBS:-4}" --target qmconsole qmserver bench_connect bench_logreader \
    bench_logload bench_station qmsetup bench_terminal bench_utils bench_joblist >/dev/null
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
run bench_terminal
run bench_utils
run bench_joblist
# The scanner beside clamdscan and clamscan: its own script (it starts a clamd), its
# figures into scanner.json.
bash "$top/scripts/bench-scanner.sh" --no-build >"$out/scanner.txt"

# Start-up: qmconsole in an 80 x 25 tmux session against a running qmserver, from the
# exec of tmux to the password prompt, and from the password's Enter to the drawn job
# list, less the pauses the program's own timing defines (their nominal lengths, from
# the QM_PAUSE_LOG the console writes); against `tmux new-session -d true` until its
# server has gone. Both are whole processes. In the same set-up, idle: the console on the
# job list with the mouse on as a user has it, its wake-ups over 10 seconds.
echo "measuring start-up and idle ..." >&2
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
key=$("$bin/qmsetup" --new-key)
(umask 077 && : >"$work/server.conf" && : >"$work/workstation.conf")
cat >"$work/server.conf" <<EOF
server FS1
listen 127.0.0.1:0
network 00000001
volume SYS: $(quote "$work/sys")
user ADMIN
connection 1 ADMIN 127.0.0.1:4003 key $key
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
server FS1 $ncp connection 1 network 00000001 key $key
volume FS1/SYS: $(quote "$work/sys")
map F: FS1/SYS:
ipx 127.0.0.1
EOF

python3 - "$out" "$bin/qmconsole" "$work/workstation.conf" "$work" <<'PYTHON'
import json, os, re, statistics, subprocess, sys, time

out, console, workstation, work = sys.argv[1:5]
socket = f"qm-bench-{os.getpid()}"
env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="xterm-256color")

def tmux(*args, **kw):
    return subprocess.run(["tmux", "-L", socket, *args], env=env, capture_output=True, text=True, **kw)

def wait_for(text, start):
    while text not in tmux("capture-pane", "-p").stdout:
        if time.perf_counter() - start > 10:
            raise SystemExit(f"qmconsole never showed {text!r}")
    return time.perf_counter() - start

def pauses(log):
    nominal = taken = 0
    for line in open(log):
        _, ms, us = line.split()
        nominal += int(ms)
        taken += int(us) / 1000
    return nominal, taken

def open_console(log, settings=""):
    """qmconsole in a fresh 80 x 25 session, through the password to the drawn job list;
    returns the seconds from the start of tmux to the prompt and from Enter to the list."""
    start = time.perf_counter()
    tmux("new-session", "-d", "-x", "80", "-y", "25",
         f"env {settings}QM_PAUSE_LOG='{log}' QM_WORKSTATION='{workstation}' '{console}'; sleep 30")
    to_prompt = wait_for("Password:", start)
    enter = time.perf_counter()
    tmux("send-keys", "BENCH", "Enter")
    return to_prompt, wait_for("EscExit", enter)

def close_console():
    tmux("kill-server")
    while tmux("has-session").returncode == 0:
        time.sleep(0.01)

def console_start(run):
    log = f"{work}/pauses.{run}"
    to_prompt, to_list = open_console(log)
    nominal, taken = pauses(log)
    close_console()
    return {"to_prompt_ms": 1000 * to_prompt, "to_list_ms": 1000 * to_list, "nominal_ms": nominal,
            "taken_ms": taken, "rest_ms": 1000 * (to_prompt + to_list) - nominal}

def descendants(pid):
    children = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
    return [c for child in children for c in (child, *descendants(child))]

def switches(pid):
    """Context switches of a process so far, voluntary and not: each is a wake-up."""
    fields = dict(line.split(":", 1) for line in open(f"/proc/{pid}/status"))
    return int(fields["voluntary_ctxt_switches"]) + int(fields["nonvoluntary_ctxt_switches"])

def console_idle(seconds):
    # The mouse as a user has it: tmux passes the mouse on, and the terminal type's
    # terminfo has mouse reports, so the console switches its reporting on.
    open_console(f"{work}/pauses.idle", "TERM=xterm-256color ")
    tmux("set", "-g", "mouse", "on")
    pane = tmux("display", "-p", "#{pane_pid}").stdout.strip()
    pid = next((p for p in descendants(pane) if open(f"/proc/{p}/comm").read().strip() == "qmconsole"), None)
    if pid is None:
        raise SystemExit("the console's process was not found under the tmux pane")
    if tmux("display", "-p", "#{mouse_any_flag}").stdout.strip() != "1":
        raise SystemExit("the console did not switch mouse reporting on")
    # The clock display's date and time are on row 1 of the job list only while it is on.
    clock = re.search(r"\d\d:\d\d:\d\d", tmux("capture-pane", "-p").stdout.splitlines()[0]) is not None
    time.sleep(1)  # the last of the drawing
    before = switches(pid)
    time.sleep(seconds)
    woken = switches(pid) - before
    close_console()
    return {"wakeups_per_s": woken / seconds, "seconds": seconds, "clock_shown": clock}

def tmux_true():
    start = time.perf_counter()
    tmux("new-session", "-d", "true")
    while tmux("has-session").returncode == 0:
        pass
    return time.perf_counter() - start

console_start("warm"); tmux_true()  # warm the cache
runs, base = [], []
for run in range(9):
    runs.append(console_start(run))
    base.append(tmux_true())
result = {key: statistics.median(r[key] for r in runs) for key in runs[0]}
result["tmux_true_ms"] = 1000 * statistics.median(base)
json.dump(result, open(f"{out}/startup.json", "w"))
json.dump(console_idle(10), open(f"{out}/idle.json", "w"))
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
row("connect, sealed (bindery lookup + 4 chunks) vs 6 raw UDP round trips", c, raw, "ms", "ratio <= 2", c / raw <= 2)
seal_us = 1000 * ms(connect["SealA576BytePacket"])
row("sealing one 576-byte packet", seal_us, None, "us", "< 2 us", seal_us < 2)

# The log load as a program of its own (exec included) beside wc -l, and as the viewer
# does it inside the running console: medians of interleaved runs.
text = open(f"{out}/bench_logreader.txt").read()
load, wc = map(float, re.search(r"load and last page: ([0-9.]+) ms; wc -l: ([0-9.]+) ms", text).groups())
process, empty = map(float, re.search(r"bench_logload\): ([0-9.]+) ms, ratio [0-9.]+; of which starting it "
                                      r"\(an empty log\): ([0-9.]+) ms", text).groups())
row("log load as a process, 65,535 lines / 5 MB, vs wc -l", process, wc, "ms", "ratio <= 1.5", process / wc <= 1.5)
row("log load inside the console, 65,535 lines, vs wc -l", load, wc, "ms", "ratio <= 1.5", load / wc <= 1.5)
for key, figure in (("End", "End at the end of the log"), ("PgUp", "PgUp at the end of the log")):
    value = float(re.search(rf"^{key} at the end: ([0-9.]+) ms", text, re.M).group(1))
    row(figure, value, None, "ms", "< 1 ms", value < 1)
per_line = float(re.search(r"memory per line of 80 dashes: ([0-9.]+) bytes", text).group(1))
rows.append(("memory per line of an 80-dash log", f"{per_line:.1f} B", "-", "-", "<= 24 B",
             "yes" if per_line <= 24 else "NO"))

# The scanner's rows as scripts/bench-scanner.sh made them, and its scaling table below.
scans = json.load(open(f"{out}/scanner.json"))
rows += [tuple(r) for r in scans["rows"]]

term = bench("bench_terminal")
move, full = term["BarMovesOneRow"]["terminal_bytes"], term["FullRepaint"]["terminal_bytes"]
rows.append(("bytes to the terminal: bar move vs full repaint", f"{move:.0f} B", f"{full:.0f} B",
             f"{100 * move / full:.2f} %", "<= 5 %", "yes" if move / full <= 0.05 else "NO"))
viewer = term["LogViewerLineMove"]
line, page = viewer["terminal_bytes"], viewer["full_repaint_bytes"]
rows.append(("bytes to the terminal: log viewer line vs full repaint", f"{line:.0f} B", f"{page:.0f} B",
             f"{100 * line / page:.2f} %", "<= 15 %", "yes" if line / page <= 0.15 else "NO"))
# With the clock display on, the console wakes for its second; where the screen has no
# clock, the key wait still ends once a second.
idle = json.load(open(f"{out}/idle.json"))
rows.append((f"idle wake-ups a second on the job list (with a mouse), over {idle['seconds']} s",
             f"{idle['wakeups_per_s']:.1f} /s",
             "1 /s, the clock's second" if idle["clock_shown"] else "1 /s, the key wait's second (no clock shown)",
             f"{idle['wakeups_per_s']:.3f}", "<= 2", "yes" if idle["wakeups_per_s"] <= 2 else "NO"))

start = json.load(open(f"{out}/startup.json"))
row("start-up less its pauses (to prompt + Enter to job list) vs tmux new-session true", start["rest_ms"],
    start["tmux_true_ms"], "ms", "ratio <= 3", start["rest_ms"] / start["tmux_true_ms"] <= 3)
row("start-up pauses: time taken vs nominal sum", start["taken_ms"], start["nominal_ms"], "ms", "within 2 %",
    abs(start["taken_ms"] / start["nominal_ms"] - 1) <= 0.02)

jobs = bench("bench_joblist")
save, loaded = jobs["SaveJobListFile/30000"], jobs["LoadJobListFile/30000"]
rows.append(("job list file, 30,000 jobs: write calls of a save per 64 KB block",
             f"{save['calls']:.0f} calls", f"{save['blocks']:.0f} blocks", f"{save['calls'] / save['blocks']:.3f}",
             "<= 1", "yes" if save["calls"] <= save["blocks"] else "NO"))
# The loader reads the file twice: its sum first, then its records.
rows.append(("job list file, 30,000 jobs: read calls of a load per 64 KB block and pass",
             f"{loaded['calls'] / 2:.0f} calls", f"{loaded['blocks']:.0f} blocks",
             f"{loaded['calls'] / 2 / loaded['blocks']:.3f}", "<= 1",
             "yes" if loaded["calls"] <= 2 * loaded["blocks"] else "NO"))
small_key, large_key = jobs["KeyAtTheEndOfTheList/500"], jobs["KeyAtTheEndOfTheList/30000"]
rows.append(("job list key (Up at the end): links followed, 30,000 vs 500 jobs", f"{large_key['steps']:.1f}",
             f"{small_key['steps']:.1f}", f"{large_key['steps'] / small_key['steps']:.3f}", "ratio 1 (flat)",
             "yes" if large_key["steps"] <= 1.01 * small_key["steps"] else "NO"))

utils = bench("bench_utils")
extra = [("InsertJob into a list of 5,000 jobs", ms(jobs["InsertJobIntoAListOf5000"])),
         ("terminal output for one key (bar move)", ms(term["BarMovesOneRow"])),
         ("PackRuns of a log line", ms(utils["PackLogLine"])),
         ("UnpackRuns of a log line", ms(utils["UnpackLogLine"]))]

def duration(value):
    return f"{value:.2f} ms" if value >= 1 else f"{value * 1000:.2f} us"

scaling = []
for n in (500, 5000, 30000):
    scaling.append((f"job list of {n:,} jobs", f"load {duration(ms(jobs[f'LoadJobListFile/{n}']))}, "
                    f"save {duration(ms(jobs[f'SaveJobListFile/{n}']))}, "
                    f"one key {duration(ms(jobs[f'KeyAtTheEndOfTheList/{n}']))}"))
small, small_wc = map(float, re.search(r"10000 lines ([0-9.]+) ms \(wc -l ([0-9.]+) ms\)", text).groups())
scaling.append(("log of 10,000 lines (a process)", f"load {small:.2f} ms, wc -l {small_wc:.2f} ms"))
scaling.append(("log of 65,535 lines (a process)", f"load {process:.2f} ms, wc -l {wc:.2f} ms; "
                f"an empty log {empty:.2f} ms"))
lines = []
heads = ("figure", "ours", "baseline", "ratio", "goal", "holds")
widths = [max(len(str(r[i])) for r in rows + [heads]) for i in range(6)]
line = lambda r: "| " + " | ".join(str(v).ljust(widths[i]) for i, v in enumerate(r)) + " |"
lines.append(line(heads))
lines.append("|" + "|".join("-" * (w + 2) for w in widths) + "|")
lines += [line(r) for r in rows]
lines += ["", "| size | cost |", "|---|---|"]
lines += [f"| {name} | {value} |" for name, value in scaling]
lines += [""] + scans["scaling_table"]
lines += ["", "| hot path | time |", "|---|---|"]
lines += [f"| {name} | {duration(value)} |" for name, value in extra]
lines += ["", f"start-up: {start['to_prompt_ms']:.1f} ms to the prompt, {start['to_list_ms']:.1f} ms from Enter "
          f"to the job list; pauses {start['nominal_ms']:.0f} ms nominal, {start['taken_ms']:.1f} ms taken"]
open(f"{out}/tables.md", "w").write("\n".join(lines) + "\n")
print("\n".join(lines))
PYTHON
