"""Back-end helpers: working-directory guard, encryption, secret texts and the files read back."""
