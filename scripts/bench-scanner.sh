#!/usr/bin/env bash
# The scanner against clamd and clamscan, in one run on this machine with a warm cache, as
# DESIGN.md section 9 says. The trees: a copy of real files (the machine's /usr/lib and
# /usr/share/doc) and 10,000 and 100,000 small files of distinct contents (one in a hundred
# holds the test file). Ours: a real qmserver process (a fresh one each time, so its engine
# is cold) running a real job, submitted and awaited as a station does (bench_station,
# sealed with the connection's key), timed from the submit to its result. Theirs:
# clamdscan --multiscan and clamdscan --multiscan --fdpass against a fresh clamd with the
# same database, limits and threads, and clamscan -r; every side's scratch directory on
# /dev/shm. Each side's files scanned and finds are printed and compared. Then the rescan
# of the unchanged real tree (and after a restart of qmserver) for a job with the editor's
# defaults (RestoreAccessDate, QuickScan, WarnCompressed) and one without; the scaling of
# scanners 1, 2, 4, 8 and all CPUs beside clamd's MaxThreads; and the peak memory of all of
# qmserver's processes (the sum of their PSS) beside clamd's. Prints the rows of bench.sh's
# table and the scaling table; the figures stay in build-release/bench/scanner.json.
# Exit status 0 even when a goal is missed: it is a measurement.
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
  cmake --build "$dir" -j4 --target qmserver qmsetup bench_station >/dev/null
fi
mkdir -p "$out"

work=$(mktemp -d)
# The engine library makes and removes a directory of its own for every file it scans, on
# every side: those lie in memory, on /dev/shm, for all three.
scratch=$(mktemp -d -p /dev/shm qm-bench-scratch.XXXXXX)
cleanup() {
  rm -rf "$work" "$scratch"
}
trap cleanup EXIT
mkdir -p "$work/db"
cp "$database" "$work/db/"

echo "measuring the scanner against clamdscan and clamscan ..." >&2
python3 - "$out" "$dir/bin" "$work" "$work/db" "$scratch" "$clamd" <<'PYTHON'
import json, os, re, shutil, signal, statistics, subprocess, sys, threading, time

out, bin_dir, work, db, scratch, clamd = sys.argv[1:7]
cpus = os.cpu_count()
eicar = b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
volume = os.path.join(work, "vol")
key_file = os.path.join(work, "key")
key = subprocess.run([f"{bin_dir}/qmsetup", "--new-key"], capture_output=True, text=True, check=True).stdout.strip()
with open(os.open(key_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
    f.write(key + "\n")

def make_small(root, count):
    """count small files of distinct contents (512 to 2011 bytes), 500 a directory; every
    hundredth holds the test file."""
    for i in range(count):
        d = os.path.join(root, f"D{i // 500}")
        if i % 500 == 0:
            os.makedirs(d)
        line = f"file {i} of {count}, a line of its own ".encode()
        content = (line * (1 + (512 + i % 1500) // len(line)))[: 512 + i % 1500]
        if i % 100 == 0:
            content += eicar
        with open(os.path.join(d, f"F{i}.COM"), "wb") as f:
            f.write(content)

def regular_files(root):
    return sum(1 for top, dirs, files in os.walk(root) for n in files if os.path.isfile(os.path.join(top, n))
               and not os.path.islink(os.path.join(top, n)))

def pss_kb(pids):
    total = 0
    for pid in pids:
        try:
            for line in open(f"/proc/{pid}/smaps_rollup"):
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total

def tree_of(pid):
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                todo += [int(c) for c in open(f"/proc/{p}/task/{task}/children").read().split()]
        except OSError:
            pass
    return pids

class PeakMemory:
    """The peak of the summed PSS of a process and its descendants, sampled every 50 ms."""
    def __init__(self, pid):
        self.pid, self.peak, self.done = pid, 0, False
        self.thread = threading.Thread(target=self.sample)
        self.thread.start()
    def sample(self):
        while not self.done:
            self.peak = max(self.peak, pss_kb(tree_of(self.pid)))
            time.sleep(0.05)
    def stop(self):
        self.done = True
        self.thread.join()
        return self.peak / 1024

class QmServer:
    def __init__(self, scanners, state, cache=True):
        self.conf = os.path.join(work, "fs.conf")
        with open(os.open(self.conf, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.write(f"""server FS1
listen 127.0.0.1:0
network 00000001
volume SYS: "{volume}"
user ADMIN
connection 1 ADMIN 127.0.0.1:4003 key {key}
nlm 127.0.0.1:0 socket 8374 password BENCH access-monitoring no
state "{state}"
scratch "{scratch}/qm"
signatures "{db}"
scanners {scanners}
clean-cache {"on" if cache else "off"}
""")
        os.makedirs(f"{scratch}/qm", exist_ok=True)
        self.proc = subprocess.Popen([f"{bin_dir}/qmserver", "--config", self.conf], stdout=subprocess.PIPE,
                                     stderr=open(os.path.join(work, "qmserver.log"), "a"), text=True)
        ready = self.proc.stdout.readline()
        m = re.match(r"ready FS1 ncp=(\S+) ", ready)
        if not m:
            raise SystemExit("qmserver did not start: " + open(os.path.join(work, "qmserver.log")).read()[-2000:])
        self.station = subprocess.Popen([f"{bin_dir}/bench_station", m.group(1), "1", key_file], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.runs = 0
    def run(self, start, quick=False, restore=False, warn=False, memory=False):
        """One job over SYS:\\START: (ms, files scanned, finds)."""
        self.runs += 1
        peak = PeakMemory(self.proc.pid) if memory else None
        self.station.stdin.write(f"run BENCH{self.runs} {start} QMBENCH.LOG {int(quick)} {int(restore)} {int(warn)}\n")
        self.station.stdin.flush()
        answer = self.station.stdout.readline()
        mem = peak.stop() if peak else None
        if not answer:
            raise SystemExit("the station got no result")
        fields = dict(kv.split("=") for kv in answer.split())
        log = os.path.join(volume, start, "QMBENCH.LOG")
        found = set()
        with open(log, encoding="latin-1") as f:
            for line in f:
                m = re.match(r"SYS:\\" + re.escape(start) + r"\\(.+?)  infected with ", line)
                if m:
                    found.add(m.group(1).replace("\\", "/"))
        os.remove(log)  # the others scan the tree too
        if fields["code"] != "1":
            raise SystemExit(f"the job failed: {answer}")
        return float(fields["ms"]), int(fields["scanned"]), found, mem
    def stop(self):
        self.station.stdin.close()
        self.station.wait()
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait()

def fresh_state():
    state = os.path.join(work, "state")
    shutil.rmtree(state, ignore_errors=True)
    os.makedirs(state)
    return state

def ours_first(start, scanners, memory=False):
    server = QmServer(scanners, fresh_state())
    try:
        return server.run(start, memory=memory)
    finally:
        server.stop()

class Clamd:
    def __init__(self, threads):
        self.dir = os.path.join(work, "clamd")
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        tmp = os.path.join(scratch, "clamd")
        os.makedirs(tmp, exist_ok=True)
        self.conf = os.path.join(self.dir, "clamd.conf")
        with open(self.conf, "w") as f:
            f.write(f"LocalSocket {self.dir}/clamd.sock\nDatabaseDirectory {db}\nTemporaryDirectory {tmp}\n"
                    f"Foreground yes\nLogFile {self.dir}/clamd.log\nLogClean yes\nMaxThreads {threads}\n"
                    f"MaxDirectoryRecursion 128\nLogFileMaxSize 0\n")
        self.proc = subprocess.Popen([clamd, f"--config-file={self.conf}"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        for _ in range(600):
            if os.path.exists(f"{self.dir}/clamd.sock"):
                break
            time.sleep(0.05)
        else:
            raise SystemExit("clamd did not start")
    def scan(self, tree, fdpass, memory=False, multiscan=True):
        open(f"{self.dir}/clamd.log", "w").close()  # clamd appends: one scan's lines
        command = (["clamdscan", f"--config-file={self.conf}", "--infected"] + (["--multiscan"] if multiscan else []) +
                   (["--fdpass"] if fdpass else []))
        peak = PeakMemory(self.proc.pid) if memory else None
        ms, found, _ = whole_process(command + [tree], tree)
        mem = peak.stop() if peak else None
        scanned = sum(1 for line in open(f"{self.dir}/clamd.log", errors="replace")
                      if re.search(r": (OK|.+ FOUND)$", line))
        return ms, scanned, found, mem
    def stop(self):
        self.proc.terminate()
        self.proc.wait()

def whole_process(command, tree):
    start = time.perf_counter()
    run = subprocess.run(command, capture_output=True, text=True)
    took = 1000 * (time.perf_counter() - start)
    if run.returncode not in (0, 1):
        raise SystemExit(f"{command[0]} failed: {run.stderr[-2000:]}")
    found = {os.path.relpath(m.group(1), tree) for m in re.finditer(r"^(.*): \S+ FOUND$", run.stdout, re.M)}
    return took, found, run.stdout

def clamdscan(tree, threads, fdpass, memory=False):
    daemon = Clamd(threads)  # cold: a fresh daemon for each scan
    try:
        # A multiscan takes a thread of its own besides those that scan: with one, a scan.
        return daemon.scan(tree, fdpass, memory, multiscan=threads > 1)
    finally:
        daemon.stop()

def clamscan(tree):
    ms, found, stdout = whole_process(["clamscan", "--recursive", "--infected", f"--database={db}",
                                       f"--tempdir={scratch}", "--max-dir-recursion=128", tree], tree)
    # Its count leaves out empty files, which the others count.
    m = re.search(r"^Scanned files: (\d+)", stdout, re.M)
    return ms, int(m.group(1)) if m else -1, found

figures = {"cpus": cpus, "trees": {}}
rows = []
def row(figure, ours, base, unit, goal, holds):
    rows.append((figure, f"{ours:.1f} {unit}", f"{base:.1f} {unit}", f"{ours / base:.3f}", goal, "yes" if holds else "NO"))

def compare(name, start, rounds, goal_ratio, note):
    tree = os.path.join(volume, start)
    files = regular_files(tree)
    empty = sum(1 for t, _, fs in os.walk(tree) for n in fs
                if not os.path.islink(os.path.join(t, n)) and os.path.getsize(os.path.join(t, n)) == 0)
    sys.stderr.write(f"  {name}: {files} files ...\n")
    sides = {"ours": [], "clamdscan --multiscan": [], "clamdscan --multiscan --fdpass": [], "clamscan -r": []}
    counts, finds, memory = {}, {}, {}
    for r in range(rounds):
        ms, counts["ours"], finds["ours"], mem = ours_first(start, cpus, memory=(r == 0))
        sides["ours"].append(ms)
        memory.setdefault("ours", mem)
        for fdpass in (False, True):
            side = "clamdscan --multiscan" + (" --fdpass" if fdpass else "")
            ms, counts[side], finds[side], mem = clamdscan(tree, cpus, fdpass, memory=(r == 0 and not fdpass))
            sides[side].append(ms)
            if mem:
                memory.setdefault("clamd", mem)
        if r == 0:  # one thread: once is enough
            ms, counts["clamscan -r"], finds["clamscan -r"] = clamscan(tree)
            sides["clamscan -r"].append(ms)
    times = {k: statistics.median(v) for k, v in sides.items()}
    same = all(f == finds["ours"] for f in finds.values())
    faster = min(("clamdscan --multiscan", "clamdscan --multiscan --fdpass"), key=lambda k: times[k])
    figures["trees"][name] = {"files": files, "times_ms": times, "scanned": counts,
                              "finds": {k: len(v) for k, v in finds.items()}, "same_finds": same, "memory_mb": memory}
    shown = ", ".join(f"{k} {counts[k]} files {len(finds[k])} finds" for k in sides)
    sys.stderr.write(f"    {shown}\n")
    row(f"first scan, {name}, scanners {cpus} ({counts['ours']} files, {len(finds['ours'])} finds"
        + ("" if same else "; finds differ") + f"), vs the faster clamdscan ({faster[10:]}, MaxThreads {cpus})",
        times["ours"], times[faster], "ms", f"ratio <= {goal_ratio}, same finds{note}",
        same and times["ours"] <= goal_ratio * times[faster])
    row(f"first scan, {name}, vs clamscan -r ({counts['clamscan -r']} files and {empty} empty ones it does not count)",
        times["ours"], times["clamscan -r"], "ms",
        "same finds", same)
    return times, memory

# The real tree.
real = os.path.join(volume, "REAL")
os.makedirs(real)
sys.stderr.write("  copying /usr/lib and /usr/share/doc ...\n")
# QM_BENCH_SOURCES (directories, blank-separated) and QM_BENCH_SMALL (counts) make a short
# run to try the script with.
sources = os.environ.get("QM_BENCH_SOURCES", "/usr/lib /usr/share/doc").split()
for source in sources:
    name = os.path.basename(source.rstrip("/"))
    subprocess.run(["cp", "-a", source, os.path.join(real, name)], check=True, stderr=subprocess.DEVNULL)
os.sync()  # the copy's writeback before anything is timed
size_gb = sum(os.lstat(os.path.join(t, n)).st_size for t, _, fs in os.walk(real) for n in fs) / 1e9
real_times, real_memory = compare(f"real tree ({size_gb:.2f} GB)", "REAL", 2, 0.25, f" ({cpus} CPUs)")

# Rescans of the unchanged real tree, with the editor's defaults and without options.
rescans = {}
for label, options in (("the editor's defaults (RestoreAccessDate, QuickScan, WarnCompressed)", (True, True, True)),
                       ("no options", (False, False, False))):
    quick, restore, warn = options
    server = QmServer(cpus, fresh_state())
    first = server.run("REAL", quick, restore, warn)[0]
    again = statistics.median(server.run("REAL", quick, restore, warn)[0] for _ in range(3))
    server.stop()
    server = QmServer(cpus, os.path.join(work, "state"))  # the same state, a new process
    restarted = server.run("REAL", quick, restore, warn)[0]
    server.stop()
    rescans[label] = {"first_ms": first, "rescan_ms": again, "after_restart_ms": restarted}
    row(f"rescan of the unchanged real tree, {label}, vs its first scan", again, first, "ms", "ratio <= 0.05",
        again <= 0.05 * first)
    row(f"the same after a restart of qmserver", restarted, first, "ms", "ratio <= 0.05", restarted <= 0.05 * first)
figures["rescans"] = rescans

# Scaling on the real tree: scanners N beside clamd's MaxThreads N (clamdscan --multiscan).
scaling = []
for n in sorted({1, 2, 4, 8, cpus}):
    sys.stderr.write(f"  scaling: {n} ...\n")
    ours_ms = ours_first("REAL", n)[0]
    clamd_ms = clamdscan(real, n, False)[0]
    scaling.append({"n": n, "ours_ms": ours_ms, "clamd_ms": clamd_ms})
one = scaling[0]
for s in scaling:
    s["ours_speedup"] = one["ours_ms"] / s["ours_ms"]
    s["clamd_speedup"] = one["clamd_ms"] / s["clamd_ms"]
figures["scaling"] = scaling
worst = min((s["ours_speedup"] / s["n"] for s in scaling if 1 < s["n"] <= 10), default=1)
rows.append((f"scaling on the real tree: the least speed-up of scanners N over scanners 1, per N (N <= 10)",
             f"{worst:.2f} N", "-", "-", ">= 0.6 N", "yes" if worst >= 0.6 else "NO"))
row(f"peak memory, all of qmserver's processes (PSS), scanners {cpus}, vs clamd MaxThreads {cpus}",
    real_memory["ours"], real_memory["clamd"], "MB", "reported", True)

# Small files of distinct contents.
for count in [int(c) for c in os.environ.get("QM_BENCH_SMALL", "10000 100000").split()]:
    make_small(os.path.join(volume, f"S{count}"), count)
    os.sync()
    compare(f"{count:,} small files of distinct contents", f"S{count}", 3, 0.9, "")
    shutil.rmtree(os.path.join(volume, f"S{count}"))

figures["rows"] = rows
lines = []
heads = ("figure", "ours", "baseline", "ratio", "goal", "holds")
widths = [max(len(str(r[i])) for r in rows + [heads]) for i in range(6)]
line = lambda r: "| " + " | ".join(str(v).ljust(widths[i]) for i, v in enumerate(r)) + " |"
lines += [line(heads), "|" + "|".join("-" * (w + 2) for w in widths) + "|"] + [line(r) for r in rows]
lines += ["", f"| scanners / MaxThreads | qmserver | speed-up | clamdscan --multiscan (1: a plain scan) | speed-up |",
          "|---|---|---|---|---|"]
lines += [f"| {s['n']} | {s['ours_ms'] / 1000:.2f} s | {s['ours_speedup']:.2f} | {s['clamd_ms'] / 1000:.2f} s | "
          f"{s['clamd_speedup']:.2f} |" for s in scaling]
figures["scaling_table"] = lines[len(rows) + 3:]
json.dump(figures, open(f"{out}/scanner.json", "w"), indent=1)
print("\n".join(lines))
PYTHON
