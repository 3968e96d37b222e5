#!/usr/bin/env python3
"""The Debian package: built, inspected, installed, run as its system user
with its data folder, upgraded in place, removed and purged.

Usage: deb_package.py [--deb FILE]   (default: built by scripts/build-deb)

Installs the package on this machine (root only; refuses when a package
"tovak" is installed already). Where systemd runs as PID 1 the installed
service itself is checked; elsewhere the program is started as the user
`tovak` the way the unit starts it, with a notify socket of the test's own.
"""
import argparse
import grp
import os
import pwd
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import ROOT, Checks, free_port, http_status, poll  # noqa: E402

check = Checks()
DATA = "/var/lib/tovak"


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, **kw)


def write_port(port):
    # The settings file as an administrator would edit it before a start.
    path = os.path.join(DATA, "Tovak.ini")
    text = open(path, encoding="latin-1").read() if os.path.exists(path) else ""
    lines = [l for l in text.splitlines() if not l.lower().startswith("serverport=")]
    if not any(l.strip().upper() == "[GENERAL]" for l in lines):
        lines = ["[GENERAL]", "user=", "password="] + lines
    at = [i for i, l in enumerate(lines) if l.strip().upper() == "[GENERAL]"][0]
    lines.insert(at + 1, f"serverport={port}")
    with open(path, "w", encoding="latin-1", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
    user = pwd.getpwnam("tovak")
    os.chown(path, user.pw_uid, user.pw_gid)


def run_as_unit_would(tmp):
    """Starts /usr/lib/tovak/tovak -home /var/lib/tovak as user tovak with a
    notify socket, as the unit does; checks READY=1, HTTP, SIGTERM and
    STOPPING=1."""
    port = free_port()
    write_port(port)
    os.chmod(tmp, 0o711)  # the user tovak must reach the socket below it
    sock_dir = os.path.join(tmp, "notify")
    os.mkdir(sock_dir)
    os.chmod(sock_dir, 0o755)
    sock_path = os.path.join(sock_dir, "sock")
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(sock_path)
    os.chmod(sock_path, 0o777)
    notify.settimeout(0.2)
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "NOTIFY_SOCKET": sock_path}
    proc = subprocess.Popen(["/usr/lib/tovak/tovak", "-home", DATA], user="tovak", group="tovak",
                            extra_groups=[], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, cwd=DATA)
    messages = []

    def received(word):
        try:
            messages.append(notify.recv(4096).decode())
        except socket.timeout:
            pass
        return any(word in m for m in messages)
    try:
        if not check(poll(lambda: received("READY=1"), 30), "the service reports READY=1 on the notify socket"):
            proc.kill()
            print(proc.communicate()[0].decode(errors="replace"))
            return
        check(poll(lambda: http_status(port) is not None, 30),
              f"the service started as tovak with -home {DATA} answers HTTP on port {port}")
        owner = [pwd.getpwuid(os.stat(os.path.join(DATA, f)).st_uid).pw_name
                 for f in ("Tovak.ini", "service.log", "error.log") if os.path.exists(os.path.join(DATA, f))]
        check(owner == ["tovak"] * 3, f"Tovak.ini and the logs are in {DATA}, owned by tovak ({owner})")
        service_log = open(os.path.join(DATA, "service.log"), encoding="latin-1").read()
        check("have been started successfully" in service_log, "service.log in the data folder has the start line")
        check(not os.path.exists("/usr/lib/tovak/Tovak.ini"), "nothing is written beside the program")
        # systemd's stop: SIGTERM to the main process.
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=60)
            ended = True
        except subprocess.TimeoutExpired:
            ended = False
        check(ended and proc.returncode == 0, f"SIGTERM stops it (exit code {proc.returncode})")
        check(poll(lambda: received("STOPPING=1"), 5), "the service reports STOPPING=1")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        notify.close()


def run_under_systemd():
    port = free_port()
    check(run("systemctl", "is-enabled", "tovak.service").stdout.strip() == "enabled", "the unit is enabled")
    run("systemctl", "stop", "tovak.service")
    write_port(port)
    check(run("systemctl", "start", "tovak.service").returncode == 0, "systemctl start tovak")
    check(run("systemctl", "is-active", "tovak.service").stdout.strip() == "active", "the unit is active")
    check(poll(lambda: http_status(port) is not None, 30), f"the service answers HTTP on port {port}")
    main_pid = run("systemctl", "show", "-p", "MainPID", "--value", "tovak.service").stdout.strip()
    user = run("ps", "-o", "user=", "-p", main_pid).stdout.strip()
    check(user == "tovak", f"the service runs as tovak ({user})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb")
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("deb_package: needs root (dpkg -i)")
        return 1
    if run("dpkg-query", "-W", "-f=${Status}", "tovak").stdout.startswith("install ok"):
        print("deb_package: a package tovak is installed on this machine already; not touching it")
        return 1
    tmp = tempfile.mkdtemp(prefix="tovak-deb-test.")
    try:
        deb = args.deb
        if not deb:
            built = run(os.path.join(ROOT, "scripts", "build-deb"), tmp)
            if not check(built.returncode == 0, "scripts/build-deb builds the package"):
                print(built.stdout, built.stderr)
                return 1
            deb = built.stdout.strip().splitlines()[-1]
        info = run("dpkg-deb", "-I", deb).stdout
        check("Package: tovak" in info, "the package is named tovak")
        depends = [l for l in info.splitlines() if l.strip().startswith("Depends:")]
        check(depends and "libsmbclient" in depends[0] and "libsodium" in depends[0] and "adduser" in depends[0],
              f"its dependencies name libsmbclient, libsodium and adduser ({depends})")
        for script in ("postinst", "prerm", "postrm"):
            check(f" {script}" in info, f"it carries a {script}")
        contents = run("dpkg-deb", "-c", deb).stdout
        for path in ("./usr/lib/tovak/tovak", "./lib/systemd/system/tovak.service", "./usr/share/doc/tovak/install.md"):
            check(path in contents, f"it holds {path}")
        check("/var/lib/tovak" not in contents, "it ships no data folder content (created by postinst)")
        check(" root/root " in contents, "its files belong to root")

        # Install.
        installed = run("dpkg", "-i", deb)
        if not check(installed.returncode == 0, "dpkg -i installs it"):
            print(installed.stdout, installed.stderr)
            return 1
        check(os.access("/usr/lib/tovak/tovak", os.X_OK), "the program is in /usr/lib/tovak")
        try:
            user = pwd.getpwnam("tovak")
            check(user.pw_uid < 1000 and user.pw_shell.endswith("nologin"),
                  f"a system user tovak without a login shell exists (uid {user.pw_uid}, shell {user.pw_shell})")
            check(grp.getgrgid(user.pw_gid).gr_name == "tovak", "its group is tovak")
        except KeyError:
            check(False, "a system user tovak exists")
            return 1
        st = os.stat(DATA)
        check(st.st_uid == user.pw_uid and stat.S_IMODE(st.st_mode) == 0o750,
              f"{DATA} belongs to tovak with mode 0750 ({oct(stat.S_IMODE(st.st_mode))})")
        st = os.stat("/etc/tovak")
        check(st.st_uid == user.pw_uid and stat.S_IMODE(st.st_mode) == 0o700, "/etc/tovak belongs to tovak, mode 0700")
        check(os.path.islink("/etc/systemd/system/multi-user.target.wants/tovak.service"),
              "the unit is enabled for multi-user.target")
        if shutil.which("systemd-analyze"):
            verify = run("systemd-analyze", "verify", "/lib/systemd/system/tovak.service")
            problems = [l for l in (verify.stdout + verify.stderr).splitlines()
                        if "tovak.service" in l and "Failed to" not in l or "Unknown" in l]
            check(verify.returncode == 0 and not problems,
                  f"systemd-analyze verify accepts the unit {problems or ''}".strip())
        if os.path.isdir("/run/systemd/system") and os.readlink("/proc/1/exe").endswith("systemd"):
            run_under_systemd()
        else:
            print("note: systemd is not running here; starting the program as the unit does")
            run_as_unit_would(tmp)

        # A station section and a database stand in for a used installation.
        with open(os.path.join(DATA, "Tovak.ini"), "a", encoding="latin-1", newline="") as f:
            f.write("[STATION1]\r\ndirs=docs\r\n")
        os.makedirs(os.path.join(DATA, "DB Files"), exist_ok=True)
        with open(os.path.join(DATA, "DB Files", "station.dat"), "wb") as f:
            f.write(b"records")
        before = open(os.path.join(DATA, "Tovak.ini"), "rb").read()

        upgrade = run("dpkg", "-i", deb)
        check(upgrade.returncode == 0, "dpkg -i over the installed package (upgrade) succeeds")
        check(open(os.path.join(DATA, "Tovak.ini"), "rb").read() == before, "the upgrade keeps Tovak.ini as it was")
        check(os.path.exists(os.path.join(DATA, "DB Files", "station.dat")), "the upgrade keeps the database")

        removed = run("dpkg", "-r", "tovak")
        check(removed.returncode == 0, "dpkg -r removes it")
        check(not os.path.exists("/usr/lib/tovak/tovak"), "remove deletes the program")
        check(os.path.exists(os.path.join(DATA, "Tovak.ini")) and
              os.path.exists(os.path.join(DATA, "DB Files", "station.dat")),
              "remove keeps Tovak.ini and the database in /var/lib/tovak")
        purged = run("dpkg", "-P", "tovak")
        check(purged.returncode == 0, "dpkg -P purges it")
        check(not os.path.exists(DATA), "purge deletes /var/lib/tovak")
        check(not os.path.exists("/etc/tovak"), "purge deletes /etc/tovak (the password key)")
        check(not os.path.lexists("/etc/systemd/system/multi-user.target.wants/tovak.service"),
              "purge leaves no enablement link")
    finally:
        if run("dpkg-query", "-W", "-f=${Status}", "tovak").stdout.split()[-1:] != ["not-installed"]:
            run("dpkg", "-P", "tovak")
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"deb_package: {len(check.failures)} failure(s)")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
