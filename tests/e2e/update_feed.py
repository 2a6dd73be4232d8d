#!/usr/bin/env python3
"""A release feed on loopback for the studio's update self-test, made at test
time: a release key of the run's own (minisign), a package signed with it, the
feed that announces it and the package itself, sent slowly enough that the
studio reports its progress. Writes the update scenario file the studio reads
beside its report (feed address and release key), then serves until killed.

The package is a small program that, started in place of the studio after the
installation, writes the arguments it was started with beside itself.

usage: update_feed.py <folder> <scenario file> [hold file]
  <folder> receives the keys, the package (package.bin), the port (port) and
  the log of requests (requests.log). With a hold file, the package stops
  half-way until that file exists (for screenshots of the download), and says
  so with a file "holding" in <folder>."""
import base64
import http.server
import json
import os
import subprocess
import sys
import time

VERSION = "0.28.0"
PACKAGE_PATH = f"/brindle/downloads/brindle-{VERSION}"
CHUNKS = 40
CHUNK_PAUSE_S = 0.08  # the whole package takes about 3 s: progress reports come every 150 ms


def make_package(path):
    program = (
        "#!/bin/sh\n"
        "# Brindle test release: records how it was started, then ends.\n"
        'printf \'%s\\n\' "$@" > "$(dirname "$0")/restarted.args"\n'
        "exit 0\n"
    )
    padding = "".join(f"# {index:06d} {'.' * 100}\n" for index in range(4000))
    with open(path, "w", encoding="ascii") as out:
        out.write(program + padding)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    folder, scenario = sys.argv[1], sys.argv[2]
    hold = sys.argv[3] if len(sys.argv) == 4 else None
    os.makedirs(folder, exist_ok=True)
    public, secret = os.path.join(folder, "release.pub"), os.path.join(folder, "release.key")
    package_file = os.path.join(folder, "package.bin")
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", public, "-s", secret], check=True, capture_output=True)
    make_package(package_file)
    subprocess.run(["minisign", "-S", "-s", secret, "-m", package_file, "-t",
                    f"timestamp:{int(time.time())} file:brindle version:{VERSION}"], check=True, capture_output=True)
    package = open(package_file, "rb").read()
    signature = base64.b64encode(open(package_file + ".minisig", "rb").read()).decode()
    log = open(os.path.join(folder, "requests.log"), "a", buffering=1)

    class Feed(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            log.write(self.path + "\n")
            if self.path.startswith("/app/updates/"):
                body = json.dumps({"version": VERSION, "notes": "Statistiques plus rapides.",
                                   "url": f"http://127.0.0.1:{port}{PACKAGE_PATH}",
                                   "signature": signature}).encode()
                self.answer(body, "application/json")
            elif self.path == PACKAGE_PATH:
                self.answer(package, "application/octet-stream", slowly=True)
            else:
                self.send_error(404)

        def answer(self, body, kind, slowly=False):
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            if not slowly:
                self.wfile.write(body)
                return
            chunk = -(-len(body) // CHUNKS)
            try:
                for index, start in enumerate(range(0, len(body), chunk)):
                    if hold and index == CHUNKS // 2:
                        open(os.path.join(folder, "holding"), "w").close()
                        while not os.path.exists(hold):
                            time.sleep(0.1)
                    self.wfile.write(body[start:start + chunk])
                    self.wfile.flush()
                    time.sleep(CHUNK_PAUSE_S)
            except OSError:
                pass  # the studio went away during the download

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Feed)
    port = server.server_address[1]
    with open(scenario + ".new", "w", encoding="utf-8") as out:
        json.dump({"endpoint": f"http://127.0.0.1:{port}/app/updates/{{{{target}}}}/{{{{arch}}}}/{{{{current_version}}}}",
                   "pubkey": base64.b64encode(open(public, "rb").read()).decode()}, out)
    os.replace(scenario + ".new", scenario)
    with open(os.path.join(folder, "port"), "w") as out:
        out.write(str(port))
    server.serve_forever()


main()
