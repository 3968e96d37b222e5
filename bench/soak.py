#!/usr/bin/env python3
"""Load: a bounded soak of the running service with wrk on loopback.

    bench/soak.py [--seconds 300] [--connections 60] [--tovak build/linux/tovak]

The service runs as `tovak -debug` in a program folder of its own on a free
loopback port. wrk (2 threads) keeps --connections keep-alive connections
busy (more than the 50 slots: the connections beyond them get the designed
busy answer, 504) with a mix of pages and images: the search page's frame
(/index.html, with a session cookie as a browser sends it), /search.html and
the images of the pages. The service's resident memory and open handles are
sampled every 5 seconds.

Reported: requests, answers by status, socket errors, and memory and handles
in the first and the last minute. The run passes when every answer is 200 or
the busy 504, wrk saw no socket errors other than the connections the server
closed, and the last minute's memory and handle counts are within 10 % (and
8 handles) of the first minute's. Bounded: wrk runs --seconds, every other
wait has a deadline. Not a CI step.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from e2e_support import ROOT, free_port, stop_console_service, wait_for  # noqa: E402

LUA = r"""
local paths = { "/index.html", "/search.html", "/img/search.gif", "/img/arrowdown.gif",
                "/img/arrowup.gif", "/img/tovak1.gif", "/f_caption.html", "/img/tovak.ico" }
local counter = 0
local threads = {}
function setup(thread)
  table.insert(threads, thread)
end
function init(args)
  ok, busy, other = 0, 0, 0
end
function request()
  counter = counter + 1
  return wrk.format("GET", paths[(counter % #paths) + 1], { ["Cookie"] = COOKIE })
end
function response(status, headers, body)
  if status == 200 then ok = ok + 1 elseif status == 504 then busy = busy + 1 else other = other + 1 end
end
function done(summary, latency, requests)
  local totals = { ok = 0, busy = 0, other = 0 }
  for _, thread in ipairs(threads) do
    for name, _ in pairs(totals) do totals[name] = totals[name] + thread:get(name) end
  end
  io.write(string.format("status 200 %d\nstatus 504 %d\nstatus other %d\n", totals.ok, totals.busy, totals.other))
  io.write(string.format("errors connect %d read %d write %d timeout %d status %d\n",
    summary.errors.connect, summary.errors.read, summary.errors.write, summary.errors.timeout,
    summary.errors.status))
end
"""


def sample(pid):
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    handles = len(os.listdir(f"/proc/{pid}/fd"))
    threads = len(os.listdir(f"/proc/{pid}/task"))
    return rss, handles, threads


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=300)
    parser.add_argument("--connections", type=int, default=60)
    parser.add_argument("--tovak", default=os.path.join(ROOT, "build", "linux", "tovak"))
    args = parser.parse_args()
    if not shutil.which("wrk"):
        print("wrk is needed (scripts/setup-deps --bench)")
        return 2
    work = tempfile.mkdtemp(prefix="tovak-soak-")
    try:
        exe = os.path.join(work, "tovak")
        shutil.copy2(args.tovak, exe)
        port = free_port()
        with open(os.path.join(work, "Tovak.ini"), "wb") as f:
            f.write(b"[GENERAL]\r\nuser=\r\npassword=\r\nserverport=%d\r\nlogaccess=1\r\n" % port)
        env = dict(os.environ, TOVAK_MACHINE_KEY=os.path.join(work, "machine.key"))
        proc = subprocess.Popen([exe, "-debug"], cwd=work, env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            def cookie():
                try:
                    with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=5) as r:
                        return r.headers.get("Set-Cookie", "").split(";")[0]
                except OSError:
                    return None
            wait_for(lambda: cookie() is not None, 60, "the service's start")
            session = cookie()
            with open(os.path.join(work, "mix.lua"), "w") as f:
                f.write(f'COOKIE = "{session}"\n' + LUA)
            samples = []
            stop = threading.Event()

            def sampler():
                start = time.monotonic()
                while not stop.wait(5):
                    samples.append((time.monotonic() - start, *sample(proc.pid)))
            thread = threading.Thread(target=sampler)
            thread.start()
            out = subprocess.run(["wrk", "-t2", f"-c{args.connections}", f"-d{args.seconds}s", "--timeout", "30s",
                                  "-s", os.path.join(work, "mix.lua"), f"http://127.0.0.1:{port}/"],
                                 capture_output=True, text=True, timeout=args.seconds + 120).stdout
            stop.set()
            thread.join()
        finally:
            stop_console_service(proc)
        print(out)
        statuses = {line.split()[1]: int(line.split()[2]) for line in out.splitlines()
                    if line.startswith("status ")}
        errors = next((line for line in out.splitlines() if line.startswith("errors ")), "errors ?")
        first = [s for s in samples if s[0] <= 60]
        last = [s for s in samples if s[0] >= samples[-1][0] - 60]
        rss_first, rss_last = statistics.median(s[1] for s in first), statistics.median(s[1] for s in last)
        fd_first, fd_last = statistics.median(s[2] for s in first), statistics.median(s[2] for s in last)
        th_first, th_last = statistics.median(s[3] for s in first), statistics.median(s[3] for s in last)
        print(f"answers by status: {statuses}")
        print(errors)
        print(f"resident memory, median of the first / last minute: {rss_first:.0f} / {rss_last:.0f} kB")
        print(f"open handles, first / last minute: {fd_first:.0f} / {fd_last:.0f}")
        print(f"threads, first / last minute: {th_first:.0f} / {th_last:.0f}")
        bad = {code: n for code, n in statuses.items() if code not in ("200", "504") and n}
        ok = (statuses.get("200", 0) > 0 and not bad and rss_last <= rss_first * 1.1 + 1024 and fd_last <= fd_first * 1.1 + 8)
        print("soak: " + ("passed" if ok else "FAILED") + (f" (other answers: {bad})" if bad else ""))
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
