#!/usr/bin/env bash
# The scanner against clamd and clamscan, in one run on this machine with a warm cache:
# 1,000, 10,000 and 100,000 small files (one in a hundred holds the test file), one database.
# Ours: a scan job's run from its start to its result on a worker whose engine is compiled
# (bench_jobrun). Theirs: clamdscan --multiscan --fdpass as a whole process against a
# clamd that has loaded the same database, and clamscan as a whole process. Prints the
# rows in bench.sh's table (figure | ours | baseline | ratio | goal | holds); the raw
# figures stay in build-release/bench/scanner.json. Exit status 0 even when a goal is
# missed: it is a measurement.
#   bench-scanner.sh [--no-build] [--database FILE]
# The database defaults to the project's test signature. clamd runs on a local socket in a
# temporary directory whose database directory holds only that database: no network, no
# freshclam. The first run installs Debian's clamav, clamdscan and clamav-daemon (their
# services are kept from starting).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir="$top/build-release"
out="$dir/bench"
build=yes
database="$top/server/signatures/quillmar-test.ndb"
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=no ;;
    --database) database=$(realpath "$2"); shift ;;
    *) echo "usage: $0 [--no-build] [--database FILE]" >&2; exit 2 ;;
  esac
  shift
done

if ! command -v clamd >/dev/null || ! command -v clamdscan >/dev/null || ! command -v clamscan >/dev/null; then
  echo "installing clamav, clamdscan and clamav-daemon ..." >&2
  # Services stay down while the packages install (no clamd, no freshclam downloading).
  made_policy=no
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    made_policy=yes
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends clamav clamdscan clamav-daemon >&2
  [ "$made_policy" = yes ] && rm -f /usr/sbin/policy-rc.d
fi
clamd=$(command -v clamd || echo /usr/sbin/clamd)

if [ "$build" = yes ]; then
  bash "$top/scripts/packages.sh"
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
  cmake --build "$dir" -j4 --target bench_jobrun >/dev/null
fi
mkdir -p "$out"

work=$(mktemp -d)
# The engine library makes and removes a directory of its own for every file it scans, on
# every side. Those lie in memory where /dev/shm is there, so the journal of the disk
# under /tmp (and its discards) does not time the scans; the same place for all three.
scratch=""
[ -d /dev/shm ] && scratch=$(mktemp -d -p /dev/shm qm-bench-scratch.XXXXXX 2>/dev/null) || true
clamd_pid=""
cleanup() {
  [ -n "$clamd_pid" ] && kill -TERM "$clamd_pid" 2>/dev/null && wait "$clamd_pid" 2>/dev/null || true
  rm -rf "$work"
  [ -n "$scratch" ] && rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$work/db"
tmp=${scratch:-$work/tmp}
mkdir -p "$tmp"
cp "$database" "$work/db/"
cat >"$work/clamd.conf" <<EOF
LocalSocket $work/clamd.sock
DatabaseDirectory $work/db
TemporaryDirectory $tmp
Foreground yes
LogFile $work/clamd.log
PidFile $work/clamd.pid
MaxThreads $(nproc)
EOF
"$clamd" --config-file="$work/clamd.conf" >/dev/null 2>&1 &
clamd_pid=$!
for _ in $(seq 300); do [ -S "$work/clamd.sock" ] && break; sleep 0.1; done
[ -S "$work/clamd.sock" ] || { echo "$0: clamd did not start" >&2; cat "$work/clamd.log" >&2; exit 1; }

echo "measuring the scanner against clamdscan and clamscan ..." >&2
TMPDIR="$tmp" python3 - "$out" "$dir/bin/bench_jobrun" "$work" "$work/db/$(basename "$database")" <<'PYTHON'
import json, os, re, statistics, subprocess, sys, time

out, jobrun, work, database = sys.argv[1:5]
eicar = b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"

def make_files(root, count):
    """count small files (512 to 2011 bytes), 500 a directory; every hundredth is infected."""
    for i in range(count):
        d = os.path.join(root, f"D{i // 500}")
        if i % 500 == 0:
            os.makedirs(d)
        content = bytes([97 + i % 26]) * (512 + i % 1500)
        if i % 100 == 0:
            content += eicar
        with open(os.path.join(d, f"F{i}.COM"), "wb") as f:
            f.write(content)

def ours(worker, data, command="run"):
    worker.stdin.write(command + "\n")
    worker.stdin.flush()
    fields = dict(kv.split("=") for kv in worker.stdout.readline().split())
    log = os.path.join(data, "QMBENCH.LOG")
    found = set()
    with open(log, encoding="latin-1") as f:
        for line in f:
            m = re.match(r"SYS:\\DATA\\(\S+)  infected with ", line)
            if m:
                found.add(m.group(1).replace("\\", "/"))
    os.remove(log)  # the others scan the directory too
    return float(fields["ms"]), int(fields["scanned"]), found

def whole_process(command, data):
    start = time.perf_counter()
    run = subprocess.run(command, capture_output=True, text=True)
    took = 1000 * (time.perf_counter() - start)
    if run.returncode not in (0, 1):
        raise SystemExit(f"{command[0]} failed: {run.stderr}")
    found = {os.path.relpath(m.group(1), data) for m in re.finditer(r"^(.*): \S+ FOUND$", run.stdout, re.M)}
    return took, found

figures = {}
for count, runs in ((1000, 5), (10000, 5), (100000, 3)):
    sys.stderr.write(f"  {count} files ...\n")
    volume = os.path.join(work, f"v{count}")
    data = os.path.join(volume, "DATA")
    make_files(data, count)
    # The tree on disk before any side is timed: its writeback would otherwise fall into
    # whichever runs come first (a minute of it for 100,000 files on this machine).
    os.sync()
    clamdscan = ["clamdscan", f"--config-file={work}/clamd.conf", "--multiscan", "--fdpass", "--infected", data]
    clamscan = ["clamscan", "--recursive", "--infected", f"--database={database}", data]
    worker = subprocess.Popen([jobrun, volume, "DATA", database], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    ours(worker, data)
    whole_process(clamdscan, data)  # warm: the cache, and clamd's threads
    times = {"ours": [], "clamdscan": [], "clamscan": []}
    finds = {}
    for i in range(runs):
        ms, scanned, finds["ours"] = ours(worker, data)
        if scanned != count:
            raise SystemExit(f"the job scanned {scanned} of {count} files")
        times["ours"].append(ms)
        ms, finds["clamdscan"] = whole_process(clamdscan, data)
        times["clamdscan"].append(ms)
        if i == 0 or count <= 10000:  # single-threaded: once is enough at 100,000
            ms, finds["clamscan"] = whole_process(clamscan, data)
            times["clamscan"].append(ms)
    # Without the engine's memory of clean files (it holds some 65,000, fewer than the
    # larger set), each run scans every file: the cost of the scan itself.
    times["ours_cold"] = [ours(worker, data, "cold")[0] for _ in range(3)]
    worker.stdin.close()
    worker.wait()
    figures[count] = {k: statistics.median(v) for k, v in times.items()}
    figures[count]["finds"] = {k: len(v) for k, v in finds.items()}
    figures[count]["same_finds"] = finds["ours"] == finds["clamdscan"] == finds["clamscan"]
    subprocess.run(["rm", "-rf", volume])
json.dump({str(k): v for k, v in figures.items()}, open(f"{out}/scanner.json", "w"), indent=1)

rows = []
def row(figure, ours, base, unit, goal, holds):
    rows.append((figure, f"{ours:.3f} {unit}", f"{base:.3f} {unit}", f"{ours / base:.3f}", goal, "yes" if holds else "NO"))

for count in (10000, 100000):
    f = figures[count]
    same = f["same_finds"]
    finds = f"{f['finds']['ours']} finds" + ("" if same else f" (theirs: {f['finds']['clamdscan']}, {f['finds']['clamscan']})")
    row(f"scan job, {count:,} small files, {finds}, vs clamdscan --multiscan --fdpass", f["ours"], f["clamdscan"],
        "ms", "ratio <= 0.9, same finds", same and f["ours"] <= 0.9 * f["clamdscan"])
    row(f"scan job, {count:,} small files vs clamscan", f["ours"], f["clamscan"], "ms", "same finds", same)
per_file = {count: 1000 * figures[count]["ours_cold"] / count for count in figures}
row("time a file, 100,000 files vs 10,000, engine's cache empty (linear growth)", per_file[100000],
    per_file[10000], "us", "ratio <= 1.2", per_file[100000] <= 1.2 * per_file[10000])

heads = ("figure", "ours", "baseline", "ratio", "goal", "holds")
widths = [max(len(str(r[i])) for r in rows + [heads]) for i in range(6)]
line = lambda r: "| " + " | ".join(str(v).ljust(widths[i]) for i, v in enumerate(r)) + " |"
print(line(heads))
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for r in rows:
    print(line(r))
PYTHON
