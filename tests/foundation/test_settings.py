"""The settings stand-in reads the local service's settings file."""

import pytest

from velquor.velquor.back_end.api_config import APIConfig


@pytest.mark.service
def test_settings_come_from_the_local_service(service_config):
    assert APIConfig.CIPHER_KEY and len(APIConfig.CIPHER_KEY) == 44
    assert len(APIConfig.COMMUNITY_API_KEY) == 25 and len(APIConfig.DATABASE_PASSWORD_SUFFIX) == 19
    assert APIConfig.SUPERUSER_NAME == service_config["local_service"]["superuser"]["name"]
    assert APIConfig._using_community_user() and not APIConfig._client_provided_credentials()
