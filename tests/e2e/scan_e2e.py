#!/usr/bin/env python3
"""End-to-end scans: the service program in console mode scans a network on
its own schedule, and the database it commits is read back with tovak-db.

    scan_e2e.py --linux build/linux/tovak [--windows build/windows/Tovak.exe]
                [--tovak-db build/linux/tovak-db]

- Linux, folder network: the demo office network (scripts/make-demo-network).
- Linux, Samba: a station served by smbd on loopback, one share open to guests
  and one only for the station's account; the database lists exactly what
  smbclient lists.
- Windows under wine: the demo network as a folder network given by its
  Windows path (wine has no network enumeration for the Windows network).

The scan is started by the schedule: the test writes the current minute as a
daily schedule with REFRESH=1 into Tovak.ini while at least 25 seconds of the
minute are left, so the schedule thread's next check (at most 20 seconds
later) reloads the settings and requests the scan.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from e2e_support import free_port, read, set_general, set_keys, stop_console_service, wait_for

_parser = argparse.ArgumentParser()
_parser.add_argument("--linux")
_parser.add_argument("--windows")
_parser.add_argument("--tovak-db")
_ARGS, _REST = _parser.parse_known_args()
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LINUX = os.path.abspath(_ARGS.linux) if _ARGS.linux else None
WINDOWS = os.path.abspath(_ARGS.windows) if _ARGS.windows else None
TOVAK_DB = os.path.abspath(_ARGS.tovak_db) if _ARGS.tovak_db else (
    os.path.join(os.path.dirname(LINUX), "tovak-db") if LINUX else None)
FILETIME_UNIX_EPOCH = 116444736000000000
SMBD = "/usr/sbin/smbd"
DCERPCD = "/usr/libexec/samba/samba-dcerpcd"


def filetime(ns):
    return ns // 100 + FILETIME_UNIX_EPOCH


def demo_items(net):
    """The items a scan of the demo network must store: every share of its
    five reachable stations."""
    office = os.path.join(net, "OFFICE")
    expected = {}
    for station in ("FILESERVER", "RECEPTION", "ACCOUNTING", "DESIGN-PC", "MEDIA"):
        top = os.path.join(office, station)
        expected.update(tree_items(station, {s: os.path.join(top, s) for s in os.listdir(top)
                                             if os.path.isdir(os.path.join(top, s))}))
    return expected


def enter_demo_account(program, net):
    """The demo leaves the account of ACCOUNTING for the administrator to
    enter; this enters the one of its .tovak-account mark."""
    with open(os.path.join(net, "OFFICE", "ACCOUNTING", ".tovak-account")) as mark:
        user, password = mark.read().split("\n")[:2]
    set_keys(program, "ACCOUNTING", user=user, password=password)


def write_ini(folder, general, stations):
    """A fresh Tovak.ini: GENERAL keys and station sections (name -> keys)."""
    text = "[GENERAL]\r\nuser=\r\npassword=\r\n"
    text += "".join(f"{k}={v}\r\n" for k, v in general.items())
    for name, keys in stations.items():
        text += f"[{name}]\r\nname={name}\r\n" + "".join(f"{k}={v}\r\n" for k, v in keys.items())
    with open(os.path.join(folder, "Tovak.ini"), "wb") as f:
        f.write(text.encode())


class Service:
    """A copy of a service binary running with -debug in a program folder."""

    def __init__(self, binary, folder, wine_prefix=None):
        self.folder = folder
        self.exe = os.path.join(folder, os.path.basename(binary))
        shutil.copy2(binary, self.exe)
        self.env = dict(os.environ, TOVAK_MACHINE_KEY=os.path.join(folder, "machine.key"))
        if wine_prefix:
            self.env.update(WINEPREFIX=wine_prefix, WINEDEBUG="-all")
        command = (["wine", self.exe] if wine_prefix else [self.exe]) + ["-debug"]
        self.proc = subprocess.Popen(command, cwd=folder, env=self.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_for(lambda: "have been started successfully" in self.log("service.log") or self.proc.poll() is not None,
                 120, "service start")
        if self.proc.poll() is not None:
            raise AssertionError("service ended: " + self.proc.stderr.read().decode(errors="replace") +
                                 self.log("error.log"))

    def log(self, name):
        return read(os.path.join(self.folder, name))

    def scan_by_schedule(self, timeout=300):
        """Schedules a daily scan at the current minute, waits for its end
        and switches the schedule off again; returns the scan log's lines."""
        if time.localtime().tm_sec > 35:
            time.sleep(60.5 - time.localtime().tm_sec)
        now = time.localtime()
        set_general(self.folder, ScheduleType=1, ScheduleH=now.tm_hour, ScheduleM=now.tm_min, REFRESH=1)
        wait_for(lambda: "Scanning process started[scan process started by daily schedule]" in self.log("scan.log"),
                 60, "the scheduled scan")
        # Once is enough: later checks in this minute would start it again.
        set_general(self.folder, ScheduleType=0)
        wait_for(lambda: self.finished(), timeout, "the end of the scan")
        return self.log("scan.log")

    def finished(self):
        log = self.log("scan.log")
        return any(m in log for m in ("Scanning process has been successfully completed",
                                      "Scanning process complete with errors", "Scanning process failed",
                                      "Scanning process canceled"))

    def stop(self):
        stop_console_service(self.proc)


def walk_text(text):
    """A text column of tovak-db walk read back (docs/tovak-db.md, Items)."""
    return re.sub(r"\\([tnr\\])", lambda m: {"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}[m.group(1)], text)


def database_items(db_folder):
    """The database as tovak-db walks it: (station, folder, name) -> (size,
    last write)."""
    out = subprocess.run([TOVAK_DB, "walk", db_folder, "--index", "2"], capture_output=True, check=True,
                         timeout=600).stdout.decode("utf-8")
    items = {}
    for line in out.splitlines():
        station, folder, name, _creation, _access, write, size, _scan = line.split("\t")
        key = (walk_text(station), walk_text(folder), walk_text(name))
        assert key not in items, f"listed twice: {key}"
        items[key] = (int(size), int(write))
    return items


def tree_items(station, share_folders):
    """What a scan of these shares must store: (share name -> folder)."""
    items = {}
    for share, top in share_folders.items():
        for folder, dirs, files in os.walk(top):
            relative = os.path.relpath(folder, top)
            path = share if relative == "." else share + "\\" + relative.replace(os.sep, "\\")
            if relative != ".":
                st = os.stat(folder)
                items[(station, path, ".")] = (0, filetime(st.st_mtime_ns))
            for name in files:
                st = os.stat(os.path.join(folder, name))
                items[(station, path, name)] = (st.st_size, filetime(st.st_mtime_ns))
    return items


def final_line(log):
    lines = [line for line in log.replace("\r\n", "\n").split("\n") if line.strip()]
    return lines[-1].split(" : ", 1)[1].rstrip() if lines else ""


class ScanTestCase(unittest.TestCase):
    def folder(self, prefix):
        path = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def start(self, binary, folder, wine_prefix=None):
        service = Service(binary, folder, wine_prefix)
        self.addCleanup(service.stop)
        return service

    def assertDatabase(self, folder, expected, compare_times=True):
        logs = read(os.path.join(folder, "scan.log"))[-3000:] + read(os.path.join(folder, "error.log"))[-2000:]
        items = database_items(os.path.join(folder, "DB Files"))
        if not compare_times:
            items = {k: v[0] for k, v in items.items()}
            expected = {k: v[0] for k, v in expected.items()}
        missing = sorted(set(expected) - set(items))[:10]
        extra = sorted(set(items) - set(expected))[:10]
        self.assertEqual((missing, extra), ([], []), "missing / unexpected items\n" + logs)
        wrong = [(k, items[k], expected[k]) for k in sorted(expected) if items[k] != expected[k]][:10]
        self.assertEqual(wrong, [], "items with other sizes or times\n" + logs)

    def assertCompleted(self, log, count):
        self.assertRegex(final_line(log), r"^Scanning process has been successfully completed \[%d files indexed, "
                                          r"expended time [0-9hms ]+\]$" % count)


@unittest.skipUnless(LINUX, "no Linux binary given")
class LinuxFolderNetworkScan(ScanTestCase):
    def test_scheduled_scan_of_the_demo_network_stores_every_file_and_folder(self):
        program = self.folder("tovak-scan-e2e-")
        net = os.path.join(program, "net")
        subprocess.run([os.path.join(ROOT, "scripts", "make-demo-network"), net, "--files", "1500", "--ini", program],
                       check=True, capture_output=True)
        set_general(program, serverport=free_port(), ScheduleType=0)
        enter_demo_account(program, net)
        service = self.start(LINUX, program)
        log = service.scan_by_schedule()
        service.stop()

        expected = demo_items(net)
        self.assertDatabase(program, expected)
        self.assertCompleted(log, len(expected))
        # The station behind its account was opened with it; the switched-off
        # one was found, added disabled and not scanned.
        self.assertIn("Station ACCOUNTING complete successfully", log)
        self.assertNotIn("Processing station LAPTOP-07", log)
        self.assertEqual(read(os.path.join(program, "error.log")), "")


LISTING_LINE = re.compile(r"^  (.*?)\s+([A-Z]*)\s+(\d+)\s+\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}$")


def smbclient_items(port, share, user=None, password=None, strict=True):
    """(station, folder, name) -> size as smbclient's recursive listing
    gives it. Not `strict`: a listing that met entries it could not open
    (links out of the share, on a real tree) still counts."""
    auth = ["-U", f"{user}%{password}"] if user else ["-N"]
    out = subprocess.run(["smbclient", f"//127.0.0.1/{share}", "-p", str(port), *auth, "-c", "recurse on; ls"],
                         capture_output=True, check=strict, timeout=300).stdout.decode("utf-8")
    items = {}
    folder = share
    for line in out.splitlines():
        if line.startswith("\\"):
            folder = share + line.rstrip()
            continue
        # "  name    DA    1234  Mon Dec 14 10:00:00 2026"
        match = LISTING_LINE.match(line)
        if not match:
            continue
        name, attributes, size = match.group(1), match.group(2), int(match.group(3))
        if name in (".", ".."):
            continue
        if "D" in attributes:
            items[("127.0.0.1", folder + "\\" + name, ".")] = 0
        else:
            items[("127.0.0.1", folder, name)] = size
    return items


@unittest.skipUnless(LINUX and os.path.exists(SMBD) and shutil.which("smbclient") and os.geteuid() == 0,
                     "needs the Linux binary, smbd, smbclient and root")
class LinuxSambaScan(ScanTestCase):
    def start_samba(self, base, shares, others=()):
        """smbd with the shares "public" (guests too) and "private" (the user
        only); `others` are further users (each `user` + the text given) with
        the same password that may open "public" only."""
        port = free_port()
        user = "tovake2e%d" % random.randrange(10 ** 8)
        password = "Tovak-e2e-1"
        for name in ("private", "lock", "state", "cache", "pid", "log", "ncalrpc"):
            os.makedirs(os.path.join(base, name))
        conf = os.path.join(base, "smb.conf")
        dcerpcd = os.path.exists(DCERPCD)
        with open(conf, "w") as f:
            f.write("[global]\n  interfaces = 127.0.0.1\n  bind interfaces only = yes\n"
                    f"  smb ports = {port}\n  disable netbios = yes\n  server role = standalone server\n")
            for name in ("private", "lock", "state", "cache", "pid", "ncalrpc"):
                key = {"private": "private dir", "lock": "lock directory", "state": "state directory",
                       "cache": "cache directory", "pid": "pid directory", "ncalrpc": "ncalrpc dir"}[name]
                f.write(f"  {key} = {os.path.join(base, name)}\n")
            f.write(f"  log file = {os.path.join(base, 'log', 'log.%m')}\n"
                    "  map to guest = Bad User\n  restrict anonymous = 2\n  load printers = no\n"
                    "  printing = bsd\n  printcap name = /dev/null\n  disable spoolss = yes\n")
            if dcerpcd:
                f.write("  rpc start on demand helpers = no\n")
            f.write(f"[public]\n  path = {shares['public']}\n  guest ok = yes\n  read only = yes\n")
            f.write(f"[private]\n  path = {shares['private']}\n  valid users = {user}\n  read only = yes\n")
        for name in [user] + [user + other for other in others]:
            subprocess.run(["useradd", "-M", name], check=True, capture_output=True)
            self.addCleanup(self.remove_user, name)
            subprocess.run(["smbpasswd", "-c", conf, "-a", "-s", name], input=f"{password}\n{password}\n".encode(),
                           check=True, capture_output=True)
        if dcerpcd:
            subprocess.run([DCERPCD, "-s", conf, "-D", "--libexec-rpcds"], check=True, capture_output=True)
            self.addCleanup(self.stop_daemon, os.path.join(base, "pid", "samba-dcerpcd.pid"))
        subprocess.run([SMBD, "-s", conf, "-D"], check=True, capture_output=True)
        self.addCleanup(self.stop_daemon, os.path.join(base, "pid", "smbd.pid"))
        wait_for(lambda: subprocess.run(["smbclient", "-p", str(port), "-L", "//127.0.0.1", "-U",
                                         f"{user}%{password}"], capture_output=True).returncode == 0,
                 60, "smbd")
        return port, user, password

    @staticmethod
    def stop_daemon(pid_file):
        pid = read(pid_file).strip()
        if not pid:
            return
        try:
            os.kill(int(pid), 15)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and os.path.exists(f"/proc/{pid}"):
            stat = read(f"/proc/{pid}/stat")
            if stat.rsplit(")", 1)[-1].split()[:1] == ["Z"]:
                break
            time.sleep(0.05)

    @staticmethod
    def remove_user(user):
        deadline = time.monotonic() + 20
        while subprocess.run(["userdel", user], capture_output=True).returncode not in (0, 6) and \
                time.monotonic() < deadline:
            time.sleep(0.1)

    def test_scheduled_scan_of_a_samba_station_lists_what_smbclient_lists(self):
        program = self.folder("tovak-smb-e2e-")
        net = os.path.join(program, "net")
        subprocess.run([os.path.join(ROOT, "scripts", "make-demo-network"), net, "--files", "600"],
                       check=True, capture_output=True)
        # Two shares of the demo office, served by smbd.
        shares = {"public": os.path.join(net, "OFFICE", "FILESERVER", "Documents"),
                  "private": os.path.join(net, "OFFICE", "ACCOUNTING", "Ledgers")}
        for top in shares.values():  # smbd runs the private share as the user
            for folder, _, _ in os.walk(top):
                os.chmod(folder, 0o755)
        os.chmod(program, 0o755)
        port, user, password = self.start_samba(self.folder("tovak-smbd-"), shares)
        write_ini(program, {"serverport": free_port(), "network": f"smb:{port}"},
                  {"127.0.0.1": {"dirs": "all", "user": user, "password": password}})
        service = self.start(LINUX, program)
        log = service.scan_by_schedule()
        service.stop()

        expected = smbclient_items(port, "public", user, password)
        expected.update(smbclient_items(port, "private", user, password))
        self.assertGreater(len(expected), 200)
        items = database_items(os.path.join(program, "DB Files"))
        self.assertEqual(sorted(set(expected) ^ set(items))[:10], [])
        self.assertEqual([k for k in expected if items[k][0] != expected[k]][:10], [])
        # The server's times are the files' own (the server reports them in
        # 100 ns units, as the folder tree has them).
        on_disk = tree_items("127.0.0.1", shares)
        self.assertEqual([k for k in on_disk if k[2] != "." and items[k][1] // 10 ** 7 != on_disk[k][1] // 10 ** 7][:10],
                         [])
        self.assertCompleted(log, len(expected))
        self.assertIn('processing folder "private"; complete successfully', log)

    def test_a_person_signs_in_with_an_account_of_the_samba_server_and_finds_its_private_share(self):
        """The network sign-in against a real server: its account opens the
        private share, another account of the server opens none, a wrong
        password is refused; the search follows (docs/private-shares.md)."""
        program = self.folder("tovak-smb-signin-")
        shares = {"public": os.path.join(program, "public"), "private": os.path.join(program, "private")}
        for name, top in shares.items():
            os.makedirs(top)
            with open(os.path.join(top, f"q1 {name}.txt"), "w") as f:
                f.write(name)
            os.chmod(top, 0o755)
        os.chmod(program, 0o755)
        port, user, password = self.start_samba(self.folder("tovak-smbd-"), shares, others=["o"])
        web = free_port()
        write_ini(program, {"serverport": web, "network": f"smb:{port}", "signinoverhttp": 1},
                  {"127.0.0.1": {"dirs": "all", "user": user, "password": password, "private_shares": "private"}})
        service = self.start(LINUX, program)
        service.scan_by_schedule()
        person = Browser(web)

        def count():
            return int(re.match(r'\{"count":(\d+),', person.get("/api/search?q=q1")).group(1))

        self.assertEqual(count(), 1)
        self.assertIn("The account name or password is wrong.",
                      person.post("/signin.html", {"account": user, "password": "wrong"}))
        self.assertIn("This account may open none of the private shares.",
                      person.post("/signin.html", {"account": user + "o", "password": password}))
        self.assertEqual(count(), 1)
        page = person.post("/signin.html", {"account": "WORKGROUP\\" + user, "password": password})
        self.assertIn("1 of the 1 private shares", page)
        self.assertEqual(count(), 2)
        self.assertIn("You are signed out", person.post("/signin.html", {"signout": "1"}))
        self.assertEqual(count(), 1)
        service.stop()
        self.assertNotIn(password, service.log("access.log"))
        self.assertIn(f'Sign-in succeeded: account "WORKGROUP\\{user}" from 127.0.0.1 (1 of 1 private shares)',
                      service.log("access.log"))

    def test_station_search_with_its_account_then_add_then_scan(self):
        """The administrator's way in the pages: search the station, answer
        the access refusal with its account, add it, rescan it."""
        program = self.folder("tovak-smb-pages-")
        net = os.path.join(program, "net")
        subprocess.run([os.path.join(ROOT, "scripts", "make-demo-network"), net, "--files", "200"],
                       check=True, capture_output=True)
        shares = {"public": os.path.join(net, "OFFICE", "FILESERVER", "Documents"),
                  "private": os.path.join(net, "OFFICE", "ACCOUNTING", "Ledgers")}
        for top in shares.values():
            for folder, _, _ in os.walk(top):
                os.chmod(folder, 0o755)
        os.chmod(program, 0o755)
        port, user, password = self.start_samba(self.folder("tovak-smbd-"), shares)
        web = free_port()
        write_ini(program, {"serverport": web, "network": f"smb:{port}", "scanpolicy": "all",
                            "ReEnumerateNetworkWithServiceStart": 0, "ReEnumerateNetworkWithScanning": 0}, {})
        service = self.start(LINUX, program)
        browser = Browser(web)

        def idle_page(fields):
            """Posts to the scan page, then follows its reloads until no work runs."""
            page = browser.post("/f_scan.html", fields)
            deadline = time.monotonic() + 120
            while "setTimeout(" in page:
                self.assertLess(time.monotonic(), deadline, "the work did not end:\n" + page)
                page = browser.post("/f_scan.html", {"RESCAN": "0"})
            return page

        # Without an account the server refuses; the page offers the account boxes.
        page = idle_page({"SEARCHSTATION": "1", "newstation": "127.0.0.1", "username": "", "password": ""})
        self.assertIn("Try&nbsp;again", page)
        self.assertIn('name="username"', page)
        self.assertNotIn("[127.0.0.1]", read(os.path.join(program, "Tovak.ini")))
        # With it the shares are listed and the station can be added.
        page = idle_page({"SEARCHSTATION": "1", "newstation": "127.0.0.1", "username": user, "password": password})
        self.assertIn("Add&nbsp;new&nbsp;found&nbsp;station&nbsp;&quot;127.0.0.1&quot;", page)
        self.assertNotIn(password, page)
        browser.post("/f_scan.html", {"ADDSTATION": "1"})
        ini = read(os.path.join(program, "Tovak.ini"))
        section = ini.split("[127.0.0.1]", 1)[1].split("\r\n[", 1)[0]
        self.assertIn("dirs=all\r\n", section)
        self.assertIn(f"user={user}\r\n", section)
        self.assertNotIn(password, ini)  # kept protected
        # The station page lists both shares live with the stored account.
        station = browser.post("/f_station.html", {"station": "127.0.0.1"})
        self.assertIn('name="selpublic"', station)
        self.assertIn('name="selprivate"', station)
        # The rescan of that station walks both shares with the account.
        idle_page({"RESCAN": "1", "station": "127.0.0.1"})
        wait_for(service.finished, 60, "the end of the scan")
        log = service.log("scan.log")
        service.stop()
        expected = smbclient_items(port, "public", user, password)
        expected.update(smbclient_items(port, "private", user, password))
        items = database_items(os.path.join(program, "DB Files"))
        self.assertEqual(sorted(set(expected) ^ set(items))[:10], [])
        self.assertCompleted(log, len(expected))
        self.assertIn('processing folder "private"; complete successfully', log)


def folder_network_items(station, share, top):
    """What a scan of the folder network share `top` must store, walked as
    the folder network walks it: links as themselves and never followed,
    fifos, sockets and devices left out, a "\\" of a name shown as "/",
    paths longer than a record left out. (station, folder, name) -> (size,
    last write)."""
    import stat as stat_module
    items = {}
    def fits(folder, name):
        return len((folder + "\\" + name).encode("utf-8")) <= 259
    for folder, dirs, files in os.walk(top):  # os.walk does not follow links
        relative = os.path.relpath(folder, top)
        shown = share if relative == "." else share + "\\" + "\\".join(
            part.replace("\\", "/") for part in relative.split(os.sep))
        if relative != ".":
            if not fits(shown, "."):
                dirs[:] = []
                continue
            items[(station, shown, ".")] = (0, filetime(os.lstat(folder).st_mtime_ns))
        for name in dirs + files:
            st = os.lstat(os.path.join(folder, name))
            if stat_module.S_ISDIR(st.st_mode):
                continue
            if not (stat_module.S_ISREG(st.st_mode) or stat_module.S_ISLNK(st.st_mode)):
                continue
            shown_name = name.replace("\\", "/")
            if fits(shown, shown_name):
                items[(station, shown, shown_name)] = (st.st_size, filetime(st.st_mtime_ns))
        dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(folder, d))]
    return items


# A real tree of this machine, which nobody here made: /usr/share holds links
# to folders, links that lead nowhere, and tens of thousands of entries.
REAL_TREE = "/usr/share"


@unittest.skipUnless(LINUX and os.path.exists(SMBD) and shutil.which("smbclient") and os.geteuid() == 0,
                     "needs the Linux binary, smbd, smbclient and root")
class LinuxRealTreeScan(ScanTestCase):
    start_samba = LinuxSambaScan.start_samba
    stop_daemon = staticmethod(LinuxSambaScan.stop_daemon)
    remove_user = staticmethod(LinuxSambaScan.remove_user)

    def test_a_real_tree_over_samba_is_indexed_as_smbclient_lists_it(self):
        program = self.folder("tovak-real-smb-")
        os.chmod(program, 0o755)
        empty = self.folder("tovak-real-empty-")
        port, user, password = self.start_samba(self.folder("tovak-real-smbd-"),
                                                {"public": REAL_TREE, "private": empty})
        write_ini(program, {"serverport": free_port(), "network": f"smb:{port}"},
                  {"127.0.0.1": {"dirs": "public", "user": user, "password": password}})
        service = self.start(LINUX, program)
        log = service.scan_by_schedule(timeout=600)
        service.stop()
        expected = smbclient_items(port, "public", user, password, strict=False)
        self.assertGreater(len(expected), 10000)
        items = database_items(os.path.join(program, "DB Files"))
        warnings = "\n".join(line for line in log.splitlines() if "warning" in line)[:3000]
        self.assertEqual((sorted(set(expected) - set(items))[:10], sorted(set(items) - set(expected))[:10]), ([], []),
                         warnings)
        self.assertEqual([k for k in expected if items[k][0] != expected[k]][:10], [])
        # The folders that could not be listed are links that lead out of
        # the share (Samba refuses them) or folders the account may not
        # list: each is named, and the scan says "complete with errors".
        unlisted = re.findall(r'warning: folder "\\\\127\.0\.0\.1\\public\\(.*?)" could not be listed', log)

        def closed(relative):
            path = os.path.join(REAL_TREE, *relative.split("\\"))
            return not os.path.realpath(path).startswith(REAL_TREE + "/") or os.stat(path).st_mode & 0o005 != 0o005

        self.assertEqual([f for f in unlisted if not closed(f)][:10], [])
        done = "complete with errors" if unlisted else "has been successfully completed"
        self.assertRegex(final_line(log), r"^Scanning process %s \[%d files indexed, expended time [0-9hms ]+\]$"
                         % (done, len(expected)))

    def test_a_real_tree_as_a_folder_network_is_indexed_without_following_links(self):
        program = self.folder("tovak-real-folder-")
        net = os.path.join(program, "net")
        os.makedirs(os.path.join(net, "WORK", "REAL"))
        # The share itself is a link to the tree.
        os.symlink(REAL_TREE, os.path.join(net, "WORK", "REAL", "share"))
        write_ini(program, {"serverport": free_port(), "network": "folder:" + net},
                  {"REAL": {"dirs": "all"}})
        service = self.start(LINUX, program)
        log = service.scan_by_schedule(timeout=600)
        service.stop()
        expected = folder_network_items("REAL", "share", REAL_TREE)
        self.assertGreater(len(expected), 10000)
        self.assertDatabase(program, expected)
        self.assertIn("Scanning process has been successfully completed [%d files indexed" % len(expected), log)


class Browser:
    """Form posts to the service as a browser on its pages sends them, with
    the session cookie it was given."""

    def __init__(self, port):
        import http.cookiejar
        import urllib.request
        self.base = f"http://127.0.0.1:{port}"
        self.opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))

    def get(self, path):
        import urllib.request
        with self.opener.open(self.base + path, timeout=60) as answer:
            return answer.read().decode("utf-8", "replace")

    def post(self, path, fields):
        import urllib.parse
        import urllib.request
        request = urllib.request.Request(self.base + path, data=urllib.parse.urlencode(fields).encode(),
                                         headers={"Origin": self.base, "Referer": self.base + "/f_scan.html"})
        with self.opener.open(request, timeout=60) as answer:
            return answer.read().decode("utf-8", "replace")


@unittest.skipUnless(WINDOWS and LINUX and shutil.which("wine"), "needs the Windows binary and wine")
class WineFolderNetworkScan(ScanTestCase):
    """The Windows build under wine. Wine has no network enumeration (WNet
    answers 1222), so a scan cannot collect the shares of the Windows
    network there: the service reads the demo network as a folder network
    given by its Windows path. The Windows network's own folder listing is
    walked by tests/scanning/unc_walk_test.cpp on a wine UNC share."""

    def test_scheduled_scan_of_the_demo_network_under_wine(self):
        prefix = self.folder("tovak-wine-scan-")
        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
        subprocess.run(["wineboot", "-i"], env=env, capture_output=True, timeout=300)
        # A new prefix can be left with two service managers answering in turn
        # (a service created through one is unknown to the other): let the prefix
        # end once so that the next start has one.
        subprocess.run(["wineserver", "-w"], env=env, capture_output=True, timeout=300)
        self.addCleanup(subprocess.run, ["wineserver", "-k"], env=env, capture_output=True)
        program = self.folder("tovak-wine-e2e-")
        net = os.path.join(program, "net")
        subprocess.run([os.path.join(ROOT, "scripts", "make-demo-network"), net, "--files", "600", "--ini", program],
                       check=True, capture_output=True)
        set_general(program, serverport=free_port(), ScheduleType=0, network="folder:Z:" + net.replace("/", "\\"))
        enter_demo_account(program, net)
        service = self.start(WINDOWS, program, wine_prefix=prefix)
        log = service.scan_by_schedule()
        service.stop()

        expected = demo_items(net)
        # Wine reports times in whole 100 ns units of the Linux times, sizes
        # as they are.
        self.assertDatabase(program, expected)
        self.assertCompleted(log, len(expected))
        self.assertIn("Station ACCOUNTING complete successfully", log)


def main():
    loader = unittest.defaultTestLoader
    module = sys.modules[__name__]
    names = [n for n in _REST if not n.startswith("-")]
    suite = loader.loadTestsFromNames(names, module) if names else loader.loadTestsFromModule(module)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    failed = len(result.failures) + len(result.errors)
    passed = result.testsRun - failed - len(result.skipped)
    print("scan e2e: %d passed, %d failed, %d skipped" % (passed, failed, len(result.skipped)))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
