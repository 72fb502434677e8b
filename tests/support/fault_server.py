#!/usr/bin/env python3
"""A misbehaving web server on loopback for the faults nginx will not produce.

    fault_server.py start STATE_DIR --cert CERT --key KEY [--root DIR]
    fault_server.py stop STATE_DIR

`start` runs the server in the background and returns once STATE_DIR/env
exists (FAULT_PORT, FAULT_URL over HTTPS with CERT/KEY, FAULT_HTTP_URL over
plain HTTP, FAULT_LOG; PROXY_URL, LOGIN_PROXY_URL and PROXY_LOG for the
proxies of tests/support/connect_proxy.py). `stop` ends it and waits until it is gone.

Paths (both listeners answer the same):
  /stall/N/ID       200 announcing 1 MB, sends N bytes, then nothing
  /drop/N           200 announcing 100000 bytes, sends N, then resets the connection
  /short/N          200 announcing N + 4000 bytes, sends N, then closes cleanly
  /slow/N/MS        200 with N chunks of 100 bytes, one every MS milliseconds
  /html-error       200 with an HTML error page
  /not-found        404 with an HTML page
  /empty            200 with an empty body
  /redirect?to=URL  302 to URL
  /loop/ID          302 to itself, for ever
  /chunked/N        200 without Content-Length, N bytes in chunks of 64 KiB
  /echo             200, the request's header lines as the body
  /drip/N/MS/PATH   the file PATH under DIR (--root), a Range header answered
                    with its 206 as a CDN would: the first N bytes at once,
                    then one byte every MS milliseconds
  /flip/OFFSET/PATH the file PATH under DIR as a CDN serves it, ranges too,
                    except that a ranged answer carries the file's byte at
                    OFFSET inverted: a stale or broken copy of a package

The log gets one line per request when its answer is under way ("stalled
/stall/...", "served /slow/...", "dripping /drip/..."), so a test can wait
for that moment.
"""

import argparse
import http.server
import os
import signal
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

import connect_proxy

STALL_LIMIT_SECONDS = 60
HTML_ERROR = b"<html><body><h1>Service temporarily unavailable</h1></body></html>\n"
HTML_NOT_FOUND = b"<html><body><h1>404 Not Found</h1></body></html>\n"

log_lock = threading.Lock()
log_path = None
content_root = None


def log(line):
    with log_lock, open(log_path, "a") as out:
        out.write(line + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        log("request " + (format % args))

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        parts = [p for p in url.path.split("/") if p]
        name = parts[0] if parts else ""
        try:
            if name == "stall":
                self.stall(int(parts[1]))
            elif name == "drop":
                self.drop(int(parts[1]))
            elif name == "short":
                self.short(int(parts[1]))
            elif name == "slow":
                self.slow(int(parts[1]), int(parts[2]))
            elif name == "html-error":
                self.answer(200, HTML_ERROR, "text/html")
            elif name == "not-found":
                self.answer(404, HTML_NOT_FOUND, "text/html")
            elif name == "empty":
                self.answer(200, b"", "text/plain")
            elif name == "redirect":
                target = urllib.parse.parse_qs(url.query)["to"][0]
                self.answer(302, b"moved\n", "text/plain", {"Location": target})
            elif name == "loop":
                self.answer(302, b"moved\n", "text/plain", {"Location": self.path})
            elif name == "chunked":
                self.chunked(int(parts[1]))
            elif name == "echo":
                self.answer(200, self.headers.as_bytes(), "text/plain")
            elif name == "drip":
                self.drip(int(parts[1]), int(parts[2]), "/".join(parts[3:]))
            elif name == "flip":
                self.flip(int(parts[1]), "/".join(parts[2:]))
            else:
                self.answer(400, b"unknown fault\n", "text/plain")
        except (OSError, ssl.SSLError):
            # The client went away, which is what most of these paths are for.
            self.close_connection = True

    def answer(self, status, body, content_type, extra=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for key, value in (extra or {}).items():
            self.send_header(key, value)
        self.end_headers()
        self.wfile.write(body)

    def start_body(self, length):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.flush()

    def stall(self, sent):
        self.start_body(1 << 20)
        self.wfile.write(b"s" * sent)
        self.wfile.flush()
        log("stalled " + self.path)
        time.sleep(STALL_LIMIT_SECONDS)
        self.close_connection = True

    def drop(self, sent):
        self.start_body(100000)
        self.wfile.write(b"d" * sent)
        self.wfile.flush()
        # Give the client time to take in what was sent; a reset discards
        # whatever is still unread on its side.
        time.sleep(0.2)
        # Linger 0 turns the close into a reset, with no TLS close_notify.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.rfile.close()
        self.connection.close()
        self.close_connection = True

    def short(self, sent):
        self.start_body(sent + 4000)
        self.wfile.write(b"c" * sent)
        self.wfile.flush()
        self.close_connection = True

    def chunked(self, size):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        log("chunked " + self.path)
        block = b"k" * (64 << 10)
        while size > 0:
            piece = block[:size]
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            size -= len(piece)
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def served_file(self, name):
        """Starts the answer for file `name` under the root as nginx would,
        a Range header included; returns the body and its first offset, or
        None after a 404."""
        path = os.path.realpath(os.path.join(content_root or "/nonexistent", name))
        if not content_root or not path.startswith(os.path.realpath(content_root) + os.sep) \
                or not os.path.isfile(path):
            self.answer(404, HTML_NOT_FOUND, "text/html")
            return None
        size = os.path.getsize(path)
        first, last = 0, size - 1
        asked = self.headers.get("Range", "")
        if asked.startswith("bytes="):
            low, _, high = asked[6:].partition("-")
            first = int(low)
            last = min(int(high), size - 1) if high else size - 1
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {first}-{last}/{size}")
        else:
            self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(last - first + 1))
        self.end_headers()
        with open(path, "rb") as content:
            content.seek(first)
            return content.read(last - first + 1), first

    def flip(self, offset, name):
        served = self.served_file(name)
        if served is None:
            return
        body, first = served
        if self.headers.get("Range") and first <= offset < first + len(body):
            at = offset - first
            body = body[:at] + bytes([body[at] ^ 0xFF]) + body[at + 1:]
        self.wfile.write(body)
        self.wfile.flush()
        log("flipped " + self.path)

    def drip(self, fast, milliseconds, name):
        served = self.served_file(name)
        if served is None:
            return
        body = served[0]
        self.wfile.write(body[:fast])
        self.wfile.flush()
        log("dripping " + self.path)
        deadline = time.monotonic() + STALL_LIMIT_SECONDS
        for offset in range(fast, len(body)):
            if time.monotonic() > deadline:
                break
            time.sleep(milliseconds / 1000.0)
            self.wfile.write(body[offset:offset + 1])
            self.wfile.flush()
        self.close_connection = True

    def slow(self, chunks, milliseconds):
        self.start_body(chunks * 100)
        log("served " + self.path)
        for _ in range(chunks):
            time.sleep(milliseconds / 1000.0)
            self.wfile.write(b"w" * 100)
            self.wfile.flush()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def serve(args):
    global log_path, content_root
    log_path = os.path.join(args.state, "fault.log")
    content_root = args.root
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    secure = Server(("127.0.0.1", 0), Handler)
    # The handshake runs in the request's thread, so a silent client cannot
    # hold up the accept loop.
    secure.socket = context.wrap_socket(secure.socket, server_side=True, do_handshake_on_connect=False)
    plain = Server(("127.0.0.1", 0), Handler)
    proxy_log = os.path.join(args.state, "proxy.log")
    proxy = connect_proxy.server(proxy_log, login_required=False)
    login_proxy = connect_proxy.server(proxy_log, login_required=True)
    # Blocked before the threads start, so that only sigwait below sees them.
    stop_signals = {signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, stop_signals)
    for server in (secure, plain, proxy, login_proxy):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    port = secure.server_address[1]
    plain_port = plain.server_address[1]
    with open(os.path.join(args.state, "env.tmp"), "w") as out:
        out.write(f"FAULT_PORT={port}\n")
        out.write(f"FAULT_URL=https://127.0.0.1:{port}/\n")
        out.write(f"FAULT_HTTP_URL=http://127.0.0.1:{plain_port}/\n")
        out.write(f"FAULT_LOG={log_path}\n")
        out.write(f"PROXY_URL=http://127.0.0.1:{proxy.server_address[1]}\n")
        out.write(f"LOGIN_PROXY_URL=http://127.0.0.1:{login_proxy.server_address[1]}\n")
        out.write(f"PROXY_LOG={proxy_log}\n")
    os.replace(os.path.join(args.state, "env.tmp"), os.path.join(args.state, "env"))
    # Returning ends the process and with it every daemon thread.
    signal.sigwait(stop_signals)


def pid_path(state):
    return os.path.join(state, "fault.pid")


def is_gone(pid):
    """True once the process has ended; a zombie awaiting its reaper counts."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def stop(args):
    try:
        with open(pid_path(args.state)) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return 0
    try:
        os.kill(pid, signal.SIGTERM)
        for _ in range(100):
            if is_gone(pid):
                break
            time.sleep(0.1)
        else:
            os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    for name in ("fault.pid", "env"):
        try:
            os.remove(os.path.join(args.state, name))
        except FileNotFoundError:
            pass
    return 0


def start(args):
    args.state = os.path.abspath(args.state)
    os.makedirs(args.state, exist_ok=True)
    # An interrupted run must not leave its server behind.
    stop(args)
    for name in ("fault.log", "proxy.log", "output.log"):
        try:
            os.remove(os.path.join(args.state, name))
        except FileNotFoundError:
            pass
    with open(os.path.join(args.state, "output.log"), "w") as output:
        child = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "serve", args.state, "--cert", args.cert, "--key", args.key]
            + (["--root", os.path.abspath(args.root)] if args.root else []),
            stdin=subprocess.DEVNULL, stdout=output, stderr=output, start_new_session=True)
    with open(pid_path(args.state), "w") as f:
        f.write(str(child.pid))
    env_path = os.path.join(args.state, "env")
    for _ in range(100):
        if os.path.exists(env_path):
            with open(env_path) as f:
                sys.stdout.write(f.read())
            return 0
        if child.poll() is not None:
            break
        time.sleep(0.1)
    with open(os.path.join(args.state, "output.log")) as f:
        sys.stderr.write("fault server did not start:\n" + f.read())
    stop(args)
    return 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["start", "stop", "serve"])
    parser.add_argument("state")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--root")
    args = parser.parse_args()
    if args.command in ("start", "serve") and not (args.cert and args.key):
        parser.error("start needs --cert and --key")
    if args.command == "serve":
        serve(args)
        return 0
    return start(args) if args.command == "start" else stop(args)


if __name__ == "__main__":
    sys.exit(main())
