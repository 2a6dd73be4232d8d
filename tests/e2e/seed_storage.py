#!/usr/bin/env python3
"""Writes entries into the studio's local storage before a self-test run, the
way WebKitGTK keeps it for the brindle:// pages: one SQLite file per origin in
the profile's webview folder, values as UTF-16LE text.

usage: seed_storage.py <report.json path> key=value [key=value ...]"""
import os
import sqlite3
import sys


def storage_file(report):
    profile = os.path.splitext(report)[0] + ".profile"
    return os.path.join(profile, "webview", "localstorage", "brindle_localhost_0.localstorage")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    path = storage_file(sys.argv[1])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    db = sqlite3.connect(path)
    with db:
        db.execute("CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, "
                   "value BLOB NOT NULL ON CONFLICT FAIL)")
        for pair in sys.argv[2:]:
            key, sep, value = pair.partition("=")
            if not sep:
                sys.exit(f"not a key=value pair: {pair}")
            db.execute("INSERT INTO ItemTable (key, value) VALUES (?, ?)", (key, value.encode("utf-16-le")))
    db.close()


main()
