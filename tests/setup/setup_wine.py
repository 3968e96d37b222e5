#!/usr/bin/env python3
"""The Windows setup programs under wine and Xvfb, walked as a user would
with tests/setup/setup_driver_main.cpp: a fresh installation, an
installation over a running one, a port held by another listener (a failure,
then "Remove"), the Control Panel applet, and the uninstaller.

Usage: setup_wine.py BUILD_WINDOWS_DIR [ARTEFACT_DIR]
Screenshots of every dialog page go to ARTEFACT_DIR (default
BUILD_WINDOWS_DIR/setup-artefacts).
"""
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
from e2e_support import Checks, free_port, http_status, poll  # noqa: E402

FRAME = "Tovak installation v2.5.0.1"
IDC_PREV, IDC_NEXT, IDC_REMOVE, IDC_START = 1001, 1002, 1003, 1004
IDC_AGREE, IDC_FOLDER, IDC_PORT, IDC_USER, IDC_PASSWORD, IDC_STATUS = 1102, 1201, 1207, 1208, 1209, 1210
IDC_LOG, IDC_OPEN = 1301, 1401
IDC_UNINSTALL, IDC_UNINSTALL_STATUS = 1501, 1502
IDC_LOGIN_USER, IDC_LOGIN_PASSWORD = 2001, 2002
IDC_DB_PATH, IDC_SERVER_PORT, IDC_CACHE, IDC_LOG_ACCESS, IDC_APPLY, IDC_SSL_PORT = 2101, 2103, 2105, 2118, 2121, 2122
IDOK, IDNO, IDYES = 1, 7, 6

check = Checks(timed=True)


def read_ini(path):
    sections, current = {}, None
    for line in open(path, encoding="latin-1").read().splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1]
            sections.setdefault(current, {})
        elif "=" in line and current is not None:
            key, value = line.split("=", 1)
            sections[current][key] = value
    return sections


def insert_general(path, line):
    """Adds a line at the top of [GENERAL], as an editor would."""
    text = open(path, encoding="latin-1", newline="").read()
    assert "[GENERAL]\r\n" in text
    open(path, "w", encoding="latin-1", newline="").write(text.replace("[GENERAL]\r\n", f"[GENERAL]\r\n{line}\r\n", 1))


class Wine:
    def __init__(self, build, artefacts):
        self.build = build
        self.artefacts = artefacts
        self.prefix = tempfile.mkdtemp(prefix="tovak-setup-wine.")
        self.display = self._free_display()
        self.xvfb = subprocess.Popen(["Xvfb", f":{self.display}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not poll(lambda: os.path.exists(f"/tmp/.X11-unix/X{self.display}"), 20):
            raise RuntimeError("Xvfb did not start")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all", DISPLAY=f":{self.display}")
        self.env.pop("WAYLAND_DISPLAY", None)
        subprocess.run(["wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=300)
        # A new prefix is left with two service managers (the one of its
        # creation and the one of its first update) that answer the same
        # pipe in turn: a service created through one is unknown to the
        # other ("The specified service does not exist", 0x424). Waiting
        # until the prefix has ended leaves one manager for the walk.
        self._wait_prefix_end()
        # A loaded machine can take longer than the manager's 10 seconds to
        # start a program of 40 MB; the same setting exists on Windows.
        self.run("reg", "add", r"HKLM\System\CurrentControlSet\Control", "/v", "ServicesPipeTimeout", "/t", "REG_SZ",
                 "/d", "60000", "/f")
        self._wait_prefix_end()
        self.c = os.path.join(self.prefix, "drive_c")
        self.work = os.path.join(self.c, "tovak-test")
        os.makedirs(self.work)
        for name in ("TovakInstal.exe", "setup_driver.exe"):
            shutil.copy(os.path.join(build, name), self.work)
        # One driver process serves the whole walk; it also keeps the prefix
        # (and its services) alive between steps.
        self.driver = subprocess.Popen(["wine", os.path.join(self.work, "setup_driver.exe"), "serve"], env=self.env,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                       text=True, encoding="utf-8", errors="replace", bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read_driver, daemon=True).start()
        self.shots = 0

    @staticmethod
    def _free_display():
        for n in range(90, 200):
            if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
                return n
        raise RuntimeError("no free X display")

    def _wait_prefix_end(self):
        subprocess.run(["wineserver", "-w"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120)

    def _read_driver(self):
        for line in self.driver.stdout:
            self.lines.put(line.rstrip("\r\n"))
        self.lines.put(None)

    def run(self, *args, timeout=120):
        return subprocess.run(["wine", *args], env=self.env, capture_output=True, text=True, timeout=timeout,
                              errors="replace")

    def start(self, *args):
        return subprocess.Popen(["wine", *args], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def drive(self, *args, timeout=120):
        """One action of the driver; (succeeded, its output). The driver's own
        waits take their time-outs from the arguments; this one bounds the
        answer as a whole."""
        if any("\t" in str(a) or "\n" in str(a) for a in args):
            raise ValueError("driver arguments hold no tab or line end")
        self.driver.stdin.write("\t".join(str(a) for a in args) + "\n")
        self.driver.stdin.flush()
        deadline = time.monotonic() + timeout + 60
        out = []
        while True:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                raise RuntimeError(f"the driver did not answer {args}")
            if line is None:
                raise RuntimeError("the driver ended")
            if line.startswith("@@done "):
                return line == "@@done 0", "\n".join(out)
            out.append(line)

    def screenshot(self, name, window=None):
        if window:
            self.drive("paint", window)
        self.shots += 1
        path = os.path.join(self.artefacts, f"{self.shots:02d}-{name}.png")
        subprocess.run(["import", "-display", f":{self.display}", "-window", "root", path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def service_state(self):
        ok, out = self.drive("service", "Tovak", timeout=30)
        return out if ok else "UNKNOWN"

    def path(self, windows_path):
        return os.path.join(self.c, windows_path.replace("C:\\", "").replace("\\", "/"))

    def close(self):
        try:
            self.driver.stdin.close()
            self.driver.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            self.driver.kill()
            self.driver.wait()
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        self.xvfb.terminate()
        self.xvfb.wait(timeout=30)
        shutil.rmtree(self.prefix, ignore_errors=True)


def ended(process, seconds, what):
    """A failure (not an exception) when the program has not ended in time;
    it is then ended here so that the walk goes on."""
    try:
        process.wait(timeout=seconds)
        return True
    except subprocess.TimeoutExpired:
        check(False, f"{what} ended within {seconds} s")
        process.kill()
        process.wait()
        return False


INSTALL = "C:\\Program Files\\Tovak"


def walk_to_preferences(w, shots):
    installer = w.start(os.path.join("C:\\tovak-test", "TovakInstal.exe"))
    check(w.drive("find", FRAME, 60000)[0], "the installer's wizard opens")
    if shots:
        w.screenshot("installer-welcome", FRAME)
    w.drive("click", FRAME, IDC_NEXT)
    check(w.drive("find", f"{FRAME}#{IDC_AGREE}")[0], "Next shows the licence page")
    if shots:
        w.screenshot("installer-licence", FRAME)
    state = w.drive("state", FRAME, IDC_NEXT)[1]
    check(state.startswith("0"), f"Next is disabled until the licence is accepted ({state})")
    w.drive("click", FRAME, IDC_AGREE)
    check(poll(lambda: w.drive("state", FRAME, IDC_NEXT)[1].startswith("1"), 10), "ticking the box enables Next")
    w.drive("click", FRAME, IDC_NEXT)
    check(w.drive("find", f"{FRAME}#{IDC_FOLDER}")[0], "Next shows the preferences page")
    return installer


def install(w, port, user, password, shots, expect_success=True, new_folder=False):
    """Fills the preferences and clicks Install; True when the wizard ends on
    the finish page (expect_success) or on the result page with errors."""
    w.drive("set", FRAME, IDC_PORT, port)
    w.drive("set", FRAME, IDC_USER, user)
    w.drive("set", FRAME, IDC_PASSWORD, password)
    if shots:
        w.screenshot("installer-preferences", FRAME)
    w.drive("click", FRAME, IDC_NEXT)
    if new_folder:
        ok, text = w.drive("msgbox", "Tovak Install Error", IDYES)
        check(ok and "does not exist" in text, f"a missing folder is created after a question ({text!r})")
    target = IDC_OPEN if expect_success else IDC_LOG
    reached = w.drive("find", f"{FRAME}#{target}", 120000)[0]
    if not reached and w.drive("find", f"{FRAME}#{IDC_LOG}", 1000)[0]:
        print(w.drive("get", FRAME, IDC_LOG)[1])
    return reached


def main():
    # A time limit from outside (timeout(1)) still ends Xvfb and the prefix.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("setup_wine: ended by SIGTERM"))
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    artefacts = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(build, "setup-artefacts"))
    shutil.rmtree(artefacts, ignore_errors=True)
    os.makedirs(artefacts)
    w = Wine(build, artefacts)
    blocker = None
    try:
        for program in ("TovakInstal.exe",):
            manifest = w.drive("manifest", os.path.join("C:\\tovak-test", program))[1]
            check('level="requireAdministrator"' in manifest and "Microsoft.Windows.Common-Controls" in manifest,
                  f"{program} carries a manifest asking for administrator rights and common controls 6")

        # ---- 1. A fresh installation.
        port = free_port()
        installer = walk_to_preferences(w, True)
        ok, folder = w.drive("get", FRAME, IDC_FOLDER)
        check(folder == INSTALL, f"the installation folder is proposed in Program Files ({folder})")
        w.drive("set", FRAME, IDC_PORT, "70000")
        w.drive("click", FRAME, IDC_NEXT)
        ok, text = w.drive("msgbox", "Tovak Install Error", IDOK)
        check(ok and "1 to 65535" in text, f"a port out of range is refused before anything is written ({text!r})")
        check(not os.path.exists(w.path(INSTALL)), "nothing was written for the refused port")
        check(install(w, port, "admin", "s3cret pw", True, new_folder=True), "the installation ends on the finish page")
        w.screenshot("installer-finish", FRAME)
        # The readme opens directly through the shell (no batch file).
        w.drive("click", FRAME, IDC_OPEN)
        readme = "Readme.txt - Notepad"
        check(w.drive("find", readme, 30000)[0], "Open on the finish page shows the readme")
        w.drive("close", readme)
        check(w.drive("gone", readme, 30000)[0], "and the readme's window closes")
        check(w.service_state() == "RUNNING", "sc query Tovak: RUNNING")
        check(poll(lambda: (http_status(port) is not None), 30), f"the service answers HTTP on port {port}")
        ini_path = os.path.join(w.path(INSTALL), "Tovak.ini")
        ini = read_ini(ini_path)["GENERAL"]
        check(ini.get("user") == "admin" and ini.get("serverport") == str(port),
              f"Tovak.ini holds the user and the port ({ini.get('user')}, {ini.get('serverport')})")
        stored_password = ini.get("password", "")
        check(stored_password.startswith("{tovak-hash}$pbkdf2-sha256$600000$")
              and "s3cret" not in open(ini_path, encoding="latin-1").read(),
              f"Tovak.ini holds the password only as a salted hash ({stored_password[:40]})")
        reg = w.run("reg", "query", r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tovak").stdout
        check(f'"{INSTALL}\\TovakUnInstall.exe"' in reg, "the removal entry's UninstallString is quoted")
        check("InstallLocation" in reg and "Tovak (remove only)" in reg, "the removal entry has its name and InstallLocation")
        binary = w.drive("binary", "Tovak")[1]
        check(binary == f'"{INSTALL}\\Tovak.exe"', f"the service's binary path is quoted ({binary})")
        group = w.path("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Tovak")
        links = sorted(os.listdir(group)) if os.path.isdir(group) else []
        check(links == ["Tovak License.lnk", "Tovak help.lnk", "Tovak readme.lnk", "Tovak.lnk", "UnInstall.lnk"],
              f"the program group in the common Programs folder holds the five shortcuts ({links})")
        check(os.path.exists(w.path("C:\\windows\\system32\\Tovak.cpl")), "Tovak.cpl is in the system folder")
        check(not os.path.exists(w.path("C:\\Tovak.bat")), "no batch file in the root of C:")
        w.drive("close", FRAME)
        ended(installer, 30, "the installer")
        manifest = w.drive("manifest", INSTALL + "\\TovakUnInstall.exe")[1]
        check('level="requireAdministrator"' in manifest, "TovakUnInstall.exe asks for administrator rights")

        # ---- 2. Over the running installation: stations and database stay.
        # An administrator had the service run as another account: it stays.
        admin_account = "NT AUTHORITY\\LocalService"
        check(w.drive("runas", "Tovak", admin_account)[0], "the service's account can be changed")
        with open(ini_path, "a", encoding="latin-1", newline="") as f:
            f.write("[STATION1]\r\ndirs=docs\r\nscan_data=kept\r\n")
        db = os.path.join(w.path(INSTALL), "DB Files")
        os.makedirs(db, exist_ok=True)
        for name in ("station.dat", "file.dat"):
            with open(os.path.join(db, name), "wb") as f:
                f.write(b"records of " + name.encode())
        installer = walk_to_preferences(w, False)
        shown = [w.drive("get", FRAME, i)[1] for i in (IDC_PORT, IDC_USER, IDC_PASSWORD)]
        check(shown == [str(port), "admin", ""],
              f"the previous port and user are shown, the password (a hash) is not ({shown[:2]}, {len(shown[2])})")
        check(install(w, port, "admin", "", False), "the installation over the running one succeeds")
        check(read_ini(ini_path)["GENERAL"].get("password") == stored_password,
              "an empty password box keeps the stored password (the applet's log-in below proves it)")
        check(w.service_state() == "RUNNING", "the service runs again")
        kept = w.drive("account", "Tovak")[1]
        check(kept == admin_account, f"the upgrade keeps the account the administrator set ({kept})")
        check(poll(lambda: (http_status(port) is not None), 30), "and answers HTTP")
        ini_all = read_ini(ini_path)
        check(ini_all.get("STATION1", {}).get("scan_data") == "kept", "the station section is kept")
        check(all(open(os.path.join(db, n), "rb").read() == b"records of " + n.encode() for n in ("station.dat", "file.dat")),
              "the database files are kept")
        backups = [n for n in os.listdir(w.path(INSTALL)) if n.endswith(".tovak-previous")]
        check(not backups, f"no backup files are left after a successful installation {backups or ''}")
        w.drive("close", FRAME)
        ended(installer, 30, "the installer")

        # ---- 3. The port is held by another listener: a failure, then Remove.
        blocker = socket.socket()
        blocker.bind(("0.0.0.0", 0))
        blocker.listen(1)
        busy = blocker.getsockname()[1]
        installer = walk_to_preferences(w, False)
        check(install(w, busy, "admin", "s3cret pw", False, expect_success=False),
              "a service that cannot listen ends on the result page with errors")
        log = w.drive("get", FRAME, IDC_LOG)[1]
        if not check("ERROR: could not start service" in log, "the log names the failed start"):
            print(log)
        check("Installation complete with errors." in log, "and ends with the errors line")
        w.screenshot("installer-result-errors", FRAME)
        w.drive("click", FRAME, IDC_REMOVE)
        ok, status = w.drive("wait", FRAME, IDC_STATUS, "successfully!", 120000)
        check(ok and "not successfully" not in status, f"Remove undoes it ({status!r})")
        w.screenshot("installer-removed", FRAME)
        ini_all = read_ini(ini_path)
        check(ini_all["GENERAL"].get("serverport") == str(port), "Remove puts the previous Tovak.ini back")
        check(ini_all.get("STATION1", {}).get("scan_data") == "kept", "with its station section")
        check(os.path.exists(os.path.join(w.path(INSTALL), "Tovak.exe")) and os.path.exists(os.path.join(db, "file.dat")),
              "the previous program and the database stay")
        check(poll(lambda: w.service_state() == "RUNNING" and (http_status(port) is not None), 60),
              "the previous service runs again on its port")
        links = sorted(os.listdir(group)) if os.path.isdir(group) else []
        check(links == ["Tovak License.lnk", "Tovak help.lnk", "Tovak readme.lnk", "Tovak.lnk", "UnInstall.lnk"],
              f"and the previous program group keeps its shortcuts ({links})")
        w.drive("close", FRAME)
        ended(installer, 30, "the installer")
        blocker.close()
        blocker = None

        # ---- 4. The Control Panel applet.
        general_key = "index files cache (Mb, recommend 0, 1 or 2)"
        # Values the dialog must not cut: a five-digit port is shown whole; a
        # two-digit cache is kept.
        insert_general(ini_path, f"{general_key}=16")
        access_log = os.path.join(w.path(INSTALL), "access.log")

        def log_size():
            return os.path.getsize(access_log) if os.path.exists(access_log) else 0

        size = log_size()
        (http_status(port, "/before-the-applet.html") is not None)
        check(poll(lambda: log_size() > size, 30), "the service logs requests in access.log before the change")
        before = read_ini(ini_path)
        applet = w.start("control", "Tovak.cpl")
        check(w.drive("find", f"Tovak#{IDC_LOGIN_USER}", 60000)[0], "wine control Tovak.cpl asks for the login")
        w.drive("set", f"Tovak#{IDC_LOGIN_USER}", IDC_LOGIN_USER, "admin")
        w.drive("set", f"Tovak#{IDC_LOGIN_USER}", IDC_LOGIN_PASSWORD, "wrong")
        w.screenshot("applet-login", f"Tovak#{IDC_LOGIN_USER}")
        w.drive("click", f"Tovak#{IDC_LOGIN_USER}", IDOK)
        ok, text = w.drive("msgbox", "Tovak Error", IDOK)
        check(ok and text == "User name or password are incorrect! ", f"a wrong password is refused ({text!r})")
        w.drive("set", f"Tovak#{IDC_LOGIN_USER}", IDC_LOGIN_PASSWORD, "s3cret pw")
        w.drive("click", f"Tovak#{IDC_LOGIN_USER}", IDOK)
        settings = f"Tovak#{IDC_DB_PATH}"
        check(w.drive("find", settings, 30000)[0], "the right password opens the settings")
        shown_port = w.drive("get", settings, IDC_SERVER_PORT)[1]
        check(shown_port == str(port), f"the port is shown whole ({shown_port})")
        shown_ssl = w.drive("get", settings, IDC_SSL_PORT)[1]
        check(shown_ssl == "off", f"no HTTPS port is shown as off ({shown_ssl})")
        check(w.drive("get", settings, IDC_CACHE)[1] == "16", "the cache 16 is shown whole")
        w.screenshot("applet-settings", settings)
        w.drive("click", settings, IDC_LOG_ACCESS)
        check(poll(lambda: w.drive("state", settings, IDC_APPLY)[1].startswith("1"), 10), "a change enables Apply")
        w.drive("click", settings, IDOK)
        check(w.drive("gone", settings, 30000)[0], "OK saves and closes")
        ended(applet, 30, "the applet")
        after = read_ini(ini_path)
        expect = {k: dict(v) for k, v in before.items()}
        expect["GENERAL"]["logaccess"] = "0"
        expect["GENERAL"]["REFRESH"] = "1"
        changed = {k: (expect["GENERAL"].get(k), after["GENERAL"].get(k))
                   for k in set(expect["GENERAL"]) | set(after["GENERAL"])
                   if expect["GENERAL"].get(k) != after["GENERAL"].get(k)}
        check(not changed and {k: v for k, v in after.items() if k != "GENERAL"} ==
              {k: v for k, v in expect.items() if k != "GENERAL"},
              f"one switch changed writes logaccess=0 and REFRESH=1 and leaves every other key as it was {changed or ''}")
        # The service re-reads the switches at its next request: from the
        # second one on nothing reaches access.log (a request that were
        # logged would be before its answer).
        (http_status(port, "/after-the-applet-1.html") is not None)
        (http_status(port, "/after-the-applet-2.html") is not None)
        size = log_size()
        check((http_status(port, "/after-the-applet-3.html") is not None) and log_size() == size,
              "the service picks up the switch: requests are no longer logged")

        # A scan flag left behind: refused while the service runs, not once it stopped.
        insert_general(ini_path, "scanprocess=1")
        applet = w.start("control", "Tovak.cpl")
        ok, text = w.drive("msgbox", "Tovak", IDOK, 60000)
        check(ok and text.startswith("Sorry, Tovak is scanning now."), f"scanprocess=1 with the service running refuses ({text!r})")
        ended(applet, 30, "the applet")
        w.run("sc", "stop", "Tovak")
        check(poll(lambda: w.service_state() == "STOPPED", 60), "the service stopped")
        applet = w.start("control", "Tovak.cpl")
        check(w.drive("find", f"Tovak#{IDC_LOGIN_USER}", 60000)[0],
              "scanprocess=1 left by a service that is not running does not lock the applet out")
        w.drive("click", f"Tovak#{IDC_LOGIN_USER}", 2)  # Cancel
        ended(applet, 30, "the applet")
        w.run("sc", "start", "Tovak")
        poll(lambda: w.service_state() == "RUNNING", 60)

        # ---- 5. The uninstaller: a database folder of pathDB holds a file of its own.
        data = w.path("C:\\data")
        os.makedirs(data)
        for name in ("station.dat", "file.dat", "istation.ind", "keep.txt"):
            open(os.path.join(data, name), "w").write("x")
        insert_general(ini_path, "pathDB=C:\\data\\")
        # Logs the service moved aside at their size limit go with the folder.
        for name in ("access.log.1", "error.log.3"):
            open(os.path.join(w.path(INSTALL), name), "w").write("old lines\r\n")
        # A database file that another program holds open cannot go: the
        # uninstaller names it instead of reporting success.
        check(w.drive("hold", "C:\\data\\file.dat")[0], "another program holds file.dat open")
        uninstaller = w.start(INSTALL + "\\TovakUnInstall.exe")
        check(w.drive("find", "Tovak UnInstall", 60000)[0], "the uninstaller opens")
        w.screenshot("uninstaller-ready", "Tovak UnInstall")
        w.drive("click", "Tovak UnInstall", IDC_UNINSTALL)
        ok, status = w.drive("wait", "Tovak UnInstall", IDC_UNINSTALL_STATUS, "Remove Tovak service complete", 120000)
        left = status.split("Left in place:", 1)[1].strip() if "not successfully! Left in place:" in status else ""
        check(ok and left.startswith("C:\\data\\file.dat: ") and left.count(":\\") == 1,
              f"the uninstaller reports the file it could not delete, only it ({status!r})")
        w.screenshot("uninstaller-done", "Tovak UnInstall")
        w.drive("release")
        w.drive("click", "Tovak UnInstall", IDC_UNINSTALL)  # OK
        ended(uninstaller, 60, "the uninstaller")
        check(w.service_state() == "NONE", "the service is gone")
        gone = poll(lambda: not os.path.exists(w.path(INSTALL)), 90)
        check(gone, "the installation folder is gone after the uninstaller ended "
              f"{'' if gone else sorted(os.listdir(w.path(INSTALL)))}")
        check(sorted(os.listdir(data)) == ["file.dat", "keep.txt"],
              f"only the database files of pathDB are deleted, the one held stays ({sorted(os.listdir(data))})")
        check(not os.path.exists(group), "the program group is gone")
        check(not os.path.exists(w.path("C:\\windows\\system32\\Tovak.cpl")), "the applet is gone")
        reg = w.run("reg", "query", r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tovak")
        check(reg.returncode != 0, "the removal entry is gone")
        temp = w.path("C:\\users\\" + os.environ.get("USER", "root") + "\\Temp")
        check(poll(lambda: not any(n.startswith("TovakUnInstall-") for n in (os.listdir(temp) if os.path.isdir(temp) else [])), 30),
              "the removal script deleted itself")
        left = subprocess.run(["pgrep", "-f", "TovakUnInstall"], capture_output=True, text=True).stdout.split()
        check(not left, f"no process of the uninstaller is left ({left})")

        # ---- 6. The service program's own -install reads its arguments as
        # UTF-16: an account name outside the code page reaches the manager whole.
        shutil.copy(os.path.join(w.build, "Tovak.exe"), w.work)
        with open(os.path.join(w.work, "Tovak.ini"), "w", encoding="latin-1", newline="") as f:
            f.write(f"[GENERAL]\r\nserverport={free_port()}\r\n")
        account = ".\\Jürgen Łukasz"
        w.run("C:\\tovak-test\\Tovak.exe", "-install", account, "pw", timeout=120)
        shown = w.drive("account", "Tovak")[1]
        check(shown == account, f"Tovak.exe -install passes a non-ASCII account name whole ({shown!r})")
        w.run("C:\\tovak-test\\Tovak.exe", "-remove", timeout=120)
        check(w.service_state() == "NONE", "Tovak.exe -remove deletes that service")
    finally:
        if blocker:
            blocker.close()
        w.close()
    print(f"setup_wine: {len(check.failures)} failure(s); screenshots in {artefacts}")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
