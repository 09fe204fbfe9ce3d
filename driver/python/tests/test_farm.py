"""Farm sessions against real launchers: several machines dialling one Farm at once, handed
out by their handshake identifier whatever order they came in, and the rest as they arrive;
refused TLS sessions kept without stopping the farm."""

from typing import Iterator, Optional

import pytest

from child_pytest import FarmMachine
from conftest import target
from zoderuzedivev import Connection, Farm, State, Timeout, Xvfb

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
            for connection in farm.arrivals(timeout=2):
                rest.append(connection)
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
