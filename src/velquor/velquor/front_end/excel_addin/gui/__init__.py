"""The add-in's Tk windows."""
