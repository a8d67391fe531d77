"""Connections to the local service for its own tests."""

from __future__ import annotations

from contextlib import closing

import psycopg2
import pytest

# The session fixture is also registered for the whole suite by tests/conftest.py
# (pytest_plugins = ["localservice.pytest_plugin"]); importing it here keeps these
# tests runnable on their own.
from localservice.pytest_plugin import local_service  # noqa: F401


def direct_connection(service: dict, user: dict):
    """A plain connection to PostgreSQL on the private address, as the superuser does it."""
    local = service["local_service"]
    conn = psycopg2.connect(host=local["private_address"], port=local["port"], dbname=local["database_name"],
                            user=user["name"], password=user["password"], sslmode="disable")
    conn.autocommit = True
    return conn


@pytest.fixture(scope="session")
def data(local_service) -> dict:
    return local_service["local_service"]["data"]


@pytest.fixture(scope="module")
def superuser_conn(local_service):
    with closing(direct_connection(local_service, local_service["local_service"]["superuser"])) as conn:
        yield conn


@pytest.fixture
def superuser_cur(superuser_conn):
    with superuser_conn.cursor() as cur:
        yield cur
