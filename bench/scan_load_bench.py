#!/usr/bin/env python3
"""Scans and commits while people search, measured side by side in one run.

    bench/scan_load_bench.py [--files 200000] [--work DIR] [--seconds 10]
                             [--soak SECONDS] [--soak-connections 1000]

The service runs as `tovak -debug` in a program folder of its own on a free
loopback port over a demo folder network (scripts/make-demo-network, made
once in --work and reused) and scans it once. Then, every answer checked by
bench/http_load.cpp (a search answer counts only when it is 200 and its count
is the count the idle service gave for that word):

1. the rescan (RESCAN on the scan page) on the idle service, then the same rescan
   under 20 clients that search all the time: the ratio of the two times
   (timed from the post to the scan's last line in scan.log);
2. 50 searching clients for --seconds without a commit, then 50 clients
   across a rescan and its commit: p99 and worst answer of each, and the
   seconds around the commit;
3. with --soak: --soak-connections connections (50 slots, the others get the
   designed busy answer) for --soak SECONDS with a mix of searches, pages and
   images, a rescan with its commit in the middle; the service's resident
   memory, open handles and threads sampled every 5 seconds. Passes when no
   answer failed (only right answers and the busy 504) and the last minute's
   memory and handles are within 10 % (and 8 handles) of the first minute's.

Needs build/linux/tovak and build/linux/http_load (cmake --build --preset
linux --target tovak http_load). Not a CI step.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from e2e_support import ROOT, free_port, stop_console_service, wait_for  # noqa: E402

WORDS = ["report", "budget", "offer", "contract", "minutes", "memo", "agenda", "letter", "proposal",
         "checklist", "handbook", "forecast", "inventory", "timesheet", "invoice", "photo", "backup",
         "policy", "presentation", "sales"]
SORTS = [("name", 0), ("name", 1), ("size", 0), ("size", 1), ("modified", 0), ("modified", 1)]


def sample(pid):
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return rss, len(os.listdir(f"/proc/{pid}/fd")), len(os.listdir(f"/proc/{pid}/task"))


class Service:
    def __init__(self, binary, program, net):
        self.program = program
        self.port = free_port()
        ini = os.path.join(program, "Tovak.ini")
        with open(ini, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        text = re.sub(r"serverport=\d*\r\n", "", text)
        text = text.replace("[GENERAL]\r\n", f"[GENERAL]\r\nserverport={self.port}\r\n"
                            "ReEnumerateNetworkWithServiceStart=0\r\nReEnumerateNetworkWithScanning=0\r\n", 1)
        with open(ini, "wb") as f:
            f.write(text.encode())
        self.exe = os.path.join(program, "tovak")
        shutil.copy2(binary, self.exe)
        env = dict(os.environ, TOVAK_MACHINE_KEY=os.path.join(program, "machine.key"))
        self.proc = subprocess.Popen([self.exe, "-debug"], cwd=program, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.answers(), 120, "the service's start")
        base = f"http://127.0.0.1:{self.port}"
        import http.cookiejar
        self.opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
        self.base = base

    def answers(self):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/img/search.gif", timeout=5):
                return True
        except OSError:
            return False

    def scans_done(self):
        try:
            with open(os.path.join(self.program, "scan.log"), "rb") as f:
                text = f.read()
            return sum(text.count(end) for end in (b"Scanning process has been successfully completed",
                                                   b"Scanning process complete", b"Scanning process failed"))
        except OSError:
            return 0

    def rescan(self, timeout=1800):
        """Starts a rescan from the scan page and waits for its end; seconds."""
        done = self.scans_done()
        start = time.monotonic()
        request = urllib.request.Request(self.base + "/f_scan.html", data=b"RESCAN=1",
                                         headers={"Origin": self.base, "Referer": self.base + "/f_scan.html"})
        with self.opener.open(request, timeout=60) as answer:
            answer.read()
        wait_for(lambda: self.scans_done() > done, timeout, "the end of the rescan", interval=0.05)
        return time.monotonic() - start

    def count(self, word):
        with urllib.request.urlopen(f"{self.base}/api/search?q={urllib.parse.quote(word)}&per_page=1",
                                    timeout=120) as answer:
            return json.loads(answer.read())["count"]

    def stop(self):
        stop_console_service(self.proc)


def load(args, port, connections, seconds, requests, timeline=False):
    command = [args.load, f"--port={port}", f"--connections={connections}", "--threads=2",
               f"--seconds={seconds}", "--warmup=1", f"--requests={requests}"]
    if timeline:
        command.append("--timeline")
    return subprocess.run(command, capture_output=True, text=True, timeout=seconds + 600).stdout


def field(out, name):
    line = next((line for line in out.splitlines() if line.startswith(name + " ")), "")
    return line.split()[1:] if line else []


def summary(out):
    right = field(out, "right")
    ms = field(out, "right_ms")
    return (f"{right[0] if right else '?'} right, {right[2] if len(right) > 2 else '?'} wrong, "
            f"{field(out, 'right_per_second')[0] if field(out, 'right_per_second') else '?'}/s, "
            f"p50 {ms[1] if ms else '?'} ms, p99 {ms[3] if ms else '?'} ms, max {ms[5] if ms else '?'} ms; "
            f"{out.strip().splitlines()[-1] if out.strip() else 'no output'}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=200000)
    parser.add_argument("--work", default="/tmp/tovak-scan-load")
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--soak", type=int, default=0)
    parser.add_argument("--soak-connections", type=int, default=1000)
    parser.add_argument("--tovak", default=os.path.join(ROOT, "build", "linux", "tovak"))
    parser.add_argument("--load", default=os.path.join(ROOT, "build", "linux", "http_load"))
    args = parser.parse_args()
    net = os.path.join(args.work, f"net-{args.files}")
    os.makedirs(args.work, exist_ok=True)
    program = tempfile.mkdtemp(prefix="tovak-scan-load-")
    service = None
    try:
        subprocess.run([os.path.join(ROOT, "scripts", "make-demo-network"), net, "--files", str(args.files),
                        "--ini", program], check=True, capture_output=True)
        service = Service(args.tovak, program, net)
        with open("/proc/loadavg") as f:
            print(f"load average before: {' '.join(f.read().split()[:3])}, cores: {os.cpu_count()}, "
                  f"demo network of {args.files} files")
        first = service.rescan()
        print(f"first scan: {first:.2f} s")
        counts = {word: service.count(word) for word in WORDS}
        lines = [f"/api/search?q={w}&sort={s}&desc={d}&page={p}\t{{\"count\":{counts[w]},"
                 for w in WORDS for p in range(10) for s, d in SORTS]
        import random
        random.Random(21).shuffle(lines)
        requests = os.path.join(program, "requests.txt")
        with open(requests, "w") as f:
            f.write("\n".join(lines) + "\n")

        # 1. The rescan idle, then under 20 searching clients.
        idle = statistics.median(service.rescan() for _ in range(3))
        # The clients run until the rescan has ended (their own deadline of an
        # hour is the guard).
        proc = subprocess.Popen([args.load, f"--port={service.port}", "--connections=20", "--threads=2",
                                 "--seconds=3600", "--warmup=0", f"--requests={requests}"],
                                stdout=subprocess.PIPE, text=True)
        time.sleep(2)  # the clients are searching before the rescan starts
        loaded = service.rescan()
        proc.terminate()
        proc.wait(timeout=60)
        print(f"rescan idle (median of 3): {idle:.2f} s; under 20 searching clients: {loaded:.2f} s; "
              f"ratio {loaded / idle:.2f}")

        # 2. 50 clients without and across a commit.
        plain = load(args, service.port, 50, args.seconds, requests)
        print(f"50 clients, no commit: {summary(plain)}")
        across = {}
        runner = threading.Thread(target=lambda: across.update(
            out=load(args, service.port, 50, args.seconds + 30, requests, timeline=True)))
        started = time.monotonic()
        runner.start()
        time.sleep(3)
        scan_start = time.monotonic() - started
        scan_seconds = service.rescan()
        runner.join()
        print(f"50 clients across a rescan ({scan_seconds:.2f} s) and its commit: {summary(across['out'])}")
        worst = [line for line in across["out"].splitlines() if line.startswith("second ")]
        # The timeline starts after the client's warm-up second; the commit
        # is at the end of the rescan.
        during = range(int(scan_start) - 1, int(scan_start + scan_seconds) + 2)
        print("the seconds of the rescan and its commit: " +
              "; ".join(line for line in worst if int(line.split()[1]) in during))
        slow = [line for line in worst if float(line.split()[5]) > 100]
        print(f"seconds with an answer over 100 ms: {len(slow)} of {len(worst)}" +
              (": " + "; ".join(slow[:5]) if slow else ""))

        # 3. The soak.
        if args.soak:
            mix = lines[:400] + ["/img/search.gif\tGIF89a", "/index.html\t<html", "/img/tovak1.gif\tGIF89a",
                                 "/f_caption.html\t<html"] * 40
            random.Random(5).shuffle(mix)
            soak_requests = os.path.join(program, "soak.txt")
            with open(soak_requests, "w") as f:
                f.write("\n".join(mix) + "\n")
            samples = []
            stop = threading.Event()

            def sampler():
                start = time.monotonic()
                while not stop.wait(5):
                    samples.append((time.monotonic() - start, *sample(service.proc.pid)))
            sampling = threading.Thread(target=sampler)
            sampling.start()
            soak = {}
            runner = threading.Thread(target=lambda: soak.update(
                out=load(args, service.port, args.soak_connections, args.soak, soak_requests)))
            runner.start()
            time.sleep(args.soak / 2)
            soak_scan = service.rescan()
            runner.join()
            stop.set()
            sampling.join()
            out = soak["out"]
            first = [s for s in samples if s[0] <= 60]
            last = [s for s in samples if s[0] >= samples[-1][0] - 60]
            rss = (statistics.median(s[1] for s in first), statistics.median(s[1] for s in last))
            fds = (statistics.median(s[2] for s in first), statistics.median(s[2] for s in last))
            threads = (statistics.median(s[3] for s in first), statistics.median(s[3] for s in last))
            print(f"soak, {args.soak_connections} connections, {args.soak} s, rescan of {soak_scan:.2f} s in the "
                  f"middle: {' '.join(field(out, 'right'))}")
            print(f"  right/s {field(out, 'right_per_second')}, busy/s {field(out, 'busy_per_second')}, "
                  f"right_ms {' '.join(field(out, 'right_ms'))}")
            print(f"  resident memory, median of the first / last minute: {rss[0]:.0f} / {rss[1]:.0f} kB")
            print(f"  open handles: {fds[0]:.0f} / {fds[1]:.0f}; threads: {threads[0]:.0f} / {threads[1]:.0f}")
            print("  samples (s, kB, handles, threads): " +
                  " ".join(f"{t:.0f}:{r}/{h}/{n}" for t, r, h, n in samples))
            clean = "every answer right or busy" in out
            flat = rss[1] <= rss[0] * 1.1 + 1024 and fds[1] <= fds[0] * 1.1 + 8
            print("soak: " + ("passed" if clean and flat else "FAILED"))
        with open("/proc/loadavg") as f:
            print(f"load average after: {' '.join(f.read().split()[:3])}")
        return 0
    finally:
        if service:
            service.stop()
        shutil.rmtree(program, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
