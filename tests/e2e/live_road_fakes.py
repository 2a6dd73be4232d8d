#!/usr/bin/env python3
"""The outside world of the live road, on loopback, in one process:

- TikTok's API (token, user information, revocation), which checks the maker's
  client key and secret and the PKCE verifier against the link's challenge;
- the streamer's browser: when the studio opens the sign-in link (the run's
  default browser writes it to <run>/browser.url), it plays TikTok's
  authorisation page and sends the browser back to the studio's callback with
  a code and the link's state;
- the live's feed, a WebSocket on which the engine (in its live-feed test
  mode) hears chat, likes and gifts, three times a second while connected.

It writes its ports to <run>/tiktok.port and <run>/feed.port, and what TikTok
saw to <run>/tiktok.log, one JSON line per call (never a token or the
secret). Ends on SIGTERM.

usage: live_road_fakes.py <run folder> <client key> <secret file>"""
import hashlib
import http.server
import json
import os
import secrets
import signal
import socketserver
import sys
import threading
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from record_lives import FeedServer  # noqa: E402

USER = {"open_id": "open-e2e-korrin", "username": "korrin", "display_name": "Korrin en live",
        "avatar_url": "https://p16-sign.tiktokcdn.com/korrin-e2e.jpeg"}


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    run, client_key, secret_file = sys.argv[1:]
    secret = open(secret_file, encoding="utf-8").read().strip()
    lock = threading.Lock()
    codes = {}      # code -> challenge
    access = set()
    refresh = set()
    log_path = os.path.join(run, "tiktok.log")

    def record(entry):
        with lock, open(log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")

    def issue():
        a, r = "act." + secrets.token_urlsafe(24), "rft." + secrets.token_urlsafe(24)
        access.add(a)
        refresh.add(r)
        return {"access_token": a, "expires_in": 86400, "open_id": USER["open_id"], "refresh_token": r,
                "refresh_expires_in": 31536000, "scope": "user.info.basic,user.info.profile", "token_type": "Bearer"}

    class Tiktok(http.server.BaseHTTPRequestHandler):
        def answer(self, status, body):
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode()))
            path = self.path.split("?")[0]
            client_ok = form.get("client_key") == client_key and form.get("client_secret") == secret
            record({"path": path, "grant_type": form.get("grant_type", ""), "client_ok": client_ok})
            if not client_ok:
                return self.answer(401, {"error": "invalid_client"})
            with lock:
                if path == "/v2/oauth/token/" and form.get("grant_type") == "authorization_code":
                    challenge = codes.pop(form.get("code", ""), None)
                    verifier = form.get("code_verifier", "")
                    if challenge is None or hashlib.sha256(verifier.encode()).hexdigest() != challenge:
                        return self.answer(400, {"error": "invalid_grant"})
                    return self.answer(200, issue())
                if path == "/v2/oauth/token/" and form.get("grant_type") == "refresh_token":
                    if form.get("refresh_token") not in refresh:
                        return self.answer(200, {"error": "invalid_grant"})
                    refresh.discard(form["refresh_token"])
                    return self.answer(200, issue())
                if path == "/v2/oauth/revoke/":
                    access.discard(form.get("token"))
                    return self.answer(200, {})
            self.answer(404, {})

        def do_GET(self):
            path = self.path.split("?")[0]
            bearer = (self.headers.get("Authorization") or "").removeprefix("Bearer ")
            record({"path": path, "bearer_ok": bearer in access})
            if path == "/v2/user/info/" and bearer in access:
                return self.answer(200, {"data": {"user": USER}, "error": {"code": "ok", "message": ""}})
            self.answer(401, {"error": {"code": "access_token_invalid"}})

        def log_message(self, *args):
            pass

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

    tiktok = Server(("127.0.0.1", 0), Tiktok)
    threading.Thread(target=tiktok.serve_forever, daemon=True).start()

    # The browser: TikTok's authorisation page agrees at once, and sends the
    # browser back to the studio with a fresh code and the link's state.
    def browser():
        link_path = os.path.join(run, "browser.url")
        while True:
            if os.path.exists(link_path):
                link = open(link_path, encoding="utf-8").read().strip()
                os.remove(link_path)
                query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(link).query))
                code = "e2e-" + secrets.token_urlsafe(16)
                with lock:
                    codes[code] = query.get("code_challenge", "")
                target = query["redirect_uri"] + "?" + urllib.parse.urlencode({"code": code, "state": query["state"]})
                try:
                    status = urllib.request.urlopen(target, timeout=60).status
                except Exception as error:  # the studio's answer is recorded, whatever it is
                    status = str(error)
                record({"browser": urllib.parse.urlsplit(link).netloc, "client_key": query.get("client_key"),
                        "callback": status})
            time.sleep(0.05)

    threading.Thread(target=browser, daemon=True).start()

    feed = FeedServer()

    def play():
        while True:
            conn = feed.next_client()
            round_ = 0
            try:
                while True:
                    for frame in (
                        {"type": "gift", "user": {"username": "sam", "nickname": "Sam"},
                         "gift": {"id": 5655, "name": "Rose", "coins": 1}, "repeat": 1},
                        {"type": "chat", "user": {"username": "lea_live", "nickname": "Léa"}, "text": f"Salut {round_}"},
                        {"type": "like", "user": {"username": "chloe", "nickname": "Chloé"}, "count": 3},
                    ):
                        FeedServer.send(conn, frame)
                        time.sleep(0.1)
                    round_ += 1
            except OSError:
                conn.close()

    threading.Thread(target=play, daemon=True).start()

    for name, port in (("tiktok.port", tiktok.server_address[1]), ("feed.port", feed.port)):
        with open(os.path.join(run, name + ".tmp"), "w") as out:
            out.write(str(port))
        os.replace(os.path.join(run, name + ".tmp"), os.path.join(run, name))

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
