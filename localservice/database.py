"""The PostgreSQL 15 cluster behind the front door: install, create, start, stop, accounts.

The cluster lives in the working tree and runs as the `postgres` OS user (the
server refuses root), listening on the private address only.
"""

from __future__ import annotations

import os
import pwd
import secrets
import shutil
import subprocess
from pathlib import Path
from typing import List

import psycopg2
from psycopg2 import sql

from . import layout
from .accounts import ACCOUNTS, ALL_PLANS, RunSecrets
from .loader import PLAN_ROLE_PREFIX, SUBSCRIBER_ROLE

PG_BIN = Path("/usr/lib/postgresql/15/bin")
ADMIN_ROLE = "postgres"
OS_USER = "postgres"

SERVER_SETTINGS = f"""\
# Written by localservice/up on every start; overrides postgresql.conf.
listen_addresses = '{layout.PRIVATE_ADDRESS}'
port = {layout.DATABASE_PORT}
unix_socket_directories = ''   # the working tree's path may be too long for a socket
max_connections = 300
shared_buffers = '256MB'
work_mem = '32MB'
maintenance_work_mem = '256MB'
max_wal_size = '4GB'
# A disposable test store: durability only slows the loads down.
fsync = off
synchronous_commit = off
full_page_writes = off
jit = off
password_encryption = 'scram-sha-256'
log_min_messages = warning
"""

# Ordinary accounts come only through the front door, which connects from the public
# address; the superuser and the administrator may connect from anywhere on loopback.
HBA_RULES = f"""\
# Written by localservice/up on every start.
host all {ADMIN_ROLE} 127.0.0.0/8 scram-sha-256
host {layout.DATABASE_NAME} {{superuser}} 127.0.0.0/8 scram-sha-256
host {layout.DATABASE_NAME} all {layout.PUBLIC_ADDRESS}/32 scram-sha-256
"""


def _as_postgres(command: List[str]) -> List[str]:
    return ["runuser", "-u", OS_USER, "--", *command] if os.geteuid() == 0 else command


def _run(command: List[str], **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run(command, check=True, **kwargs)


def ensure_installed() -> None:
    """Installs the Debian server package on a fresh machine."""
    if (PG_BIN / "postgres").exists():
        return
    environment = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    # Our cluster is the only one wanted; the package would otherwise make and start its own.
    config = Path("/etc/postgresql-common/createcluster.conf")
    if not config.exists():
        config.parent.mkdir(parents=True, exist_ok=True)
        config.write_text("create_main_cluster = false\n")
    _run(["apt-get", "update", "-q"], env=environment, stdout=subprocess.DEVNULL)
    _run(["apt-get", "install", "-y", "-q", "--no-install-recommends",
          "-o", "Dpkg::Options::=--force-confdef", "-o", "Dpkg::Options::=--force-confold",  # keep the file above
          "postgresql-15"],
         env=environment, stdout=subprocess.DEVNULL)


def _postgres_can_reach(path: Path) -> bool:
    return subprocess.run(_as_postgres(["test", "-x", str(path)])).returncode == 0


def ensure_traversable(path: Path) -> None:
    """Lets the postgres user pass through the folders above the cluster (search bit only)."""
    if os.geteuid() != 0 or _postgres_can_reach(path):
        return
    for folder in reversed(path.parents):
        mode = folder.stat().st_mode
        if not mode & 0o001:
            os.chmod(folder, mode | 0o001)
            print(f"localservice: allowed the postgres user to pass through {folder}")


def _chown_to_postgres(path: Path) -> None:
    if os.geteuid() == 0:
        user = pwd.getpwnam(OS_USER)
        os.chown(path, user.pw_uid, user.pw_gid)


def _admin_password() -> str:
    return layout.PG_ADMIN_PASSWORD_FILE.read_text().strip()


def ensure_cluster() -> None:
    if (layout.PG_DATA_DIR / "PG_VERSION").exists():
        return
    layout.RUN_DIR.mkdir(parents=True, exist_ok=True)
    ensure_traversable(layout.RUN_DIR)
    if layout.PG_DATA_DIR.exists():  # a half-made cluster of an interrupted run
        shutil.rmtree(layout.PG_DATA_DIR)
    layout.PG_DATA_DIR.mkdir(mode=0o700)
    _chown_to_postgres(layout.PG_DATA_DIR)
    password_file = layout.PG_ADMIN_PASSWORD_FILE
    password_file.write_text(secrets.token_urlsafe(24) + "\n")
    os.chmod(password_file, 0o600)
    _chown_to_postgres(password_file)  # initdb reads it as the postgres user
    _run(_as_postgres([str(PG_BIN / "initdb"), "-D", str(layout.PG_DATA_DIR), "-U", ADMIN_ROLE,
                       "--pwfile", str(password_file), "--auth", "scram-sha-256",
                       "--encoding", "UTF8", "--locale", "C"]), stdout=subprocess.DEVNULL)
    with open(layout.PG_DATA_DIR / "postgresql.conf", "a") as conf:
        conf.write("\ninclude 'localservice.conf'\n")


def write_server_config(superuser: str) -> None:
    for name, text in (("localservice.conf", SERVER_SETTINGS),
                       ("pg_hba.conf", HBA_RULES.format(superuser=superuser))):
        path = layout.PG_DATA_DIR / name
        path.write_text(text)
        _chown_to_postgres(path)


def _pg_ctl(*arguments: str, check: bool = True) -> subprocess.CompletedProcess:
    command = _as_postgres([str(PG_BIN / "pg_ctl"), "-D", str(layout.PG_DATA_DIR), *arguments])
    return subprocess.run(command, check=check, stdout=subprocess.DEVNULL)


def is_running() -> bool:
    return (layout.PG_DATA_DIR / "PG_VERSION").exists() and _pg_ctl("status", check=False).returncode == 0


def start() -> None:
    """Starts the server, or makes a running one read the configuration again."""
    if is_running():
        _pg_ctl("reload")
        return
    layout.PG_LOG_FILE.touch()
    _chown_to_postgres(layout.PG_LOG_FILE)
    _pg_ctl("start", "--wait", "--timeout", "60", "--log", str(layout.PG_LOG_FILE))


def stop() -> None:
    if is_running():
        _pg_ctl("stop", "--wait", "--mode", "fast")


def admin_connect(database: str = "postgres"):
    conn = psycopg2.connect(host=layout.PRIVATE_ADDRESS, port=layout.DATABASE_PORT, dbname=database,
                            user=ADMIN_ROLE, password=_admin_password(), sslmode="disable")
    conn.autocommit = True
    return conn


def ensure_accounts(conn, run_secrets: RunSecrets) -> None:
    """Roles of plans and accounts; every run gives the accounts new passwords."""
    with conn.cursor() as cur:
        for role in [SUBSCRIBER_ROLE] + [PLAN_ROLE_PREFIX + plan for plan in ALL_PLANS]:
            _create_role_if_missing(cur, role)
        for account in ACCOUNTS:
            role = sql.Identifier(account.name)
            _create_role_if_missing(cur, account.name)
            cur.execute(sql.SQL("ALTER ROLE {} WITH LOGIN {} PASSWORD %s").format(
                role, sql.SQL("SUPERUSER" if account.superuser else "NOSUPERUSER")),
                (run_secrets.password(account),))
            cur.execute(sql.SQL("GRANT {} TO {}").format(sql.Identifier(SUBSCRIBER_ROLE), role))
            for plan in ALL_PLANS:
                plan_role = PLAN_ROLE_PREFIX + plan
                if plan in account.plans:
                    cur.execute(sql.SQL("GRANT {} TO {}").format(sql.Identifier(plan_role), role))
                elif _is_member(cur, account.name, plan_role):  # a plan taken away since the last run
                    cur.execute(sql.SQL("REVOKE {} FROM {}").format(sql.Identifier(plan_role), role))


def _create_role_if_missing(cur, role: str) -> None:
    cur.execute("SELECT 1 FROM pg_roles WHERE rolname = %s", (role,))
    if cur.fetchone() is None:
        cur.execute(sql.SQL("CREATE ROLE {}").format(sql.Identifier(role)))


def _is_member(cur, role: str, group: str) -> bool:
    cur.execute("SELECT pg_has_role(%s, %s, 'MEMBER')", (role, group))
    return cur.fetchone()[0]
