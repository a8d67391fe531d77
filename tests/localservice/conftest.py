"""Connections to the local service for its own tests (`local_service` comes from its pytest plugin)."""

from __future__ import annotations

from contextlib import closing

import psycopg2
import pytest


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
