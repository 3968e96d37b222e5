#!/usr/bin/env python3
"""Faults: kills the service with SIGKILL at random moments of its scans and
commits, restarts it, and checks after each kill that it starts on a whole
live database.

    bench/kill_loop.py [--rounds 20] [--files 30000] [--tovak build/linux/tovak]
                       [--tovak-db build/linux/tovak-db] [--work DIR] [--seed S]

The service runs as `tovak -debug` in a program folder of its own (loopback,
a free port) over a demo folder network (scripts/make-demo-network). A first
scan runs to its end and is timed; then each round schedules a scan for the
current minute, starts the service, waits for the scan to start, kills the
process at a random moment between the start of the scan and 1.3 times the
first scan's length (so commits are hit as well as walks), restarts the
service without a schedule and checks:

  - `tovak-db check` finds the live database whole;
  - /index.html answers 200 and `tovak-db walk --count` answers a search;
  - no temporary file piles up: the database folder holds only the live files
    (and at most one set of leftovers of the killed rebuild, which the next
    rebuild replaces), the program folder no more files than after round 1.

Bounded: every wait has a deadline; the whole run ends after --limit seconds.
Exit 0 when every round passed. Not a CI step.
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from e2e_support import ROOT, free_port, read, set_general, stop_console_service, wait_for  # noqa: E402

LIVE = {"station.dat", "file.dat", "istation.ind", "iscantime.ind", "ifolder.ind", "ifile.ind",
        "isize.ind", "icreatetime.ind", "iwritetime.ind"}
SCAN_ENDS = ("Scanning process has been successfully completed", "Scanning process complete with errors",
             "Scanning process failed", "Scanning process canceled")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--files", type=int, default=30000)
    parser.add_argument("--tovak", default=os.path.join(ROOT, "build", "linux", "tovak"))
    parser.add_argument("--tovak-db", default=os.path.join(ROOT, "build", "linux", "tovak-db"))
    parser.add_argument("--work")
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--limit", type=int, default=1800, help="seconds for the whole run")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    deadline = time.monotonic() + args.limit
    work = args.work or tempfile.mkdtemp(prefix="tovak-kill-loop-")
    program = os.path.join(work, "program")
    net = os.path.join(work, "net")
    os.makedirs(program, exist_ok=True)
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make-demo-network"), net,
                    "--files", str(args.files), "--ini", program], check=True, timeout=600)
    exe = os.path.join(program, "tovak")
    shutil.copy2(args.tovak, exe)
    port = free_port()
    set_general(program, serverport=port, ScheduleType=0, REFRESH=0)
    db = os.path.join(program, "DB Files")
    env = dict(os.environ, TOVAK_MACHINE_KEY=os.path.join(program, "machine.key"))
    print(f"seed {args.seed}, {args.files} files, work {work}", flush=True)

    def start():
        proc = subprocess.Popen([exe, "-debug"], cwd=program, env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: answers(port) == 200 or proc.poll() is not None, 120, "the service's start")
        if proc.poll() is not None:
            raise AssertionError("the service ended at its start: " + read(os.path.join(program, "error.log"))[-2000:])
        return proc

    def schedule_now():
        """A daily scan at the current minute, with time left in it for the
        schedule's first check (20 s after the start)."""
        if time.localtime().tm_sec > 30:
            time.sleep(61 - time.localtime().tm_sec)
        now = time.localtime()
        set_general(program, ScheduleType=1, ScheduleH=now.tm_hour, ScheduleM=now.tm_min, REFRESH=1)

    def scan_log_len():
        return len(read(os.path.join(program, "scan.log")))

    def scan_started_after(offset):
        return "Scanning process started" in read(os.path.join(program, "scan.log"))[offset:]

    def scan_ended_after(offset):
        return any(m in read(os.path.join(program, "scan.log"))[offset:] for m in SCAN_ENDS)

    # Round 0: a whole scan, timed, gives the live database and the scan's length.
    schedule_now()
    offset = scan_log_len()
    proc = start()
    wait_for(lambda: scan_started_after(offset), 90, "the first scan's start")
    began = time.monotonic()
    wait_for(lambda: scan_ended_after(offset), 900, "the first scan's end", interval=0.05)
    scan_seconds = time.monotonic() - began
    set_general(program, ScheduleType=0, REFRESH=1)
    stop_console_service(proc)
    print(f"a whole scan takes {scan_seconds:.1f} s", flush=True)
    program_files = None
    failures = 0
    kills_in_commit = 0
    kills_writing = 0

    for round_ in range(1, args.rounds + 1):
        if time.monotonic() > deadline:
            print(f"time limit reached after {round_ - 1} rounds")
            break
        schedule_now()
        offset = scan_log_len()
        proc = start()
        wait_for(lambda: scan_started_after(offset), 90, "the scan's start", interval=0.02)
        delay = rng.uniform(0, scan_seconds * 1.3)
        time.sleep(delay)
        in_commit = os.path.exists(os.path.join(db, "commit.mrk"))
        writing = any(n.endswith(".tmp") for n in os.listdir(db))
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        ended = scan_ended_after(offset)
        kills_in_commit += in_commit
        kills_writing += writing
        # Restart without a schedule; the killed scan's leftovers are the next
        # rebuild's to replace.
        set_general(program, ScheduleType=0, REFRESH=1)
        proc = start()
        problems = []
        check = subprocess.run([args.tovak_db, "check", db], capture_output=True, timeout=600)
        if check.returncode != 0:
            problems.append("tovak-db check: " + check.stdout.decode(errors="replace")[-500:] +
                            check.stderr.decode(errors="replace")[-500:])
        if answers(port, "/index.html") != 200:
            problems.append("/index.html does not answer 200")
        count = subprocess.run([args.tovak_db, "walk", db, "--index", "3", "--mask", "report", "--count"],
                               capture_output=True, timeout=600)
        if count.returncode != 0 or not count.stdout.strip():
            problems.append("the search does not answer: " + count.stderr.decode(errors="replace")[-300:])
        stop_console_service(proc)
        leftovers = sorted(n for n in os.listdir(db) if n not in LIVE)
        unexpected = [n for n in leftovers if not (n.endswith(".tmp") or n == "commit.mrk")]
        if unexpected or len(leftovers) > 10:
            problems.append("files pile up in the database folder: " + ", ".join(leftovers))
        files_now = len(os.listdir(program))
        if program_files is None:
            program_files = files_now
        elif files_now > program_files:
            problems.append(f"the program folder grew from {program_files} to {files_now} files: "
                            + ", ".join(sorted(os.listdir(program))))
        status = "ok" if not problems else "FAIL"
        failures += bool(problems)
        print(f"round {round_}: killed {delay:.2f} s into the scan"
              f"{' (new files being written)' if writing else ''}{' (in its commit)' if in_commit else ''}"
              f"{' (after its end)' if ended else ''}, "
              f"search count {count.stdout.decode().strip() or '-'}, leftovers {len(leftovers)}: {status}",
              flush=True)
        for problem in problems:
            print("  " + problem, flush=True)
    print(f"{round_} rounds, {kills_writing} kills while the new database files were being written, "
          f"{kills_in_commit} during the renames of a commit, {failures} failed")
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


def answers(port, path="/index.html"):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=10) as response:
            return response.status
    except Exception:
        return None


if __name__ == "__main__":
    sys.exit(main())
