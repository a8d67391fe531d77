"""File helpers of the connection holder."""
