# Gives the tests of this folder the launcher fixture.
pytest_plugins = ["zoderuzedivev.pytest_plugin"]

# The xdist farm example runs against farm machines of its own (see its conftest.py).
collect_ignore = ["farm_xdist"]
