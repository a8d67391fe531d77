"""Back-end helpers: working-directory guard, encryption and secret texts."""
