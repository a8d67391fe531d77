"""Share of binding plumbing in the largest modules, at two revisions side by side.

Plumbing is what only connects a module to Python and to other modules, not what it does:
includes and aliases, imports, hand-built type annotations and registration of members. A line
counts as plumbing when it matches one of the patterns below, or continues a statement that
started on such a line (an open bracket carries it on). Blank lines and comments are not counted.

    python benchmarks/plumbing_share.py [--base REV] [--head REV] [--most N]
"""
from __future__ import annotations

import argparse
import re
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MODULES = "src/velquor"

PLUMBING = [re.compile(p) for p in (
    r"^\s*#\s*include\b",
    r"\bnamespace\s+py\s*=",
    r"^\s*using\s+(velquor|py)::",
    r"py::module_::import\(|velquor::imported\(",
    r"\bImport(::\w+)?\b|bind_imports\(",
    r"^\s*\{\s*\"[\w.]+\"\s*,\s*(\"[\w*]*\"|nullptr)",          # an aggregate import row
    r"attr\(\"(Optional|Union|ClassVar|Final|List|Dict|Tuple|Callable|Type|Annotated)\"\)",
    r"__annotations__|velquor::annotations?\(",
    r"\.(def|def_static|def_property\w*|def_readonly\w*|method|classmethod|staticmethod|property|cached_property)\(",
    r"^\s*m\.def\(|py::class_<|define_class\(|ClassBuilder\(",
    r"^\s*py::arg\(",
)]


def source_lines(text: str) -> list[str]:
    lines, in_block = [], False
    for line in text.splitlines():
        stripped = line.strip()
        if in_block:
            in_block = "*/" not in stripped
            continue
        if stripped.startswith("/*"):
            in_block = "*/" not in stripped
            continue
        if stripped and not stripped.startswith("//"):
            lines.append(line)
    return lines


def plumbing_count(lines: list[str]) -> int:
    count, depth_of_plumbing = 0, 0
    for line in lines:
        opens = line.count("(") + line.count("{") - line.count(")") - line.count("}")
        if depth_of_plumbing > 0 or any(p.search(line) for p in PLUMBING):
            count += 1
            depth_of_plumbing = max(0, depth_of_plumbing + opens) if depth_of_plumbing else max(0, opens)
    return count


def files_at(rev: str) -> dict[str, str]:
    names = subprocess.run(["git", "ls-tree", "-r", "--name-only", rev, MODULES], cwd=ROOT, check=True,
                           capture_output=True, text=True).stdout.split()
    return {name: subprocess.run(["git", "show", f"{rev}:{name}"], cwd=ROOT, check=True, capture_output=True,
                                 text=True).stdout for name in names if name.endswith(".cpp")}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--base", default="c048da8")
    parser.add_argument("--head", default="HEAD")
    parser.add_argument("--most", type=int, default=3)
    args = parser.parse_args()
    base, head = files_at(args.base), files_at(args.head)
    largest = sorted(base, key=lambda name: len(source_lines(base[name])), reverse=True)[: args.most]
    print(f"{'module':60} {'base lines':>10} {'plumbing':>9} {'head lines':>10} {'plumbing':>9}")
    for name in largest:
        row = [name.removeprefix(MODULES + "/")]
        for files in (base, head):
            lines = source_lines(files.get(name, ""))
            share = plumbing_count(lines) / len(lines) if lines else 0.0
            row += [f"{len(lines):10d}", f"{share:9.0%}"]
        print(f"{row[0]:60} " + " ".join(row[1:]))


if __name__ == "__main__":
    main()
