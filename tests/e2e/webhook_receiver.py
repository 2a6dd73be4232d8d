#!/usr/bin/env python3
"""A loopback webhook receiver for the end-to-end tests: answers every POST with
200 and appends its JSON body, one line each, to the log file. Writes its port
to the port file once it listens. Ends on SIGTERM.

usage: webhook_receiver.py <port file> <call log>"""
import http.server
import json
import os
import signal
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    port_path, log_path = sys.argv[1], sys.argv[2]

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace")
            try:
                call = {"path": self.path, "body": json.loads(body)}
            except ValueError:
                call = {"path": self.path, "raw": body}
            with open(log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(call, ensure_ascii=False) + "\n")
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *_args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with open(port_path + ".tmp", "w", encoding="utf-8") as out:
        out.write(str(server.server_address[1]))
    os.replace(port_path + ".tmp", port_path)
    server.serve_forever()


main()
