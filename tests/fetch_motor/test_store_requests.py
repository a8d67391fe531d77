"""The engine against the local service: every statement as the front door receives it, and whole
requests from the request fields to the data map."""

from __future__ import annotations

import datetime as dt
import logging

import pytest

from localservice import control
from localservice.dataset import trading_days
from velquor.velquor.back_end.exceptions import DailyRateLimitExceededError, NoPlanFault
from velquor.velquor.back_end.forecast_book.fetch_motor import FetchMotor, _fetch_motor
from velquor.velquor.back_end.forecast_book.request_reader._utils.frozen_seq import FrozenSeq

pytestmark = pytest.mark.service

FEED = "service_feed"  # privileged: paced at 1000 statements a second, sealed through the front door

ASSET_CLASS_ID = "(SELECT id FROM asset_classes WHERE name = '{asset_class}')"
EXCHANGE_ID = "(SELECT id FROM exchanges WHERE short_name = '{exchange}')"
LATEST = (f"(SELECT MAX(issue_day) FROM trading_days_per_year WHERE asset_class_id = {ASSET_CLASS_ID} "
          f"AND exchange_id = {EXCHANGE_ID})")
ISSUE_DAYS = (f"SELECT issue_day FROM trading_days_per_year WHERE asset_class_id = {ASSET_CLASS_ID} "
              f"AND exchange_id = {EXCHANGE_ID} AND issue_day >= {{first}} AND issue_day <= {{last}} "
              "ORDER BY issue_day ASC;")
METRIC = ("SELECT id, plan_id, mapped_to_real_line FROM metrics WHERE short_name = '{metric}' "
          "AND short_position = {short}{window};")
TICKERS = (
    "SELECT DISTINCT securities.ticker FROM forecast_records INNER JOIN securities ON "
    f"forecast_records.security_id = securities.id WHERE forecast_records.asset_class_id = {ASSET_CLASS_ID} "
    "AND forecast_records.plan_id = (SELECT plan_id FROM metrics WHERE short_name = '{metric}' LIMIT 1) "
    "AND forecast_records.issue_day >= {first} AND forecast_records.issue_day <= {last} "
    f"AND forecast_records.exchange_id = {EXCHANGE_ID} AND forecast_records.metric_id = "
    "(SELECT id FROM metrics WHERE short_name = '{metric}' AND short_position = {short}{window}) "
    "AND forecast_records.forecasted_date {horizon} ORDER BY securities.ticker ASC;"
)
CHUNK = ("SELECT {p}.forecasted_date, {p}.time_horizon_in_years, {p}.point_forecast{error} FROM {p} "
         "INNER JOIN securities ON {p}.security_id = securities.id WHERE securities.ticker = '{ticker}' "
         "AND {p}.issue_day = '{issue_day}'::date AND {p}.metric_id = {metric_id}{tail};")
MARKETS = {"NYSE": ("equity", "NYSE"), "NASDAQ": ("equity", "NASDAQ"), "FX": ("currency", "N/A")}


def request(gateway, target, metric, tickers=None, first=None, last=None, forecasted_date=None, short="FALSE",
            level=None, disregard_inference=False, threads=5):
    frozen = None if tickers is None else FrozenSeq(list(tickers))
    with FetchMotor(gateway, target, metric, frozen, first, last, forecasted_date, short, level,
                    disregard_inference, threads) as engine:
        return engine


def statements():
    return [(record["statement"], record["exempt"]) for record in control.records()]


def date_literal(text):
    return f"'{text}'::date"


def test_a_request_for_the_latest_day_sends_the_lookups_then_one_chunk_per_ticker(enter_gateway, service):
    data = service["data"]
    gateway = enter_gateway(FEED)
    engine = request(gateway, "NYSE", "STD")
    names = dict(asset_class="equity", exchange="NYSE", metric="STD", short="false", window="")
    latest = LATEST.format(**names)
    lookups = {
        ISSUE_DAYS.format(first=latest, last=latest, **names): True,
        ASSET_CLASS_ID.format(**names)[1:-1] + ";": True,
        EXCHANGE_ID.format(**names)[1:-1] + ";": True,
        METRIC.format(**names): True,
        TICKERS.format(first=latest, last=latest, horizon="> " + latest, **names): False,
    }
    sent = statements()
    assert sorted(sent[:5]) == sorted(lookups.items())

    last_day = data["last_issue_day"]
    assert engine.issue_days == [dt.date.fromisoformat(last_day)] and engine.tickers == data["tickers"]["NYSE"]
    partition = f"forecast_records_1_{engine.plan_id}_2026_12_{engine.exchange_id}"
    chunks = {CHUNK.format(p=partition, error=f", {partition}.full_standard_error", ticker=ticker,
                           issue_day=last_day, metric_id=engine.metric_id,
                           tail=f" ORDER BY {partition}.forecasted_date ASC LIMIT ALL")
              for ticker in engine.tickers}
    assert {text for text, _ in sent[5:]} == chunks and not any(exempt for _, exempt in sent[5:])
    rows = data["forecasted_dates_per_record"]["STD"]
    assert all(len(engine.data[ticker][engine.issue_days[0]]) == rows for ticker in engine.tickers)


def test_statement_variants(enter_gateway, service):
    data = service["data"]
    gateway = enter_gateway(FEED)
    ticker = data["tickers"]["FX"][0]
    last = data["last_issue_day"]
    forecasted = "2026-12-16"

    engine = request(gateway, "FX", "VaR", first=last, last=last, short="TRUE", level=95.0, disregard_inference=True)
    window = f" AND confidence_level >= {95.0 - 0.0001!r} AND confidence_level <= {95.0 + 0.0001!r}"
    names = dict(asset_class="currency", exchange="N/A", metric="VaR", short="true", window=window)
    partition = f"forecast_records_2_{engine.plan_id}_2026_12"
    assert engine.plan_id == service["data"]["plans"]["risk"] and engine.tickers == data["tickers"]["FX"]
    chunk = CHUNK.format(p=partition, error="", ticker=ticker, issue_day=last, metric_id=engine.metric_id,
                         tail=f" ORDER BY {partition}.forecasted_date ASC LIMIT ALL")
    tickers = TICKERS.format(first=date_literal(last), last=date_literal(last), horizon="> " + date_literal(last),
                             **names)
    assert {METRIC.format(**names), tickers, chunk} <= {text for text, _ in statements()}
    assert list(engine.data[ticker][engine.issue_days[0]].columns) == ["Time horizon in years", "Point forecast"]

    control.reset()
    engine = request(gateway, "NYSE", "SKEW", first=last, last=last)
    names.update(asset_class="equity", exchange="NYSE", metric="SKEW", short="false", window="")
    expected_tickers = TICKERS.format(first=date_literal(last), last=date_literal(last),
                                      horizon="> " + date_literal(last), **names)
    assert expected_tickers in {text for text, _ in statements()}
    assert all(text.endswith("ASC LIMIT 5;") for text, _ in statements() if "forecast_records_1_" in text)
    assert all(len(engine.data[t][engine.issue_days[0]]) == 5 for t in engine.tickers)

    control.reset()
    engine = request(gateway, "NASDAQ", "STD", first=last, last=last, forecasted_date=forecasted)
    names.update(exchange="NASDAQ", metric="STD")
    sent = {text for text, _ in statements()}
    assert TICKERS.format(first=date_literal(last), last=date_literal(last),
                          horizon="= " + date_literal(forecasted), **names) in sent
    partition = f"forecast_records_1_{engine.plan_id}_2026_12_{engine.exchange_id}"
    assert all(text.endswith(f"AND {partition}.forecasted_date = {date_literal(forecasted)};")
               for text in sent if text.startswith("SELECT " + partition))
    assert all(list(engine.data[t][engine.issue_days[0]].index) == [dt.date(2026, 12, 16)] for t in engine.tickers)


def test_a_listing_names_the_tickers_with_forecasts_between_the_issue_days_found(enter_gateway, service):
    data = service["data"]
    engine = request(enter_gateway(FEED), "NASDAQ", None, first="2026-12-12", last="2026-12-15")
    assert engine.tickers == data["tickers"]["NASDAQ"] and engine.metric is None and engine.data is None
    assert engine.issue_days == [dt.date(2026, 12, 14), dt.date(2026, 12, 15)]
    names = dict(asset_class="equity", exchange="NASDAQ", metric="STD", short="false", window="")
    first, last = date_literal("2026-12-14"), date_literal("2026-12-15")
    assert statements()[-1] == (TICKERS.format(first=first, last=last, horizon="> " + first, **names), False)


def test_several_issue_days_with_an_empty_chunk(enter_gateway, service, caplog):
    data = service["data"]
    halt, = data["halts"]
    first = dt.date.fromisoformat(halt["issue_day"]) - dt.timedelta(days=5)
    with caplog.at_level(logging.WARNING, logger=_fetch_motor.__name__):
        engine = request(enter_gateway(FEED), "NYSE", "VTS", tickers=data["tickers"]["NYSE"], first=first.isoformat(),
                         last=data["last_issue_day"])
    days = trading_days("equity", first, dt.date.fromisoformat(data["last_issue_day"]))
    assert engine.issue_days == days and list(engine.tickers) == data["tickers"]["NYSE"]
    for ticker in engine.tickers:
        for day in days:
            empty = (ticker, day.isoformat()) == (halt["ticker"], halt["issue_day"])
            assert (engine.data[ticker][day] is None) == empty
    assert [record for record in caplog.records if record.name == _fetch_motor.__name__] == []


def test_a_month_without_a_partition_leaves_its_chunks_empty_and_is_reported(enter_gateway, service, caplog):
    ticker = service["data"]["tickers"]["FX"][-1]
    with caplog.at_level(logging.WARNING, logger=_fetch_motor.__name__):
        engine = request(enter_gateway(FEED), "FX", "STD", tickers=[ticker], first="2026-10-29", last="2026-11-03")
    failed = [day for day in engine.issue_days if engine.data[ticker][day] is None]
    assert failed == [day for day in engine.issue_days if day.month == 11] and len(failed) < len(engine.issue_days)
    warning, = [record for record in caplog.records if record.name == _fetch_motor.__name__]
    assert f"2 of the request's 4 chunks failed and are left empty: {ticker} 2026-11-02, {ticker} 2026-11-03." \
        in warning.getMessage() and "FetchCallFault" in warning.getMessage()
    assert "forecast_records_2_21_2026_11" in str(engine.thread_exception)


def test_a_plan_that_does_not_cover_the_data(enter_gateway, service):
    gateway = enter_gateway("starter")  # the core plan only
    with pytest.raises(NoPlanFault):
        request(gateway, "NYSE", "VaR", tickers=service["data"]["tickers"]["NYSE"][:2], level=99.0)


def test_a_daily_limit_reaches_the_caller_without_a_retry(enter_gateway, service, waits):
    control.set_rate_limit("standard", per_day=0)
    gateway = enter_gateway("analyst")
    with pytest.raises(DailyRateLimitExceededError):
        request(gateway, "NYSE", "STD", tickers=service["data"]["tickers"]["NYSE"][:1])
    assert [record["outcome"] for record in control.records() if not record["exempt"]] == ["rate_limited"]
