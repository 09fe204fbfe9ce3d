"""Farm sessions against real launchers: several machines dialling one Farm at once, handed
out by their handshake identifier whatever order they came in, and the rest as they arrive;
refused TLS sessions kept without stopping the farm."""

import time
from pathlib import Path
from typing import Iterator, Optional

import pytest

from certificates import Pair, make_certificates
from child_pytest import FarmMachine
from conftest import target
from zoderuzedivev import Connection, Farm, State, Timeout, Xvfb, server_context

DEMO = target("demo_window_target")


@pytest.fixture
def xvfb() -> Iterator[Xvfb]:
    with Xvfb() as server:
        yield server


def test_sessions_by_identifier_and_as_they_arrive(xvfb: Xvfb) -> None:
    with Farm() as farm:
        machines = [FarmMachine(farm.port, "box%d" % n, xvfb.display, DEMO) for n in range(1, 5)]
        try:
            box3 = farm.session("box3", timeout=30)
            box1 = farm.session("box1", timeout=30)
            rest = []
            for connection in farm.arrivals(timeout=30):
                rest.append(connection)
                if len(rest) == 2:
                    break
            assert connection_ids([box3, box1]) == ["box3", "box1"]
            assert sorted(connection_ids(rest)) == ["box2", "box4"]
            everyone = [box3, box1, *rest]
            # All four at once: each is its own launcher, with its own target.
            assert [c.start().state for c in everyone] == [State.RUNNING] * 4
            assert len({c.peer for c in everyone}) == 4
            assert [c.stop().exit_code for c in everyone] == [143] * 4
            for connection in everyone:
                connection.shutdown()
            for machine in machines:
                assert machine.process.wait(timeout=15) == 0
            with pytest.raises(Timeout, match="'box9'"):
                farm.session("box9", timeout=0.5)
            assert farm.waiting() == [] and farm.refusals == []
        finally:
            for machine in machines:
                machine.stop()


def test_a_connection_given_back_goes_to_the_next_session_of_its_machine(xvfb: Xvfb) -> None:
    with Farm() as farm:
        machine = FarmMachine(farm.port, "box7", xvfb.display, DEMO)
        try:
            first = farm.session("box7", timeout=30)
            farm.give_back(first)
            assert farm.waiting() == ["box7"]
            assert farm.session(timeout=5) is first
            first.shutdown()
        finally:
            machine.stop()


def connection_ids(connections: list[Connection]) -> list[Optional[str]]:
    return [connection.identifier for connection in connections]


def test_refused_tls_sessions_do_not_stop_the_farm(xvfb: Xvfb, tmp_path: Path) -> None:
    made = make_certificates(tmp_path)
    context = server_context(made.driver.certificate, made.driver.key, launcher_ca=made.ca)

    def tls_options(pair: Pair) -> list[str]:
        return ["-tlsca", str(made.ca), "-tlscert", str(pair.certificate),
                "-tlskey", str(pair.key)]

    with Farm(ssl_context=context) as farm:
        machines = [
            FarmMachine(
                farm.port, "rogue", xvfb.display, DEMO, tls_options(made.untrusted_launcher)
            ),
            FarmMachine(farm.port, "box1", xvfb.display, DEMO, tls_options(made.launcher)),
        ]
        try:
            box1 = farm.session("box1", timeout=30)
            assert box1.start().state == State.RUNNING
            deadline = time.monotonic() + 10
            while not farm.refusals and time.monotonic() < deadline:
                with pytest.raises(Timeout):
                    farm.session("rogue", timeout=0.5)
            assert farm.refusals, "the rogue machine's session was not refused"
            assert all(
                cause.startswith("the launcher's certificate was refused: ")
                for cause in farm.refusals
            ), farm.refusals
            box1.shutdown()
        finally:
            for machine in machines:
                machine.stop()
