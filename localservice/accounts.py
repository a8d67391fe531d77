"""The service's accounts, their tiers and plans, and the per-run secrets."""

from __future__ import annotations

import json
import os
import secrets as _random
import string
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, Tuple

from cryptography.fernet import Fernet

from .dataset import PLANS

ALL_PLANS = tuple(PLANS)


@dataclass(frozen=True)
class Account:
    name: str
    tier: str  # "privileged", "community" or "standard": what the front door limits by
    plans: Tuple[str, ...]
    superuser: bool = False


SUPERUSER = Account("service_admin", "privileged", ALL_PLANS, superuser=True)
SERVICE_ACCOUNT = Account("service_feed", "privileged", ALL_PLANS)
COMMUNITY = Account("community", "community", ("core", "probability"))  # lacks the risk plan
ACCOUNTS = (
    SUPERUSER,
    SERVICE_ACCOUNT,
    COMMUNITY,
    Account("analyst", "standard", ALL_PLANS),
    Account("starter", "standard", ("core",)),
)
ACCOUNTS_BY_NAME = {account.name: account for account in ACCOUNTS}


def _random_text(length: int) -> str:
    alphabet = string.ascii_letters + string.digits
    return "".join(_random.choice(alphabet) for _ in range(length))


@dataclass(frozen=True)
class RunSecrets:
    """Made afresh for every run of the service, never committed."""

    cipher_key: str
    password_suffix: str
    api_keys: Dict[str, str]

    @classmethod
    def generate(cls) -> "RunSecrets":
        return cls(
            cipher_key=Fernet.generate_key().decode("ascii"),
            password_suffix=_random_text(19),
            api_keys={account.name: _random_text(25) for account in ACCOUNTS},
        )

    def password(self, account: Account) -> str:
        api_key = self.api_keys[account.name]
        return api_key if account.superuser else api_key + self.password_suffix

    def save(self, path: Path) -> None:
        path.parent.mkdir(parents=True, exist_ok=True)
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(descriptor, "w") as file:
            json.dump(self.__dict__, file, indent=2)

    @classmethod
    def load(cls, path: Path) -> "RunSecrets":
        return cls(**json.loads(path.read_text()))
