"""Back end: settings, store access, fetch engine and forecast books."""
