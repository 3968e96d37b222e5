#!/usr/bin/env python3
"""End-to-end tests of the service program: console mode, the systemd
service protocol on Linux, and the real service control manager under wine.

Usage: service_e2e.py --linux PATH_TO_tovak [--windows PATH_TO_Tovak.exe]
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

from e2e_support import free_port, port_answers, read, wait_for

# The binaries under test, from the command line (read before the test
# classes are defined, since they decide which classes run).
_parser = argparse.ArgumentParser()
_parser.add_argument("--linux")
_parser.add_argument("--windows")
_ARGS, _REST = _parser.parse_known_args()
if _ARGS.linux:
    os.environ["TOVAK_LINUX_BINARY"] = os.path.abspath(_ARGS.linux)
if _ARGS.windows:
    os.environ["TOVAK_WINDOWS_BINARY"] = os.path.abspath(_ARGS.windows)
LOGS = ["error.log", "newerrors.log", "scan.log", "access.log", "service.log", "mails.log"]


ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HTML_PATHS = ["/", "/index.html", "/search.html", "/admin.html", "/sadmin.html", "/f_caption.html",
              "/f_footer.html", "/f_blank.html", "/f_content.html", "/f_general.html", "/f_notifications.html",
              "/f_mailserver.html", "/f_station.html", "/f_aboutstation.html", "/f_allstations.html",
              "/f_help.html", "/f_logs.html", "/f_scan.html"]
IMAGES = {"/img/search.gif": "search.gif", "/img/arrowdown.gif": "arrowdown.gif", "/img/arrowup.gif": "arrowup.gif",
          "/img/tovak1.gif": "tovak1.gif", "/img/morvane_logo1.gif": "morvane_logo1.gif",
          "/img/tovak.ico": "tovak.ico"}
IMAGES.update({"/img/Screenshot%d.gif" % i: "Screenshot%d.gif" % i for i in range(1, 7)})


def get(port, path):
    """One GET on a fresh connection: (status, headers dict, body)."""
    import http.client
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        conn.request("GET", path)
        response = conn.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        conn.close()


def check_routes(test, port):
    """The running service answers every path of its route table."""
    for path in HTML_PATHS:
        status, headers, _ = get(port, path)
        test.assertEqual(status, 200, path)
        test.assertTrue(headers.get("Content-Type", "").startswith("text/html"), path)
    for path, name in IMAGES.items():
        status, headers, body = get(port, path + "?x=1")
        test.assertEqual(status, 200, path)
        expected = "image/x-icon" if name.endswith(".ico") else "image/gif"
        test.assertEqual(headers.get("Content-Type"), expected, path)
        with open(os.path.join(ROOT, "resources", name), "rb") as f:
            test.assertEqual(body, f.read(), path)
    status, _, body = get(port, "/UpdateApplet.class")
    test.assertEqual((status, body), (200, b""))
    for path in ("/Index.html", "/IMG/search.gif", "/nothing"):
        test.assertEqual(get(port, path)[0], 404, path)


def write_ini(folder, port):
    with open(os.path.join(folder, "Tovak.ini"), "wb") as f:
        f.write(b"[GENERAL]\r\nuser=\r\npassword=\r\nserverport=%d\r\n" % port)


def default_port_free():
    """Whether the service's default port can be bound on every address."""
    probe = socket.socket()
    try:
        probe.bind(("0.0.0.0", 2000))
        return True
    except OSError:
        return False
    finally:
        probe.close()


class Program:
    """A copy of a service binary in a folder of its own, the program folder."""

    def __init__(self, binary, wine_prefix=None):
        self.folder = tempfile.mkdtemp(prefix="tovak-e2e-")
        self.exe = os.path.join(self.folder, os.path.basename(binary))
        shutil.copy2(binary, self.exe)
        self.env = dict(os.environ)
        self.env["TOVAK_MACHINE_KEY"] = os.path.join(self.folder, "machine.key")
        self.wine_prefix = wine_prefix
        if wine_prefix:
            self.env.update(WINEPREFIX=wine_prefix, WINEDEBUG="-all")

    def command(self, *args):
        return (["wine", self.exe] if self.wine_prefix else [self.exe]) + list(args)

    def start(self, *args, **kw):
        return subprocess.Popen(self.command(*args), cwd=self.folder, env=self.env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)

    def run(self, *args, timeout=120):
        return subprocess.run(self.command(*args), cwd=self.folder, env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)

    def path(self, name):
        return os.path.join(self.folder, name)

    def cleanup(self):
        shutil.rmtree(self.folder, ignore_errors=True)


class ConsoleModeChecks:
    """Shared by both targets: the console run of the service."""
    wine_prefix = None

    def binary(self):
        raise NotImplementedError

    def exit_code(self, code):
        return code if code < 2 ** 31 else code - 2 ** 32

    def test_debug_from_empty_folder_creates_settings_and_logs_and_stops_on_a_line(self):
        # An empty folder: the service falls back to port 2000. Another
        # program on this machine may hold that port; the test then has
        # nothing to prove and says so instead of failing.
        if not default_port_free():
            self.skipTest("port 2000 is held by another program")
        program = Program(self.binary(), self.wine_prefix)
        self.addCleanup(program.cleanup)
        proc = program.start("-debug")
        try:
            wait_for(lambda: os.path.exists(program.path("service.log")) and
                     "have been started successfully" in read(program.path("service.log")), 60, "service start")
            check_routes(self, 2000)
            proc.stdin.write(b"\n")
            proc.stdin.flush()
            proc.wait(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
        self.assertEqual(self.exit_code(proc.returncode), 0, proc.stderr.read())
        ini = read(program.path("Tovak.ini"))
        self.assertIn("[GENERAL]\r\n", ini)
        self.assertIn("user=\r\n", ini)
        self.assertIn("password=\r\n", ini)
        stats = read(program.path("SearchRes.ini"))
        self.assertIn("[#~GENERAL~#]\r\nstatistic=0\r\n", stats)
        for log in LOGS:
            self.assertTrue(os.path.exists(program.path(log)), log)
        service_log = read(program.path("service.log"))
        self.assertRegex(service_log, r"GMT : Tovak service and HTML server have been stoped successfully \r\n")

    def test_debug_with_port_in_use_exits_minus_one_with_bind_error(self):
        program = Program(self.binary(), self.wine_prefix)
        self.addCleanup(program.cleanup)
        holder = socket.socket()
        self.addCleanup(holder.close)
        holder.bind(("0.0.0.0", 0))
        holder.listen(1)
        write_ini(program.folder, holder.getsockname()[1])
        proc = program.start("-debug")
        try:
            proc.wait(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
        self.assertEqual(self.exit_code(proc.returncode) & 0xFF, 0xFF)  # -1
        self.assertIn("Bind error: ", read(program.path("access.log")))
        self.assertIn("Address already in use [WSAEADDRINUSE]", read(program.path("access.log")))
        self.assertIn("Fatal error: HTTP Server creation error", read(program.path("error.log")))
        self.assertIn("Fatal error: HTTP Server creation error", read(program.path("newerrors.log")))

    def test_usage_text_then_dispatcher_failure_outside_service_manager(self):
        program = Program(self.binary(), self.wine_prefix)
        self.addCleanup(program.cleanup)
        for args in ([], ["-install"], ["-bogus"]):
            result = program.run(*args)
            out = result.stdout.decode().replace("\r\n", "\n")
            self.assertEqual(result.returncode, 0, args)
            self.assertEqual(out,
                             "Tovak -install <account> <password> to install the service\n"
                             "Tovak -remove                       to remove the service\n"
                             "Tovak -debug <params>               to run as a console app for debugging\n"
                             "\nStartServiceCtrlDispatcher being called.\n"
                             "This may take several seconds.  Please wait.\n")


@unittest.skipUnless(os.environ.get("TOVAK_LINUX_BINARY"), "no Linux binary given")
class LinuxService(ConsoleModeChecks, unittest.TestCase):
    def binary(self):
        return os.environ["TOVAK_LINUX_BINARY"]

    def test_systemd_notify_protocol_start_and_stop(self):
        program = Program(self.binary())
        self.addCleanup(program.cleanup)
        port = free_port()
        write_ini(program.folder, port)
        notify_path = program.path("notify.sock")
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(notify.close)
        notify.bind(notify_path)
        notify.settimeout(60)
        program.env["NOTIFY_SOCKET"] = notify_path
        proc = program.start()
        try:
            messages = []
            while not any("READY=1" in m for m in messages):
                messages.append(notify.recv(4096).decode())
            self.assertIn("STATUS=Starting", messages[0])
            self.assertTrue(port_answers(port))
            proc.send_signal(signal.SIGTERM)
            while not any("STATUS=Stopped" in m for m in messages):
                messages.append(notify.recv(4096).decode())
            self.assertTrue(any("STOPPING=1" in m for m in messages))
            proc.wait(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
        self.assertEqual(proc.returncode, 0)
        self.assertFalse(port_answers(port))
        log = read(program.path("service.log"))
        self.assertIn("have been started successfully", log)
        self.assertIn("have been stoped successfully", log)


@unittest.skipUnless(os.environ.get("TOVAK_WINDOWS_BINARY"), "no Windows binary given")
class WindowsService(ConsoleModeChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix_folder = tempfile.mkdtemp(prefix="tovak-wine-")
        cls.wine_prefix = cls.prefix_folder
        env = dict(os.environ, WINEPREFIX=cls.wine_prefix, WINEDEBUG="-all")
        subprocess.run(["wineboot", "-i"], env=env, capture_output=True, timeout=300)
        # A new prefix can be left with two service managers answering in turn
        # (a service created through one is unknown to the other): let the prefix
        # end once so that the next start has one.
        subprocess.run(["wineserver", "-w"], env=env, capture_output=True, timeout=300)
        # Wine ends service processes when the last ordinary process of the
        # prefix exits: keep one alive for the whole class.
        cls.keepalive = subprocess.Popen(["wine", "cmd", "/c", "ping -n 1200 127.0.0.1 >nul"], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Wait until the prefix runs, started by programs whose output goes
        # nowhere: the first wine program of a prefix starts its server and
        # system processes, and they inherit that program's output. Had a
        # test's own start come first, they would hold its output pipes open
        # for as long as the keep-alive lives, and reading the program's
        # output to the end would wait for that.
        subprocess.run(["wine", "cmd", "/c", "exit"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

    @classmethod
    def tearDownClass(cls):
        cls.keepalive.kill()
        cls.keepalive.wait()
        env = dict(os.environ, WINEPREFIX=cls.wine_prefix, WINEDEBUG="-all")
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
        shutil.rmtree(cls.prefix_folder, ignore_errors=True)

    def binary(self):
        return os.environ["TOVAK_WINDOWS_BINARY"]

    def sc_query(self, program):
        return subprocess.run(["wine", "sc", "query", "Tovak"], env=program.env, capture_output=True,
                              timeout=60).stdout.decode(errors="replace")

    def test_install_starts_the_service_and_remove_stops_and_deletes_it(self):
        program = Program(self.binary(), self.wine_prefix)
        self.addCleanup(program.cleanup)
        port = free_port()
        write_ini(program.folder, port)
        result = program.run("/INSTALL", "LocalSystem")
        out = result.stdout.decode().replace("\r\n", "\n")
        self.assertEqual(result.returncode, 0, out)
        self.assertIn("Tovak installed.\nTovak started.\n", out)
        wait_for(lambda: "RUNNING" in self.sc_query(program), 60, "service running")
        wait_for(lambda: port_answers(port), 60, "HTTP port")
        check_routes(self, port)
        self.assertIn("have been started successfully", read(program.path("service.log")))

        result = program.run("-remove")
        out = result.stdout.decode().replace("\r\n", "\n")
        self.assertEqual(result.returncode, 0, out)
        self.assertRegex(out, r"^Stopping Tovak\.\.*\nTovak stopped\.\nTovak removed\.\n$")
        self.assertNotIn("RUNNING", self.sc_query(program))
        self.assertFalse(port_answers(port))
        self.assertIn("have been stoped successfully", read(program.path("service.log")))

        # Gone: a second removal cannot open it.
        result = program.run("-remove")
        self.assertRegex(result.stdout.decode(), r"^OpenService failed - .+ \(0x424\)")

    def test_remove_of_a_stopped_service_prints_no_stopping_line(self):
        program = Program(self.binary(), self.wine_prefix)
        self.addCleanup(program.cleanup)
        exe = "Z:" + program.exe.replace("/", "\\")
        subprocess.run(["wine", "sc", "create", "Tovak", "binPath=", exe], env=program.env, capture_output=True,
                       timeout=60, check=True)
        result = program.run("-remove")
        self.assertEqual(result.stdout.decode().replace("\r\n", "\n"), "Tovak removed.\n")


def main():
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    failed = len(result.failures) + len(result.errors)
    passed = result.testsRun - failed - len(result.skipped)
    print("e2e: %d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
