"""Stand-in for the platform's settings class `APIConfig`.

Values come from a JSON settings file: the path in the environment variable
`VELQUOR_SETTINGS_FILE`, else `~/.velquor/settings.json`. Keys of the file are the
names of the members below; a missing file or key keeps the default, and the defaults
point at the local service of the repository. Secrets (keys, password suffix) have no
default: they come from the settings file only.
"""

import json
import os
from pathlib import Path
from typing import Any, Dict, Optional

SETTINGS_FILE_VARIABLE = "VELQUOR_SETTINGS_FILE"
DEFAULT_SETTINGS_FILE = Path.home() / ".velquor" / "settings.json"


def settings_file() -> Path:
    """The settings file in force for this process."""
    return Path(os.environ.get(SETTINGS_FILE_VARIABLE, DEFAULT_SETTINGS_FILE))


def _read_settings() -> Dict[str, Any]:
    path = settings_file()
    if not path.is_file():
        return {}
    with path.open(encoding="utf-8") as stream:
        values = json.load(stream)
    if not isinstance(values, dict):
        raise ValueError(f"settings file {path} must hold a JSON object")
    return values


_settings = _read_settings()


def _setting(name: str, default: Any = None) -> Any:
    return _settings.get(name, default)


class APIConfig:
    """The package's settings; read as class attributes, never instantiated."""

    allow_caching: bool = _setting("allow_caching", True)
    allow_tickers_sorting: bool = _setting("allow_tickers_sorting", True)
    default_max_number_threads: int = _setting("default_max_number_threads", 5)
    enforce_tls_encryption: bool = _setting("enforce_tls_encryption", True)
    thread_pool_switch_interval: Optional[float] = _setting("thread_pool_switch_interval", 0.001)
    CACHE_TTL: float = _setting("CACHE_TTL", 600.0)

    COMMUNITY_USER_NAME: Optional[str] = _setting("COMMUNITY_USER_NAME", "community")
    COMMUNITY_API_KEY: Optional[str] = _setting("COMMUNITY_API_KEY")
    DATABASE_PASSWORD_SUFFIX: Optional[str] = _setting("DATABASE_PASSWORD_SUFFIX")
    SUPERUSER_NAME: Optional[str] = _setting("SUPERUSER_NAME", "velquor_admin")
    DATABASE_PUBLIC_ADDRESS: str = _setting("DATABASE_PUBLIC_ADDRESS", "127.0.0.2")
    DATABASE_PRIVATE_ADDRESSES: Dict[str, str] = _setting("DATABASE_PRIVATE_ADDRESSES", {"127.0.0.2": "127.0.0.3"})
    CA_BUNDLE_DOWNLOAD_LOCATION: str = _setting("CA_BUNDLE_DOWNLOAD_LOCATION", "https://127.0.0.1:8443/ca/")
    CIPHER_KEY: Optional[str] = _setting("CIPHER_KEY")
    WEB_HOST_ADDRESS: str = _setting("WEB_HOST_ADDRESS", "https://127.0.0.1:8443")
    PACKAGE_INDEX_ADDRESS: str = _setting("PACKAGE_INDEX_ADDRESS", "https://127.0.0.1:8443")

    # The signed-in user; the community account until credentials are provided.
    _user_name: Optional[str] = _setting("user_name", COMMUNITY_USER_NAME)
    _api_key: Optional[str] = _setting("api_key")

    @classmethod
    def _client_provided_credentials(cls) -> bool:
        """Whether a user name and an API key have been set."""
        return cls._user_name is not None and cls._api_key is not None

    @classmethod
    def _using_community_user(cls) -> bool:
        """Whether requests go out as the shared community account."""
        return cls._user_name is not None and cls._user_name == cls.COMMUNITY_USER_NAME

    @classmethod
    def _forecast_thresholds(cls) -> Dict[str, float]:
        """Upper bounds of the forecasts of some metrics; a metric without an entry is not clipped."""
        return dict(_setting("forecast_thresholds", {}))

    @classmethod
    def set_credentials(cls, user_name: str, api_key: str) -> None:
        """Makes `user_name` with `api_key` the user of later requests."""
        cls._user_name = user_name
        cls._api_key = api_key


__all__ = ["APIConfig", "settings_file"]
