"""What the end-to-end scripts (and the load and fault scripts in bench/)
share: free loopback ports, waits on conditions with deadlines, reading logs,
editing Tovak.ini as the service does, and ending the processes they start."""
import fcntl
import os
import socket
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def wait_for(predicate, timeout, what, interval=0.1):
    """Polls `predicate` until it is true; AssertionError after `timeout` s."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(interval)
    raise AssertionError("timed out waiting for " + what)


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
