"""What the end-to-end scripts (and the load and fault scripts in bench/)
share: free loopback ports, waits on conditions with deadlines, reading logs,
editing Tovak.ini as the service does, and ending the processes they start."""
import fcntl
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def wait_for(predicate, timeout, what, interval=0.1):
    """Polls `predicate` until it is true; AssertionError after `timeout` s."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(interval)
    raise AssertionError("timed out waiting for " + what)


def poll(condition, seconds, interval=0.1):
    """`condition`'s value as soon as it is true, else its last value after
    `seconds` (for scripts that report a check instead of raising)."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


class Checks:
    """Named checks that report as they go and are counted at the end."""

    def __init__(self, timed=False):
        self.failures = []
        self._started = time.monotonic() if timed else None

    def __call__(self, condition, what):
        mark = ("ok    " if condition else "FAIL  ") + what
        if self._started is not None:
            mark = f"{time.monotonic() - self._started:6.1f}s " + mark
        print(mark, flush=True)
        if not condition:
            self.failures.append(what)
        return condition


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def http_status(port, path="/", timeout=5):
    """The status of a GET of `path` on 127.0.0.1:`port` (also an error
    status), or None when nothing answers."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=timeout) as answer:
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code
    except OSError:
        return None


def read(path):
    """A text file's content ("" when it does not exist)."""
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def set_general(folder, **values):
    """Sets GENERAL keys of Tovak.ini under the lock the service takes for
    its own reads and writes, replacing the file in one step as it does."""
    set_keys(folder, "GENERAL", **values)


def set_keys(folder, section, **values):
    """Sets keys of one existing section of Tovak.ini, as set_general."""
    path = os.path.join(folder, "Tovak.ini")
    with open(path + ".lock", "a+") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        lines = read(path).replace("\r\n", "\n").split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        start = next(i for i, line in enumerate(lines) if line.strip().upper() == "[%s]" % section.upper())
        end = next((i for i in range(start + 1, len(lines)) if lines[i].strip().startswith("[")), len(lines))
        for key, value in values.items():
            at = next((i for i in range(start + 1, end) if lines[i].split("=")[0].strip().lower() == key.lower()),
                      None)
            if at is None:
                lines.insert(end, f"{key}={value}")
                end += 1
            else:
                lines[at] = f"{key}={value}"
        with open(path + ".tmp", "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode())
        os.replace(path + ".tmp", path)
        fcntl.flock(lock, fcntl.LOCK_UN)


def stop_console_service(proc, timeout=120):
    """Stops a service started with -debug as its console user does (a line
    on standard input), ending it by its pid when it does not stop in time.
    Returns its exit code."""
    if proc.poll() is None:
        try:
            proc.stdin.write(b"\n")
            proc.stdin.flush()
        except (BrokenPipeError, OSError):
            pass
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    for stream in (proc.stdin, proc.stdout, proc.stderr):
        if stream:
            stream.close()
    return proc.returncode


def end_process(proc, timeout=30):
    """Ends a process this script started, by its own pid."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
