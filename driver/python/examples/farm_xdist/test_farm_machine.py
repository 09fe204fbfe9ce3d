"""Tests that run on whichever farm machine their worker has: the machine's launcher names
the program under test; each test starts it, and the fixture stops it after the test."""

from zoderuzedivev import Connection, State, settled_screen


def test_the_program_starts(launcher: Connection) -> None:
    assert launcher.start().state == State.RUNNING


def test_its_window_is_drawn(launcher: Connection) -> None:
    assert launcher.start().state == State.RUNNING
    shot, image = settled_screen(launcher, lambda image: image.pixel(100, 140) != (0, 0, 0))
    assert shot.digest is not None and image.width > 0


def test_the_stop_ends_it(launcher: Connection) -> None:
    launcher.start()
    assert launcher.stop().state == State.STOPPED


def test_the_machine_is_named(launcher: Connection) -> None:
    assert launcher.handshaken is not None and launcher.handshaken.identifier.startswith("box")
