"""The masking that every text shown to a user goes through: connection strings go whole, other texts stay."""

import pytest

from velquor.velquor.back_end._utils.strings.secret_free import without_secrets

MEBIBYTE = 1 << 20


@pytest.mark.parametrize("text, expected", [
    ("dsn='host=db port=5432 user=u password=p' rejected", "dsn='******' rejected"),
    ("Password = 'a b\\' c' then", "****** then"),
    ("reach postgres://u@db:5432/d?sslmode=require now", "reach ****** now"),
    ("see https://bob:pw@example.com/x", "see https://bob:******@example.com/x"),
    ("ticker=GS user_name=bob hostname=x https://example.com/path", None),
], ids=["quoted dsn", "escaped quote", "postgres scheme", "other URL", "no connection string"])
def test_connection_strings_are_masked_whole_and_nothing_else(text, expected):
    assert without_secrets(text) == (text if expected is None else expected)


# Each text is a mebibyte of what a pattern could get stuck on; masking that were not linear in the text's
# length would not finish here.
@pytest.mark.parametrize("text, expected", [
    ("x" * MEBIBYTE + " postgresql://u:p@db/d", "x" * MEBIBYTE + " ******"),
    ("a://" * (MEBIBYTE // 4), "a://" * (MEBIBYTE // 4)),
    ("host='" * (MEBIBYTE // 6), "******" * (MEBIBYTE // 12)),
    ("user=a " * (MEBIBYTE // 7) + "end", "****** end"),
], ids=["one long word", "many schemes", "many open quotes", "one long connection string"])
def test_a_mebibyte_of_text_is_masked(text, expected):
    assert without_secrets(text) == expected
