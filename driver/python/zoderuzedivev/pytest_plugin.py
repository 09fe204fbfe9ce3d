"""A pytest plugin: the launcher fixture. Enable it in a conftest.py at the top of the tests:

    pytest_plugins = ["zoderuzedivev.pytest_plugin"]

and name the target with a marker (on a test, a class, or a module's pytestmark):

    @pytest.mark.launcher("/opt/game/bin/game", "--windowed", options=["-verbosity", "FINE"])
    def test_title_screen(launcher): ...

The launcher binary is the ZODERUZEDIVEV_LAUNCHER environment variable, else the
zoderuzedivev_launcher ini option, else zoderuzedivev on PATH.
"""

import os
import shutil
from typing import Any, Generator, Iterator

import pytest

from .client import Connection
from .session import LauncherSession

ENVIRONMENT = "ZODERUZEDIVEV_LAUNCHER"
INI = "zoderuzedivev_launcher"
MARKER = "launcher"
_SESSION = pytest.StashKey[LauncherSession]()


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.addini(INI, "path of the launcher binary (unless %s is set)" % ENVIRONMENT)


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers",
        "%s(target, *args, options=(), screen='640x480x24', call_timeout=30): the target the "
        "launcher fixture runs, its arguments, the launcher's options, the X screen and the "
        "default wait for an answer" % MARKER,
    )


@pytest.fixture
def launcher_session(request: pytest.FixtureRequest) -> Iterator[LauncherSession]:
    """A private Xvfb and a launcher connected and handshaken; ended at teardown."""
    marker = request.node.get_closest_marker(MARKER)
    if marker is None or not marker.args:
        pytest.fail(
            "a test using the launcher fixture names its target: "
            "@pytest.mark.%s(target, *args, options=[...])" % MARKER,
            pytrace=False,
        )
    target, *target_args = (str(arg) for arg in marker.args)
    session = LauncherSession(_launcher_path(request.config), target, target_args, **marker.kwargs)
    request.node.stash[_SESSION] = session
    try:
        yield session
    finally:
        session.close()


@pytest.fixture
def launcher(launcher_session: LauncherSession) -> Connection:
    """The launcher's connection, already handshaken (launcher_session.handshake)."""
    assert launcher_session.connection is not None
    return launcher_session.connection


@pytest.hookimpl(hookwrapper=True)  # type: ignore[misc]
def pytest_runtest_makereport(
    item: pytest.Item, call: pytest.CallInfo[None]
) -> Generator[None, Any, None]:
    # A failed test shows what the launcher wrote to its standard error, and how it ended
    # if it has.
    outcome = yield
    report = outcome.get_result()
    session = item.stash.get(_SESSION, None)
    if report.failed and session is not None:
        text = session.stderr_text()
        if text:
            report.sections.append(("launcher standard error", text))
        ended = session.process.poll() if session.process is not None else None
        if ended is not None:
            report.sections.append(("launcher exit status", str(ended)))


def _launcher_path(config: pytest.Config) -> str:
    path = os.environ.get(ENVIRONMENT) or config.getini(INI) or shutil.which("zoderuzedivev")
    if not path:
        pytest.fail(
            "no launcher: set %s or the %s ini option, or put zoderuzedivev on PATH"
            % (ENVIRONMENT, INI),
            pytrace=False,
        )
    return str(path)
