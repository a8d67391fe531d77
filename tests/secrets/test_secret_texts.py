"""SealedText hands its text only to the access key; MaskedText shows itself only as the mask."""

import copy
import logging
import pickle
import re

import pytest

from velquor.velquor._access_key import INTERNAL_ACCESS_KEY as KEY
from velquor.velquor.back_end._utils.strings.masked_text import MaskedText
from velquor.velquor.back_end._utils.strings.sealed_text import SealedText
from velquor.velquor.back_end.exceptions import SilentDenialFault

from tests.support.common import NOT_PICKLABLE, incorrect_type

MASK = "******"
MASKED_TEXT = f"{MaskedText.__module__}.MaskedText"


def argument_error(name, expected, got):
    return re.escape(incorrect_type(name, expected, got))


class TestSealedText:
    @pytest.mark.parametrize("wrong_key", ["guess", "", KEY + " ", KEY[:-1] + "\ud800"])
    def test_reveals_the_text_to_the_access_key_only(self, wrong_key):
        sealed = SealedText("db-password")
        assert sealed.read(access_key=KEY) == "db-password"
        with pytest.raises(SilentDenialFault, match="^Wrong access key.$"):
            sealed.read(access_key=wrong_key)

    @pytest.mark.parametrize(
        "call, pattern",
        [
            (lambda: SealedText(MaskedText("x")), argument_error("value", "str", MASKED_TEXT)),
            (lambda: SealedText(None), argument_error("value", "str", "NoneType")),
            (lambda: SealedText(value=b"x"), argument_error("value", "str", "bytes")),
            (lambda: SealedText("db-password", "more"), r"^SealedText\(\) takes at most 1 argument \(2 given\)$"),
            (lambda: SealedText("db-password").read(KEY), r"^read\(\) takes no positional arguments$"),
            (lambda: SealedText("db-password").read(), r"^read\(\) missing required keyword-only argument: 'access_key'$"),
            (lambda: SealedText("db-password").read(access_key=MaskedText(KEY)), argument_error("access_key", "str", MASKED_TEXT)),
        ],
    )
    def test_type_errors_never_show_the_text(self, call, pattern):
        with pytest.raises(TypeError, match=pattern) as failure:
            call()
        assert "db-password" not in str(failure.value)

    def test_no_rendering_shows_the_text(self, caplog):
        sealed = SealedText("db-password")
        logging.getLogger("velquor.test").warning("%s %r", sealed, sealed)
        for rendering in (repr(sealed), str(sealed), f"{sealed}", caplog.text):
            assert "db-password" not in rendering
        assert re.fullmatch(r"<velquor\.velquor\..*\.SealedText object at 0x[0-9a-f]+>", repr(sealed))

    def test_equal_only_to_itself(self):
        sealed = SealedText("x")
        assert sealed == sealed and sealed != SealedText("x")

    @pytest.mark.parametrize("attempt", [pickle.dumps, copy.copy, copy.deepcopy])
    def test_cannot_be_pickled_or_copied(self, attempt):
        with pytest.raises(TypeError, match=f"^{NOT_PICKLABLE}$"):
            attempt(SealedText("db-password"))

    def test_subclassable_without_an_instance_dictionary(self):
        class Derived(SealedText):
            pass

        assert Derived("x").read(access_key=KEY) == "x"
        with pytest.raises(AttributeError):
            SealedText("x").extra = 1


class TestMaskedText:
    @pytest.mark.parametrize(
        "operation, result",
        [
            (str, MASK), (repr, MASK), (lambda m: f"{m}", MASK), (lambda m: "%s" % m, MASK), (format, MASK),
            # A format specification shapes the mask: the held characters never reach a rendering.
            (lambda m: f"{m:>8}", "  " + MASK), (lambda m: f"{m:.2}", "**"), (lambda m: "{:^8}".format(m), f" {MASK} "),
            (lambda m: m + "d", MASK + "d"), (lambda m: m * 2, MASK * 2), (lambda m: m * 0, ""), (lambda m: m * -3, ""),
            # As the right operand, or through str's other operations, the held characters serve.
            (lambda m: "d" + m, "dabc"), (lambda m: 2 * m, "abcabc"), (len, 3), (lambda m: m[1:], "bc"),
            (lambda m: m == "abc", True), (lambda m: hash(m) == hash("abc"), True), (lambda m: m.encode(), b"abc"),
            (lambda m: MaskedText("<%s>") % "x", "<x>"),
            (lambda m: pickle.loads(pickle.dumps(m)), MASK), (copy.copy, MASK), (copy.deepcopy, MASK),
        ],
    )
    def test_operator_table(self, operation, result):
        got = operation(MaskedText("abc"))
        assert got == result and type(got) is type(result)

    @pytest.mark.parametrize(
        "operation, pattern",
        [
            (lambda m: m + m, argument_error("other", "str", MASKED_TEXT)),
            (lambda m: m + None, argument_error("other", "str", "NoneType")),
            (lambda m: m * 2.0, argument_error("multiplier", "int", "float")),
            (lambda m: m * True, argument_error("multiplier", "int", "bool")),
        ],
    )
    def test_left_operands_are_checked_exactly(self, operation, pattern):
        with pytest.raises(TypeError, match=pattern):
            operation(MaskedText("abc"))

    def test_pickles_hold_only_the_mask(self):
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            assert b"abc" not in pickle.dumps(MaskedText("abc"), protocol)

    def test_cannot_be_subclassed(self):
        assert MaskedText.__final__ and MaskedText.__bases__ == (str,)
        with pytest.raises(TypeError, match="is not an acceptable base type"):
            type("Derived", (MaskedText,), {})
