"""The back end's errors, with the platform's service errors that the store gateway raises."""

from velquor.velquor.back_end.exceptions.silent_denial_fault import SilentDenialFault
from velquor.velquor.back_end.exceptions.no_plan_fault import NoPlanFault
from velquor.velquor.back_end.exceptions.fetch_call_fault import FetchCallFault
from velquor.velquor.back_end.exceptions.connection_errors.mirror_link_fault import MirrorLinkFault
from velquor.velquor.back_end.exceptions.connection_errors.link_lost_fault import LinkLostFault
from velquor.velquor.back_end.exceptions.connection_errors.link_quota_fault import LinkQuotaFault
from velquor.velquor.back_end.exceptions.rate_limit_exceeded_errors.daily import DailyRateLimitExceededError
from velquor.velquor.back_end.exceptions.service_errors import (
    AuthenticationError,
    InvalidPasswordError,
    QueryWaitTimeoutError,
    RateLimitExceededError,
    WrongUserError,
)

__all__ = [
    "SilentDenialFault",
    "NoPlanFault",
    "FetchCallFault",
    "MirrorLinkFault",
    "LinkLostFault",
    "LinkQuotaFault",
    "DailyRateLimitExceededError",
    "RateLimitExceededError",
    "AuthenticationError",
    "WrongUserError",
    "InvalidPasswordError",
    "QueryWaitTimeoutError",
]
