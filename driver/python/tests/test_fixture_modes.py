"""The launcher fixture in each of its modes, in child pytest runs as a farm's suite runs
it: a private Xvfb on a given display range, an existing display, remote farm machines
(plain and over mutual TLS, named or any); and the artifacts of a deliberately failing test."""

import os
import subprocess
from pathlib import Path
from typing import Iterator

import pytest

from certificates import make_certificates
from child_pytest import FarmMachine, free_port, run_pytest
from conftest import target
from zoderuzedivev import Xvfb

DEMO = target("demo_window_target")
CRASH = target("process_crash")


@pytest.fixture
def xvfb() -> Iterator[Xvfb]:
    with Xvfb() as server:
        yield server


def passed(result: subprocess.CompletedProcess[str], count: int) -> bool:
    return "%d passed" % count in result.stdout


def test_local_mode_takes_its_display_from_the_range(tmp_path: Path) -> None:
    first = 900 + os.getpid() % 50
    result = run_pytest(
        tmp_path,
        """
        import pytest
        from zoderuzedivev import State

        @pytest.mark.launcher(%r)
        def test_on_a_display_of_the_range(launcher_session, launcher):
            assert launcher_session.xvfb is not None
            assert %d <= int(launcher_session.display[1:]) <= %d
            assert launcher.start().state == State.RUNNING
        """ % (DEMO, first, first + 9),
        "--zdv-displays", "%d-%d" % (first, first + 9),
    )
    assert passed(result, 1), result.stdout + result.stderr


def test_display_mode_uses_the_existing_display(tmp_path: Path, xvfb: Xvfb) -> None:
    source = """
        import pytest
        from zoderuzedivev import State, settled_screen

        @pytest.mark.launcher(%r)
        def test_on_the_display(launcher_session, launcher):
            assert launcher_session.xvfb is None and launcher_session.display == %r
            assert launcher.start().state == State.RUNNING
            settled_screen(launcher, lambda image: image.pixel(100, 140) == (0xE0, 0x30, 0x30))
        """ % (DEMO, xvfb.display)
    by_option = run_pytest(tmp_path / "option", source, "--zdv-display", xvfb.display)
    assert passed(by_option, 1), by_option.stdout + by_option.stderr
    os.environ["DISPLAY"] = xvfb.display
    try:
        by_variable = run_pytest(tmp_path / "variable", source, "--zdv-mode", "display")
    finally:
        del os.environ["DISPLAY"]
    assert passed(by_variable, 1), by_variable.stdout + by_variable.stderr


REMOTE_SUITE = """
    from zoderuzedivev import State

    def test_first(launcher):
        assert launcher.handshaken.identifier == %(machine)r
        assert launcher.start().state == State.RUNNING

    def test_second_on_the_same_machine(launcher):
        # The target of the test before was stopped when it ended.
        assert launcher.status().state == State.STOPPED
        assert launcher.start().state == State.RUNNING
    """


@pytest.mark.parametrize("tls", [False, True], ids=["plain", "mutual TLS"])
def test_remote_mode_tests_on_the_named_machine(tmp_path: Path, xvfb: Xvfb, tls: bool) -> None:
    port = free_port()
    options = ["--zdv-listen", "127.0.0.1:%d" % port, "--zdv-machine", "box7",
               "--zdv-connect-timeout", "60"]
    launcher_options: list[str] = []
    if tls:
        made = make_certificates(tmp_path)
        options += ["--zdv-tls-cert", str(made.driver.certificate),
                    "--zdv-tls-key", str(made.driver.key), "--zdv-tls-ca", str(made.ca)]
        launcher_options = ["-tlsca", str(made.ca), "-tlscert", str(made.launcher.certificate),
                            "-tlskey", str(made.launcher.key)]
    machines = [
        FarmMachine(port, name, xvfb.display, DEMO, launcher_options) for name in ["box6", "box7"]
    ]
    try:
        result = run_pytest(tmp_path / "suite", REMOTE_SUITE % {"machine": "box7"}, *options)
        assert passed(result, 2), result.stdout + result.stderr
        # box7's launcher ends with the run's connection. box6 was never taken (it may not
        # even have connected before the run ended).
        assert machines[1].process.wait(timeout=20) == 0
    finally:
        for machine in machines:
            machine.stop()


def test_a_failed_test_leaves_its_artifacts(tmp_path: Path) -> None:
    artifacts = tmp_path / "artifacts"
    result = run_pytest(
        tmp_path / "suite",
        """
        import time
        import pytest
        from zoderuzedivev import State, settled_screen

        # A log file that cannot be written is told on the launcher's standard error.
        @pytest.mark.launcher(
            %r, options=["-verbosity", "FINE", "-log", "/nonexistent/zdv/launcher.log"]
        )
        def test_fails_after_a_screenshot(launcher):
            launcher.start()
            settled_screen(launcher, lambda image: image.pixel(100, 140) == (0xE0, 0x30, 0x30))
            settled_screen(launcher, lambda image: False, within=0.5)

        @pytest.mark.launcher(%r, "segv", options=["-backtrace"])
        def test_fails_after_a_crash(launcher):
            launcher.start()
            while launcher.status().state == State.RUNNING:
                time.sleep(0.05)
            assert False, "crashed"

        @pytest.mark.launcher(%r)
        def test_passes(launcher):
            launcher.start()
            launcher.screenshot()
        """ % (DEMO, CRASH, DEMO),
        "--zdv-artifacts", str(artifacts),
    )
    assert "2 failed, 1 passed" in result.stdout, result.stdout + result.stderr
    folders = {folder.name: folder for folder in artifacts.iterdir()}
    assert sorted(folders) == ["test_child.py_test_fails_after_a_crash",
                               "test_child.py_test_fails_after_a_screenshot"]
    shot = folders["test_child.py_test_fails_after_a_screenshot"]
    assert (shot / "screenshot.png").read_bytes().startswith(b"\x89PNG\r\n")
    assert "[FINE]    Screenshot MD5: " in (shot / "launcher.log").read_text()
    assert not (shot / "crashlog.txt").exists()
    crash = folders["test_child.py_test_fails_after_a_crash"]
    assert (crash / "crashlog.txt").read_bytes().startswith(b"QUARN-CRASHLOG V1 ")
    assert (crash / "backtrace.txt").read_text().startswith("Signal SIGSEGV (11)")
    assert "/nonexistent/zdv/launcher.log" in (shot / "launcher-stderr.txt").read_text()
    # The report names every file written.
    for folder in folders.values():
        for path in folder.iterdir():
            assert str(path) in result.stdout, path


def test_the_screenshot_is_attached_to_the_html_report(tmp_path: Path) -> None:
    # pytest-html is no Debian package: a stand-in registers as "html" and gives its extras.
    suite = tmp_path / "suite"
    (suite / "pytest_html").mkdir(parents=True)
    (suite / "pytest_html" / "__init__.py").write_text(
        "class extras:\n"
        "    @staticmethod\n"
        "    def image(content, name='Image'):\n"
        "        return {'format': 'image', 'content': content, 'name': name}\n"
    )
    result = run_pytest(
        suite,
        """
        import pytest
        from zoderuzedivev import settled_screen

        @pytest.mark.launcher(%r)
        def test_fails_after_a_screenshot(launcher):
            launcher.start()
            settled_screen(launcher, lambda image: image.pixel(100, 140) == (0xE0, 0x30, 0x30))
            assert False
        """ % DEMO,
        conftest="""
        import base64
        from pathlib import Path

        def pytest_configure(config):
            config.pluginmanager.register(object(), "html")

        def pytest_runtest_logreport(report):
            for extra in getattr(report, "extras", []):
                Path("attached.png").write_bytes(base64.b64decode(extra["content"]))
        """,
    )
    assert "1 failed" in result.stdout, result.stdout + result.stderr
    assert (suite / "attached.png").read_bytes().startswith(b"\x89PNG\r\n")
