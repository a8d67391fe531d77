"""Measures the time the front door adds per statement, against a direct connection.

    python -m localservice.measure_latency [--statements 2000]

Needs a running local service. Statements are sealed before the clock starts,
so the figures are the front door's (TLS, opening the seal, relaying) and not
the client's sealing.
"""

from __future__ import annotations

import argparse
import json
import statistics
import time
from contextlib import closing

import psycopg2
from cryptography.fernet import Fernet

from . import layout

STATEMENT = b"SELECT short_name FROM exchanges WHERE short_name <> 'N/A'"


def _timed(conn, statements) -> list:
    durations = []
    with conn.cursor() as cur:
        for statement in statements:
            started = time.perf_counter()
            cur.execute(statement)
            cur.fetchall()
            durations.append(time.perf_counter() - started)
    return durations


def _summary(name: str, durations: list) -> str:
    microseconds = sorted(duration * 1e6 for duration in durations)
    return (f"{name:<28} median {statistics.median(microseconds):7.0f} µs   "
            f"p90 {microseconds[int(len(microseconds) * 0.9)]:7.0f} µs")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--statements", type=int, default=2000)
    count = parser.parse_args().statements
    settings = json.loads(layout.SETTINGS_FILE.read_text())
    local = settings["local_service"]
    fernet = Fernet(settings["CIPHER_KEY"])
    marker = local["statement_marker"].encode()
    sealed = [b"EXEMPT " + fernet.encrypt(STATEMENT + marker) for _ in range(count)]
    superuser, user = local["superuser"], local["ordinary_user"]

    def connect(account, address, **options):
        conn = psycopg2.connect(dbname=local["database_name"], port=local["port"], user=account["name"],
                                password=account["password"], hostaddr=address, **options)
        conn.autocommit = True
        return conn

    runs = {
        "direct (private address)": (connect(superuser, local["private_address"], sslmode="disable"),
                                     [STATEMENT] * count),
        "front door, plain": (connect(user, local["public_address"], sslmode="disable"), sealed),
        "front door, verified TLS": (connect(user, local["public_address"], sslmode="verify-ca",
                                             sslrootcert=local["ca_file"]), sealed),
    }
    medians = {}
    for name, (conn, statements) in runs.items():
        with closing(conn):
            _timed(conn, statements[:100])  # warm up caches and plans
            durations = _timed(conn, statements)
        medians[name] = statistics.median(durations)
        print(_summary(name, durations))
    direct = medians["direct (private address)"]
    for name in ("front door, plain", "front door, verified TLS"):
        print(f"added by the {name}: {(medians[name] - direct) * 1e6:.0f} µs per statement (median)")


if __name__ == "__main__":
    main()
