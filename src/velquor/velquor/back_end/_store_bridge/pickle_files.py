"""Stand-in of the platform's clean-up of the lookup tables' copy folder.

Earlier releases kept the copies as pickles ("<table>_df.pkl"). Nothing reads those any more (a pickle
can run code when it is read), so they are removed. The copies this release writes are kept.
"""

from __future__ import annotations

import os

_LEFTOVER_SUFFIX = ".pkl"


def conditionally_clean_up_pickle_files(directory: str) -> None:
    """Removes the pickled copies of earlier releases from `directory`; a missing folder is left alone."""
    try:
        entries = list(os.scandir(directory))
    except FileNotFoundError:
        return
    for entry in entries:
        if entry.name.endswith(_LEFTOVER_SUFFIX) and entry.is_file(follow_symlinks=False):
            try:
                os.remove(entry.path)
            except FileNotFoundError:
                pass
