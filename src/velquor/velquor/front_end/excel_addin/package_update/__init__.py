"""The add-in's offer of a newer release of the package."""
