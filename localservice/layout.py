"""Where the local service keeps its files and which addresses it serves on.

The defaults are what the client is configured for. The LOCALSERVICE_* variables
let a second, throw-away instance run beside it (the start-up test does so).
"""

import os
from pathlib import Path

PACKAGE_DIR = Path(__file__).resolve().parent
REPO_ROOT = PACKAGE_DIR.parent
RUN_DIR = Path(os.environ.get("LOCALSERVICE_RUN_DIR") or PACKAGE_DIR / "run")  # git-ignored

PG_DATA_DIR = RUN_DIR / "pgdata"
PG_LOG_FILE = RUN_DIR / "postgres.log"
PG_ADMIN_PASSWORD_FILE = RUN_DIR / "pg_admin_password"
TLS_DIR = RUN_DIR / "tls"
SECRETS_FILE = RUN_DIR / "secrets.json"
SETTINGS_FILE = RUN_DIR / "settings.json"
ENV_FILE = RUN_DIR / "env.sh"
SERVER_PID_FILE = RUN_DIR / "server.pid"
SERVER_LOG_FILE = RUN_DIR / "server.log"

DATABASE_NAME = "univariate_prod"
DATABASE_PORT = 5432
PUBLIC_ADDRESS = os.environ.get("LOCALSERVICE_PUBLIC_ADDRESS", "127.0.0.2")  # the front door
PRIVATE_ADDRESS = os.environ.get("LOCALSERVICE_PRIVATE_ADDRESS", "127.0.0.3")  # PostgreSQL itself
WEB_ADDRESS = os.environ.get("LOCALSERVICE_WEB_ADDRESS", "127.0.0.4")  # HTTPS host and control interface
WEB_PORT = 8443
CONTROL_PORT = 8080
