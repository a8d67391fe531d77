"""Rate-limit errors read from the service's in-band answers."""
