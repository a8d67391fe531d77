"""Builds the univariate_prod database: schema, partitions, reference rows, forecasts, grants.

The forecast rows are generated inside PostgreSQL by one INSERT ... SELECT over
the catalogue's listings, calendars and metrics, with a seeded hash as the
noise source, so a load of millions of rows takes seconds and is the same on
every machine.
"""

from __future__ import annotations

import io
import os
import threading
from concurrent.futures import ThreadPoolExecutor
from contextlib import closing
from datetime import timedelta
from functools import partial
from typing import Callable, Iterable, List, Sequence

import psycopg2
from psycopg2 import sql

from . import dataset
from .dataset import ASSET_CLASSES, EXCHANGES, PLANS, Catalogue
from .layout import PACKAGE_DIR

DATA_VERSION = 3  # bump whenever the generated data or the schema changes
SUBSCRIBER_ROLE = "subscriber"  # every account that may read the store
PLAN_ROLE_PREFIX = "plan_"
FORECAST_COLUMNS_WITHOUT_VALUES = (
    "security_id", "asset_class_id", "plan_id", "issue_day", "exchange_id", "metric_id", "forecasted_date",
)


def stamp(catalogue: Catalogue) -> str:
    """Identifies loaded data; kept as the database's comment."""
    return f"localservice data v{DATA_VERSION} size={catalogue.size.name} seed={dataset.SEED}"


def loaded_stamp(admin_conn, database: str) -> str | None:
    with admin_conn.cursor() as cur:
        cur.execute("SELECT shobj_description(oid, 'pg_database') FROM pg_database WHERE datname = %s",
                    (database,))
        row = cur.fetchone()
    return row[0] if row else None


def recreate_database(admin_conn, database: str) -> None:
    with admin_conn.cursor() as cur:
        cur.execute(sql.SQL("DROP DATABASE IF EXISTS {} WITH (FORCE)").format(sql.Identifier(database)))
        cur.execute(sql.SQL("CREATE DATABASE {} TEMPLATE template0 ENCODING 'UTF8' LOCALE 'C'")
                    .format(sql.Identifier(database)))


def load(connect: Callable[[], "psycopg2.extensions.connection"], catalogue: Catalogue) -> None:
    """Fills an empty database; `connect` opens an admin connection to it in autocommit mode."""
    with closing(connect()) as conn, conn.cursor() as cur:
        cur.execute((PACKAGE_DIR / "schema.sql").read_text())
        _insert_reference_rows(cur, catalogue)
        _create_partitions(cur, catalogue)
    workers = min(4, os.cpu_count() or 1)
    _in_parallel(connect, workers, [partial(_generate_forecasts, catalogue=catalogue, shard=shard, shards=workers)
                                    for shard in range(workers)])
    with closing(connect()) as conn, conn.cursor() as cur:
        _add_forecast_keys(cur)
        _grant_read_access(cur, catalogue)
        cur.execute("SELECT relname FROM pg_class WHERE relkind IN ('r', 'p') AND relnamespace = 'public'::regnamespace")
        tables = [name for (name,) in cur.fetchall()]
    _in_parallel(connect, workers, [partial(_analyze, table=table) for table in tables])


def _in_parallel(connect, workers: int, tasks: List[Callable]) -> None:
    """Runs each task with a cursor of its own; each worker thread keeps one connection."""
    local = threading.local()
    connections = []
    lock = threading.Lock()

    def run(task):
        if not hasattr(local, "conn"):
            local.conn = connect()
            with lock:
                connections.append(local.conn)
        with local.conn.cursor() as cur:
            task(cur)

    try:
        with ThreadPoolExecutor(workers) as pool:
            for future in [pool.submit(run, task) for task in tasks]:
                future.result()
    finally:
        for conn in connections:
            conn.close()


def _analyze(cur, table: str) -> None:
    cur.execute(sql.SQL("ANALYZE {}").format(sql.Identifier(table)))


def mark_loaded(admin_conn, database: str, catalogue: Catalogue) -> None:
    with admin_conn.cursor() as cur:
        cur.execute(sql.SQL("COMMENT ON DATABASE {} IS {}")
                    .format(sql.Identifier(database), sql.Literal(stamp(catalogue))))


def _copy_rows(cur, table: str, columns: Sequence[str], rows: Iterable[Sequence]) -> None:
    buffer = io.StringIO()
    for row in rows:
        buffer.write("\t".join(r"\N" if value is None else str(value) for value in row) + "\n")
    buffer.seek(0)
    cur.copy_expert(
        sql.SQL("COPY {} ({}) FROM STDIN").format(
            sql.Identifier(table), sql.SQL(", ").join(map(sql.Identifier, columns))).as_string(cur),
        buffer)


def _insert_reference_rows(cur, catalogue: Catalogue) -> None:
    _copy_rows(cur, "asset_classes", ("id", "name"), ((i, n) for n, i in ASSET_CLASSES.items()))
    _copy_rows(cur, "exchanges", ("id", "short_name", "name"),
               ((i, n, dataset.EXCHANGE_NAMES[n]) for n, i in EXCHANGES.items()))
    _copy_rows(cur, "plans", ("id", "name"), ((i, n) for n, i in PLANS.items()))
    _copy_rows(cur, "metrics",
               ("id", "plan_id", "short_name", "name", "mapped_to_real_line", "short_position", "confidence_level"),
               ((m.id, m.plan_id, m.kind.short_name, m.kind.name, m.kind.mapped_to_real_line, m.short_position,
                 m.confidence_level) for m in catalogue.metrics))
    public = {(m.kind.short_name, m.confidence_level): m.kind for m in catalogue.metrics}
    _copy_rows(cur, "public_metrics", ("short_name", "name", "applicable_to_log_returns", "confidence_level"),
               [(short, kind.name, kind.applicable_to_log_returns, level)
                for (short, level), kind in public.items()] + [("N/A", "not_applicable", None, None)])
    _copy_rows(cur, "securities", ("id", "ticker", "name"),
               ((s.id, s.ticker, s.name) for s in catalogue.securities))
    _copy_rows(cur, "trading_days_per_year", ("asset_class_id", "exchange_id", "issue_day"),
               ((ASSET_CLASSES[asset_class], EXCHANGES[exchange], day)
                for asset_class, exchange in catalogue.markets()
                for day in dataset.trading_days(asset_class, catalogue.first_issue_day, catalogue.last_issue_day)))


def _create_partitions(cur, catalogue: Catalogue) -> None:
    statements = []
    for asset_class, asset_class_id in ASSET_CLASSES.items():
        by_class = f"forecast_records_{asset_class_id}"
        statements.append(f"CREATE TABLE {by_class} PARTITION OF forecast_records "
                          f"FOR VALUES IN ({asset_class_id}) PARTITION BY LIST (plan_id)")
        for plan_id in PLANS.values():
            statements.append(f"CREATE TABLE {by_class}_{plan_id} PARTITION OF {by_class} "
                              f"FOR VALUES IN ({plan_id}) PARTITION BY RANGE (issue_day)")
    monthly_parents = set()
    for partition in catalogue.partitions():
        by_plan = f"forecast_records_{ASSET_CLASSES[partition.asset_class]}_{PLANS[partition.plan]}"
        start = partition.month
        end = (start + timedelta(days=32)).replace(day=1)
        bounds = f"FOR VALUES FROM ('{start}') TO ('{end}')"
        if partition.exchange is None:
            statements.append(f"CREATE TABLE {partition.name} PARTITION OF {by_plan} {bounds}")
            continue
        # Equity months are split once more by exchange; the month itself is not read.
        monthly = partition.name.rsplit("_", 1)[0]
        if monthly not in monthly_parents:
            monthly_parents.add(monthly)
            statements.append(f"CREATE TABLE {monthly} PARTITION OF {by_plan} {bounds} "
                              "PARTITION BY LIST (exchange_id)")
        statements.append(f"CREATE TABLE {partition.name} PARTITION OF {monthly} "
                          f"FOR VALUES IN ({EXCHANGES[partition.exchange]})")
    cur.execute(";\n".join(statements))


def _stage_generator_inputs(cur, catalogue: Catalogue) -> None:
    cur.execute(f"""
        CREATE TEMPORARY TABLE gen_listing (
            security_id integer, asset_class_id smallint, exchange_id smallint, year_days integer,
            vol float8, drift float8, skew float8, tail float8, phase float8);
        CREATE TEMPORARY TABLE gen_day (asset_class_id smallint, exchange_id smallint, day date, n integer);
        CREATE TEMPORARY TABLE gen_metric (
            metric_id smallint, plan_id smallint, kind text, short_position boolean, horizon integer,
            z float8, es_factor float8);
        CREATE TEMPORARY TABLE gen_gap (asset_class_id smallint, plan_id smallint, month date);
        CREATE TEMPORARY TABLE gen_halt (security_id integer, day date);
        -- Uniform noise in [-1, 1], a pure function of its arguments and the seed.
        CREATE FUNCTION pg_temp.noise(a bigint, b bigint, c bigint) RETURNS float8
            LANGUAGE sql IMMUTABLE PARALLEL SAFE
            RETURN hashint8extended(a * 1000003 + b * 1009 + c, {dataset.SEED}) / 9223372036854775807.0;
    """)
    _copy_rows(cur, "gen_listing",
               ("security_id", "asset_class_id", "exchange_id", "year_days", "vol", "drift", "skew", "tail", "phase"),
               ((l.security.id, ASSET_CLASSES[l.asset_class], EXCHANGES[l.exchange],
                 dataset.TRADING_DAYS_PER_YEAR[l.asset_class], l.annual_volatility, l.annual_drift,
                 l.skewness, l.excess_tail, l.phase) for l in catalogue.listings))
    # Calendars run past the last issue day: forecasts look up to a month ahead.
    horizon_end = catalogue.last_issue_day + timedelta(days=45)
    _copy_rows(cur, "gen_day", ("asset_class_id", "exchange_id", "day", "n"),
               ((ASSET_CLASSES[asset_class], EXCHANGES[exchange], day, n)
                for asset_class, exchange in catalogue.markets()
                for n, day in enumerate(dataset.trading_days(asset_class, catalogue.first_issue_day, horizon_end))))
    size = catalogue.size
    _copy_rows(cur, "gen_metric", ("metric_id", "plan_id", "kind", "short_position", "horizon", "z", "es_factor"),
               ((m.id, m.plan_id, m.kind.short_name, m.short_position,
                 size.long_horizon if m.kind.long_horizon else size.short_horizon,
                 dataset.NORMAL_QUANTILES.get(m.confidence_level),
                 _expected_shortfall_factor(m.confidence_level)) for m in catalogue.metrics))
    _copy_rows(cur, "gen_gap", ("asset_class_id", "plan_id", "month"),
               ((ASSET_CLASSES[p.asset_class], PLANS[p.plan], p.month) for p in catalogue.missing_partitions))
    _copy_rows(cur, "gen_halt", ("security_id", "day"), ((security.id, day) for security, day in catalogue.halts))


def _expected_shortfall_factor(level):
    """Expected shortfall over value at risk for normal returns at a confidence level."""
    if level is None:
        return None
    tail = 1 - level / 100
    return dataset.NORMAL_DENSITIES[level] / (tail * dataset.NORMAL_QUANTILES[level])


# Values live on each metric's own model scale: logarithms for the metrics mapped to
# the real line (STD, VTS, KURT; GPR as log-odds), plain numbers otherwise.
_GENERATE_FORECASTS = """
INSERT INTO forecast_records
SELECT l.security_id, l.asset_class_id, m.plan_id, d.day, l.exchange_id, m.metric_id, f.day,
       s.h::float8 / l.year_days, v.point, v.se
FROM gen_listing l
JOIN gen_day d ON d.asset_class_id = l.asset_class_id AND d.exchange_id = l.exchange_id AND d.day <= %(last)s
CROSS JOIN gen_metric m
CROSS JOIN LATERAL generate_series(1, m.horizon) ahead (h)
JOIN gen_day f ON f.asset_class_id = d.asset_class_id AND f.exchange_id = d.exchange_id AND f.n = d.n + ahead.h
CROSS JOIN LATERAL (
    SELECT ahead.h AS h,
           pg_temp.noise(l.security_id, d.n, m.metric_id * 100 + ahead.h) AS e,
           l.vol / sqrt(l.year_days) AS base,  -- long-run daily volatility
           l.vol / sqrt(l.year_days)
               * exp(0.25 * sin(d.n / 23.0::float8 + l.phase) + 0.1 * pg_temp.noise(l.security_id, d.n, 0)) AS now
) s
CROSS JOIN LATERAL (
    SELECT s.base + (s.now - s.base) * power(0.97::float8, s.h) AS vol_h,  -- mean-reverting daily volatility
           l.drift / l.year_days * s.h AS drift_h,
           greatest(0.01, m.z * (s.base + (s.now - s.base) * power(0.97::float8, s.h)) * sqrt(s.h) * 100
               + CASE WHEN m.short_position THEN 100 ELSE -100 END * l.drift / l.year_days * s.h) AS var_h
) w
CROSS JOIN LATERAL (
    SELECT CASE m.kind
             WHEN 'STD' THEN ln(100 * w.vol_h) + 0.03 * s.e
             WHEN 'VTS' THEN ln(100 * sqrt(l.year_days) * (s.base + (s.now - s.base) * power(0.985::float8, s.h)))
                             + 0.02 * s.e
             WHEN 'SKEW' THEN l.skew + 0.15 * s.e
             WHEN 'KURT' THEN ln(3 + l.tail + 0.4 * s.e)
             WHEN 'GPR' THEN 0.8 * w.drift_h / (w.vol_h * sqrt(s.h)) + 0.15 * s.e
             WHEN 'VaR' THEN w.var_h * (1 + 0.02 * s.e)
             WHEN 'ES' THEN w.var_h * m.es_factor * (1 + 0.02 * s.e)
           END AS point,
           CASE m.kind
             WHEN 'STD' THEN 0.04 + 0.006 * s.h
             WHEN 'VTS' THEN 0.03 + 0.004 * s.h
             WHEN 'SKEW' THEN CASE WHEN (d.n + s.h) %% 7 = 0 THEN NULL ELSE 0.12 + 0.01 * s.h END
             WHEN 'KURT' THEN CASE WHEN (3 * d.n + s.h) %% 11 = 0 THEN NULL ELSE 0.06 + 0.005 * s.h END
             WHEN 'GPR' THEN 0.1 + 0.01 * s.h
             WHEN 'VaR' THEN 0.08 * w.var_h
           END AS se  -- expected shortfall is published without standard errors
) v
WHERE l.security_id %% %(shards)s = %(shard)s AND NOT EXISTS (
    SELECT FROM gen_gap g
    WHERE g.asset_class_id = l.asset_class_id AND g.plan_id = m.plan_id AND g.month = date_trunc('month', d.day)
) AND NOT EXISTS (SELECT FROM gen_halt h WHERE h.security_id = l.security_id AND h.day = d.day)
"""


def _generate_forecasts(cur, catalogue: Catalogue, shard: int, shards: int) -> None:
    """Generates the forecasts of one shard of the listings; shards run on separate connections."""
    _stage_generator_inputs(cur, catalogue)
    cur.execute("ANALYZE gen_listing, gen_day, gen_metric, gen_gap, gen_halt")
    cur.execute(_GENERATE_FORECASTS, {"last": catalogue.last_issue_day, "shard": shard, "shards": shards})
    cur.execute("DROP TABLE gen_listing, gen_day, gen_metric, gen_gap, gen_halt; DROP FUNCTION pg_temp.noise")


def _add_forecast_keys(cur) -> None:
    # The key leads with what the client's chunk query filters on and ends with the
    # partition columns, which a key of a partitioned table must contain.
    cur.execute("""
        ALTER TABLE forecast_records ADD PRIMARY KEY
            (security_id, issue_day, metric_id, forecasted_date, asset_class_id, plan_id, exchange_id);
        CREATE INDEX forecast_records_metric_issue_day ON forecast_records (metric_id, issue_day);
        ALTER TABLE forecast_records
            ADD FOREIGN KEY (security_id) REFERENCES securities (id),
            ADD FOREIGN KEY (asset_class_id) REFERENCES asset_classes (id),
            ADD FOREIGN KEY (plan_id) REFERENCES plans (id),
            ADD FOREIGN KEY (exchange_id) REFERENCES exchanges (id),
            ADD FOREIGN KEY (metric_id) REFERENCES metrics (id);
    """)


def _grant_read_access(cur, catalogue: Catalogue) -> None:
    """Everyone reads the reference tables; forecast values only through their plans' partitions."""
    database = sql.Identifier(cur.connection.info.dbname)
    subscriber = sql.Identifier(SUBSCRIBER_ROLE)
    cur.execute(sql.SQL("REVOKE ALL ON DATABASE {0} FROM PUBLIC; GRANT CONNECT ON DATABASE {0} TO {1}")
                .format(database, subscriber))
    cur.execute(sql.SQL(
        "GRANT SELECT ON asset_classes, exchanges, plans, metrics, public_metrics, securities, "
        "trading_days_per_year TO {0}; GRANT SELECT ({1}) ON forecast_records TO {0}"
    ).format(subscriber, sql.SQL(", ").join(map(sql.Identifier, FORECAST_COLUMNS_WITHOUT_VALUES))))
    cur.execute(sql.SQL(";").join(
        sql.SQL("GRANT SELECT ON {} TO {}").format(
            sql.Identifier(partition.name), sql.Identifier(PLAN_ROLE_PREFIX + partition.plan))
        for partition in catalogue.partitions()))
