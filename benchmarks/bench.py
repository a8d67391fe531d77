"""Times the package's hot paths and prints them side by side with a baseline run.

    python benchmarks/bench.py --save benchmarks/baseline.json      # record a baseline
    python benchmarks/bench.py --baseline benchmarks/baseline.json  # compare this tree with it

Each case reports the best of several repeats, in microseconds per call. Cases that need
the local service run only when `VELQUOR_SETTINGS_FILE` names its settings (source
localservice/run/env.sh first). Ratios above 1 mean this run is slower than the baseline.
"""

import argparse
import contextlib
import json
import os
import tempfile
import timeit
from typing import Callable, Dict, Iterator, Tuple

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


# (case, case it is compared with): the request cache's hit against the alternatives.
RATIOS = [
    (f"AgingMemo hit, {label}", f"{other} hit, {label}")
    for label in ("1 argument", "forecast-book call")
    for other in ("TTLCache + Lock", "lru_cache")
]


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


def measure(function: Callable[[], object]) -> float:
    timer = timeit.Timer(function)
    number, _ = timer.autorange()
    return min(timer.repeat(repeat=5, number=number)) / number * 1e6


def run() -> Dict[str, float]:
    results = {}
    with contextlib.ExitStack() as stack:
        for cases in (foundation_cases(), request_reader_cases(), request_cache_cases(), service_cases(stack)):
            for name, function in cases:
                results[name] = measure(function)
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
    arguments = parser.parse_args()
    results = run()
    baseline = json.load(open(arguments.baseline)) if arguments.baseline else {}
    report(results, baseline)
    if arguments.save:
        with open(arguments.save, "w") as stream:
            json.dump(results, stream, indent=2)


if __name__ == "__main__":
    main()
