"""Start-up from nothing and a stop that leaves nothing running, on a throw-away second instance.

The instance has its own run folder and loopback addresses, so the service the
other tests use is not disturbed.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import time
from contextlib import closing
from pathlib import Path

import psycopg2
import pytest
from cryptography.fernet import Fernet

from localservice import layout

pytestmark = pytest.mark.service

INSTANCE = {
    "LOCALSERVICE_RUN_DIR": str(layout.PACKAGE_DIR / "run" / "startup-test"),
    "LOCALSERVICE_PUBLIC_ADDRESS": "127.0.0.12",
    "LOCALSERVICE_PRIVATE_ADDRESS": "127.0.0.13",
    "LOCALSERVICE_WEB_ADDRESS": "127.0.0.14",
}


def command(name: str, *arguments: str) -> None:
    subprocess.run([str(layout.PACKAGE_DIR / name), *arguments], check=True, timeout=300, stdout=subprocess.DEVNULL,
                   env={**os.environ, **INSTANCE, "PYTHON": sys.executable})


def processes_using(folder: Path) -> list:
    """Process ids whose command line or environment names the folder (the server's names it in the latter)."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                texts = [(entry / name).read_bytes() for name in ("cmdline", "environ")]
            except OSError:  # ended meanwhile, or not ours to read
                continue
            if any(str(folder).encode() in text for text in texts):
                found.append(int(entry.name))
    return found


@pytest.fixture
def fresh_instance():
    run_dir = Path(INSTANCE["LOCALSERVICE_RUN_DIR"])
    command("down", "--purge")
    yield run_dir
    command("down", "--purge")


def test_from_nothing_to_serving_in_under_a_minute_and_down_leaves_nothing(fresh_instance, local_service):
    assert not fresh_instance.exists()
    started = time.monotonic()
    command("up")
    elapsed = time.monotonic() - started
    print(f"start from nothing with the small data: {elapsed:.1f} s")
    assert elapsed < 60

    settings = json.loads((fresh_instance / "settings.json").read_text())
    local = settings["local_service"]
    user = local["ordinary_user"]
    token = Fernet(settings["CIPHER_KEY"]).encrypt(b"SELECT count(*) FROM securities" + local["statement_marker"].encode())
    with closing(psycopg2.connect(dbname=local["database_name"], port=local["port"], user=user["name"],
                                  password=user["password"], hostaddr=local["public_address"],
                                  sslmode="verify-ca", sslrootcert=local["ca_file"])) as conn:
        conn.autocommit = True
        with conn.cursor() as cur:
            cur.execute(b"EXEMPT " + token)
            assert cur.fetchone()[0] == sum(map(len, local["data"]["tickers"].values())) - len(
                local["data"]["dual_listed"])
    running = processes_using(fresh_instance)
    assert int((fresh_instance / "server.pid").read_text()) in running
    assert int((fresh_instance / "pgdata" / "postmaster.pid").read_text().split()[0]) in running

    command("down")
    assert processes_using(fresh_instance) == []
    assert not (fresh_instance / "settings.json").exists()
