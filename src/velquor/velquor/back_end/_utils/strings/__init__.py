"""Holders of secret texts: `MaskedText` (shown only as a mask) and `SealedText` (read with the access key)."""
