"""The deterministic catalogue of the synthetic forecast store.

Everything here is derived from a size and a seed: the same pair always gives
the same reference rows, calendars and partition layout, so tests can rely on
names and dates. The forecast rows themselves are generated inside PostgreSQL
(see `loader`) from the per-listing parameters made here.
"""

from __future__ import annotations

import calendar
import random
from dataclasses import dataclass
from datetime import date, timedelta
from typing import Dict, Iterator, List, Optional, Tuple

SEED = 20261217
LAST_ISSUE_DAY = date(2026, 12, 15)  # the calendars end on the last day with forecasts


@dataclass(frozen=True)
class Size:
    name: str
    first_issue_day: date
    single_exchange_equities: int  # per exchange: listed on that exchange only
    dual_listed_equities: int  # listed on both NYSE and NASDAQ
    currency_pairs: int
    crypto_pairs: int
    long_horizon: int  # forecasted dates per record of STD, VTS, SKEW and KURT
    short_horizon: int  # forecasted dates per record of GPR, VaR and ES


SIZES: Dict[str, Size] = {
    # Spans a year end so that January partitions exist; loads in seconds.
    "small": Size("small", date(2025, 12, 1), 4, 2, 4, 3, 8, 3),
    # For the main job and the benchmarks.
    "large": Size("large", date(2025, 7, 1), 18, 4, 8, 5, 21, 10),
    # For the fetch engine's benchmark: two hundred NYSE tickers over the last two weeks.
    "bench": Size("bench", date(2026, 12, 1), 200, 10, 4, 3, 21, 10),
}

ASSET_CLASSES = {"equity": 1, "currency": 2, "cryptocurrency": 3}
EXCHANGES = {"N/A": 10, "NYSE": 11, "NASDAQ": 12}
EXCHANGE_NAMES = {
    "N/A": "not_applicable",
    "NYSE": "new_york_stock_exchange",
    "NASDAQ": "nasdaq_stock_market",
}
PLANS = {"core": 21, "probability": 22, "risk": 23}
RISK_LEVELS = (95.0, 97.5, 99.0)
NORMAL_QUANTILES = {95.0: 1.6448536269514722, 97.5: 1.959963984540054, 99.0: 2.3263478740408408}
# Density of the standard normal at the quantiles above, for expected shortfall.
NORMAL_DENSITIES = {95.0: 0.10313564037537128, 97.5: 0.05844094433345147, 99.0: 0.02665214220345808}

CURRENCIES = ("EUR", "GBP", "JPY", "CHF", "CAD", "AUD", "NZD", "SEK", "NOK", "MXN")
CRYPTO_COINS = ("BTC", "ETH", "SOL", "ADA", "XRP", "DOT", "LTC", "DOGE")
TRADING_DAYS_PER_YEAR = {"equity": 252, "currency": 260, "cryptocurrency": 365}


@dataclass(frozen=True)
class MetricKind:
    short_name: str
    name: str
    plan: str
    mapped_to_real_line: bool
    applicable_to_log_returns: bool
    long_horizon: bool
    positions: Tuple[bool, ...] = (False,)
    levels: Tuple[Optional[float], ...] = (None,)


METRIC_KINDS = (
    MetricKind("STD", "standard_deviation", "core", True, True, True),
    MetricKind("VTS", "volatility_term_structure", "core", True, True, True),
    MetricKind("SKEW", "skewness", "core", False, True, True),
    MetricKind("KURT", "kurtosis", "core", True, True, True),
    MetricKind("GPR", "gain_probability", "probability", True, False, False),
    MetricKind("VaR", "value_at_risk", "risk", False, False, False, (False, True), RISK_LEVELS),
    MetricKind("ES", "expected_shortfall", "risk", False, False, False, (False, True), RISK_LEVELS),
)


@dataclass(frozen=True)
class Metric:
    id: int
    kind: MetricKind
    short_position: bool
    confidence_level: Optional[float]

    @property
    def plan_id(self) -> int:
        return PLANS[self.kind.plan]


@dataclass(frozen=True)
class Security:
    id: int
    ticker: str
    name: str


@dataclass(frozen=True)
class Listing:
    """One series of forecasts: a security on an exchange, with its model parameters."""

    security: Security
    asset_class: str
    exchange: str
    annual_volatility: float
    annual_drift: float
    skewness: float
    excess_tail: float
    phase: float


@dataclass(frozen=True)
class Partition:
    asset_class: str
    plan: str
    month: date  # first day of the issue month
    exchange: Optional[str]  # equities only

    @property
    def name(self) -> str:
        name = (f"forecast_records_{ASSET_CLASSES[self.asset_class]}_{PLANS[self.plan]}"
                f"_{self.month.year}_{self.month.month}")
        return f"{name}_{EXCHANGES[self.exchange]}" if self.exchange else name


def metrics() -> List[Metric]:
    rows, next_id = [], 31
    for kind in METRIC_KINDS:
        for short_position in kind.positions:
            for level in kind.levels:
                rows.append(Metric(next_id, kind, short_position, level))
                next_id += 1
    return rows


def us_holidays(year: int) -> set:
    """The exchange holidays the synthetic equity calendar observes."""
    def observed(day: date) -> date:
        return day + timedelta(days={5: -1, 6: 1}.get(day.weekday(), 0))

    def nth_weekday(month: int, weekday: int, n: int) -> date:
        first = date(year, month, 1)
        return first + timedelta(days=(weekday - first.weekday()) % 7 + 7 * (n - 1))

    def last_weekday(month: int, weekday: int) -> date:
        last = date(year, month, calendar.monthrange(year, month)[1])
        return last - timedelta(days=(last.weekday() - weekday) % 7)

    return {
        observed(date(year, 1, 1)), nth_weekday(1, 0, 3), nth_weekday(2, 0, 3),
        last_weekday(5, 0), observed(date(year, 6, 19)), observed(date(year, 7, 4)),
        nth_weekday(9, 0, 1), nth_weekday(11, 3, 4), observed(date(year, 12, 25)),
    }


def is_trading_day(asset_class: str, day: date) -> bool:
    if asset_class == "cryptocurrency":
        return True
    if day.weekday() >= 5:
        return False
    if asset_class == "currency":
        return (day.month, day.day) not in {(1, 1), (12, 25)}
    return day not in us_holidays(day.year)


def trading_days(asset_class: str, first: date, last: date) -> List[date]:
    days, day = [], first
    while day <= last:
        if is_trading_day(asset_class, day):
            days.append(day)
        day += timedelta(days=1)
    return days


def months(first: date, last: date) -> Iterator[date]:
    month = first.replace(day=1)
    while month <= last:
        yield month
        month = (month + timedelta(days=32)).replace(day=1)


@dataclass(frozen=True)
class Catalogue:
    size: Size
    securities: List[Security]
    listings: List[Listing]
    metrics: List[Metric]
    missing_partitions: List[Partition]  # months that have trading days but no forecasts
    halts: List[Tuple[Security, date]]  # trading days on which a security got no forecast at all

    @property
    def first_issue_day(self) -> date:
        return self.size.first_issue_day

    @property
    def last_issue_day(self) -> date:
        return LAST_ISSUE_DAY

    def markets(self) -> List[Tuple[str, str]]:
        """(asset class, exchange) pairs that have a calendar."""
        return sorted({(listing.asset_class, listing.exchange) for listing in self.listings})

    def partitions(self) -> List[Partition]:
        missing = set(self.missing_partitions)
        found = []
        for asset_class in ASSET_CLASSES:
            exchanges = ["NYSE", "NASDAQ"] if asset_class == "equity" else [None]
            for plan in PLANS:
                for month in months(self.first_issue_day, self.last_issue_day):
                    for exchange in exchanges:
                        partition = Partition(asset_class, plan, month, exchange)
                        if partition not in missing:
                            found.append(partition)
        return found

    def tickers(self, target: str) -> List[str]:
        """Tickers with forecasts for a target: an exchange, "FX" or "CRYPTO"."""
        asset_class = {"FX": "currency", "CRYPTO": "cryptocurrency"}.get(target, "equity")
        exchange = target if asset_class == "equity" else "N/A"
        return sorted(listing.security.ticker for listing in self.listings
                      if listing.asset_class == asset_class and listing.exchange == exchange)

    def summary(self) -> dict:
        """What tests need to know about the data without querying it."""
        nasdaq, nyse = set(self.tickers("NASDAQ")), set(self.tickers("NYSE"))
        return {
            "size": self.size.name,
            "seed": SEED,
            "first_issue_day": self.first_issue_day.isoformat(),
            "last_issue_day": self.last_issue_day.isoformat(),
            "tickers": {target: self.tickers(target) for target in ("NASDAQ", "NYSE", "FX", "CRYPTO")},
            "nasdaq_only": sorted(nasdaq - nyse),
            "nyse_only": sorted(nyse - nasdaq),
            "dual_listed": sorted(nasdaq & nyse),
            "asset_classes": ASSET_CLASSES,
            "exchanges": EXCHANGES,
            "plans": PLANS,
            "metric_plans": {kind.short_name: kind.plan for kind in METRIC_KINDS},
            "risk_levels": list(RISK_LEVELS),
            "forecasted_dates_per_record": {
                kind.short_name: self.size.long_horizon if kind.long_horizon else self.size.short_horizon
                for kind in METRIC_KINDS
            },
            "missing_partitions": [partition.name for partition in self.missing_partitions],
            "halts": [{"ticker": security.ticker, "issue_day": day.isoformat()} for security, day in self.halts],
        }


def _synthetic_tickers(rng: random.Random, count: int) -> List[str]:
    letters = "ABCDEFGHIJKLMNOPRSTUVWXYZ"
    tickers: List[str] = []
    while len(tickers) < count:
        ticker = "".join(rng.choice(letters) for _ in range(rng.choice((3, 4, 4, 5))))
        if ticker not in tickers and ticker[:3] not in CURRENCIES + CRYPTO_COINS:
            tickers.append(ticker)
    return tickers


def build_catalogue(size_name: str, seed: int = SEED) -> Catalogue:
    size = SIZES[size_name]
    rng = random.Random(seed)
    securities: List[Security] = []
    listings: List[Listing] = []

    def add(ticker: str, name: str, asset_class: str, exchanges: List[str], volatility: Tuple[float, float]):
        security = Security(len(securities) + 1001, ticker, name)
        securities.append(security)
        for exchange in exchanges:
            listings.append(Listing(
                security, asset_class, exchange,
                annual_volatility=round(rng.uniform(*volatility), 4),
                annual_drift=round(rng.uniform(-0.05, 0.15), 4),
                skewness=round(rng.uniform(-0.6, 0.3), 4),
                excess_tail=round(rng.uniform(0.2, 3.0), 4),
                phase=round(rng.uniform(0, 6.283), 4),
            ))

    equities = _synthetic_tickers(rng, 2 * size.single_exchange_equities + size.dual_listed_equities)
    for index, ticker in enumerate(equities):
        if index < size.single_exchange_equities:
            exchanges = ["NASDAQ"]
        elif index < 2 * size.single_exchange_equities:
            exchanges = ["NYSE"]
        else:
            exchanges = ["NASDAQ", "NYSE"]
        add(ticker, f"{ticker.title()} Holdings", "equity", exchanges, (0.15, 0.65))
    for currency in CURRENCIES[:size.currency_pairs]:
        add(f"{currency}USD", f"{currency} / USD", "currency", ["N/A"], (0.04, 0.16))
    for coin in CRYPTO_COINS[:size.crypto_pairs]:
        add(f"{coin}USD", f"{coin} / USD", "cryptocurrency", ["N/A"], (0.45, 1.2))

    # One month of the core plan has trading days but was never published for currencies.
    gap_month = (LAST_ISSUE_DAY.replace(day=1) - timedelta(days=1)).replace(day=1)
    missing = [Partition("currency", "core", gap_month, None)]
    # One equity listed on NYSE only was halted on the trading day before the last issue day.
    halted = next(listing.security for listing in listings if listing.exchange == "NYSE"
                  and listing.security.ticker not in {other.security.ticker for other in listings
                                                      if other.exchange == "NASDAQ"})
    halts = [(halted, trading_days("equity", LAST_ISSUE_DAY - timedelta(days=7), LAST_ISSUE_DAY)[-2])]
    return Catalogue(size, securities, listings, metrics(), missing, halts)
