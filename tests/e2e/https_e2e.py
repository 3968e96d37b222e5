#!/usr/bin/env python3
"""HTTPS of the service with real TLS clients: Python's ssl module and curl
against the Linux build (the self-signed certificate made at the first start,
and one named by sslcert/sslkey); the Windows build under wine, whose system
TLS has no server side, must say so and keep serving HTTP.

Usage: https_e2e.py --linux PATH_TO_tovak [--windows PATH_TO_Tovak.exe]
"""
import argparse
import http.client
import os
import shutil
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import unittest

from e2e_support import free_port, read, wait_for

_parser = argparse.ArgumentParser()
_parser.add_argument("--linux")
_parser.add_argument("--windows")
_ARGS, _REST = _parser.parse_known_args()


class Service:
    """The service program in a program folder of its own, in console mode."""

    def __init__(self, binary, general, wine_prefix=None):
        self.folder = tempfile.mkdtemp(prefix="tovak-https-")
        self.exe = os.path.join(self.folder, os.path.basename(binary))
        shutil.copy2(binary, self.exe)
        self.port = free_port()
        self.ssl_port = free_port()
        lines = ["[GENERAL]", "serverport=%d" % self.port, "sslport=%d" % self.ssl_port]
        lines += ["%s=%s" % item for item in general.items()]
        with open(os.path.join(self.folder, "Tovak.ini"), "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode())
        env = dict(os.environ, TOVAK_MACHINE_KEY=os.path.join(self.folder, "machine.key"))
        command = [self.exe, "-debug"]
        if wine_prefix:
            env.update(WINEPREFIX=wine_prefix, WINEDEBUG="-all")
            command = ["wine"] + command
        self.proc = subprocess.Popen(command, cwd=self.folder, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: "have been started successfully" in self.log("service.log"), 120, "the service to start")

    def path(self, name):
        return os.path.join(self.folder, name)

    def log(self, name):
        return read(self.path(name)) if os.path.exists(self.path(name)) else ""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.write(b"\n")
            self.proc.stdin.flush()
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def https_request(port, method, path, context, host="localhost", body=None, headers=None):
    connection = http.client.HTTPSConnection(host, port, context=context, timeout=30)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()


@unittest.skipUnless(_ARGS.linux, "no Linux build given")
class LinuxHttps(unittest.TestCase):
    def start(self, general):
        service = Service(_ARGS.linux, general)
        self.addCleanup(service.stop)
        wait_for(lambda: "HTTPS server has been started successfully" in service.log("service.log"), 60,
                 "the HTTPS listener")
        return service

    def test_the_self_signed_certificate_is_made_for_the_computer_and_real_clients_verify_it(self):
        service = self.start({"user": "admin", "password": "pw"})
        certificate = service.path("Tovak.crt")
        key_mode = stat.S_IMODE(os.stat(service.path("Tovak.key")).st_mode)
        self.assertEqual(key_mode & 0o077, 0, oct(key_mode))
        self.assertIn("A self-signed certificate for", service.log("service.log"))

        # Python's ssl: the certificate chain and the name are checked.
        context = ssl.create_default_context(cafile=certificate)
        for host in ["localhost", "127.0.0.1"]:
            status, headers, body = https_request(service.ssl_port, "GET", "/index.html", context, host=host)
            self.assertEqual(status, 200, host)
            self.assertIn("frame-ancestors 'self'", headers["Content-Security-Policy"])
        # A name the certificate is not for is refused by the client.
        with self.assertRaises(ssl.SSLCertVerificationError):
            raw = socket.create_connection(("127.0.0.1", service.ssl_port), timeout=30)
            self.addCleanup(raw.close)
            context.wrap_socket(raw, server_hostname="other.example")
        # The log-in over TLS: the session cookie is Secure.
        status, headers, body = https_request(
            service.ssl_port, "POST", "/sadmin.html", context, body="user_name=admin&user_pass=pw",
            headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(status, 200)
        self.assertIn(b"<frameset", body)
        self.assertRegex(headers["Set-Cookie"], r"; Secure;")
        self.assertIn("Log-in succeeded: user \"admin\" from 127.0.0.1", service.log("access.log"))

        # curl with the certificate as its only authority.
        result = subprocess.run(["curl", "-sS", "--cacert", certificate, "-o", "/dev/null", "-w", "%{http_code}",
                                 "https://localhost:%d/f_blank.html" % service.ssl_port],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.stdout, "200", result.stderr)
        result = subprocess.run(["curl", "-sS", "-o", "/dev/null", "https://localhost:%d/" % service.ssl_port],
                                capture_output=True, text=True, timeout=60)
        self.assertNotEqual(result.returncode, 0)  # unknown to the system's store

        # Plain HTTP: the log-in moves to HTTPS.
        connection = http.client.HTTPConnection("localhost", service.port, timeout=30)
        connection.request("GET", "/sadmin.html")
        response = connection.getresponse()
        self.assertEqual(response.status, 302)
        self.assertEqual(response.getheader("Location"), "https://localhost:%d/sadmin.html" % service.ssl_port)
        connection.close()
        # A TLS client that goes silent mid-handshake does not stop others.
        silent = socket.create_connection(("127.0.0.1", service.ssl_port))
        self.addCleanup(silent.close)
        status, _, _ = https_request(service.ssl_port, "GET", "/f_blank.html", context)
        self.assertEqual(status, 200)

    def test_a_named_certificate_and_key_are_used_and_the_redirect_can_be_switched_off(self):
        folder = tempfile.mkdtemp(prefix="tovak-https-cert-")
        self.addCleanup(shutil.rmtree, folder, True)
        cert, key = os.path.join(folder, "server.crt"), os.path.join(folder, "server.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=search.example.org",
                        "-addext", "subjectAltName=DNS:search.example.org"],
                       check=True, capture_output=True, timeout=60)
        service = self.start({"sslcert": cert, "sslkey": key, "sslredirect": "0",
                              "allowedhosts": "search.example.org"})
        self.assertFalse(os.path.exists(service.path("Tovak.crt")))
        context = ssl.create_default_context(cafile=cert)
        connection = http.client.HTTPSConnection("127.0.0.1", service.ssl_port, context=context, timeout=30)
        # The name the certificate holds, reached on loopback.
        context.check_hostname = False
        connection.request("GET", "/index.html", headers={"Host": "search.example.org"})
        self.assertEqual(connection.getresponse().status, 200)
        connection.close()
        plain = http.client.HTTPConnection("localhost", service.port, timeout=30)
        plain.request("GET", "/sadmin.html")
        self.assertEqual(plain.getresponse().status, 200)
        plain.close()


@unittest.skipUnless(_ARGS.windows, "no Windows build given")
class WindowsHttps(unittest.TestCase):
    def test_without_a_server_side_in_the_system_tls_https_is_not_offered_and_http_goes_on(self):
        prefix = tempfile.mkdtemp(prefix="tovak-https-wine-")
        self.addCleanup(shutil.rmtree, prefix, True)
        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
        subprocess.run(["wineboot", "-i"], env=env, capture_output=True, timeout=300)
        service = Service(_ARGS.windows, {"user": "", "password": ""}, wine_prefix=prefix)
        self.addCleanup(lambda: subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=60))
        self.addCleanup(service.stop)
        wait_for(lambda: "HTTPS is not offered" in service.log("error.log"), 60, "the reason in error.log")
        text = service.log("error.log")
        self.assertIn("HTTPS is not offered on port %d: the system's TLS cannot act as a server" % service.ssl_port,
                      text)
        self.assertIn("0x80090302", text)
        connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=30)
        connection.request("GET", "/f_blank.html")
        self.assertEqual(connection.getresponse().status, 200)
        connection.close()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + _REST)
