"""The masking that every text shown to a user goes through: connection strings go whole, other texts stay."""

import re

import psycopg2._psycopg
import pytest
from psycopg2.extensions import parse_dsn

from velquor.velquor.back_end._store_bridge.conn_wrapper import LinkHolder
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


# Each text is a mebibyte of what a scanner could get stuck on; masking that were not linear in the text's
# length would not finish here.
@pytest.mark.parametrize("text, expected", [
    ("x" * MEBIBYTE + " postgresql://u:p@db/d", "x" * MEBIBYTE + " ******"),
    ("a://" * (MEBIBYTE // 4), "a://" * (MEBIBYTE // 4)),
    ("host='" * (MEBIBYTE // 6), "******" * (MEBIBYTE // 12)),
    ("user=a " * (MEBIBYTE // 7) + "end", "****** end"),
    ("password=" * (MEBIBYTE // 9), "******"),
    ("password=" + "\\" * MEBIBYTE + " end", "****** end"),
    ("password='" + "a b\\'" * (MEBIBYTE // 6) + "' end", "****** end"),
    ("password='" + "\\'" * (MEBIBYTE // 2), "******"),
    ("'\\" * (MEBIBYTE // 2), "'\\" * (MEBIBYTE // 2)),
    ("postgresql://" + "u" * MEBIBYTE, "******"),
    ("x://" + "y:" * (MEBIBYTE // 2), "x://" + "y:" * (MEBIBYTE // 2)),
], ids=["one long word", "many schemes", "many open quotes", "one long connection string", "password= repeated",
        "a run of backslashes", "a huge quoted value", "a quoted value never closed", "quotes and backslashes",
        "a URI without an end", "a URL password without an end"])
def test_a_mebibyte_of_text_is_masked(text, expected):
    assert without_secrets(text) == expected


# Connection strings that libpq accepts, each with what a hostile-input round found left in sight: values
# holding a quote, a backslash escape or a non-ASCII blank, URIs whose user or password holds a quote, and
# quoted values longer than the 1024 characters that a value was once read for.
HOSTILE_CONNECTION_STRINGS = {
    "escaped quotes, bare (the link holder's form)":
        r"host=db.internal user=o\'brien password=pa\'ss dbname=fore\'casts port=6543",
    "escaped blanks, bare": r"user=al\ ice password=pass\ phrase\ here hostaddr=127.0.11.2",
    "escaped backslashes": r"password=back\\slash\\ user=dom\\alice",
    "quoted, an escaped quote and blanks": r"password='it\'s a secret' user='o\'brien' host=db.internal",
    "quoted, ending in an escaped backslash": r"password='ends in \\' dbname='fore casts'",
    "a double quote inside": 'password=pa"ss user=bo"b host=db.internal',
    "values in double quotes": 'password="two-words" dbname="forecasts"',
    "backticks": "password=pa`ss` host=ho`st",
    "a bare quote inside and at the end": "password=pa'ss dbname=fore'casts'",
    "a newline inside a quoted value": "password='line one\nline two' user=alice",
    "no-break spaces": "password=no\u00a0break user=alice\u00a0smith host=db.internal",
    "other non-ASCII blanks": "password=ideo\u3000graphic\u2028line user=\u2003em",
    "blanks around the equals sign": "password = 'spaced out' host\t=\tdb.internal",
    "tabs and vertical tabs between settings": "host=db.internal\tpassword=tabbed\x0bport=6543",
    "an empty value takes the next setting": "password= host=db.internal",
    "quoted values back to back": "host='db.internal'port=6543 password='p w'",
    "a quoted value longer than 1024 characters": "password='" + "a secret of many words " * 100 + "' user=alice",
    "a long quoted value of escaped quotes": "password='" + r"\'" * 1500 + "tail' user=alice",
    "every secret-bearing key":
        "hostaddr=127.0.11.2 host=db.internal port=6543 dbname=forecasts user=alice password=hunter2 "
        "sslpassword=k3y'pass sslkey='/home/al ice/key.pem' sslrootcert=/home/alice/ca.pem "
        "passfile=/home/alice/.pgpass",
    "URI, quotes in the user and password": "postgresql://o'brien:pa'ss@db.internal:6543/fore'casts",
    "URI, double quotes": 'postgresql://bo"b:pa"ss@db.internal/forecasts',
    "URI, backticks": "postgres://al`ice:pa`ss@db.internal/forecasts",
    "URI, a blank in the password": "postgresql://alice:pass phrase@db.internal/forecasts",
    "URI, percent-encoded":
        "postgresql://alice:pa%27ss%20w0rd@db.internal:6543/forecasts?sslmode=verify-ca&sslrootcert=/home/alice/ca.pem",
    "URI, credentials in the query": "postgresql://db.internal/forecasts?user=o'brien&password=pa'ss&port=6543",
    "URI, several hosts": "postgresql://alice:hunter2@db1.internal:6543,db2.internal:6544/forecasts",
    "URI, a no-break space": "postgresql://alice:no\u00a0break@db.internal/forecasts",
    "URI, an at sign in the password": "postgresql://alice:p@ss@db.internal/forecasts",
    "URI, an IPv6 host": "postgresql://alice:pw'x@[::1]:6543/forecasts",
}

# Where a connection string stands in a text: as an error message quotes it.
SURROUNDINGS = {
    "alone": ("", ""),
    "in a sentence": ("could not connect: ", " (retrying)"),
    "in single quotes": ("dsn='", "' rejected"),
    "in double quotes": ('invalid dsn "', '": refused'),
    "on a line of its own": ("first line\n", "\nlast line"),
}


def assert_masked_whole(dsn, prefix, suffix):
    values = [value for value in parse_dsn(dsn).values() if value]  # libpq accepts it
    assert values and not [value for value in values if value in prefix + suffix]
    masked = without_secrets(prefix + dsn + suffix)
    assert re.fullmatch(re.escape(prefix) + r"(?:\*{6})+" + re.escape(suffix), masked), masked
    assert [value for value in values if value in masked] == []


@pytest.mark.parametrize("prefix, suffix", SURROUNDINGS.values(), ids=SURROUNDINGS)
@pytest.mark.parametrize("dsn", HOSTILE_CONNECTION_STRINGS.values(), ids=HOSTILE_CONNECTION_STRINGS)
def test_a_connection_string_that_libpq_accepts_leaves_nothing(dsn, prefix, suffix):
    assert_masked_whole(dsn, prefix, suffix)


class Dialled(Exception):
    pass


# The link holder writes its values bare with backslash escapes, quoting only those with ASCII blanks.
@pytest.mark.parametrize("prefix, suffix", SURROUNDINGS.values(), ids=SURROUNDINGS)
@pytest.mark.parametrize("database, user, password", [
    ("fore'casts", "o'brien", "pa'ss"),
    ("fore'casts db", "o\\'brien", "pa'ss w\\0rd"),
    ("forecasts", "alice\u00a0smith", "no\u00a0break'\"`\\"),
    ("forecasts", "alice", "line one\nline two\\"),
], ids=["quotes", "quotes, blanks and backslashes", "no-break spaces and every quote", "a newline"])
def test_the_link_holders_connection_string_leaves_nothing(monkeypatch, database, user, password, prefix, suffix):
    written = []

    def dialled(dsn, *args, **kwargs):
        written.append(dsn)
        raise Dialled

    monkeypatch.setattr(psycopg2._psycopg, "_connect", dialled)
    with pytest.raises(Dialled):
        LinkHolder(database_name=database, user_name=user, password=password, port="6543", host_address="127.0.11.2",
                   connect_from_public_internet=False)
    [dsn] = written
    assert {"dbname": database, "user": user, "password": password}.items() <= parse_dsn(dsn).items()
    assert_masked_whole(dsn, prefix, suffix)
