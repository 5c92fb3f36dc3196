#!/usr/bin/env python3
"""A forward HTTP proxy on 127.0.0.1 for the tests, which writes down every request it forwards.

    countingproxy.py PORT_FILE LOG_FILE

It listens on a free loopback port and writes the port number into PORT_FILE once it accepts
connections. Every request it takes is written to LOG_FILE as one line ("POST
http://127.0.0.1:8080/tsa" or "CONNECT 127.0.0.1:8443") before it is forwarded, so the line is
there by the time the client has its answer. It forwards only to loopback addresses: an
absolute-URI request is passed on in origin form, a CONNECT becomes a tunnel. Anything else is
answered with an error and not written down. It ends by itself after a few minutes at the latest.
"""
import os
import select
import socket
import sys
import threading

LIFETIME_SECONDS = 300
IO_TIMEOUT_SECONDS = 60
LOOPBACK = ("127.0.0.1", "localhost")

log_lock = threading.Lock()


def write_down(log_file, line):
    with log_lock:
        with open(log_file, "a", encoding="utf-8") as log:
            log.write(line + "\n")


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
        if len(data) > 1024 * 1024:
            return None, b""
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def split_host_port(text, default_port):
    host, sep, port = text.rpartition(":")
    if not sep or not port.isdigit():
        return text, default_port
    return host, int(port)


def answer(conn, status, text):
    body = text.encode()
    conn.sendall(b"HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
                 b"Connection: close\r\n\r\n%s" % (status, text.encode(), len(body), body))


def relay(a, b):
    """Copies both ways until one side closes."""
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], IO_TIMEOUT_SECONDS)
        if not readable:
            return
        for s in readable:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


def serve(conn, log_file):
    conn.settimeout(IO_TIMEOUT_SECONDS)
    head, rest = read_head(conn)
    if head is None:
        return
    lines = head.split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3:
        answer(conn, 400, "Bad request line")
        return
    method, target, version = parts
    if method == "CONNECT":
        host, port = split_host_port(target, 443)
        if host not in LOOPBACK:
            answer(conn, 403, "Only loopback targets")
            return
        write_down(log_file, "CONNECT " + target)
        with socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT_SECONDS) as origin:
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                origin.sendall(rest)
            relay(conn, origin)
        return
    if not target.startswith("http://"):
        answer(conn, 400, "Not a proxy request")
        return
    authority, slash, path = target[len("http://"):].partition("/")
    host, port = split_host_port(authority, 80)
    if host not in LOOPBACK:
        answer(conn, 403, "Only loopback targets")
        return
    length = 0
    headers = []
    for line in lines[1:]:
        name = line.split(":", 1)[0].strip().lower()
        if name == "content-length":
            length = int(line.split(":", 1)[1].strip())
        if name in ("connection", "proxy-connection", "keep-alive"):
            continue
        headers.append(line)
    body = rest
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    write_down(log_file, method + " " + target)
    request = "\r\n".join([method + " " + slash + path + " " + version] + headers + ["Connection: close", "", ""])
    with socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT_SECONDS) as origin:
        origin.sendall(request.encode("latin-1") + body[:length])
        while True:
            data = origin.recv(65536)
            if not data:
                break
            conn.sendall(data)


def handle(conn, log_file):
    try:
        serve(conn, log_file)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    port_file, log_file = sys.argv[1], sys.argv[2]
    open(log_file, "a").close()
    threading.Timer(LIFETIME_SECONDS, lambda: os._exit(0)).start()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    with open(port_file + ".new", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".new", port_file)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handle, args=(conn, log_file), daemon=True).start()


if __name__ == "__main__":
    main()
