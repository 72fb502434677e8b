#!/usr/bin/env python3
"""A telemetry collector on loopback, started by one test and gone with it.

    collector.py --cert CERT --key KEY --api-key KEY --constant N --record FILE

Serves HTTPS on 127.0.0.1 at a free port, prints "PORT=<port>" once it
accepts connections and runs until its standard input closes, so that it
cannot outlive the test that holds the other end.

POST /control   the body chooses how later batches are answered:
                  ok          200 {"statusCode":200} (the start setting)
                  500         500 with a JSON error body
                  500-empty   500 without a body
                  no-status   200 {"status":"ok"}, without "statusCode"
                  not-json    200 with a text that is not JSON
POST elsewhere  a batch. A wrong "x-api-key" is answered 403 with a body, a
                body without the scramble marker (the constant, then 0x01)
                or whose payload is not valid UTF-8 400, as a strict
                receiver does; otherwise as chosen above.

Every batch is appended to FILE as one JSON line before it is answered:
{"path", "key_ok", "marker", "payload", "status"}, payload being the text
after the marker with the XOR undone (null without the marker). The key
itself is never written down.
"""

import argparse
import http.server
import json
import ssl
import sys
import threading

ANSWERS = {
    "ok": (200, b'{"statusCode":200}'),
    "500": (500, b'{"message":"Internal Server Error"}'),
    "500-empty": (500, b""),
    "no-status": (200, b'{"status":"ok"}'),
    "not-json": (200, b"<html>busy</html>"),
}
FORBIDDEN = (403, b'{"message":"Forbidden"}')
BAD_BODY = (400, b'{"message":"no marker"}')
NOT_UTF8 = (400, b'{"message":"not UTF-8"}')


class Collector(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, args):
        super().__init__(("127.0.0.1", 0), Handler)
        self.args = args
        self.fault = "ok"
        self.lock = threading.Lock()

    def unscramble(self, body):
        constant = self.args.constant
        if len(body) < 2 or body[0] != constant or body[1] != 0x01:
            return None
        return bytes(b ^ constant for b in body[2:])

    def take_batch(self, path, key, body):
        raw = self.unscramble(body)
        payload = None if raw is None else raw.decode("utf-8", errors="replace")
        key_ok = key == self.args.api_key
        with self.lock:
            if not key_ok:
                answer = FORBIDDEN
            elif raw is None:
                answer = BAD_BODY
            elif payload.encode("utf-8") != raw:
                answer = NOT_UTF8
            else:
                answer = ANSWERS[self.fault]
            record = {"path": path, "key_ok": key_ok, "marker": payload is not None,
                      "payload": payload, "status": answer[0]}
            with open(self.args.record, "a") as out:
                out.write(json.dumps(record) + "\n")
        return answer


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_POST(self):
        try:
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            if self.path == "/control":
                name = body.decode()
                if name not in ANSWERS:
                    self.answer(400, b"unknown fault\n")
                    return
                with self.server.lock:
                    self.server.fault = name
                self.answer(200, b"ok\n")
                return
            status, answer = self.server.take_batch(self.path, self.headers.get("x-api-key"), body)
            self.answer(status, answer)
        except (OSError, ssl.SSLError):
            self.close_connection = True

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--api-key", required=True)
    parser.add_argument("--constant", type=int, required=True)
    parser.add_argument("--record", required=True)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Collector(args)
    # The handshake runs in the request's thread, so a silent client cannot
    # hold up the accept loop.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"PORT={server.server_address[1]}", flush=True)
    sys.stdin.buffer.read()
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
