"""The Excel add-in: its windows and the modules its macros call."""
