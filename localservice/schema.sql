-- The forecast store's schema. Keys and indexes of forecast_records are added
-- after the bulk load (see loader.py), which is several times faster.

CREATE TABLE asset_classes (
    id smallint PRIMARY KEY,
    name text NOT NULL UNIQUE
);

CREATE TABLE exchanges (
    id smallint PRIMARY KEY,
    short_name text NOT NULL UNIQUE,
    name text NOT NULL
);

CREATE TABLE plans (
    id smallint PRIMARY KEY,
    name text NOT NULL UNIQUE
);

CREATE TABLE metrics (
    id smallint PRIMARY KEY,
    plan_id smallint NOT NULL REFERENCES plans (id),
    short_name text NOT NULL,
    name text NOT NULL,
    mapped_to_real_line boolean NOT NULL,
    short_position boolean NOT NULL,
    confidence_level numeric,
    UNIQUE NULLS NOT DISTINCT (short_name, short_position, confidence_level)
);

-- What the data-request form offers: one row per metric and confidence level.
CREATE TABLE public_metrics (
    short_name text NOT NULL,
    name text NOT NULL,
    applicable_to_log_returns boolean,
    confidence_level numeric,
    UNIQUE NULLS NOT DISTINCT (short_name, confidence_level)
);

CREATE TABLE securities (
    id integer PRIMARY KEY,
    ticker text NOT NULL UNIQUE CHECK (ticker ~ '^[A-Z]{1,10}$'),
    name text NOT NULL
);

CREATE TABLE trading_days_per_year (
    asset_class_id smallint NOT NULL REFERENCES asset_classes (id),
    exchange_id smallint NOT NULL REFERENCES exchanges (id),
    issue_day date NOT NULL,
    PRIMARY KEY (asset_class_id, exchange_id, issue_day)
);

-- Partitioned by asset class, plan, issue month and, for equities, exchange;
-- the monthly tables are what the client reads directly.
CREATE TABLE forecast_records (
    security_id integer NOT NULL,
    asset_class_id smallint NOT NULL,
    plan_id smallint NOT NULL,
    issue_day date NOT NULL,
    exchange_id smallint NOT NULL,
    metric_id smallint NOT NULL,
    forecasted_date date NOT NULL CHECK (forecasted_date > issue_day),
    time_horizon_in_years double precision NOT NULL CHECK (time_horizon_in_years > 0),
    point_forecast double precision NOT NULL,
    full_standard_error double precision CHECK (full_standard_error >= 0)
) PARTITION BY LIST (asset_class_id);
