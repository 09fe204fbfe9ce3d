"""The wheel as a tester installs it: built offline from the staged package, installed into a
fresh virtual environment, imported there, and its pytest plugin loaded through the entry point
alone (no conftest names it) for a session against the real launcher."""

import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

from conftest import target

STAGE = Path(os.environ["ZDV_PYTHON_STAGE"])
WAIT = 240

FARM_TEST = textwrap.dedent(
    """
    import pytest
    from zoderuzedivev import State

    @pytest.mark.launcher(%r)
    def test_the_target_runs(launcher):
        assert launcher.start().state == State.RUNNING
        assert launcher.screenshot().digest is not None
    """
)


def run(command: list[str], cwd: Path, env: dict[str, str]) -> str:
    done = subprocess.run(
        command, cwd=cwd, env=env, capture_output=True, text=True, timeout=WAIT, check=False
    )
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def test_the_wheel_installs_into_a_venv_and_its_plugin_loads(tmp_path: Path) -> None:
    source = tmp_path / "source"
    shutil.copytree(STAGE / "zoderuzedivev", source / "zoderuzedivev")
    for name in ["pyproject.toml", "README.md"]:
        shutil.copy(STAGE / name, source)
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    pip = [sys.executable, "-m", "pip", "wheel", "--quiet", "--no-deps", "--no-index"]
    run([*pip, "--no-build-isolation", "--wheel-dir", str(tmp_path / "dist"), str(source)],
        tmp_path, env)
    wheel = next((tmp_path / "dist").glob("zoderuzedivev-*-py3-none-any.whl"))

    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], tmp_path, env)
    python = str(venv / "bin" / "python")
    run([python, "-m", "pip", "install", "--quiet", "--no-deps", "--no-index", str(wheel)],
        tmp_path, env)

    suite = tmp_path / "suite"
    suite.mkdir()
    where = run([python, "-c", "import zoderuzedivev; print(zoderuzedivev.__file__)"], suite, env)
    assert where.startswith(str(venv)), where
    installed = Path(where).parent
    assert (installed / "py.typed").exists() and (installed / "launcher_pb2.pyi").exists()
    assert run([python, "-c", "import zoderuzedivev.launcher_pb2"], suite, env) == ""

    (suite / "test_farm.py").write_text(FARM_TEST % target("demo_window_target"))
    output = run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--rootdir",
                  str(suite), str(suite)], suite, env)
    assert "1 passed" in output, output
