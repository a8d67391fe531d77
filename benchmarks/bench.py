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
        for cases in (foundation_cases(), request_reader_cases(), service_cases(stack)):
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
