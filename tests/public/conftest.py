"""Fixtures of the public functions' tests: the local service with an empty request cache, the
user a test signs in as, and what the front door saw."""

from __future__ import annotations

import re
from contextlib import closing
from typing import List

import psycopg2
import pytest

from velquor.velquor.back_end.api_config import APIConfig
from velquor.velquor.back_end.forecast_book.forecast_book import ForecastBook

pytestmark = pytest.mark.service


@pytest.fixture
def service(service_config, clean_control, monkeypatch):
    """The local service with empty request and raw-results caches and a cleared front-door record; yields
    the control interface."""
    from velquor.velquor.back_end._store_bridge.conn_wrapper.query_pointer import QueryPointer

    monkeypatch.setattr(QueryPointer, "cache", {})
    ForecastBook._clear_cache(sleep_duration=0)
    yield clean_control
    ForecastBook._clear_cache(sleep_duration=0)


@pytest.fixture
def data(service_config) -> dict:
    """The summary of the local service's data set."""
    return service_config["local_service"]["data"]


@pytest.fixture
def analyst(service_config):
    """Requests go out as a user whose plan covers every metric."""
    user = service_config["local_service"]["ordinary_user"]
    APIConfig.set_credentials(user["name"], user["api_key"])
    return user


@pytest.fixture
def superuser_cursor(service_config):
    """A plain connection to PostgreSQL as the superuser, for publishing data behind the client's back."""
    local = service_config["local_service"]
    user = local["superuser"]
    with closing(psycopg2.connect(host=local["private_address"], port=local["port"], dbname=local["database_name"],
                                  user=user["name"], password=user["password"], sslmode="disable")) as conn:
        conn.autocommit = True
        with conn.cursor() as cursor:
            yield cursor


def signed_in_connections(control) -> List[dict]:
    return [c for c in control.connections() if c["outcome"] == "signed_in"]


# The monthly partitions carry the exchange id last: forecast_records_<class>_<plan>_<year>_<month>_<exchange>.
EXCHANGE_IDS = {"NYSE": 11, "NASDAQ": 12}


def chunk_tickers(control, exchange: str) -> set:
    """The tickers whose chunks were asked of one exchange's partitions."""
    partition = re.compile(rf"forecast_records_\d+_\d+_\d+_\d+_{EXCHANGE_IDS[exchange]}\b")
    tickers = set()
    for record in control.records():
        statement = record["statement"] or ""
        if partition.search(statement) and "point_forecast" in statement:
            tickers.update(re.findall(r"ticker = '([A-Z]+)'", statement))
    return tickers
