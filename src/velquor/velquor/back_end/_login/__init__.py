"""Sign-in: the stored credentials (`get_stored_sign_in`) and the platform's `login`.

`login` is a stand-in for the platform's sign-in function: it makes the stored sign-in the
user of later requests.
"""

from velquor.velquor.back_end._login.stored_sign_in import get as get_stored_sign_in
from velquor.velquor.back_end.api_config import APIConfig


def login() -> None:
    """Signs in with the stored credentials; AuthenticationError when none are stored."""
    user_name, api_key = get_stored_sign_in(raise_authentication_error_if_target_file_not_found=True)
    APIConfig.set_credentials(user_name, api_key)


__all__ = ["get_stored_sign_in", "login"]
