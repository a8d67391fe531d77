"""Front end: the public request functions."""
