"""The client's queries, written out by hand with bound values, against the synthetic store."""

from __future__ import annotations

import datetime as dt
import math

import psycopg2
import pytest
from psycopg2 import errors

pytestmark = pytest.mark.service

ASSET_CLASS_ID = "SELECT id FROM asset_classes WHERE name = %s"
EXCHANGE_ID = "SELECT id FROM exchanges WHERE short_name = %s"
LATEST_ISSUE_DAY = (f"(SELECT MAX(issue_day) FROM trading_days_per_year WHERE asset_class_id = ({ASSET_CLASS_ID}) "
                    f"AND exchange_id = ({EXCHANGE_ID}))")
ISSUE_DAYS = (f"SELECT issue_day FROM trading_days_per_year WHERE asset_class_id = ({ASSET_CLASS_ID}) "
              f"AND exchange_id = ({EXCHANGE_ID}) AND issue_day >= %s AND issue_day <= %s ORDER BY issue_day ASC;")
METRIC_METADATA = "SELECT id, plan_id, mapped_to_real_line FROM metrics WHERE short_name = %s AND short_position = %s"
CONFIDENCE_WINDOW = " AND confidence_level >= %s AND confidence_level <= %s"
PLAN_ID = "(SELECT plan_id FROM metrics WHERE short_name = %s LIMIT 1)"
TICKERS = (
    "SELECT DISTINCT securities.ticker FROM forecast_records INNER JOIN securities "
    "ON forecast_records.security_id = securities.id "
    f"WHERE forecast_records.asset_class_id = ({ASSET_CLASS_ID}) AND forecast_records.plan_id = {PLAN_ID} "
    "AND forecast_records.issue_day >= {first} AND forecast_records.issue_day <= {last} "
    f"AND forecast_records.exchange_id = ({EXCHANGE_ID}) AND forecast_records.metric_id = ({{metric_id}}) "
    "AND forecast_records.forecasted_date {horizon} ORDER BY securities.ticker ASC;"
)
CHUNK = (
    "SELECT {p}.forecasted_date, {p}.time_horizon_in_years, {p}.point_forecast{error} FROM {p} "
    "INNER JOIN securities ON {p}.security_id = securities.id "
    "WHERE securities.ticker = %s AND {p}.issue_day = %s AND {p}.metric_id = %s{tail};"
)
MARKETS = {"NYSE": ("equity", "NYSE"), "NASDAQ": ("equity", "NASDAQ"),
           "FX": ("currency", "N/A"), "CRYPTO": ("cryptocurrency", "N/A")}


def metric_metadata(cur, metric: str, short: bool = False, level: float | None = None):
    query, values = METRIC_METADATA, [metric, short]
    if level is not None:
        query += CONFIDENCE_WINDOW
        values += [level - 0.0001, level + 0.0001]
    cur.execute(query + ";", values)
    return cur.fetchall()


def partition_name(cur, target: str, plan_id: int, issue_day: dt.date) -> str:
    asset_class, exchange = MARKETS[target]
    cur.execute(ASSET_CLASS_ID, [asset_class])
    name = f"forecast_records_{cur.fetchone()[0]}_{plan_id}_{issue_day.year}_{issue_day.month}"
    if asset_class == "equity":
        cur.execute(EXCHANGE_ID, [exchange])
        name += f"_{cur.fetchone()[0]}"
    return name


def chunk(cur, target, metric, ticker, issue_day, *, short=False, level=None, forecasted_date=None,
          disregard_inference=False):
    (metric_id, plan_id, _), = metric_metadata(cur, metric, short, level)
    table = partition_name(cur, target, plan_id, issue_day)
    values = [ticker, issue_day, metric_id]
    if forecasted_date is None:
        tail = f" ORDER BY {table}.forecasted_date ASC LIMIT {'5' if metric in ('SKEW', 'KURT') else 'ALL'}"
    else:
        tail = f" AND {table}.forecasted_date = %s"
        values.append(forecasted_date)
    error = "" if disregard_inference else f", {table}.full_standard_error"
    cur.execute(CHUNK.format(p=table, error=error, tail=tail), values)
    return cur.fetchall()


def tickers(cur, target, metric, first, last, forecasted_date=None):
    asset_class, exchange = MARKETS[target]
    metric_id = METRIC_METADATA.replace("id, plan_id, mapped_to_real_line", "id")
    if last is None:  # no issue day given: both bounds are the latest issue day
        first_sql = last_sql = LATEST_ISSUE_DAY
        first_values = last_values = [asset_class, exchange]
    else:
        first_sql, last_sql, first_values, last_values = "%s", "%s", [first], [last]
    horizon, horizon_values = ("= %s", [forecasted_date]) if forecasted_date else (f"> {first_sql}", first_values)
    query = TICKERS.format(first=first_sql, last=last_sql, metric_id=metric_id, horizon=horizon)
    cur.execute(query, [asset_class, metric, *first_values, *last_values, exchange, metric, False,
                        *horizon_values])
    return [ticker for (ticker,) in cur.fetchall()]


@pytest.mark.parametrize("target", sorted(MARKETS))
def test_issue_days_run_ascending_up_to_the_latest_day(superuser_cur, data, target):
    asset_class, exchange = MARKETS[target]
    last = dt.date.fromisoformat(data["last_issue_day"])
    superuser_cur.execute(f"SELECT {LATEST_ISSUE_DAY};", [asset_class, exchange])
    assert superuser_cur.fetchone()[0] == last

    superuser_cur.execute(ISSUE_DAYS, [asset_class, exchange, last - dt.timedelta(days=14), last])
    days = [day for (day,) in superuser_cur.fetchall()]
    assert days == sorted(set(days)) and days[-1] == last
    weekends = [day for day in days if day.weekday() >= 5]
    assert bool(weekends) == (target == "CRYPTO")


def test_issue_days_of_an_unknown_exchange_are_empty(superuser_cur, data):
    superuser_cur.execute(ISSUE_DAYS, ["equity", "LSE", data["first_issue_day"], data["last_issue_day"]])
    assert superuser_cur.fetchall() == []


@pytest.mark.parametrize("metric, short, level, mapped, rows", [
    ("STD", False, None, True, 1),
    ("VTS", False, None, True, 1),
    ("SKEW", False, None, False, 1),
    ("GPR", False, None, True, 1),
    ("VaR", True, 95.0, False, 1),
    ("ES", False, 97.5, False, 1),
    ("VaR", False, None, False, 3),  # several confidence levels: the client's lookup must fail
    ("STD", True, None, None, 0),
    ("VAR", False, 95.0, None, 0),
])
def test_metric_metadata(superuser_cur, metric, short, level, mapped, rows):
    found = metric_metadata(superuser_cur, metric, short, level)
    assert len(found) == rows
    assert all(row[2] is mapped for row in found)


@pytest.mark.parametrize("target", sorted(MARKETS))
def test_ticker_query_lists_the_targets_tickers(superuser_cur, data, target):
    assert tickers(superuser_cur, target, "STD", None, None) == data["tickers"][target]


def test_some_tickers_trade_on_one_us_exchange_only(superuser_cur):
    nasdaq = set(tickers(superuser_cur, "NASDAQ", "STD", None, None))
    nyse = set(tickers(superuser_cur, "NYSE", "STD", None, None))
    assert nasdaq - nyse and nyse - nasdaq and nasdaq & nyse


def test_ticker_query_with_a_forecasted_date(superuser_cur, data):
    last = dt.date.fromisoformat(data["last_issue_day"])
    listed = tickers(superuser_cur, "NASDAQ", "STD", last, last, forecasted_date=last + dt.timedelta(days=1))
    assert listed == data["tickers"]["NASDAQ"]
    assert tickers(superuser_cur, "NASDAQ", "STD", last, last, forecasted_date=last) == []


@pytest.mark.parametrize("target, metric, short, level, expected_rows", [
    ("NASDAQ", "STD", False, None, "long"),
    ("NYSE", "VTS", False, None, "long"),
    ("FX", "GPR", False, None, "short"),
    ("CRYPTO", "KURT", False, None, 5),
    ("NYSE", "SKEW", False, None, 5),  # at most five rows, though more were forecasted
    ("NASDAQ", "VaR", True, 99.0, "short"),
    ("CRYPTO", "ES", False, 95.0, "short"),
])
def test_chunk_query_returns_ordered_rows(superuser_cur, data, target, metric, short, level, expected_rows):
    issue_day = dt.date.fromisoformat(data["last_issue_day"])
    ticker = data["tickers"][target][0]
    rows = chunk(superuser_cur, target, metric, ticker, issue_day, short=short, level=level)
    horizons = data["forecasted_dates_per_record"][metric]
    assert horizons > 5 or expected_rows != 5
    assert len(rows) == {"long": horizons, "short": horizons}.get(expected_rows, expected_rows)
    dates = [row[0] for row in rows]
    assert dates == sorted(dates) and dates[0] > issue_day
    years = [row[1] for row in rows]
    assert years == sorted(years) and 0 < years[0] < 0.1


def test_january_partitions_have_no_leading_zero_and_equities_an_exchange_suffix(superuser_cur, data):
    (_, core, _), = metric_metadata(superuser_cur, "STD")
    for target, suffix in (("NYSE", "_2026_1_"), ("FX", "_2026_1")):
        superuser_cur.execute(ISSUE_DAYS, [*MARKETS[target], dt.date(2026, 1, 1), dt.date(2026, 1, 31)])
        issue_day = superuser_cur.fetchone()[0]
        name = partition_name(superuser_cur, target, core, issue_day)
        assert name.startswith("forecast_records_") and suffix in name + "_"
        assert name.endswith("_2026_1") == (target == "FX")
        assert chunk(superuser_cur, target, "STD", data["tickers"][target][0], issue_day)


def test_chunk_query_for_a_forecasted_date_and_without_inference(superuser_cur, data):
    issue_day = dt.date.fromisoformat(data["last_issue_day"])
    ticker = data["tickers"]["NYSE"][-1]
    full = chunk(superuser_cur, "NYSE", "STD", ticker, issue_day)
    only = chunk(superuser_cur, "NYSE", "STD", ticker, issue_day, forecasted_date=full[2][0],
                 disregard_inference=True)
    assert only == [full[2][:3]]


def test_month_without_a_partition(superuser_cur, data):
    missing, = data["missing_partitions"]
    with pytest.raises(errors.UndefinedTable):
        superuser_cur.execute(f"SELECT forecasted_date FROM {missing} LIMIT 1")


def test_trading_days_of_the_missing_month_remain(superuser_cur, data):
    missing, = data["missing_partitions"]
    year, month = map(int, missing.split("_")[-2:])
    superuser_cur.execute(ISSUE_DAYS, ["currency", "N/A", dt.date(year, month, 1), dt.date(year, month, 28)])
    assert superuser_cur.fetchall()


@pytest.mark.parametrize("target", sorted(MARKETS))
def test_values_make_sense_on_each_metrics_scale(superuser_cur, data, target):
    issue_day = dt.date.fromisoformat(data["last_issue_day"])

    def _values(cur, target, metric, *, short=False, level=None):
        rows = [row for ticker in data["tickers"][target]
                for row in chunk(cur, target, metric, ticker, issue_day, short=short, level=level)]
        return [row[2] for row in rows], [row[3] for row in rows]

    daily_volatility, errors_ = _values(superuser_cur, target, "STD")
    assert all(0.05 < math.exp(value) < 15 for value in daily_volatility)  # percent per day
    assert all(error > 0 for error in errors_)
    annual_volatility, _ = _values(superuser_cur, target, "VTS")
    assert all(2 < math.exp(value) < 250 for value in annual_volatility)
    gain_probability, _ = _values(superuser_cur, target, "GPR")
    assert all(20 < 100 / (1 + math.exp(-value)) < 80 for value in gain_probability)
    kurtosis, _ = _values(superuser_cur, target, "KURT")
    assert all(2 < math.exp(value) < 10 for value in kurtosis)
    for short in (False, True):
        for level in (95.0, 99.0):
            value_at_risk, var_errors = _values(superuser_cur, target, "VaR", short=short, level=level)
            shortfall, es_errors = _values(superuser_cur, target, "ES", short=short, level=level)
            assert all(0 < var < es for var, es in zip(value_at_risk, shortfall))
            assert all(error > 0 for error in var_errors) and set(es_errors) == {None}


def test_some_standard_errors_are_empty(superuser_cur, data):
    superuser_cur.execute(
        "SELECT count(*) FILTER (WHERE full_standard_error IS NULL), count(*) FROM forecast_records f "
        "JOIN metrics m ON m.id = f.metric_id WHERE m.short_name = 'SKEW'")
    empty, total = superuser_cur.fetchone()
    assert 0 < empty < total


def test_reference_tables_as_the_client_reads_them(superuser_cur, data):
    superuser_cur.execute("SELECT short_name FROM exchanges WHERE short_name <> 'N/A';")
    assert {name for (name,) in superuser_cur.fetchall()} == {"NYSE", "NASDAQ"}
    superuser_cur.execute("SELECT short_name, name, applicable_to_log_returns, confidence_level "
                          "FROM public_metrics WHERE short_name <> 'N/A';")
    rows = superuser_cur.fetchall()
    assert {"STD", "VTS", "SKEW", "KURT", "GPR", "VaR", "ES"} == {row[0] for row in rows}
    assert {row[3] for row in rows if row[0] == "VaR"} == set(data["risk_levels"])
    assert all(row[1] == row[1].lower() and " " not in row[1] for row in rows)


@pytest.fixture
def as_role(superuser_conn):
    """Runs statements with the privileges of another account."""
    cursors = []

    def switch(role: str):
        cur = superuser_conn.cursor()
        cur.execute("SET ROLE %s", [psycopg2.extensions.AsIs(role)])
        cursors.append(cur)
        return cur

    yield switch
    with superuser_conn.cursor() as cur:
        cur.execute("RESET ROLE")
    for cur in cursors:
        cur.close()


def test_reading_another_plans_partition_is_refused(as_role, superuser_cur, local_service, data):
    issue_day = dt.date.fromisoformat(data["last_issue_day"])
    (_, risk, _), = metric_metadata(superuser_cur, "VaR", False, 95.0)
    (_, core, _), = metric_metadata(superuser_cur, "STD")
    community = local_service["COMMUNITY_USER_NAME"]
    cur = as_role(community)
    for target in ("NASDAQ", "FX"):
        cur.execute(f"SELECT count(*) FROM {partition_name(cur, target, core, issue_day)}")
        assert cur.fetchone()[0] > 0
        with pytest.raises(errors.InsufficientPrivilege) as refused:
            cur.execute(f"SELECT count(*) FROM {partition_name(cur, target, risk, issue_day)}")
        assert refused.value.pgcode == "42501"


def test_forecast_values_are_not_readable_through_the_parent_table(as_role, local_service):
    cur = as_role(local_service["COMMUNITY_USER_NAME"])
    cur.execute("SELECT count(DISTINCT plan_id) FROM forecast_records")
    assert cur.fetchone()[0] == 3
    with pytest.raises(errors.InsufficientPrivilege):
        cur.execute("SELECT point_forecast FROM forecast_records LIMIT 1")


def test_a_halted_security_has_an_empty_chunk_between_full_ones(superuser_cur, data):
    halt, = data["halts"]
    halted_day = dt.date.fromisoformat(halt["issue_day"])
    superuser_cur.execute(ISSUE_DAYS, ["equity", "NYSE", halted_day - dt.timedelta(days=7), data["last_issue_day"]])
    days = [day for (day,) in superuser_cur.fetchall()]
    before, after = days[days.index(halted_day) - 1], days[days.index(halted_day) + 1]
    rows = {day: chunk(superuser_cur, "NYSE", "STD", halt["ticker"], day) for day in (before, halted_day, after)}
    assert rows[halted_day] == [] and rows[before] and rows[after]
    assert halt["ticker"] in data["nyse_only"]
