#!/usr/bin/env python3
"""A loopback voice host for the end-to-end test of voice chat: plain HTTP on
127.0.0.1 serving "catalog.json" and one espeak-ng voice pack, the pack sent
slowly enough that the studio shows its download in progress.

usage: voice_host.py <port file> [--hold]
Writes the port once it listens and runs until killed. With --hold, the pack
stops half-way, so its download stays in progress."""
import hashlib
import http.server
import io
import json
import sys
import tarfile
import os
import time

VOICE_ID = "fr_FR-loop"


def pack():
    manifest = {"format": 1, "engine": "espeak-ng", "voice": "fr",
                "variants": [{"variant": "", "pitch": 50, "rate": 175}, {"variant": "f2", "pitch": 60, "rate": 175}]}
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        for name, content in (("voice.json", json.dumps(manifest).encode()),
                              ("doc/LICENSE", b"GPL-3.0-or-later\n"),
                              ("doc/filler.bin", bytes(3 * 1024 * 1024))):
            info = tarfile.TarInfo(name)
            info.size = len(content)
            info.mtime = 0
            archive.addfile(info, io.BytesIO(content))
    return out.getvalue()


PACK = pack()
CATALOG = json.dumps({"voices": [{
    "id": VOICE_ID, "name": "Loopback (français)", "language": "fr-FR", "url": f"{VOICE_ID}.tar",
    "size": len(PACK), "sha256": hashlib.sha256(PACK).hexdigest(), "speakers": 2,
    "license": "GPL-3.0-or-later", "modelCard": "espeak-ng fr, two variants", "source": "loopback test host",
}]}).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/voices/catalog.json":
            self.send(CATALOG, "application/json")
        elif self.path == f"/voices/{VOICE_ID}.tar":
            self.send(PACK, "application/x-tar", slow=True, hold="--hold" in sys.argv)
        else:
            self.send_error(404)

    def send(self, body, kind, slow=False, hold=False):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        step = 128 * 1024
        for start in range(0, len(body), step):
            if hold and start >= len(body) // 2:
                while True:
                    time.sleep(60)
            self.wfile.write(body[start:start + step])
            self.wfile.flush()
            if slow:
                time.sleep(0.08)

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(sys.argv[1] + ".tmp", "w") as port_file:
        port_file.write(str(server.server_address[1]))
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
