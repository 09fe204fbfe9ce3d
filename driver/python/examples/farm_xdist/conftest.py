"""A farm run under pytest-xdist, each worker on a farm machine of its own: worker gwN
listens on port ZDV_FARM_PORT + N (7000 unless set) of ZDV_FARM_HOST (all addresses unless
set), the port that the launcher of farm machine N dials. On the machines:

    zoderuzedivev -id box$N -host driver.farm -port $((7000 + N)) -bin /opt/game/bin/game

and on the driver: pytest -n 4 (add --zdv-tls-cert ... for TLS, as in remote mode).
"""

import os

import pytest

pytest_plugins = ["zoderuzedivev.pytest_plugin"]


def pytest_configure(config: pytest.Config) -> None:
    worker = os.environ.get("PYTEST_XDIST_WORKER")
    if worker is None or config.getoption("zdv_listen"):
        return
    base = int(os.environ.get("ZDV_FARM_PORT", "7000"))
    host = os.environ.get("ZDV_FARM_HOST", "0.0.0.0")
    config.option.zdv_listen = "%s:%d" % (host, base + int(worker[len("gw"):]))
