#!/usr/bin/env python3
"""Plays the simulation server at its highest rates with one WebSocket client
attached, and reports the server's CPU use and its output rate."""
import base64
import json
import os
import socket
import subprocess
import sys
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15; the split starts at field 3.
    return int(fields[11]) + int(fields[12])


class FeedClient(threading.Thread):
    """Reads frames until the server closes; counts them by type."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            (f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
             f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self.buffer += self.sock.recv(4096)
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise SystemExit("WebSocket handshake refused")
        self.sock.settimeout(None)
        self.frames = 0
        self.likes = 0
        self.types = {}

    def _need(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise EOFError
            self.buffer += chunk

    def run(self):
        try:
            while True:
                self._need(2)
                opcode = self.buffer[0] & 0x0F
                length = self.buffer[1] & 0x7F
                start = 2
                if length == 126:
                    self._need(4)
                    length = int.from_bytes(self.buffer[2:4], "big")
                    start = 4
                elif length == 127:
                    self._need(10)
                    length = int.from_bytes(self.buffer[2:10], "big")
                    start = 10
                self._need(start + length)
                payload = self.buffer[start:start + length]
                self.buffer = self.buffer[start + length:]
                if opcode == 8:
                    return
                if opcode == 1:
                    self.frames += 1
                    event = json.loads(payload)
                    self.types[event["type"]] = self.types.get(event["type"], 0) + 1
                    if event["type"] == "like":
                        self.likes += event["count"]
        except (EOFError, OSError):
            return


def main():
    server = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    port = free_port()
    proc = subprocess.Popen([server, "--simulation"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    states = []
    replies = {}
    other = []

    def read_output():
        for raw in proc.stdout:
            line = json.loads(raw)
            if line.get("kind") == "state":
                states.append((time.monotonic(), line["data"]))
            elif line.get("kind") == "reply":
                replies[line["id"]] = line
            else:
                other.append(raw)

    reader = threading.Thread(target=read_output, daemon=True)
    reader.start()

    def request(rid, data):
        proc.stdin.write((json.dumps({"data": data, "id": rid}) + "\n").encode())
        proc.stdin.flush()
        deadline = time.monotonic() + 20
        while rid not in replies:
            if time.monotonic() > deadline:
                raise SystemExit(f"no reply to request {rid}")
            time.sleep(0.01)
        return replies[rid]

    reply = request(1, {"action": "start", "endpoint": f"ws://127.0.0.1:{port}",
                        "rates": {"likes": 10000, "messages": 200, "follows": 200}})
    if not reply["ok"]:
        raise SystemExit(f"start refused: {reply}")
    client = FeedClient(port)
    client.start()

    time.sleep(1)  # let the first tick settle before measuring
    hz = os.sysconf("SC_CLK_TCK")
    t0, c0, s0, f0 = time.monotonic(), cpu_ticks(proc.pid), len(states), client.frames
    time.sleep(seconds)
    t1, c1, s1, f1 = time.monotonic(), cpu_ticks(proc.pid), len(states), client.frames

    request(2, {"action": "stop"})
    proc.stdin.close()
    proc.wait(timeout=20)
    client.join(timeout=5)

    elapsed = t1 - t0
    cpu = (c1 - c0) / hz / elapsed * 100
    last = states[-1][1]["counts"] if states else {}
    print(f"measured for      {elapsed:.1f} s at 10000 likes/s, 200 messages/s, 200 follows/s")
    print(f"server CPU        {cpu:.2f} % of one core")
    print(f"state lines       {(s1 - s0) / elapsed:.2f} per second")
    print(f"frames received   {(f1 - f0) / elapsed:.0f} per second; in all {client.frames}, by type {client.types}")
    print(f"likes received    {client.likes}")
    print(f"final counts      {last}")
    if other:
        print(f"UNEXPECTED OUTPUT {len(other)} lines")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
