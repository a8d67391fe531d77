"""The client address that the community account's counted statements carry."""

from velquor.velquor.back_end._client_full_address import get_client_full_address


def test_address_is_one_separator_then_ascii_text():
    address = get_client_full_address()
    assert type(address) is bytes
    assert address[:1] == b"\x1e" and b"\x1e" not in address[1:]
    assert address[1:] and address[1:].decode("ascii")
