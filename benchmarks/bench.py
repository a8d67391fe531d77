"""Times the package's hot paths and prints them side by side with a baseline run.

    python benchmarks/bench.py --save benchmarks/baseline.json      # record a baseline
    python benchmarks/bench.py --baseline benchmarks/baseline.json  # compare this tree with it

Each case reports the best of several repeats, in microseconds per call. Cases that need
the local service run only when `VELQUOR_SETTINGS_FILE` names its settings (source
localservice/run/env.sh first). Ratios above 1 mean this run is slower than the baseline.

The fetch engine's cases need the service's bench data (`localservice/up --size bench`): one
request of 200 NYSE tickers x 5 issue days through the front door with TLS, beside a plain
psycopg2 loop that sends the same chunk statements in the same sealed form on one connection and
makes one DataFrame per chunk. Their ratios against that loop, taken in the same run, are printed
after the table with the targets they are held to.
"""

import argparse
import contextlib
import json
import os
import statistics
import sys
import tempfile
import time
import timeit
from pathlib import Path
from typing import Callable, Dict, Iterator, Optional, Tuple

# The local service's data-set helpers live at the repository root, beside this folder.
sys.path.append(str(Path(__file__).resolve().parents[1]))

Case = Tuple[str, Callable[[], object]]


def foundation_cases() -> Iterator[Case]:
    from velquor.velquor.back_end.forecast_book._utils import text_kit
    from velquor.velquor.back_end.forecast_book.request_reader._utils.frozen_seq import FrozenSeq

    statement = """
            SELECT forecasted_date, time_horizon_in_years, point_forecast, full_standard_error
            FROM   forecast_records_2_21_2026_1
            WHERE  security_id = %(security_id)s
              AND  issue_day   = %(issue_day)s;
        """
    tickers = FrozenSeq([f"T{i:03d}" for i in range(100)])
    yield "text_kit.compress_sql_query", lambda: text_kit.compress_sql_query(statement)
    yield "text_kit.header", lambda: text_kit.header("time_horizon_in_years")
    yield "FrozenSeq hash, 100 tickers", lambda: hash(tickers)


def request_reader_cases() -> Iterator[Case]:
    from velquor.velquor.back_end.forecast_book.request_reader import RequestReader

    request = dict(target="NYSE", metric="VTS", tickers="gs; ibm; msft; aapl", first_issue_day="2026-12-01",
                   last_issue_day="2026-12-15", forecasted_date=None, short_position=False,
                   confidence_level=95.0, disregard_inference=False, max_number_threads=4)
    reader = RequestReader(**request)
    yield "RequestReader(...)", lambda: RequestReader(**request)
    yield "RequestReader.parsed_args", lambda: reader.parsed_args


def request_cache_cases() -> Iterator[Case]:
    """A hit of AgingMemo beside the same hit of cachetools' TTLCache behind a threading.Lock and of
    functools.lru_cache: with one argument, and with the forecast book's call (the book and the
    gateway, then the thirteen values of its key), whose tickers come in a new but equal FrozenSeq,
    as they do from a new request."""
    import functools
    import threading

    import cachetools

    from velquor.velquor.back_end.forecast_book._cache.aging_memo import AgingMemo
    from velquor.velquor.back_end.forecast_book.request_reader._utils.frozen_seq import FrozenSeq

    def request(*args):
        return args

    def ttl_cache(start_index):
        key = lambda *args: cachetools.keys.hashkey(*args[start_index:])  # noqa: E731
        return cachetools.cached(cachetools.TTLCache(maxsize=128, ttl=600), key=key, lock=threading.Lock())

    def book_call():
        tickers = FrozenSeq(["AAPL", "GS", "IBM", "MSFT"])
        return (object(), object(), False, None, False, "NYSE", "VTS", tickers, "2026-12-01", "2026-12-15", None,
                "FALSE", 95.0, False, 4)

    first_book_call = book_call()
    repeated_book_call = first_book_call[:7] + book_call()[7:8] + first_book_call[8:]
    for label, first, call, start_index in (("1 argument", ("NYSE",), ("NYSE",), 0),
                                            ("forecast-book call", first_book_call, repeated_book_call, 2)):
        cached = {
            "AgingMemo": AgingMemo(128, 600, start_index=start_index)(request),
            "TTLCache + Lock": ttl_cache(start_index)(request),
            "lru_cache": functools.lru_cache(maxsize=128)(request),
        }
        for name, function in cached.items():
            function(*first)
            yield f"{name} hit, {label}", lambda function=function: function(*call)


def bulk_table_cases() -> Iterator[Case]:
    """The bulk table of 500 tickers over one issue day (one ticker in ten lacks a few of the
    first ticker's dates) beside the join-one-ticker-at-a-time form in plain pandas; both give the
    same table, which is checked once before timing."""
    import datetime as dt

    import numpy as np
    import pandas as pd

    from velquor.velquor.back_end.api_config import APIConfig
    from velquor.velquor.back_end.forecast_book.forecast_book import ForecastBook

    day, rows, count = dt.date(2026, 12, 15), 21, 500
    rng = np.random.default_rng(7)
    index = pd.Index([day + dt.timedelta(days=step) for step in range(1, rows + 1)], name="Forecasted date")
    tickers = [f"T{i:03d}" for i in range(count)]
    data = {}
    for i, ticker in enumerate(tickers):
        frame = pd.DataFrame({"Time horizon in years": np.arange(1, rows + 1) / 252,
                              "Point forecast": rng.normal(size=rows), "Full standard error": rng.random(rows)},
                             index=index)
        data[ticker] = {day: frame.iloc[::2] if i % 10 == 9 else frame}
    book = ForecastBook.__new__(ForecastBook)
    book.__dict__.update(target="NYSE", metric="STD", tickers=tickers, issue_days=[day],
                         _metric_is_mapped_to_real_line=True, _data=data, short_position=False,
                         confidence_level=None, disregard_inference=False)
    thresholds = APIConfig._forecast_thresholds().get("STD")

    def joined_one_at_a_time():
        bulk = pd.DataFrame()
        for ticker in tickers:
            table = data[ticker][day][["Time horizon in years", "Point forecast"]].copy()
            table["Point forecast"] = np.exp(table["Point forecast"])
            if thresholds is not None:
                table.loc[table["Point forecast"] < -thresholds, "Point forecast"] = -np.inf
                table.loc[table["Point forecast"] > thresholds, "Point forecast"] = np.inf
            table = table.rename(columns={"Point forecast": f"{ticker} - Point forecast"})
            bulk = table if bulk.size == 0 else bulk.join(table.drop(columns="Time horizon in years"), how="left")
        return bulk

    pd.testing.assert_frame_equal(book.bulk_point_forecasts_df(), joined_one_at_a_time())
    yield "bulk table, 500 tickers", book.bulk_point_forecasts_df
    yield "plain pandas joins, 500 tickers", joined_one_at_a_time


# (case, case it is compared with): the request cache's hit against the alternatives, and the bulk
# table against the plain pandas form (held to at most 0.1).
RATIOS = [
    (f"AgingMemo hit, {label}", f"{other} hit, {label}")
    for label in ("1 argument", "forecast-book call")
    for other in ("TTLCache + Lock", "lru_cache")
] + [("bulk table, 500 tickers", "plain pandas joins, 500 tickers")]


def service_cases(stack: contextlib.ExitStack) -> Iterator[Case]:
    if "VELQUOR_SETTINGS_FILE" not in os.environ:
        return
    import psycopg2

    settings = json.load(open(os.environ["VELQUOR_SETTINGS_FILE"]))["local_service"]
    superuser = settings["superuser"]
    direct = stack.enter_context(contextlib.closing(psycopg2.connect(
        host=settings["private_address"], port=settings["port"], dbname=settings["database_name"],
        user=superuser["name"], password=superuser["password"])))
    direct.autocommit = True
    statement = "SELECT short_name FROM exchanges"

    def direct_query():
        with direct.cursor() as cursor:
            cursor.execute(statement)
            return cursor.fetchall()

    yield "psycopg2 statement, private address", direct_query
    yield from gateway_cases(stack, settings, statement)


def gateway_cases(stack: contextlib.ExitStack, settings: dict, statement: str) -> Iterator[Case]:
    """`StoreGateway.get` of the same statement: the superuser on the private address, and an
    ordinary user through the front door with TLS (compressed and sealed, exempt from the limit)."""
    from velquor.velquor._access_key import INTERNAL_ACCESS_KEY
    from velquor.velquor.back_end._store_gateway import StoreGateway
    from velquor.velquor.back_end.api_config import APIConfig

    # Leaving a gateway saves the raw-results cache; the user's own file stays untouched.
    if "VELQUOR_QUERY_CACHE_FILE" not in os.environ:
        folder = stack.enter_context(tempfile.TemporaryDirectory())
        os.environ["VELQUOR_QUERY_CACHE_FILE"] = os.path.join(folder, "cache.json")
    for account, label in (("superuser", "superuser, private address"),
                           ("ordinary_user", "ordinary user, front door with TLS")):
        APIConfig.set_credentials(settings[account]["name"], settings[account]["api_key"])
        gateway = stack.enter_context(StoreGateway(INTERNAL_ACCESS_KEY))
        yield f"StoreGateway.get, {label}", lambda gateway=gateway: gateway.get(statement, INTERNAL_ACCESS_KEY)


FETCH_TICKERS, FETCH_DAYS = 200, 5
FETCH_PLAIN = f"fetch engine: plain psycopg2 loop, {FETCH_TICKERS} x {FETCH_DAYS} chunks"
FETCH_PACED = f"fetch engine: request at the privileged rate, {FETCH_TICKERS} x {FETCH_DAYS} chunks"
FETCH_UNPACED = f"fetch engine: request without pacing, {FETCH_TICKERS} x {FETCH_DAYS} chunks"
FETCH_ONE_THREAD = f"fetch engine: request without pacing on one worker thread, {FETCH_TICKERS} x {FETCH_DAYS} chunks"
FETCH_ORDINARY = "fetch engine: request at the ordinary rate, 20 x 1 chunks"


class FetchEngineBench:
    """The fetch engine against a plain driver loop, on the local service's bench data."""

    PRIVILEGED, ORDINARY = "service_feed", "analyst"

    def __init__(self, stack: contextlib.ExitStack, settings: dict):
        import datetime as dt

        from cryptography.fernet import Fernet

        from localservice.dataset import trading_days
        from velquor.velquor.back_end.forecast_book.request_reader._utils.frozen_seq import FrozenSeq

        self.stack, self.settings = stack, settings
        self.users = {user["name"]: user for user in settings["users"]}
        last = dt.date.fromisoformat(settings["data"]["last_issue_day"])
        days = trading_days("equity", last - dt.timedelta(days=14), last)[-FETCH_DAYS:]
        self.first_issue_day, self.last_issue_day = days[0].isoformat(), last.isoformat()
        self.tickers = FrozenSeq(settings["data"]["tickers"]["NYSE"][:FETCH_TICKERS])
        self.chunks = len(self.tickers) * FETCH_DAYS
        self.privileged = self._gateway(self.PRIVILEGED)
        self.ordinary = self._gateway(self.ORDINARY)
        # The plain loop sends what the engine sends: the same statements, bound and sealed alike.
        engine = self.request()
        self.statements = [engine._data_chunk_sql_query(ticker, day) for ticker in self.tickers
                           for day in engine.issue_days]
        self.connection = self._plain_connection()
        self.sealer = Fernet(json.load(open(os.environ["VELQUOR_SETTINGS_FILE"]))["CIPHER_KEY"])

    @classmethod
    def available(cls, settings: dict) -> bool:
        return len(settings["data"]["tickers"]["NYSE"]) >= FETCH_TICKERS

    def _gateway(self, account: str):
        from velquor.velquor._access_key import INTERNAL_ACCESS_KEY
        from velquor.velquor.back_end._store_gateway import StoreGateway
        from velquor.velquor.back_end.api_config import APIConfig

        APIConfig.set_credentials(account, self.users[account]["api_key"])
        return self.stack.enter_context(StoreGateway(INTERNAL_ACCESS_KEY))

    def _plain_connection(self):
        import psycopg2

        connection = self.stack.enter_context(contextlib.closing(psycopg2.connect(
            host=self.settings["public_address"], port=self.settings["port"], dbname=self.settings["database_name"],
            user=self.PRIVILEGED, password=self.users[self.PRIVILEGED]["password"], sslmode="verify-ca",
            sslrootcert=self.settings["ca_file"])))
        connection.autocommit = True
        return connection

    def request(self, account: str = PRIVILEGED, tickers=None, first_issue_day=None, threads=None):
        from velquor.velquor.back_end.api_config import APIConfig
        from velquor.velquor.back_end.forecast_book.fetch_motor import FetchMotor

        APIConfig.set_credentials(account, self.users[account]["api_key"])
        gateway = self.privileged if account == self.PRIVILEGED else self.ordinary
        # By default as a request without its own thread count: the configured default.
        with FetchMotor(gateway, "NYSE", "STD", tickers or self.tickers, first_issue_day or self.first_issue_day,
                        self.last_issue_day, None, "FALSE", None, False,
                        threads or APIConfig.default_max_number_threads) as engine:
            return engine

    def unpaced_request(self, threads=None):
        """A request whose pace line runs at the largest rate it can hold, out of the way of the fetch."""
        from velquor.velquor.back_end.forecast_book.fetch_motor import _fetch_motor

        paced = _fetch_motor.PaceLine
        _fetch_motor.PaceLine = lambda rate: paced(32767)
        try:
            return self.request(threads=threads)
        finally:
            _fetch_motor.PaceLine = paced

    def ordinary_request(self):
        return self.request(self.ORDINARY, tickers=type(self.tickers)(self.tickers[:20]),
                            first_issue_day=self.last_issue_day)

    def plain_loop(self):
        import numpy as np
        import pandas as pd

        columns = pd.Index(["Time horizon in years", "Point forecast", "Full standard error"])
        frames = []
        with self.connection.cursor() as cursor:
            for text, parameters in self.statements:
                statement = cursor.mogrify(text, parameters)
                cursor.execute(self.sealer.encrypt(statement + self.settings["statement_marker"].encode()))
                rows = cursor.fetchall()
                if not rows:
                    frames.append(None)
                    continue
                index = pd.Index([row[0] for row in rows], name="Forecasted date")
                values = np.array([row[1:] for row in rows], dtype=np.float64)
                frames.append(pd.DataFrame(values, index=index, columns=columns, copy=False))
        return frames

    def measure(self, rounds: int = 7) -> Dict[str, float]:
        """Best wall time of each case in microseconds. The cases take turns round by round, and each
        round's request is compared with that round's plain loop (wall time, and client CPU time per
        chunk): the report gives the median of those paired figures, which a change of the machine's
        load between rounds moves far less than a comparison of two bests."""
        cases = {FETCH_PLAIN: self.plain_loop, FETCH_PACED: self.request, FETCH_UNPACED: self.unpaced_request,
                 FETCH_ONE_THREAD: lambda: self.unpaced_request(threads=1)}
        self.rounds = []
        for _ in range(rounds):
            measured = {}
            for name, function in cases.items():
                started, cpu_started = time.perf_counter(), time.process_time()
                function()
                measured[name] = (time.perf_counter() - started,
                                  (time.process_time() - cpu_started) / self.chunks * 1e6)
            self.rounds.append(measured)
        wall = {name: min(measured[name][0] for measured in self.rounds) * 1e6 for name in cases}
        # The ordinary rate's request is mostly pacing: two turns tell its overhead.
        wall[FETCH_ORDINARY] = min(timeit.repeat(self.ordinary_request, number=1, repeat=2)) * 1e6
        return wall

    def paired(self, figure: Callable[[Dict[str, Tuple[float, float]]], float]) -> float:
        """The median over the rounds of a figure computed from one round's measurements."""
        return statistics.median(figure(measured) for measured in self.rounds)

    def report(self, results: Dict[str, float]) -> None:
        floor = (self.chunks - 1) / 1000
        wall = lambda measured, name: measured[name][0]  # noqa: E731
        cpu = lambda measured, name: measured[name][1]  # noqa: E731
        paced = self.paired(lambda m: wall(m, FETCH_PACED) / max(floor, wall(m, FETCH_PLAIN)))
        unpaced = self.paired(lambda m: wall(m, FETCH_UNPACED) / wall(m, FETCH_PLAIN))
        beyond = self.paired(lambda m: cpu(m, FETCH_UNPACED) - cpu(m, FETCH_PLAIN))
        one_thread_beyond = self.paired(lambda m: cpu(m, FETCH_ONE_THREAD) - cpu(m, FETCH_PLAIN))
        one_thread_wall = self.paired(lambda m: wall(m, FETCH_ONE_THREAD) / wall(m, FETCH_PLAIN))
        plain_cpu = self.paired(lambda m: cpu(m, FETCH_PLAIN))
        ordinary = results[FETCH_ORDINARY] / 1e6
        print(f"\nfetch engine, {self.chunks} chunks, median of {len(self.rounds)} paired rounds: plain loop"
              f" {self.paired(lambda m: wall(m, FETCH_PLAIN)):.3f} s, pacing floor {floor:.3f} s")
        print(f"  (a) privileged rate: request / max(floor, plain loop)    {paced:6.3f}  (target <= 1.05)")
        print(f"  (b) without pacing:  request / plain loop                {unpaced:6.3f}"
              "  (target <= 1.05, below 1 where the workers overlap)")
        print(f"  (c) client CPU per chunk beyond the plain loop ({plain_cpu:.0f} us): {beyond:.0f} us  (target <= 100)")
        print(f"      with one worker thread: {one_thread_beyond:.0f} us beyond the loop; wall {one_thread_wall:.3f}"
              " of the loop's")
        print(f"  (d) ordinary rate, 20 chunks: {ordinary:.3f} s, {1000 * (ordinary - 19 / 4):.0f} ms over (N-1)/rate"
              "  (target <= 50)")


def fetch_engine_bench(stack: contextlib.ExitStack) -> Optional[FetchEngineBench]:
    if "VELQUOR_SETTINGS_FILE" not in os.environ:
        return None
    settings = json.load(open(os.environ["VELQUOR_SETTINGS_FILE"]))["local_service"]
    if not FetchEngineBench.available(settings):
        print("fetch engine cases skipped: they need the bench data (localservice/up --size bench)")
        return None
    return FetchEngineBench(stack, settings)


def measure(function: Callable[[], object]) -> float:
    timer = timeit.Timer(function)
    number, _ = timer.autorange()
    return min(timer.repeat(repeat=5, number=number)) / number * 1e6


def run(baseline: Dict[str, float], fetch_rounds: int) -> Dict[str, float]:
    """Measures every case, then reports them beside the baseline (the fetch engine's figures
    need its connections, so the report is made before they close)."""
    results = {}
    with contextlib.ExitStack() as stack:
        fetch = fetch_engine_bench(stack)
        for cases in (foundation_cases(), request_reader_cases(), request_cache_cases(), bulk_table_cases(),
                      service_cases(stack)):
            for name, function in cases:
                results[name] = measure(function)
        if fetch:
            results.update(fetch.measure(fetch_rounds))
        report(results, baseline)
        if fetch:
            fetch.report(results)
    return results


def report(results: Dict[str, float], baseline: Dict[str, float]) -> None:
    width = max(map(len, results)) + 2
    print(f"{'case':<{width}}{'this run (us)':>15}{'baseline (us)':>15}{'ratio':>8}")
    for name, micros in results.items():
        before = baseline.get(name)
        ratio = f"{micros / before:8.2f}" if before else f"{'-':>8}"
        shown = f"{before:15.3f}" if before else f"{'-':>15}"
        print(f"{name:<{width}}{micros:15.3f}{shown}{ratio}")
    print()
    for case, other in RATIOS:
        if case in results and other in results:
            print(f"{case} / {other}: {results[case] / results[other]:.2f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--baseline", help="JSON file of an earlier run to compare with")
    parser.add_argument("--save", help="write this run's figures to a JSON file")
    parser.add_argument("--fetch-rounds", type=int, default=7, help="paired rounds of the fetch engine's cases")
    arguments = parser.parse_args()
    baseline = json.load(open(arguments.baseline)) if arguments.baseline else {}
    results = run(baseline, arguments.fetch_rounds)
    if arguments.save:
        with open(arguments.save, "w") as stream:
            json.dump(results, stream, indent=2)


if __name__ == "__main__":
    main()
