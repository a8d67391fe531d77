"""The main job: what velquor can ask the service today, as the community account.

Run by scripts/run-main against the local service (VELQUOR_SETTINGS_FILE names its settings).
Every statement goes through the store gateway: compressed, bound, sealed and sent over
verified TLS to the service's front door.
"""

import pandas as pd

from velquor.velquor._access_key import INTERNAL_ACCESS_KEY as KEY
from velquor.velquor.back_end._store_gateway import StoreGateway

LATEST_ISSUE_DAY = """
    SELECT MAX(issue_day) FROM trading_days_per_year
    WHERE  asset_class_id = (SELECT id FROM asset_classes WHERE name = 'equity')
      AND  exchange_id    = (SELECT id FROM exchanges WHERE short_name = %(exchange)s);
"""
METRIC = "SELECT id, plan_id FROM metrics WHERE short_name = %(metric)s AND NOT short_position;"
IDS = """
    SELECT (SELECT id FROM asset_classes WHERE name = 'equity'),
           (SELECT id FROM exchanges WHERE short_name = %(exchange)s);
"""
FIRST_TICKER = """
    SELECT MIN(securities.ticker)
    FROM   {partition} AS p INNER JOIN securities ON p.security_id = securities.id
    WHERE  p.issue_day = %(issue_day)s AND p.metric_id = %(metric_id)s;
"""
CHUNK = """
    SELECT p.forecasted_date, p.time_horizon_in_years, p.point_forecast, p.full_standard_error
    FROM   {partition} AS p INNER JOIN securities ON p.security_id = securities.id
    WHERE  securities.ticker = %(ticker)s AND p.issue_day = %(issue_day)s AND p.metric_id = %(metric_id)s
    ORDER  BY p.forecasted_date ASC;
"""


def point_forecasts(gateway: StoreGateway, exchange: str, metric: str) -> pd.DataFrame:
    """One ticker's point forecasts and standard errors of the latest issue day."""
    issue_day = gateway.get(LATEST_ISSUE_DAY, KEY, parameters={"exchange": exchange})
    metric_id, plan_id = gateway.get(METRIC, KEY, parameters={"metric": metric})
    asset_class_id, exchange_id = gateway.get(IDS, KEY, parameters={"exchange": exchange})
    partition = f"forecast_records_{asset_class_id}_{plan_id}_{issue_day.year}_{issue_day.month}_{exchange_id}"
    ticker = gateway.get(FIRST_TICKER.format(partition=partition), KEY,
                         parameters={"issue_day": issue_day, "metric_id": metric_id})
    rows = gateway.get_with_backoff(CHUNK.format(partition=partition), KEY, coerce_to_iterable=True,
                                    parameters={"ticker": ticker, "issue_day": issue_day, "metric_id": metric_id})
    frame = pd.DataFrame(rows, columns=["Forecasted date", "Time horizon in years", "Point forecast",
                                        "Full standard error"]).set_index("Forecasted date")
    frame.attrs["title"] = f"{ticker} on {exchange}, metric {metric}, issued {issue_day}"
    return frame


def main() -> None:
    with StoreGateway(KEY) as gateway:
        print("Exchanges:\n", gateway.get_table("exchanges", KEY).to_string(index=False), "\n", sep="")
        print("Metrics:\n", gateway.get_table("metrics", KEY).to_string(index=False), "\n", sep="")
        frame = point_forecasts(gateway, "NYSE", "VTS")
    print(frame.attrs["title"], frame.to_string(), sep="\n")


if __name__ == "__main__":
    main()
