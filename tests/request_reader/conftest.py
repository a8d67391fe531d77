import pytest

from velquor.velquor.back_end.api_config import APIConfig
from velquor.velquor.back_end.forecast_book.request_reader import RequestReader

# A valid request; each test changes only the arguments it is about.
VALID_REQUEST = dict(
    target="NYSE",
    metric="VTS",
    tickers=None,
    first_issue_day=None,
    last_issue_day=None,
    forecasted_date=None,
    short_position=False,
    confidence_level=None,
    disregard_inference=False,
    max_number_threads=None,
)


@pytest.fixture
def sorting(monkeypatch):
    """Sets `APIConfig.allow_tickers_sorting` for the test."""

    def set_sorting(allowed):
        monkeypatch.setattr(APIConfig, "allow_tickers_sorting", allowed)

    set_sorting(True)
    return set_sorting


@pytest.fixture
def read(sorting):
    """Builds a RequestReader from the valid request with some arguments replaced."""

    def build(**arguments):
        return RequestReader(**{**VALID_REQUEST, **arguments})

    return build
