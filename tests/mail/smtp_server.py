#!/usr/bin/env python3
"""A real SMTP server for the mail tests: aiosmtpd on a free loopback port.

It writes into --dir:
  port           the port, once the server listens (written last, atomically)
  commands.log   every line the client sent, raw, in order
  msg-N.*        each stored message: .eml (the data as received), .from,
                 .to (one recipient a line), .subject (decoded), .body (the
                 decoded body), .headers (the header block)
With --user/--password it offers AUTH LOGIN (without TLS too, unless TLS is
on). --refuse ADDR answers 550 to RCPT TO that address. With --tls-cert and
--tls-key (PEM files) it speaks TLS: --tls-mode starttls offers STARTTLS and
takes AUTH only after it; --tls-mode implicit speaks TLS from the first byte
(SMTPS). Ends on SIGTERM.
"""
import argparse
import asyncio
import email
import email.header
import email.policy
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--tls-mode", choices=["starttls", "implicit"], default="starttls")
    args = parser.parse_args()
    folder = args.dir
    commands = open(os.path.join(folder, "commands.log"), "ab", buffering=0)
    counter = [0]

    def record(line):
        commands.write(line if line.endswith(b"\n") else line + b"\n")

    class Handler:
        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address in args.refuse:
                return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            counter[0] += 1
            stem = os.path.join(folder, "msg-%d" % counter[0])
            raw = envelope.original_content or b""
            message = email.message_from_bytes(raw, policy=email.policy.compat32)
            subject = message.get("Subject", "")
            decoded = str(email.header.make_header(email.header.decode_header(subject)))
            body = message.get_payload(decode=True) or b""
            header_block = raw.split(b"\r\n\r\n", 1)[0]
            files = {
                ".eml": raw,
                ".from": (envelope.mail_from or "").encode(),
                ".to": "\n".join(envelope.rcpt_tos).encode(),
                ".subject": decoded.encode("utf-8"),
                ".body": body,
                ".headers": header_block,
            }
            for suffix, data in files.items():
                with open(stem + suffix + ".part", "wb") as out:
                    out.write(data)
            # The .eml last: a reader that sees it sees all parts.
            for suffix in [s for s in files if s != ".eml"] + [".eml"]:
                os.replace(stem + suffix + ".part", stem + suffix)
            return "250 Message accepted for delivery"

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and args.user is not None
              and auth_data.login == args.user.encode() and auth_data.password == args.password.encode())
        return AuthResult(success=ok, handled=False)

    class RecordingSMTP(SMTP):
        def _client_connected_cb(self, reader, writer):
            super()._client_connected_cb(reader, writer)
            original_until = reader.readuntil

            # readline reads through readuntil: every line passes here once.
            async def readuntil(separator=b"\n"):
                line = await original_until(separator)
                record(line)
                return line

            reader.readuntil = readuntil

    context = None
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
    starttls = context is not None and args.tls_mode == "starttls"
    implicit = context is not None and args.tls_mode == "implicit"

    def factory():
        options = dict(hostname="tovak-test-smtp", decode_data=False)
        if starttls:
            options.update(tls_context=context)
        if args.user is not None:
            # With STARTTLS on offer the account is taken inside TLS only;
            # aiosmtpd does not see implicit TLS as TLS, so it may not ask.
            options.update(auth_require_tls=starttls, authenticator=authenticator,
                           auth_exclude_mechanism=["PLAIN"])
        return RecordingSMTP(Handler(), **options)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(factory, "127.0.0.1", 0, ssl=context if implicit else None))
    port = server.sockets[0].getsockname()[1]
    with open(os.path.join(folder, "port.part"), "w") as out:
        out.write(str(port))
    os.replace(os.path.join(folder, "port.part"), os.path.join(folder, "port"))
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.add_signal_handler(signal.SIGINT, loop.stop)
    loop.run_forever()
    server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
