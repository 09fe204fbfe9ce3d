"""A pytest plugin: the launcher fixture. It loads by itself once the package is installed
with pip (its pytest11 entry point); else enable it in a conftest.py at the top of the tests:

    pytest_plugins = ["zoderuzedivev.pytest_plugin"]

In local mode (the default) each test gets a private Xvfb and a launcher running the target
that a marker names (on a test, a class, or a module's pytestmark):

    @pytest.mark.launcher("/opt/game/bin/game", "--windowed", options=["-verbosity", "FINE"])
    def test_title_screen(launcher): ...

The launcher binary is the ZODERUZEDIVEV_LAUNCHER environment variable, else the
zoderuzedivev_launcher ini option, else zoderuzedivev on PATH. In display mode the launcher
takes screenshots of an existing display instead (--zdv-display, or DISPLAY). In remote mode
the tests listen (--zdv-listen HOST:PORT, optionally over TLS) for the launchers of farm
machines, which name their own target, and take the named machine's (--zdv-machine) or any.
A failed test's artifacts are written to a folder of its own (--zdv-artifacts).
"""

import os
import re
import shutil
import ssl
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Generator, Iterator, Optional

import pytest

from .artifacts import write_artifacts
from .client import Connection
from .errors import LinkError
from .farm import Farm
from .messages import Screenshot, Status
from .session import LauncherSession
from .tls import server_context
from .xvfb import display_range

ENVIRONMENT = "ZODERUZEDIVEV_LAUNCHER"
INI = "zoderuzedivev_launcher"
MARKER = "launcher"
MODES = ("local", "display", "remote")
_SESSION = pytest.StashKey[LauncherSession]()
_TEST = pytest.StashKey["_TestRecord"]()

# Each option, and the environment variable that gives it when the command line does not.
_OPTIONS = [
    ("mode", "ZDV_MODE", "local, display or remote (default: remote with --zdv-listen, "
     "display with --zdv-display, else local)"),
    ("displays", "ZDV_DISPLAYS", "local mode: the display numbers Xvfb may take, FIRST-LAST "
     "(default 100-899)"),
    ("display", "ZDV_DISPLAY", "display mode: the existing X display (default: DISPLAY)"),
    ("listen", "ZDV_LISTEN", "remote mode: HOST:PORT the farm's launchers connect to"),
    ("machine", "ZDV_MACHINE", "remote mode: the handshake identifier (-id) of the machine to "
     "test on (default: any)"),
    ("connect-timeout", "ZDV_CONNECT_TIMEOUT", "remote mode: seconds to wait for the machine "
     "(default 120)"),
    ("tls-cert", "ZDV_TLS_CERT", "the driver's TLS certificate (PEM): the link runs over TLS"),
    ("tls-key", "ZDV_TLS_KEY", "its private key (default: in the certificate's file)"),
    ("tls-ca", "ZDV_TLS_CA", "the CA that launcher certificates must chain to (mutual TLS)"),
    ("artifacts", "ZDV_ARTIFACTS", "folder for failed tests' screenshots, crash logs and logs "
     "(default: zdv-artifacts under pytest's base temporary folder)"),
]


@dataclass
class _TestRecord:
    """What one test's artifacts are cut from: its connection as the test began."""

    connection: Connection
    folder: Path
    first_log_line: int
    screenshot_before: Optional[Screenshot]
    crash_before: Optional[Status]


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.addini(INI, "path of the launcher binary (unless %s is set)" % ENVIRONMENT)
    group = parser.getgroup("zoderuzedivev", "the launcher fixture")
    for name, variable, meaning in _OPTIONS:
        group.addoption("--zdv-" + name, dest="zdv_" + name.replace("-", "_"), default=None,
                        help="%s; also %s" % (meaning, variable))


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers",
        "%s(target, *args, options=(), screen='640x480x24', call_timeout=30): the target the "
        "launcher fixture runs, its arguments, the launcher's options, the X screen and the "
        "default wait for an answer (local and display modes)" % MARKER,
    )


def setting(config: pytest.Config, name: str) -> Optional[str]:
    """An option of the fixture: the command line's, else its environment variable's."""
    value = config.getoption("zdv_" + name.replace("-", "_"))
    if value is None:
        variable = next(variable for option, variable, _ in _OPTIONS if option == name)
        value = os.environ.get(variable) or None
    return None if value is None else str(value)


def mode(config: pytest.Config) -> str:
    chosen = setting(config, "mode")
    if chosen is None:
        if setting(config, "listen") is not None:
            return "remote"
        return "display" if setting(config, "display") is not None else "local"
    if chosen not in MODES:
        raise pytest.UsageError("--zdv-mode is one of %s, not %r" % (", ".join(MODES), chosen))
    return chosen


@pytest.fixture(scope="session")
def zdv_farm(pytestconfig: pytest.Config) -> Iterator[Farm]:
    """Remote mode: the listener that farm machines' launchers connect to."""
    listen = setting(pytestconfig, "listen")
    if listen is None:
        raise pytest.UsageError("remote mode needs --zdv-listen HOST:PORT (or ZDV_LISTEN)")
    host, _, port = listen.rpartition(":")
    try:
        number = int(port)
    except ValueError:
        raise pytest.UsageError("--zdv-listen is HOST:PORT, not %r" % listen) from None
    with Farm(host or "0.0.0.0", number, ssl_context=_ssl_context(pytestconfig)) as farm:
        yield farm


@pytest.fixture
def launcher_session(request: pytest.FixtureRequest) -> Iterator[LauncherSession]:
    """Local mode: a private Xvfb and a launcher connected and handshaken; display mode: the
    launcher alone, on the existing display. Ended at teardown."""
    config = request.config
    chosen = mode(config)
    if chosen == "remote":
        pytest.fail("remote mode has no launcher_session: the farm machine runs the launcher",
                    pytrace=False)
    marker = request.node.get_closest_marker(MARKER)
    if marker is None or not marker.args:
        pytest.fail(
            "a test using the launcher fixture names its target: "
            "@pytest.mark.%s(target, *args, options=[...])" % MARKER,
            pytrace=False,
        )
    target, *target_args = (str(arg) for arg in marker.args)
    where: dict[str, Any] = {"ssl_context": _ssl_context(config)}
    if chosen == "display":
        display = setting(config, "display") or os.environ.get("DISPLAY")
        if not display:
            raise pytest.UsageError("display mode needs --zdv-display or DISPLAY")
        where["display"] = display
    elif setting(config, "displays") is not None:
        try:
            where["displays"] = display_range(str(setting(config, "displays")))
        except ValueError as error:
            raise pytest.UsageError("--zdv-displays: %s" % error) from None
    session = LauncherSession(
        _launcher_path(config), target, target_args, **where, **marker.kwargs
    )
    request.node.stash[_SESSION] = session
    try:
        yield session
    finally:
        session.close()


@pytest.fixture
def launcher(request: pytest.FixtureRequest) -> Iterator[Connection]:
    """The launcher's connection, already handshaken (connection.handshaken). In remote mode
    the machine's connection goes from test to test: its target is stopped after each."""
    if mode(request.config) != "remote":
        session: LauncherSession = request.getfixturevalue("launcher_session")
        assert session.connection is not None
        _record(request, session.connection)
        yield session.connection
        return
    farm: Farm = request.getfixturevalue("zdv_farm")
    timeout = float(setting(request.config, "connect-timeout") or 120)
    connection = farm.session(setting(request.config, "machine"), timeout=timeout)
    _record(request, connection)
    try:
        yield connection
    finally:
        try:
            connection.stop()
        except LinkError:
            connection.close()  # its machine's launcher connects anew for the next test
        else:
            # Its artifacts are written by now; the next test's lines start afresh.
            connection.log_lines.clear()
            farm.give_back(connection)


@pytest.hookimpl(hookwrapper=True)  # type: ignore[misc]
def pytest_runtest_makereport(
    item: pytest.Item, call: pytest.CallInfo[None]
) -> Generator[None, Any, None]:
    # A failed test shows what the launcher wrote to its standard error and how it ended if
    # it has, and names the artifacts it left.
    outcome = yield
    report = outcome.get_result()
    if not report.failed:
        return
    session = item.stash.get(_SESSION, None)
    stderr = session.stderr_text() if session is not None else None
    if session is not None:
        if stderr:
            report.sections.append(("launcher standard error", stderr))
        ended = session.process.poll() if session.process is not None else None
        if ended is not None:
            report.sections.append(("launcher exit status", str(ended)))
    test = item.stash.get(_TEST, None)
    if test is None:
        return
    connection = test.connection
    shot = connection.last_screenshot
    crash = connection.last_crash
    written = write_artifacts(
        test.folder,
        shot if shot is not test.screenshot_before else None,
        crash if crash is not test.crash_before else None,
        connection.log_lines[test.first_log_line :],
        stderr,
    )
    if written:
        report.sections.append(
            ("launcher artifacts", "\n".join(str(path) for path in written))
        )
        _attach_to_html(item, report, test.folder / "screenshot.png")


def _record(request: pytest.FixtureRequest, connection: Connection) -> None:
    chosen = setting(request.config, "artifacts")
    if chosen is not None:
        base = Path(chosen)
    else:
        factory: pytest.TempPathFactory = request.getfixturevalue("tmp_path_factory")
        base = factory.getbasetemp() / "zdv-artifacts"
    name = re.sub(r"[^\w.-]+", "_", request.node.nodeid).strip("_")[-150:]
    request.node.stash[_TEST] = _TestRecord(
        connection,
        base / name,
        len(connection.log_lines),
        connection.last_screenshot,
        connection.last_crash,
    )


def _attach_to_html(item: pytest.Item, report: Any, screenshot: Path) -> None:
    if not screenshot.exists() or not item.config.pluginmanager.hasplugin("html"):
        return
    import base64

    import pytest_html

    image = pytest_html.extras.image(base64.b64encode(screenshot.read_bytes()).decode(), "PNG")
    # pytest-html 4 reads report.extras, older ones report.extra.
    for name in ("extras", "extra"):
        setattr(report, name, [*getattr(report, name, []), image])


def _ssl_context(config: pytest.Config) -> Optional[ssl.SSLContext]:
    certificate = setting(config, "tls-cert")
    if certificate is None:
        return None
    return server_context(certificate, setting(config, "tls-key"), setting(config, "tls-ca"))


def _launcher_path(config: pytest.Config) -> str:
    path = os.environ.get(ENVIRONMENT) or config.getini(INI) or shutil.which("zoderuzedivev")
    if not path:
        pytest.fail(
            "no launcher: set %s or the %s ini option, or put zoderuzedivev on PATH"
            % (ENVIRONMENT, INI),
            pytrace=False,
        )
    return str(path)
