"""Times `import velquor` and the first use of a public function against `import pandas`, each as a
whole new interpreter, and prints the ratios.

    python benchmarks/import_time.py [--rounds 15]

Each round runs the three statements below in fresh processes one after the other (so that disk
caches and machine load touch them alike), and each statement's ratio to `import pandas` of the same
round is taken; the median of those paired ratios is held to its limit: `import velquor` to 1.2 times
`import pandas`, the first use of `velquor.outlook_table` (which loads the request entry, the forecast
book and every library a table request needs) to 1.5 times. Exits with 1 when a ratio is above its
limit.
"""

import argparse
import statistics
import subprocess
import sys
import time

BASELINE = "import pandas"
# statement -> (its code, the most it may take as a multiple of `import pandas`)
STATEMENTS = {
    BASELINE: ("import pandas", None),
    "import velquor": ("import velquor", 1.2),
    "velquor.outlook_table": ("import velquor; velquor.outlook_table", 1.5),
}


def run_once(code: str) -> float:
    started = time.perf_counter()
    subprocess.run([sys.executable, "-c", code], check=True)
    return time.perf_counter() - started


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=15)
    rounds = parser.parse_args().rounds
    for code, _ in STATEMENTS.values():  # warm the file cache and the bytecode caches
        run_once(code)
    times = {name: [] for name in STATEMENTS}
    for _ in range(rounds):
        for name, (code, _) in STATEMENTS.items():
            times[name].append(run_once(code))
    within = True
    for name, (_, limit) in STATEMENTS.items():
        median_ms = statistics.median(times[name]) * 1000
        ratio = statistics.median(t / base for t, base in zip(times[name], times[BASELINE]))
        verdict = ""
        if limit is not None:
            within = within and ratio <= limit
            verdict = f"({'within' if ratio <= limit else 'ABOVE'} the limit of {limit})"
        print(f"{name:24s} {median_ms:8.1f} ms   ratio to {BASELINE} {ratio:5.2f} {verdict}")
    return 0 if within else 1


if __name__ == "__main__":
    sys.exit(main())
