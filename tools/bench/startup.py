#!/usr/bin/env python3
"""Start-up benchmark: launch to the page's first command, and the peak memory
of the whole process tree (shell and its web processes), for the studio and
for a bare WebKitGTK window loading the same page. Prints the ratios; the goal
is at most 1.2x the bare window. Run under a display (make bench starts one with tools/with-display.sh)."""
import os, statistics, subprocess, sys, time

# The engine and the rehearsal server are programs of their own: the shell's
# memory is the shell and its web processes.
SIDE_PROGRAMS = {"vey-engine", "server"}

def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""

def tree_rss_kib(root):
    children = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(pid))
        except (OSError, IndexError, ValueError):
            pass
    total, stack = 0, [root]
    while stack:
        pid = stack.pop()
        if comm(pid) in SIDE_PROGRAMS:
            continue
        stack.extend(children.get(pid, []))
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total

def run(cmd, env):
    start = time.monotonic_ns()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    os.set_blocking(proc.stderr.fileno(), False)
    os.set_blocking(proc.stdout.fileno(), False)
    first, peak, buf, settle_until = None, 0, "", None
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        peak = max(peak, tree_rss_kib(proc.pid))
        for stream in (proc.stdout, proc.stderr):
            chunk = stream.read()
            if chunk:
                buf += chunk.decode(errors="replace")
        if first is None:
            for line in buf.splitlines():
                if "first-command" in line:
                    first = int(line.split()[-1])
                    settle_until = time.monotonic() + 1.0
        if settle_until and time.monotonic() > settle_until:
            break
        if proc.poll() is not None and first is not None:
            break
        time.sleep(0.005)
    proc.kill()
    proc.wait()
    if first is None:
        sys.exit(f"no first command from {cmd[0]}:\n{buf[-2000:]}")
    return (first - start) / 1e6, peak / 1024

def main():
    brindle, bare, dist = sys.argv[1], sys.argv[2], sys.argv[3]
    runs = int(os.environ.get("BENCH_RUNS", "5"))
    env = dict(os.environ, BRINDLE_TRACE="1")
    results = {"brindle": [], "bare": []}
    for i in range(runs):
        profile = f"/tmp/brindle-bench-{os.getpid()}-{i}/report.json"
        os.makedirs(os.path.dirname(profile), exist_ok=True)
        results["brindle"].append(run([brindle, "--smoke-test", profile, "--smoke-hold", "--smoke-account"], env))
        results["bare"].append(run([bare, dist], env))
    for name, rows in results.items():
        print(f"{name:8s} first script {statistics.median(r[0] for r in rows):8.1f} ms   peak memory {max(r[1] for r in rows):7.1f} MiB")
    t = statistics.median(r[0] for r in results["brindle"]) / statistics.median(r[0] for r in results["bare"])
    m = max(r[1] for r in results["brindle"]) / max(r[1] for r in results["bare"])
    print(f"ratio    first script {t:.2f}x   peak memory {m:.2f}x   (goal: at most 1.2x)")

main()
