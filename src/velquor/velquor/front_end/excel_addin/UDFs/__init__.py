"""The add-in's worksheet functions: their definitions and the runner that calls them."""
