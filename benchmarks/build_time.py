"""Times a clean build of two revisions side by side: a base revision and the working tree.

    python benchmarks/build_time.py [--base c048da8] [--repeat 1] [--cpus 0,1]

Run it with the interpreter of the development environment (.venv/bin/python): each build is the
README's, `pip wheel --no-build-isolation --no-deps` (scikit-build-core, CMake and ninja as pinned
there), of a fresh copy of the sources into a fresh build folder, pinned to `--cpus` with taskset,
with as many ninja jobs as CPUs and ccache disabled. The base revision is taken with `git archive`,
the working tree as it is on disk (tracked and untracked files, without what git ignores, so no
built module comes along). The builds alternate and never overlap, so machine load touches both
alike. Printed: the wall and CPU seconds (user + system of every process of the build) of each,
the median of each over the repeats, and the ratios working tree / base.
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Dict, List, Tuple

REPOSITORY = Path(__file__).resolve().parent.parent
WORKING_TREE = "working tree"


def git(*args: str) -> bytes:
    return subprocess.run(["git", "-C", str(REPOSITORY), *args], check=True, capture_output=True).stdout


def export_revision(revision: str, folder: Path) -> None:
    folder.mkdir()
    archive = git("archive", "--format=tar", revision)
    subprocess.run(["tar", "-x", "-C", str(folder)], input=archive, check=True)


def export_working_tree(folder: Path) -> None:
    listed = git("ls-files", "-z", "--cached", "--others", "--exclude-standard").split(b"\0")
    for name in filter(None, (entry.decode() for entry in listed)):
        source = REPOSITORY / name
        if not source.is_file():  # deleted but not yet staged
            continue
        target = folder / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source, target)


def build(sources: Path, scratch: Path, cpus: str) -> Tuple[float, float]:
    """Wall and CPU seconds of one clean build of `sources`."""
    build_dir = scratch / "build"
    wheel_dir = scratch / "wheel"
    env = dict(os.environ, CCACHE_DISABLE="1", CMAKE_BUILD_PARALLEL_LEVEL=str(len(cpus.split(","))),
               PIP_NO_CACHE_DIR="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    command = ["taskset", "-c", cpus, sys.executable, "-m", "pip", "wheel", "--quiet", "--no-build-isolation",
               "--no-deps", f"--config-settings=build-dir={build_dir}", "--wheel-dir", str(wheel_dir), str(sources)]
    # Children's usage counts every process of the build once it ended (compilers and linkers too).
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.perf_counter()
    process = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if process.returncode != 0:
        sys.stderr.write(process.stderr.decode(errors="replace")[-5000:])
        raise SystemExit(f"the build of {sources} failed")
    return wall, (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--base", default="c048da8", help="the revision to compare with (default c048da8)")
    parser.add_argument("--repeat", type=int, default=1, help="builds of each (default 1)")
    parser.add_argument("--cpus", default="0,1", help="the CPUs the builds run on, for taskset (default 0,1)")
    options = parser.parse_args()
    git("rev-parse", "--verify", f"{options.base}^{{commit}}")

    results: Dict[str, List[Tuple[float, float]]] = {options.base: [], WORKING_TREE: []}
    with tempfile.TemporaryDirectory(prefix="velquor-build-time-") as temporary:
        folder = Path(temporary)
        export_revision(options.base, folder / "base")
        export_working_tree(folder / "work")
        sources = {options.base: folder / "base", WORKING_TREE: folder / "work"}
        order = [options.base, WORKING_TREE]
        for round_number in range(options.repeat):
            for name in order if round_number % 2 == 0 else reversed(order):
                scratch = folder / f"{sources[name].name}-build-{round_number + 1}"
                scratch.mkdir()
                wall, cpu = build(sources[name], scratch, options.cpus)
                results[name].append((wall, cpu))
                print(f"round {round_number + 1}: {name:14s} wall {wall:7.1f} s   CPU {cpu:7.1f} s", flush=True)
                shutil.rmtree(scratch)

    medians = {name: (statistics.median(w for w, _ in runs), statistics.median(c for _, c in runs))
               for name, runs in results.items()}
    print(f"\nclean build on CPUs {options.cpus}, median of {options.repeat}:")
    for name, (wall, cpu) in medians.items():
        print(f"  {name:14s} wall {wall:7.1f} s ({wall / 60:4.1f} min)   CPU {cpu:7.1f} s ({cpu / 60:4.1f} min)")
    (base_wall, base_cpu), (work_wall, work_cpu) = medians[options.base], medians[WORKING_TREE]
    print(f"  working tree / {options.base}: wall {work_wall / base_wall:.2f}   CPU {work_cpu / base_cpu:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
