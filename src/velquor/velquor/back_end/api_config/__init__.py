"""Stand-in for the platform's settings class `APIConfig`.

Values come from a JSON settings file: the path in the environment variable
`VELQUOR_SETTINGS_FILE`, else `~/.velquor/settings.json`. Keys of the file are the
names of the members below (`user_name` and `api_key` for the signed-in user); a
missing file or key keeps the default, and the defaults point at the repository's
local service. Secrets (keys, password suffix) have no default: they come from the
settings file only.
"""

import json
import os
from pathlib import Path
from typing import Any, Dict, List, Optional

SETTINGS_FILE_VARIABLE = "VELQUOR_SETTINGS_FILE"
DEFAULT_SETTINGS_FILE = Path.home() / ".velquor" / "settings.json"

# Member name -> default, for every member a settings file may set.
_DEFAULTS: Dict[str, Any] = {
    "allow_caching": True,
    "allow_tickers_sorting": True,
    "default_max_number_threads": 5,
    "enforce_tls_encryption": True,
    "thread_pool_switch_interval": 0.001,
    "CACHE_TTL": 600.0,
    "COMMUNITY_USER_NAME": "community",
    "COMMUNITY_API_KEY": None,
    "DATABASE_PASSWORD_SUFFIX": None,
    "SUPERUSER_NAME": "service_admin",
    # The superuser and the service's own feed account: the fetch engine paces them at its top rate.
    "PRIVILEGED_USER_NAMES": ["service_admin", "service_feed"],
    "DATABASE_PUBLIC_ADDRESS": "127.0.0.2",
    "DATABASE_PRIVATE_ADDRESSES": {"127.0.0.2": "127.0.0.3"},
    "CA_BUNDLE_DOWNLOAD_LOCATION": "https://127.0.0.4:8443/bundles/",
    "CIPHER_KEY": None,
    "WEB_HOST_ADDRESS": "https://127.0.0.4:8443",
    "PACKAGE_INDEX_ADDRESS": "https://127.0.0.4:8443",
    "FORECAST_THRESHOLDS": {},
}


def settings_file() -> Path:
    """The settings file in force for this process."""
    return Path(os.environ.get(SETTINGS_FILE_VARIABLE, DEFAULT_SETTINGS_FILE))


def _read_settings(path: Path) -> Dict[str, Any]:
    if not path.is_file():
        return {}
    with path.open(encoding="utf-8") as stream:
        values = json.load(stream)
    if not isinstance(values, dict):
        raise ValueError(f"settings file {path} must hold a JSON object")
    return values


class APIConfig:
    """The package's settings; read as class attributes, never instantiated."""

    allow_caching: bool
    allow_tickers_sorting: bool
    default_max_number_threads: int
    enforce_tls_encryption: bool
    thread_pool_switch_interval: Optional[float]
    CACHE_TTL: float
    COMMUNITY_USER_NAME: Optional[str]
    COMMUNITY_API_KEY: Optional[str]
    DATABASE_PASSWORD_SUFFIX: Optional[str]
    SUPERUSER_NAME: Optional[str]
    PRIVILEGED_USER_NAMES: List[str]
    DATABASE_PUBLIC_ADDRESS: str
    DATABASE_PRIVATE_ADDRESSES: Dict[str, str]
    CA_BUNDLE_DOWNLOAD_LOCATION: str
    CIPHER_KEY: Optional[str]
    WEB_HOST_ADDRESS: str
    PACKAGE_INDEX_ADDRESS: str
    FORECAST_THRESHOLDS: Dict[str, float]

    # The signed-in user; the community account until credentials are provided.
    _user_name: Optional[str]
    _api_key: Optional[str]

    @classmethod
    def reload_settings(cls, path: Optional[Path] = None) -> None:
        """Sets every member from the settings file (the one in force when `path` is None)."""
        values = _read_settings(settings_file() if path is None else Path(path))
        for name, default in _DEFAULTS.items():
            setattr(cls, name, values.get(name, default))
        cls._user_name = values.get("user_name", cls.COMMUNITY_USER_NAME)
        cls._api_key = values.get("api_key")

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
        return dict(cls.FORECAST_THRESHOLDS)

    @classmethod
    def set_credentials(cls, user_name: Optional[str], api_key: Optional[str]) -> None:
        """Makes `user_name` with `api_key` the user of later requests."""
        cls._user_name = user_name
        cls._api_key = api_key


APIConfig.reload_settings()

__all__ = ["APIConfig", "settings_file"]
