"""Local stand-in for the forecasting service: database, front door and web host.

A tool of the repository for the integration tests and the main job; it is not
part of the shipped package.
"""
