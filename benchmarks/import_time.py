"""Times `import velquor` against `import pandas`, each as a whole new interpreter, and prints the ratio.

    python benchmarks/import_time.py [--rounds 15]

The two imports run in alternating fresh processes (so that disk caches and machine load touch
both alike), and the median of each is compared. `import velquor` is held to at most 1.2 times
`import pandas`. A second line times the first use of a public function (`velquor.outlook_table`),
which brings in the forecast book and its libraries, for information.
"""

import argparse
import statistics
import subprocess
import sys
import time

LIMIT = 1.2

STATEMENTS = {
    "import pandas": "import pandas",
    "import velquor": "import velquor",
    "velquor.outlook_table": "import velquor; velquor.outlook_table",
}


def run_once(statement: str) -> float:
    started = time.perf_counter()
    subprocess.run([sys.executable, "-c", statement], check=True)
    return time.perf_counter() - started


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=15)
    rounds = parser.parse_args().rounds
    for statement in STATEMENTS.values():  # warm the file cache and the bytecode caches
        run_once(statement)
    times = {name: [] for name in STATEMENTS}
    for _ in range(rounds):
        for name, statement in STATEMENTS.items():
            times[name].append(run_once(statement))
    medians = {name: statistics.median(values) for name, values in times.items()}
    baseline = medians["import pandas"]
    for name, median in medians.items():
        print(f"{name:24s} {median * 1000:8.1f} ms   ratio to import pandas {median / baseline:5.2f}")
    ratio = medians["import velquor"] / baseline
    verdict = "within" if ratio <= LIMIT else "ABOVE"
    print(f"import velquor / import pandas = {ratio:.2f} ({verdict} the limit of {LIMIT})")
    return 0 if ratio <= LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
