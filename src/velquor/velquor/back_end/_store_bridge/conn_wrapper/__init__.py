"""The database connection's holder and its helpers."""
