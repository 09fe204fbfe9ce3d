"""The pytest-xdist farm example as a farm runs it: two farm machines dial two workers, each
worker's tests run on its own machine."""

import os
import shutil
import socket
import subprocess
import sys
from pathlib import Path

import pytest

from child_pytest import WAIT, FarmMachine, free_port
from conftest import target
from zoderuzedivev import Xvfb

EXAMPLE = Path(__file__).parent.parent / "examples" / "farm_xdist"


def test_each_worker_runs_on_its_own_machine(tmp_path: Path) -> None:
    pytest.importorskip("xdist")
    base = free_port()
    while base == 65535 or not port_free(base + 1):
        base = free_port()
    shutil.copytree(EXAMPLE, tmp_path / "farm")
    with Xvfb() as xvfb:
        machines = [FarmMachine(base + n, "box%d" % n, xvfb.display,
                                target("demo_window_target")) for n in range(2)]
        try:
            env = dict(os.environ, ZDV_FARM_PORT=str(base), ZDV_FARM_HOST="127.0.0.1")
            done = subprocess.run(
                [sys.executable, "-m", "pytest", "-n", "2", "-p", "no:cacheprovider", "-v",
                 "--rootdir", str(tmp_path / "farm"), str(tmp_path / "farm")],
                cwd=tmp_path, env=env, capture_output=True, text=True, timeout=WAIT, check=False)
            assert "4 passed" in done.stdout, done.stdout + done.stderr
            for machine in machines:
                assert machine.process.wait(timeout=20) == 0
        finally:
            for machine in machines:
                machine.stop()


def port_free(port: int) -> bool:
    with socket.socket() as probe:
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True
