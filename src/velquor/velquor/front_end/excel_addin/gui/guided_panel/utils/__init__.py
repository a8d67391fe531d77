"""What the data-request form stands on: option lists and the lookup tables."""
