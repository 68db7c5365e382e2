#!/usr/bin/env python3
"""Stand-in for the maker's web service: a loopback HTTPS server for the update check and the
crash-report upload.

  service_sim.py --cert C --key K --port-file F --log L [--reply R] [--status N] [--delay S]

Listens on 127.0.0.1 (a free port, written to F once listening), answers GET of
/api/version-lite.json with the bytes of file R (status N, after S seconds), answers POST of
/api/crash-report-lite with 204, and appends one JSON line per request to L (method, path with
query, headers, body). Runs until killed.
"""
import argparse
import http.server
import json
import ssl
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--reply")
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--delay", type=float, default=0.0)
    args = parser.parse_args()
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def record(self, body):
            entry = {
                "method": self.command,
                "path": self.path,
                "headers": {k: v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
            }
            with lock, open(args.log, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")

        def answer(self, status, body=b"", content_type="application/json"):
            if args.delay:
                time.sleep(args.delay)
            try:
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass

        def do_GET(self):
            self.record(b"")
            if self.path.split("?")[0] == "/api/version-lite.json" and args.reply:
                with open(args.reply, "rb") as f:
                    self.answer(args.status, f.read())
            else:
                self.answer(404)

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length)
            self.record(body)
            self.answer(204 if self.path == "/api/crash-report-lite" else 404)

        def log_message(self, *_):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
