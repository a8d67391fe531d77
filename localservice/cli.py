"""`up` and `down` of the local service (run through localservice/up and localservice/down)."""

from __future__ import annotations

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.request
from contextlib import closing
from functools import partial
from pathlib import Path

from . import database, layout, loader, tls
from .accounts import ACCOUNTS, COMMUNITY, SERVICE_ACCOUNT, SUPERUSER, RunSecrets
from .dataset import SIZES, build_catalogue
from .ratelimit import DEFAULT_LIMITS
from .seal import MARKER

SERVER_START_TIMEOUT = 30.0
SERVER_STOP_TIMEOUT = 10.0


def _log(message: str) -> None:
    print(f"localservice: {message}", flush=True)


def up(size: str) -> dict:
    started = time.monotonic()
    database.ensure_installed()
    layout.RUN_DIR.mkdir(parents=True, exist_ok=True)
    database.ensure_cluster()
    new_run = not layout.SECRETS_FILE.exists()
    if new_run:
        RunSecrets.generate().save(layout.SECRETS_FILE)
    run_secrets = RunSecrets.load(layout.SECRETS_FILE)
    database.write_server_config(SUPERUSER.name)
    database.start()
    catalogue = build_catalogue(size)
    _ensure_data(run_secrets, catalogue)
    tls_files = tls.TlsFiles.under(layout.TLS_DIR)
    if new_run or not tls_files.exist():
        tls.write_run_certificates(layout.TLS_DIR, layout.PUBLIC_ADDRESS, layout.WEB_ADDRESS)
        _stop_server()  # a server of an earlier run holds the old keys
    _ensure_server()
    settings = build_settings(run_secrets, tls_files, catalogue.summary())
    _write_settings(settings, tls_files)
    _log(f"up in {time.monotonic() - started:.1f} s ({size} data); settings in {layout.SETTINGS_FILE}")
    return settings


def _ensure_data(run_secrets: RunSecrets, catalogue) -> None:
    with closing(database.admin_connect()) as admin:
        database.ensure_accounts(admin, run_secrets)
        if loader.loaded_stamp(admin, layout.DATABASE_NAME) == loader.stamp(catalogue):
            return
        _log(f"loading the {catalogue.size.name} data set")
        loader.recreate_database(admin, layout.DATABASE_NAME)
        loader.load(partial(database.admin_connect, layout.DATABASE_NAME), catalogue)
        loader.mark_loaded(admin, layout.DATABASE_NAME, catalogue)


def _server_pid() -> int | None:
    try:
        pid = int(layout.SERVER_PID_FILE.read_text())
        os.kill(pid, 0)
    except (FileNotFoundError, ValueError, ProcessLookupError):
        return None
    return pid


def _server_healthy() -> bool:
    try:
        with urllib.request.urlopen(f"{control_address()}/health", timeout=2) as response:
            return response.status == 200
    except OSError:
        return False


def control_address() -> str:
    return f"http://{layout.WEB_ADDRESS}:{layout.CONTROL_PORT}"


def _ensure_server() -> None:
    if _server_pid() is not None and _server_healthy():
        return
    _stop_server()
    with open(layout.SERVER_LOG_FILE, "ab") as log:
        process = subprocess.Popen(
            [sys.executable, "-m", "localservice.server"], cwd=layout.REPO_ROOT, stdin=subprocess.DEVNULL,
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)  # outlives this command
    layout.SERVER_PID_FILE.write_text(str(process.pid))
    deadline = time.monotonic() + SERVER_START_TIMEOUT
    while not _server_healthy():
        if process.poll() is not None or time.monotonic() > deadline:
            raise SystemExit(f"localservice: the front door did not start; see {layout.SERVER_LOG_FILE}")
        time.sleep(0.05)


def _stop_server() -> None:
    pid = _server_pid()
    if pid is None:
        layout.SERVER_PID_FILE.unlink(missing_ok=True)
        return
    os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + SERVER_STOP_TIMEOUT
    while _server_pid() is not None:
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
        time.sleep(0.05)
        try:
            os.waitpid(pid, os.WNOHANG)  # reap it when this process started it
        except ChildProcessError:
            pass
    layout.SERVER_PID_FILE.unlink(missing_ok=True)


def build_settings(run_secrets: RunSecrets, tls_files: tls.TlsFiles, data: dict) -> dict:
    web = f"https://{layout.WEB_ADDRESS}:{layout.WEB_PORT}"
    users = [{
        "name": account.name,
        "api_key": run_secrets.api_keys[account.name],
        "password": run_secrets.password(account),
        "tier": account.tier,
        "plans": list(account.plans),
        "superuser": account.superuser,
    } for account in ACCOUNTS]
    return {
        "COMMUNITY_USER_NAME": COMMUNITY.name,
        "COMMUNITY_API_KEY": run_secrets.api_keys[COMMUNITY.name],
        "DATABASE_PASSWORD_SUFFIX": run_secrets.password_suffix,
        "SUPERUSER_NAME": SUPERUSER.name,
        "PRIVILEGED_USER_NAMES": [SUPERUSER.name, SERVICE_ACCOUNT.name],
        "DATABASE_PUBLIC_ADDRESS": layout.PUBLIC_ADDRESS,
        "DATABASE_PRIVATE_ADDRESSES": {layout.PUBLIC_ADDRESS: layout.PRIVATE_ADDRESS},
        "CA_BUNDLE_DOWNLOAD_LOCATION": f"{web}/bundles/",
        "CIPHER_KEY": run_secrets.cipher_key,
        "WEB_HOST_ADDRESS": web,
        "PACKAGE_INDEX_ADDRESS": web,
        "local_service": {
            "database_name": layout.DATABASE_NAME,
            "port": layout.DATABASE_PORT,
            "public_address": layout.PUBLIC_ADDRESS,
            "private_address": layout.PRIVATE_ADDRESS,
            "statement_marker": MARKER.decode("ascii"),
            "superuser": next(user for user in users if user["superuser"]),
            "community_user": next(user for user in users if user["name"] == COMMUNITY.name),
            "ordinary_user": next(user for user in users if user["name"] == "analyst"),
            "users": users,
            "privileged_user_names": [SUPERUSER.name, SERVICE_ACCOUNT.name],
            "rate_limits": {tier: limit.as_dict() for tier, limit in DEFAULT_LIMITS.items()},
            "ca_file": str(tls_files.ca),
            "wrong_ca_file": str(tls_files.wrong_ca),
            "trust_bundle": str(tls_files.trust_bundle),
            "web_address": web,
            "control_address": control_address(),
            "data": data,
        },
    }


def _write_private_text(path: Path, text: str) -> None:
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "w") as file:
        file.write(text)


def _write_settings(settings: dict, tls_files: tls.TlsFiles) -> None:
    _write_private_text(layout.SETTINGS_FILE, json.dumps(settings, indent=2) + "\n")
    _write_private_text(layout.ENV_FILE, (
        "# Source this to talk to the local service.\n"
        f"export VELQUOR_SETTINGS_FILE='{layout.SETTINGS_FILE}'\n"
        f"export SSL_CERT_FILE='{tls_files.trust_bundle}'\n"
        f"export REQUESTS_CA_BUNDLE='{tls_files.trust_bundle}'\n"
    ))


def down(purge: bool) -> None:
    _stop_server()
    database.stop()
    if purge:
        shutil.rmtree(layout.RUN_DIR, ignore_errors=True)
    else:  # the cluster and its data stay for a quick next start; this run's secrets go
        for path in (layout.SECRETS_FILE, layout.SETTINGS_FILE, layout.ENV_FILE):
            path.unlink(missing_ok=True)
        shutil.rmtree(layout.TLS_DIR, ignore_errors=True)
    _log("down")


def main(argv=None) -> None:
    parser = argparse.ArgumentParser(prog="localservice")
    commands = parser.add_subparsers(dest="command", required=True)
    up_parser = commands.add_parser("up", help="start the local service (idempotent)")
    up_parser.add_argument("--size", choices=sorted(SIZES), default=os.environ.get("LOCALSERVICE_SIZE", "small"))
    down_parser = commands.add_parser("down", help="stop the local service")
    down_parser.add_argument("--purge", action="store_true", help="also delete the cluster and its data")
    arguments = parser.parse_args(argv)
    if arguments.command == "up":
        up(arguments.size)
    else:
        down(arguments.purge)


if __name__ == "__main__":
    main()
