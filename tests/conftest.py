pytest_plugins = ["localservice.pytest_plugin"]
