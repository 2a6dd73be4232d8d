#!/usr/bin/env python3
"""Plays one page of the studio's self-test: the real brindle under its own
virtual display, with the real engine and rehearsal server found beside it
(and a points server of this run for the viewer tools), then reads the report
and fails on any failed check, naming it with its reason.

usage: selftest_page.py start <reports dir>
       selftest_page.py run <brindle> <page> <reports dir> [points server]
       selftest_page.py summary <reports dir>

Exit status: 0 passed, 1 failed, 77 skipped (the page's scenario is not built
in this studio yet: every failure in its report says so). Each run leaves its
report, the studio's output and its time in <reports dir>/<page>/; "summary"
prints the time of the pages played so far and the slowest five."""
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
WITH_DISPLAY = os.path.join(HERE, "..", "..", "tools", "with-display.sh")
STUCK_REPORT = os.path.join(HERE, "..", "..", "tools", "stuck-report.sh")
# What a page's run starts from: the engine's profile folder ("profile/") and
# the files the shell reads beside the report ("beside/", each named after the
# report: "import.json" becomes report.import.json).
FIXTURES = os.path.join(HERE, "..", "..", "programs", "engine", "fixtures", "selftest")

# Each page and the switch that asks the shell for it; "live" needs none.
PAGE_SWITCHES = {
    "live": None,
    "fusion-remote": "--smoke-fusion-remote",
    "fusion": "--smoke-fusion",
    "goals": "--smoke-goals",
    "gifters": "--smoke-gifters",
    "top-gift": "--smoke-top-gift",
    "likes": "--smoke-likes",
    "confirmations": "--smoke-confirmations",
    "tikfinity": "--smoke-tikfinity",
    "linked-gifts": "--smoke-linked-gifts",
    "interactions-overlay": "--smoke-gifts-overlay",
    "local-voices": "--smoke-local-voices",
    "tts-chat": "--smoke-tts",
    "simulation": "--smoke-simulation",
    "interaction-autosave": "--smoke-interaction-autosave",
    "statistics": "--smoke-statistics",
    "localization": "--smoke-localization",
    "native-rules": "--smoke-native-rules",
    "profile-import": "--smoke-profile-import",
    "follows": "--smoke-follows",
    "cards": "--smoke-cards",
    "viewers": "--smoke-viewers",
    "journal": "--smoke-journal",
    "gifts": "--smoke-gifts",
    "game-profiles": "--smoke-game-profiles",
    "resume": "--smoke-resume",
    "settings": "--smoke-settings",
    "account": "--smoke-account",
    "interactions": "--smoke-interactions",
}

NOT_BUILT = ("Scenario not built", "Overlay editor scenario not built")
# The studio's own limit: the slowest scenario waits a few minutes in all.
RUN_LIMIT_S = 600
POINTS_STREAMER = "selftest_streamer"
POINTS_KEY = "selftest-key-0123456789abcdef0123456789"


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def failures(value, path=""):
    """Every failed check of a report: an object with an "error" member, at any depth."""
    found = []
    if isinstance(value, dict):
        if isinstance(value.get("error"), str):
            found.append((path or "report", value["error"]))
        for key, member in value.items():
            if key != "error":
                found += failures(member, f"{path}.{key}" if path else key)
    elif isinstance(value, list):
        for index, member in enumerate(value):
            found += failures(member, f"{path}[{index}]")
    return found


def start_points_server(server, run):
    """A points server of this run on a free port, once it listens, holding the
    streamer's key and the server's test viewers that the viewer tools work on;
    its port and process."""
    data = os.path.join(run, "points")
    subprocess.run([server, "add-streamer", "--data-dir", data, "--streamer", POINTS_STREAMER, "--key", POINTS_KEY],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run([server, "seed-test-data", "--data-dir", data, "--streamer", POINTS_STREAMER],
                   check=True, stdout=subprocess.DEVNULL)
    for _ in range(50):
        port = free_port()
        log = open(os.path.join(run, "points.log"), "w")
        process = subprocess.Popen(
            [server, "serve", "--data-dir", os.path.join(run, "points"), "--listen", f"127.0.0.1:{port}"],
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and process.poll() is None:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return port, process
            except OSError:
                time.sleep(0.1)
        process.kill()
        process.wait()
    raise RuntimeError("the points server did not start")


# Pages whose editors issue protected links or publish: an overlay server of
# this run (loopback HTTPS with a certificate made for the run) holds a
# publish key for the account the page works for, which the engine finds in
# its profile folder with the server's address and certificate.
OVERLAY_PAGES = {"follows": "follows_smoke", "cards": "cards_smoke", "linked-gifts": "gifts_smoke"}


def admin(socket_path, method, path, body=None):
    command = ["curl", "-fsS", "--unix-socket", socket_path, "-X", method, f"http://admin{path}"]
    if body is not None:
        command += ["-H", "Content-Type: application/json", "--data-binary", json.dumps(body)]
    return subprocess.run(command, capture_output=True, text=True, timeout=30)


def start_overlay_server(server, run, profile, streamer, again=False):
    """An overlay server of this run on a free port, once it answers, with a
    publish key for `streamer` written to the engine's profile; its process.
    Played again, the page finds the server as its first run left it, like a
    hosted server that outlives the studio: the same data, certificate, key
    and, while it is free, the same address."""
    data = os.path.join(run, "overlay")
    cert, key = os.path.join(data, "cert.pem"), os.path.join(data, "key.pem")
    config = os.path.join(profile, "overlay-server.json")
    ports = []
    if again:
        with open(config, encoding="utf-8") as source:
            ports.append(int(json.load(source)["url"].rsplit(":", 1)[1]))
    else:
        os.makedirs(data, mode=0o700)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
    pages = os.path.join(HERE, "..", "..", "dist")
    # A Unix socket's path holds at most 107 bytes, and the checkout (so the
    # run folder) may lie anywhere: the admin socket goes to a short folder
    # of its own, removed with the server by stop_overlay_server.
    sockets = tempfile.mkdtemp(prefix="brindle-overlay-", dir="/tmp")
    socket_path = os.path.join(sockets, "admin.sock")
    process = None
    try:
        for attempt in range(20):
            port = ports[attempt] if attempt < len(ports) else free_port()
            log = open(os.path.join(run, "overlay.again.log" if again else "overlay.log"), "w")
            process = subprocess.Popen(
                [server, "--listen", f"127.0.0.1:{port}", "--cert", cert, "--key", key, "--pages", pages,
                 "--data", os.path.join(data, "data"), "--admin-socket", socket_path],
                stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
            process.socket_folder = sockets
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and process.poll() is None:
                if admin(socket_path, "GET", "/health").returncode == 0:
                    if again:
                        with open(config, encoding="utf-8") as source:
                            publish_key = json.load(source)["keys"][streamer]
                    else:
                        answer = admin(socket_path, "POST", "/publish-keys", {"streamer": streamer})
                        publish_key = json.loads(answer.stdout or "{}").get("key", "") if answer.returncode == 0 else ""
                        if not publish_key:
                            raise RuntimeError(f"the overlay server gave no publish key: {answer.stderr}")
                    descriptor = os.open(config, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
                    with os.fdopen(descriptor, "w", encoding="utf-8") as out:
                        json.dump({"url": f"https://127.0.0.1:{port}", "ca_file": cert, "keys": {streamer: publish_key}},
                                  out)
                    return process
                time.sleep(0.1)
            stop(process)
        raise RuntimeError("the overlay server did not start")
    except BaseException:
        stop(process)
        shutil.rmtree(sockets, ignore_errors=True)
        raise


def stop_overlay_server(process):
    stop(process)
    if process:
        shutil.rmtree(process.socket_folder, ignore_errors=True)


# Pages whose interaction profile is a game profile: a game plug-in of this
# run joins the engine's game link and applies every configuration it gets,
# so that the page shows the game's configuration as applied.
GAME_PAGES = {"game-profiles", "native-rules"}
GAME_HELLO = {"type": "hello", "instanceId": "selftest-game", "gameName": "Balloon Party", "gameVersion": "1.0.0"}


class FakeGame(threading.Thread):
    """The game's plug-in: joins the link (again whenever it drops, as the
    engine listens only while a game profile is selected) and answers every
    configuration as applied and every effect as triggered."""

    def __init__(self, port, log_path):
        super().__init__(daemon=True)
        self.port = port
        self.log_path = log_path
        self.stopped = threading.Event()

    def log(self, text):
        with open(self.log_path, "a") as log:
            log.write(f"{time.monotonic():.2f} {text}\n")

    def run(self):
        while not self.stopped.is_set():
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1) as sock:
                    sock.settimeout(0.5)
                    sock.sendall((json.dumps(GAME_HELLO) + "\n").encode())
                    self.log("joined")
                    self.serve(sock)
                    self.log("link closed")
            except OSError:
                pass
            self.stopped.wait(0.1)

    def serve(self, sock):
        pending = b""
        while not self.stopped.is_set():
            try:
                chunk = sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                return
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                try:
                    message = json.loads(line)
                except ValueError:
                    continue
                self.log(f"got {message.get('type')} {message.get('revision', message.get('id'))}")
                if message.get("type") == "configure":
                    answer = {"type": "applied", "revision": message.get("revision")}
                elif message.get("type") == "effect":
                    answer = {"type": "triggered", "id": message.get("id")}
                else:
                    continue
                sock.sendall((json.dumps(answer) + "\n").encode())


class VoiceHost:
    """A voice host of this run on loopback, serving the page's voice
    catalogue ("catalog.json" of its fixtures) under /voices/; the packs the
    page plays are already installed in the engine's profile."""

    def __init__(self, catalog_path):
        with open(catalog_path, "rb") as source:
            catalog = source.read()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path != "/voices/catalog.json":
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(catalog)))
                self.end_headers()
                self.wfile.write(catalog)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/voices/"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


def stop(process):
    if process and process.poll() is None:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


# The statistics page's lives: four of 65 minutes each, 3, 20, 45 and 75 days
# before the run (so that the last 7 days hold one, today none, and the last
# 90 days all four), written as the engine's older history file, which it
# takes into its store on start. Each starts half an hour before a local
# midnight, so that it fills two days of the chart and draws a line there.
STATISTICS_LIVE_DAYS = (75, 45, 20, 3)
STATISTICS_LIVE_MINUTES = 65


def statistics_history(now):
    sessions = []
    for number, days in enumerate(STATISTICS_LIVE_DAYS, start=1):
        day = time.localtime(now - days * 86400)
        midnight = time.mktime((day.tm_year, day.tm_mon, day.tm_mday, 0, 0, 0, 0, 0, -1))
        started = int(midnight) - 30 * 60
        samples = []
        for minute in range(STATISTICS_LIVE_MINUTES):
            samples.append({"minute": started + minute * 60, "messages": 2 + (minute + number) % 5,
                            "follows": (minute + number) % 3 // 2, "joins": 3 + minute % 4, "coins": (minute * number) % 7,
                            "likes": 10 + (minute * 3 + number) % 20, "gifts": minute % 4 // 3, "shares": minute % 9 // 8,
                            "viewers": 20 + (minute + 5 * number) % 15})
        ended = started + STATISTICS_LIVE_MINUTES * 60
        sessions.append({"id": f"selftest-live-{number}", "streamer": "selftest_streamer", "started": started,
                         "ended": ended, "last_seen": ended, "status": "ended", "samples": samples})
    return {"sessions": sessions}


def seed_fixtures(page, run, profile):
    if page == "statistics":
        with open(os.path.join(profile, "statistics.json"), "w", encoding="utf-8") as out:
            json.dump(statistics_history(time.time()), out)
    root = os.path.join(FIXTURES, page)
    if os.path.isdir(os.path.join(root, "profile")):
        shutil.copytree(os.path.join(root, "profile"), profile, dirs_exist_ok=True)
    beside = os.path.join(root, "beside")
    for name in sorted(os.listdir(beside)) if os.path.isdir(beside) else []:
        shutil.copyfile(os.path.join(beside, name), os.path.join(run, f"report.{name}"))


# Pages played a second time on the profile their first run left, and the
# members of the second report that say the scenario took its second-run road:
# each a path into the report and the value it must hold there.
PLAYED_AGAIN = {
    # The profile chosen on the live page comes back selected.
    "interaction-autosave": [(("interaction_autosave", "live_profile", "persisted"), True)],
    # The three projects of the first run come back from the local store.
    "interactions-overlay": [(("gifts_overlay", "persisted_on_restart"), True),
                             (("gifts_overlay", "bulk", "persisted_on_restart"), True),
                             (("gifts_overlay", "textPlacement", "persisted_on_restart"), True)],
    # The generated project keeps its profile, and its publication resumes.
    "linked-gifts": [(("linked_gifts", "persisted_on_restart"), True),
                     (("linked_gifts", "dynamic", "resumed_on_restart"), True)],
    # The editor opens on the title and size the first run saved.
    "top-gift": [(("top_gift", "persisted_on_restart"), True)],
    # Both follow editors open on the settings (and the alert pictures) the first run saved.
    "follows": [(("follows_overlay", "editor", "restored"), True),
                (("follows_overlay", "alerts", "editor", "restored"), True)],
    # The voice chat starts from the spam protection and the activation the
    # first run stored (each other than a first run's default: cooldown 0,
    # queue 5, off).
    "tts-chat": [(("tts_chat", "initial", "userCooldown"), 3), (("tts_chat", "initial", "maxQueueLength"), 7),
                 (("tts_chat", "initial", "enabled"), True)],
}


# Pages started in a system language of their own, and the members of their
# report that must follow it: French, so that following the system's language
# differs from the English any other language falls back to.
SYSTEM_LANGUAGES = {
    "localization": ("fr_BE.UTF-8", [(("localization", "system_fallback"), "fr")]),
}


# Every member of a report: those read from the main window and its first
# snapshot, then one per scenario (null when its page was not played).
GENERAL_MEMBERS = {
    "title", "auth_login_button", "auth_state", "heading", "connect_button", "connect_enabled", "username_value",
    "username_disabled", "username_readonly", "session_started", "auto_connect", "auto_enabled", "live_status",
    "api_address_controls", "account_indicators", "interactions", "interaction_panel", "interaction_rows",
    "interaction_connection_buttons", "states", "log_rows", "body_scroll_width", "viewport_width", "viewport_height",
    "brand_images", "brand_overlaps_navigation", "clipped_controls", "log_height", "user_agent",
}
SCENARIO_MEMBERS = {
    "auto_controls", "appearance", "localization", "statistics", "interaction_autosave", "simulation", "tts_chat",
    "session_resume", "journal_window", "viewer_windows", "cards_overlay", "follows_overlay", "top_gift", "likes_goals",
    "likes_overlay", "gifters_overlay", "fusion_overlay", "gifts_overlay", "linked_gifts", "gift_picker",
    "game_profiles", "profile_import", "confirmations", "native_rules",
}


def plain_report_fault(report):
    """What is wrong with the report of a page that plays no scenario: members
    other than the report's own, or a scenario member that is not null."""
    extra = sorted(set(report) - GENERAL_MEMBERS - SCENARIO_MEMBERS)
    missing = sorted((GENERAL_MEMBERS | SCENARIO_MEMBERS) - set(report))
    played = sorted(name for name in SCENARIO_MEMBERS & set(report) if report[name] is not None)
    if extra or missing or played:
        return f"members not of the report: {extra}, missing: {missing}, scenario members not null: {played}"
    return None


def member(report, path):
    value = report
    for key in path:
        value = value.get(key) if isinstance(value, dict) else None
    return value


def run_page(brindle, page, reports, points_server, again=False):
    if page not in PAGE_SWITCHES:
        print(f"FAIL {page}: not a self-test page")
        return 1
    run = os.path.join(reports, page)
    profile = os.path.join(run, "report.profile")
    report_path = os.path.join(run, "report.json")
    if again:
        for name in ("report.json", "out.log"):
            os.replace(os.path.join(run, name), os.path.join(run, name.replace(".", ".first.", 1)))
    else:
        # Every page starts from an empty profile: scenarios that rely on a
        # second run behave as first runs then.
        shutil.rmtree(run, ignore_errors=True)
        os.makedirs(profile)
        seed_fixtures(page, run, profile)
        subprocess.run([sys.executable, os.path.join(HERE, "seed_storage.py"), report_path, "brindle.language=fr"], check=True)
    # The rehearsal server listens at the engine's relay address: a port of this
    # run's own, so that pages played side by side do not collide.
    settings = {"ws_url": f"ws://127.0.0.1:{free_port()}"}
    points = None
    game = None
    voices = None
    overlay = None
    # The pages' console reaches the studio's output: a time-out names its step there.
    environment = dict(os.environ, BRINDLE_PAGE_CONSOLE="1")
    if page in SYSTEM_LANGUAGES:
        # The locale, built into the run's folder from the system's locale
        # sources: the webview reads the language from the C library's locale.
        language = SYSTEM_LANGUAGES[page][0]
        locales = os.path.join(run, "locale")
        os.makedirs(locales, exist_ok=True)
        name, _, charset = language.partition(".")
        subprocess.run(["localedef", "-i", name, "-f", charset, os.path.join(locales, language)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        environment.update(LOCPATH=locales, LANG=language, LANGUAGE=name)
        for variable in ("LC_ALL", "LC_CTYPE", "LC_MESSAGES"):
            environment.pop(variable, None)
    try:
        catalog = os.path.join(FIXTURES, page, "catalog.json")
        if os.path.exists(catalog):
            voices = VoiceHost(catalog)
            environment["VEY_VOICE_HOST"] = voices.url
        if page in OVERLAY_PAGES:
            overlay = start_overlay_server(os.path.join(os.path.dirname(brindle), "overlay-server"), run, profile,
                                           OVERLAY_PAGES[page], again)
        if page in GAME_PAGES:
            settings["game_link_port"] = free_port()
            game = FakeGame(settings["game_link_port"], os.path.join(run, "game.log"))
            game.start()
        if page == "viewers" and points_server:
            port, points = start_points_server(points_server, run)
            settings.update({"use_api": True, "api_url": f"http://127.0.0.1:{port}", "username": POINTS_STREAMER})
            with open(os.path.join(profile, "points-api.json"), "w", encoding="utf-8") as out:
                json.dump({"keys": {POINTS_STREAMER: POINTS_KEY}}, out)
        if not again:
            # Over the page's own settings, if its fixtures hold any.
            path = os.path.join(profile, "settings.json")
            if os.path.exists(path):
                with open(path, encoding="utf-8") as source:
                    settings = {**json.load(source), **settings}
            with open(path, "w", encoding="utf-8") as out:
                json.dump(settings, out)

        command = [WITH_DISPLAY, brindle, "--smoke-test", report_path, "--smoke-small"]
        if PAGE_SWITCHES[page]:
            command.append(PAGE_SWITCHES[page])
        started = time.monotonic()
        with open(os.path.join(run, "out.log"), "w") as log:
            # A session of its own: a studio past its limit is ended with its
            # display, its engine and its rehearsal server.
            studio = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, start_new_session=True,
                                      env=environment)
            try:
                status = studio.wait(timeout=RUN_LIMIT_S)
            except subprocess.TimeoutExpired:
                # What the studio was doing, kept beside its output for the failure text.
                with open(os.path.join(run, "stuck.txt"), "w") as stuck:
                    subprocess.run([STUCK_REPORT, str(studio.pid)], stdout=stuck, stderr=subprocess.STDOUT)
                os.killpg(studio.pid, signal.SIGTERM)
                try:
                    studio.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    stop(studio)
                status = "time-out"
        elapsed = time.monotonic() - started
    finally:
        stop(points)
        if voices:
            voices.stop()
        stop_overlay_server(overlay)
        if game:
            game.stopped.set()
            game.join()
    total = elapsed
    if again:
        # The page's time is both runs'.
        with open(os.path.join(run, "time")) as source:
            total += float(source.read())
    with open(os.path.join(run, "time"), "w") as out:
        out.write(f"{total:.1f}\n")

    def show_log():
        with open(os.path.join(run, "out.log"), errors="replace") as log:
            sys.stdout.write(log.read()[-4000:])
        if os.path.exists(os.path.join(run, "stuck.txt")):
            with open(os.path.join(run, "stuck.txt"), errors="replace") as stuck:
                sys.stdout.write(stuck.read()[-12000:])

    if not os.path.exists(report_path):
        print(f"FAIL {page}: no report written (brindle ended with {status}) after {elapsed:.0f} s")
        show_log()
        return 1
    with open(report_path, encoding="utf-8") as source:
        report = json.load(source)
    failed = failures(report)
    print(f"{page}: report {report_path}, {elapsed:.0f} s")
    if failed and all(reason.startswith(NOT_BUILT) for _, reason in failed):
        print(f"SKIP {page}: {'; '.join(reason for _, reason in failed)}")
        return SKIP
    for where, reason in failed:
        print(f"FAIL {page}: {where}: {reason}")
    if failed:
        with open(os.path.join(run, "out.log"), errors="replace") as log:
            for line in log:
                if "self-test wait:" in line:
                    print(f"  {line.strip()}")
    if status != 0:
        print(f"FAIL {page}: brindle ended with {status}")
        show_log()
    if failed or status != 0:
        return 1
    for path, expected in SYSTEM_LANGUAGES.get(page, ("", []))[1]:
        if member(report, path) != expected:
            print(f"FAIL {page}: started in {SYSTEM_LANGUAGES[page][0]}, {'.'.join(path)} is {member(report, path)!r}, "
                  f"not {expected!r}")
            return 1
    if page in ("live", "account", "interactions"):
        fault = plain_report_fault(report)
        if fault:
            print(f"FAIL {page}: {fault}")
            return 1
    if page in PLAYED_AGAIN and not again:
        print(f"{page}: played again on the profile the first run left")
        return run_page(brindle, page, reports, points_server, again=True)
    if again:
        for path, expected in PLAYED_AGAIN[page]:
            value = member(report, path)
            # `is` for True, so that a count of 1 does not pass for a flag.
            if value is not expected if isinstance(expected, bool) else value != expected:
                print(f"FAIL {page}: the second run did not start from what the first left "
                      f"({'.'.join(path)} is {value!r}, not {expected!r})")
                return 1
    return 0


# What the shell prints when a window's page process died and it loads the
# page again. On the test display that is the software renderer crashing
# (Mesa's, inside the page process), not the studio; the scenario then plays
# again on what its first attempt had already changed, and fails for that.
PAGE_CRASH = "crashed; loading the page again"


def page_crashed(run):
    for name in ("out.log", "out.first.log"):
        try:
            with open(os.path.join(run, name), errors="replace") as log:
                if PAGE_CRASH in log.read():
                    return True
        except OSError:
            pass
    return False


def play(brindle, page, reports, points_server):
    """Plays the page; once more from an empty profile when it failed after a
    page process crash, the crashed run kept beside it."""
    result = run_page(brindle, page, reports, points_server)
    run = os.path.join(reports, page)
    if result == 1 and page_crashed(run):
        kept = run + ".crashed"
        shutil.rmtree(kept, ignore_errors=True)
        os.replace(run, kept)
        print(f"{page}: a page process crashed during the run (kept in {kept}); playing the page again")
        result = run_page(brindle, page, reports, points_server)
    return result


def start(reports):
    os.makedirs(reports, exist_ok=True)
    with open(os.path.join(reports, "suite-start"), "w") as out:
        out.write(f"{time.time():.1f}\n")
    return 0


def summary(reports):
    times = []
    for page in sorted(os.listdir(reports)) if os.path.isdir(reports) else []:
        if page.endswith(".crashed"):
            continue
        try:
            with open(os.path.join(reports, page, "time")) as source:
                times.append((float(source.read()), page))
        except (OSError, ValueError):
            continue
    total = sum(seconds for seconds, _ in times)
    wall = ""
    try:
        with open(os.path.join(reports, "suite-start")) as source:
            wall = f", {time.time() - float(source.read()):.0f} s for the whole suite"
    except (OSError, ValueError):
        pass
    print(f"self-test pages played: {len(times)}, {total:.0f} s of studio time in all{wall}")
    for seconds, page in sorted(times, reverse=True)[:5]:
        print(f"  {page}: {seconds:.0f} s")
    return 0


def main():
    if len(sys.argv) >= 5 and sys.argv[1] == "run":
        points_server = sys.argv[5] if len(sys.argv) > 5 else None
        return play(os.path.realpath(sys.argv[2]), sys.argv[3], sys.argv[4], points_server)
    if len(sys.argv) == 3 and sys.argv[1] == "start":
        return start(sys.argv[2])
    if len(sys.argv) == 3 and sys.argv[1] == "summary":
        return summary(sys.argv[2])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
