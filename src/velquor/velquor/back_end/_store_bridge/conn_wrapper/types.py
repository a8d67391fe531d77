"""Stand-in for the platform's annotation alias of the connection package: a text, plain or sealed."""

from typing import Union

from velquor.velquor.back_end._utils.strings.sealed_text import SealedText

String = Union[str, SealedText]

__all__ = ["String"]
