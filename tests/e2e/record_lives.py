#!/usr/bin/env python3
"""Records real lives in an engine's config folder, the way the engine records
any live: the engine runs alone with its test-only live switch, takes a small
scripted WebSocket feed on loopback as the streamer's live, and writes what it
hears into its statistics store. Nothing else touches the store.

Each live plays chat, likes, gifts, follows, arrivals, shares and viewer counts,
then ends with "disconnect". The engine's own statistics answer is checked for
the totals fed, and written as JSON for the caller to compare against what the
studio shows later.

usage: record_lives.py <vey-engine> <config folder> <answer.json> [lives [seconds between rounds]]"""
import base64
import hashlib
import json
import os
import queue
import socket
import subprocess
import sys
import threading
import time

DEADLINE_S = 120  # a loaded machine may take long to start the engine or answer


class FeedServer:
    """The WebSocket server side of the feed, on 127.0.0.1: it accepts the
    engine's connection and sends it text frames. Only what the engine needs."""

    MAGIC = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.clients = queue.Queue()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._handshake, args=(conn,), daemon=True).start()

    def _handshake(self, conn):
        try:
            conn.settimeout(30)
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = conn.recv(4096)
                if not chunk:
                    conn.close()
                    return
                request += chunk
            key = None
            for line in request.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"sec-websocket-key":
                    key = value.strip()
            if key is None:
                conn.close()
                return
            accept = base64.b64encode(hashlib.sha1(key + self.MAGIC).digest())
            conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            conn.settimeout(None)
            # The engine sends nothing but control frames; drain them so its
            # writes never block.
            threading.Thread(target=self._drain, args=(conn,), daemon=True).start()
            self.clients.put(conn)
        except OSError:
            conn.close()

    @staticmethod
    def _drain(conn):
        try:
            while conn.recv(4096):
                pass
        except OSError:
            pass

    def next_client(self):
        return self.clients.get(timeout=DEADLINE_S)

    @staticmethod
    def send(conn, frame):
        data = json.dumps(frame).encode()
        if len(data) < 126:
            header = bytes([0x81, len(data)])
        elif len(data) < 65536:
            header = bytes([0x81, 126]) + len(data).to_bytes(2, "big")
        else:
            header = bytes([0x81, 127]) + len(data).to_bytes(8, "big")
        conn.sendall(header + data)


class Engine:
    """The engine program on pipes: requests by id, and every message it sends kept."""

    def __init__(self, program, config):
        self.process = subprocess.Popen(
            [program, "--server-dir", os.path.join(config, "no-server"), "--config-dir", config, "--live-feed-fixture"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.messages = []
        self.changed = threading.Condition()
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            with self.changed:
                self.messages.append(message)
                self.changed.notify_all()
        with self.changed:
            self.messages.append({"kind": "<ended>"})
            self.changed.notify_all()

    def wait_for(self, what, match):
        deadline = time.monotonic() + DEADLINE_S
        seen = 0
        with self.changed:
            while True:
                for message in self.messages[seen:]:
                    if message.get("kind") == "<ended>":
                        sys.exit(f"the engine ended while waiting for {what}")
                    if match(message):
                        return message
                seen = len(self.messages)
                left = deadline - time.monotonic()
                if left <= 0:
                    sys.exit(f"timed out waiting for {what}")
                self.changed.wait(left)

    def request(self, operation, data=None):
        ident = self.next_id
        self.next_id += 1
        line = {"protocol": 1, "id": ident, "operation": operation, "data": data or {}}
        self.process.stdin.write((json.dumps(line) + "\n").encode())
        self.process.stdin.flush()
        reply = self.wait_for(f"the reply to {operation}",
                              lambda m: m.get("kind") == "reply" and m.get("id") == ident)
        if not reply.get("ok"):
            sys.exit(f"{operation} refused: {reply}")
        return reply.get("data")

    def close(self):
        self.request("shutdown")
        try:
            self.process.wait(timeout=DEADLINE_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            sys.exit("the engine did not end after shutdown")


def user(name):
    return {"username": name, "nickname": name.capitalize()}


ROUND = 9  # frames in one round of a live


# What a live plays: (frames, the totals they make). Live n plays n + 1 rounds,
# so the lives differ and their sums are easy to check.
def live_frames(rounds):
    frames = []
    for round_ in range(rounds):
        frames += [
            {"type": "chat", "user": user("lea_live"), "text": f"Bravo pour le live {round_} 🎉"},
            {"type": "chat", "user": user("noah"), "text": "Salut !"},
            {"type": "like", "user": user("chloe"), "count": 15},
            {"type": "gift", "user": user("sam"), "gift": {"id": 5655, "name": "Rose", "coins": 1}, "repeat": 5},
            {"type": "gift", "user": user("ines"), "gift": {"id": 5269, "name": "TikTok", "coins": 10}, "repeat": 1},
            {"type": "follow", "user": user(f"fan_{round_}")},
            {"type": "join", "user": user(f"guest_{round_}")},
            {"type": "share", "user": user("noah")},
            {"type": "viewers", "count": 20 + 7 * round_},
        ]
    totals = {"messages": 2 * rounds, "likes": 15 * rounds, "gifts": 6 * rounds, "coins": 15 * rounds,
              "follows": rounds, "joins": rounds, "shares": rounds, "viewers": 20 + 7 * (rounds - 1)}
    return frames, totals


def counts_reach(message, totals):
    """The engine's counters have taken the live's last frames: in a metrics
    event, or in a snapshot event, which carries the metrics when both are due."""
    kind = message.get("kind")
    data = message.get("data")
    if kind == "snapshot" and isinstance(data, dict):
        data = data.get("metrics")
    elif kind != "metrics":
        return False
    return isinstance(data, dict) and data.get("shares") == totals["shares"] and \
        data.get("follows") == totals["follows"] and data.get("comments") == totals["messages"]


def around_now():
    """The statistics query of the two hours around now, by minutes."""
    now = int(time.time())
    start = now - now % 60 - 3600
    end = start + 7200
    iso = lambda t: time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(t))
    return {"action": "query", "start": iso(start), "end": iso(end), "boundaries": list(range(start, end + 1, 60))}


def main():
    if len(sys.argv) not in (4, 5, 6):
        sys.exit(__doc__)
    program, config, answer_path = sys.argv[1:4]
    lives = int(sys.argv[4]) if len(sys.argv) >= 5 else 2
    pace = float(sys.argv[5]) if len(sys.argv) == 6 else 1
    os.makedirs(config, exist_ok=True)
    feed = FeedServer()
    engine = Engine(program, config)
    expected = {key: 0 for key in ("messages", "likes", "gifts", "coins", "follows", "joins", "shares")}
    expected["viewers"] = 0
    try:
        engine.request("set_settings", {"ws_url": f"ws://127.0.0.1:{feed.port}"})
        for live in range(1, lives + 1):
            engine.request("connect", {"username": "creator"})
            conn = feed.next_client()
            engine.wait_for("the live to be connected", lambda m: m.get("kind") == "snapshot" and
                            m["data"]["states"]["tiktok"]["status"] == "connected" and m["data"]["session_active"])
            frames, totals = live_frames(live + 1)
            # A round a second (or at the pace asked): the live lasts some real
            # time, as its recorded time then shows.
            for index, frame in enumerate(frames):
                if index and index % ROUND == 0:
                    time.sleep(pace)
                FeedServer.send(conn, frame)
            # Every frame was counted once the last counters show it.
            engine.wait_for("the live's counters", lambda m: counts_reach(m, totals))
            engine.request("disconnect")
            conn.close()
            for key, value in totals.items():
                expected[key] = max(expected[key], value) if key == "viewers" else expected[key] + value
        answer = engine.request("statistics", around_now())
    finally:
        if engine.process.poll() is None:
            engine.close()
    problems = []
    if answer.get("source") != "real":
        problems.append(f"source {answer.get('source')}")
    if answer["totals"].get("lives") != lives or len(answer.get("sessions", [])) != lives:
        problems.append(f"lives {answer['totals'].get('lives')}, sessions {len(answer.get('sessions', []))}")
    for key, value in expected.items():
        if answer["totals"].get(key) != value:
            problems.append(f"{key}: stored {answer['totals'].get(key)}, fed {value}")
    if any(session.get("status") != "ended" for session in answer.get("sessions", [])):
        problems.append(f"statuses {[s.get('status') for s in answer['sessions']]}")
    if problems:
        sys.exit("the engine's store does not hold the lives fed: " + "; ".join(problems))
    with open(answer_path, "w", encoding="utf-8") as out:
        json.dump({"expected": expected, "answer": answer}, out, ensure_ascii=False)


if __name__ == "__main__":
    main()
