#!/usr/bin/env python3
"""The local time-stamp server of the tests.

Listens on 127.0.0.1 (a free port, printed as "READY <port>" once it listens), answers every
POST of "application/timestamp-query" with what `openssl ts -reply` makes of it, signed by the
TSA of the PKI that make_pki.sh made. The request path names the [tsa] section that answers
("/tsa_millis"; "/" is the default section). Each request is noted in the requests file, one
line: method, path, content type, accept. With --tls-cert and --tls-key it speaks https.
It stops by itself after --lifetime seconds.
"""
import argparse
import http.server
import os
import ssl
import subprocess
import sys
import tempfile
import time

MAX_QUERY = 64 * 1024


def make_handler(conf, requests_file):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def note(self):
            with open(requests_file, "a", encoding="utf-8") as f:
                f.write("%s %s ctype=%s accept=%s\n" % (
                    self.command, self.path, self.headers.get("Content-Type", ""),
                    self.headers.get("Accept", "")))

        def answer(self, status, ctype, body):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            self.note()
            self.answer(405, "text/plain", b"POST a time-stamp query\n")

        def do_POST(self):
            self.note()
            length = int(self.headers.get("Content-Length", "0") or "0")
            if length <= 0 or length > MAX_QUERY:
                self.answer(400, "text/plain", b"bad length\n")
                return
            query = self.rfile.read(length)
            ctype = self.headers.get("Content-Type", "").split(";")[0].strip().lower()
            if ctype != "application/timestamp-query":
                self.answer(415, "text/plain", b"not a time-stamp query\n")
                return
            section = self.path.strip("/")
            with tempfile.TemporaryDirectory() as work:
                qfile = os.path.join(work, "q.tsq")
                rfile = os.path.join(work, "r.tsr")
                with open(qfile, "wb") as f:
                    f.write(query)
                args = ["openssl", "ts", "-reply", "-queryfile", qfile, "-out", rfile]
                if section:
                    args += ["-section", section]
                env = dict(os.environ, OPENSSL_CONF=conf)
                done = subprocess.run(args, env=env, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, timeout=60)
                if done.returncode != 0 or not os.path.exists(rfile):
                    sys.stderr.write(done.stdout.decode("utf-8", "replace"))
                    self.answer(500, "text/plain", b"openssl ts failed\n")
                    return
                with open(rfile, "rb") as f:
                    reply = f.read()
            self.answer(200, "application/timestamp-reply", reply)

        def log_message(self, fmt, *args):
            sys.stderr.write("tsa: " + (fmt % args) + "\n")

    return Handler


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--conf", required=True)
    p.add_argument("--requests", required=True)
    p.add_argument("--lifetime", type=float, default=60.0)
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    a = p.parse_args()

    server = http.server.HTTPServer(("127.0.0.1", 0), make_handler(a.conf, a.requests))
    if a.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(a.tls_cert, a.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.timeout = 0.2
    print("READY %d" % server.server_address[1], flush=True)
    deadline = time.monotonic() + a.lifetime
    while time.monotonic() < deadline:
        server.handle_request()
    server.server_close()


if __name__ == "__main__":
    main()
