# Gives the tests of this folder the launcher fixture.
pytest_plugins = ["zoderuzedivev.pytest_plugin"]
