"""Reading the arguments of a data request."""
