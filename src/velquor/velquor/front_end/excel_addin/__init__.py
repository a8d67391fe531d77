"""The Excel add-in's side of the package: its windows and its update prompt."""
