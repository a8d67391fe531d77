"""The package's quiet error family."""

from velquor.velquor.exceptions.quiet.silent_fault import SilentFault
from velquor.velquor.exceptions.quiet.recorded_silent_fault import RecordedSilentFault
from velquor.velquor.exceptions.quiet.silent_minor_fault import SilentMinorFault

__all__ = ["SilentFault", "RecordedSilentFault", "SilentMinorFault"]
