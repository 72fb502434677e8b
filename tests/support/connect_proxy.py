"""The web proxy of an office or school network, on loopback, for tests:
an HTTP proxy that opens CONNECT tunnels (the only way https goes through
a proxy), and one that answers every request with 407, wanting a login it
never accepts. tests/support/fault_server.py serves both; this module may also run
alone:

    connect_proxy.py [--login-required]    prints its URL, serves until killed

The log gets one line per request: "CONNECT HOST:PORT" for a tunnel opened,
"407 CONNECT HOST:PORT" for a login asked for (a Proxy-Authorization header
the client sent is never written down). Tunnels lead only to loopback.
"""
import argparse
import http.server
import select
import socket
import sys
import threading

LOOPBACK = {"127.0.0.1", "localhost", "::1"}


def make_handler(log_path, login_required):
    lock = threading.Lock()

    def log(line):
        with lock, open(log_path, "a") as out:
            out.write(line + "\n")

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, format, *args):
            pass

        def do_CONNECT(self):
            host, _, port = self.path.rpartition(":")
            if login_required:
                log("407 CONNECT " + self.path)
                body = b"proxy login required\n"
                self.send_response(407)
                self.send_header("Proxy-Authenticate", 'Basic realm="office"')
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            if host.strip("[]") not in LOOPBACK or not port.isdigit():
                self.send_error(403)
                return
            try:
                upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
            except OSError:
                self.send_error(502)
                return
            log("CONNECT " + self.path)
            self.send_response(200, "Connection established")
            self.end_headers()
            self.wfile.flush()
            self.tunnel(upstream)
            self.close_connection = True

        def tunnel(self, upstream):
            client = self.connection
            upstream.settimeout(None)
            try:
                while True:
                    readable, _, _ = select.select([client, upstream], [], [], 120)
                    if not readable:
                        return
                    for source in readable:
                        data = source.recv(1 << 16)
                        if not data:
                            return
                        (upstream if source is client else client).sendall(data)
            except OSError:
                pass
            finally:
                upstream.close()

        def do_GET(self):
            # An https client never asks a proxy for a plain request.
            self.send_error(405)

    return Handler


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def server(log_path, login_required):
    """A proxy on a free loopback port, not yet serving."""
    return Server(("127.0.0.1", 0), make_handler(log_path, login_required))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--login-required", action="store_true")
    parser.add_argument("--log", default="/dev/null")
    args = parser.parse_args()
    proxy = server(args.log, args.login_required)
    print(f"http://127.0.0.1:{proxy.server_address[1]}", flush=True)
    proxy.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
