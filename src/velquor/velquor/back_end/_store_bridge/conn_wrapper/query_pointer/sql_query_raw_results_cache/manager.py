"""Stand-in for the platform's on-disk cache of raw query results.

The cache file is JSON: it is read as data only, so a tampered file cannot run code. Keys are the
exact statement bytes (Base64), values the raw rows, with the cell types JSON lacks tagged
(bytes, Decimal, dates and times, floats kept exactly, including NaN and infinities).

Saving writes a new file and renames it into place, so readers and concurrent savers (gateways
left at the same time on several threads or processes) never see a half-written file; the last
save wins. Only a regular file is read back: anything else in its place (a named pipe, a device)
is a damaged cache, which the next save replaces without opening it; only a folder is left alone.
The file is bounded: a save keeps only the newest `MAX_ENTRIES` entries and stops adding older
ones once `MAX_FILE_BYTES` of entries are written; a result that cannot be encoded is left out.
The file lives at `VELQUOR_QUERY_CACHE_FILE` when that variable is set (tests use it), else in
`~/.velquor/`.
"""

from __future__ import annotations

import base64
import datetime as dt
import json
import logging
import os
import tempfile
from decimal import Decimal
from pathlib import Path
from typing import Any, Dict, Iterator, List, Tuple

from velquor.velquor.back_end._utils.read_back import open_read_back, warn_unreadable

Cache_type = Dict[bytes, List[Tuple[Any, ...]]]

CACHE_FILE_VARIABLE = "VELQUOR_QUERY_CACHE_FILE"
DEFAULT_CACHE_FILE = Path.home() / ".velquor" / "sql_query_raw_results_cache.json"
FORMAT_VERSION = 1
MAX_ENTRIES = 4096
MAX_FILE_BYTES = 64 * 1024 * 1024

logger = logging.getLogger(__name__)


class _Unencodable(ValueError):
    """A cell of a type the file format does not carry."""


def cache_file_path() -> Path:
    """The cache file in force, read at each load and save."""
    return Path(os.environ.get(CACHE_FILE_VARIABLE) or DEFAULT_CACHE_FILE)


def _encode_cell(cell: Any) -> Any:
    # bool before int: it is one; datetime before date: it is one too.
    if cell is None or isinstance(cell, (bool, str)):
        return cell
    if isinstance(cell, int):
        return cell
    if isinstance(cell, float):
        return {"float": cell.hex()}
    if isinstance(cell, Decimal):
        return {"decimal": str(cell)}
    if isinstance(cell, dt.datetime):
        return {"datetime": cell.isoformat()}
    if isinstance(cell, dt.date):
        return {"date": cell.isoformat()}
    if isinstance(cell, (bytes, bytearray, memoryview)):
        return {"bytes": base64.b64encode(bytes(cell)).decode("ascii")}
    raise _Unencodable(type(cell).__name__)


def _decode_cell(cell: Any) -> Any:
    if not isinstance(cell, dict):
        return cell
    (kind, text), = cell.items()
    if kind == "float":
        return float.fromhex(text)
    if kind == "decimal":
        return Decimal(text)
    if kind == "datetime":
        return dt.datetime.fromisoformat(text)
    if kind == "date":
        return dt.date.fromisoformat(text)
    if kind == "bytes":
        return base64.b64decode(text)
    raise ValueError(f"unknown cell kind {kind!r}")


def _encoded_entries(cache: Cache_type) -> Iterator[str]:
    """Newest first, each entry as one JSON text; entries that cannot be encoded are skipped."""
    # A shallow copy is one indivisible operation on a dict, so threads storing meanwhile are harmless.
    snapshot = list(dict(cache).items())
    for key, rows in reversed(snapshot[-MAX_ENTRIES:]):
        try:
            value = [[_encode_cell(cell) for cell in row] for row in rows]
        except (_Unencodable, TypeError) as error:
            logger.debug("Raw result not cached on disk: %r", error)
            continue
        yield json.dumps([base64.b64encode(key).decode("ascii"), value], allow_nan=False)


def _serialise(cache: Cache_type) -> str:
    kept: List[str] = []
    size = 0
    for entry in _encoded_entries(cache):
        size += len(entry) + 2
        if size > MAX_FILE_BYTES:
            break
        kept.append(entry)
    kept.reverse()  # oldest first, so that loading keeps the insertion order
    return '{"version": %d, "entries": [\n%s\n]}\n' % (FORMAT_VERSION, ",\n".join(kept))


def save_cache_to_persistent_disk(cache: Cache_type) -> None:
    """Writes the newest entries of `cache` to the cache file, replacing it whole."""
    path = cache_file_path()
    if path.is_dir():
        # A folder holds the file's place: it is not ours to remove, and a cache that cannot be kept
        # must not fail the request that saves it. Anything else there (a named pipe, a device) the
        # rename below replaces without opening it.
        logger.warning("Not saving the query cache: %s is a folder", path)
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    text = _serialise(cache)
    descriptor, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=".tmp")
    try:
        with os.fdopen(descriptor, "w", encoding="utf-8") as file:
            file.write(text)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException:
        Path(temporary).unlink(missing_ok=True)
        raise


def _read(path: Path) -> Cache_type:
    with open_read_back(path, "r", encoding="utf-8") as file:
        # No save writes more than this: a larger file was not written by one and is not read whole.
        if os.fstat(file.fileno()).st_size > MAX_FILE_BYTES + 1024:
            raise ValueError("larger than any saved cache")
        text = file.read()
    document = json.loads(text)
    if document.get("version") != FORMAT_VERSION:
        raise ValueError(f"format version {document.get('version')!r}")
    return {base64.b64decode(key): [tuple(_decode_cell(cell) for cell in row) for row in rows]
            for key, rows in document["entries"]}


def load_cache() -> Cache_type:
    """The saved entries, or an empty cache when there is no usable file."""
    path = cache_file_path()
    try:
        return _read(path)
    except FileNotFoundError:
        return {}
    except Exception as error:  # whatever a damaged file makes the decoders raise, depth and memory included
        # A damaged cache only costs the queries it would have spared; the next save replaces it.
        warn_unreadable(logger, "query cache", path, error)
        return {}
