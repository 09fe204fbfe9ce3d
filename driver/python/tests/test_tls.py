"""The secure link against the real launcher: a whole session over mutual TLS, and the
sessions refused with their causes (a launcher certificate from an untrusted CA, a launcher
that speaks no TLS)."""

import os

import pytest

import zoderuzedivev.listener
from certificates import Certificates, make_certificates
from conftest import target
from zoderuzedivev import (
    LauncherSession,
    State,
    TlsRefused,
    digest,
    server_context,
    settled_screen,
)

LAUNCHER = os.environ["ZODERUZEDIVEV_LAUNCHER"]
DEMO = target("demo_window_target")


@pytest.fixture(scope="module")
def certificates(tmp_path_factory: pytest.TempPathFactory) -> Certificates:
    return make_certificates(tmp_path_factory.mktemp("certificates"))


def test_a_whole_session_over_mutual_tls(certificates: Certificates) -> None:
    context = server_context(
        certificates.driver.certificate, certificates.driver.key, launcher_ca=certificates.ca
    )
    options = [
        "-tlsca", str(certificates.ca),
        "-tlscert", str(certificates.launcher.certificate),
        "-tlskey", str(certificates.launcher.key),
    ]
    with LauncherSession(LAUNCHER, DEMO, options=options, ssl_context=context) as session:
        launcher = session.connection
        assert launcher is not None and session.handshake.ok
        assert launcher.start().state == State.RUNNING
        shot, image = settled_screen(launcher, lambda image: image.pixel(100, 140) != (0, 0, 0))
        assert digest(image.rgb) == shot.digest
        assert launcher.stop().exit_code == 143
        launcher.shutdown()
        assert session.process is not None and session.process.wait(timeout=15) == 0


@pytest.mark.parametrize(
    "launcher_tls, cause",
    [
        ("untrusted", "the launcher's certificate was refused: unable to get local issuer"),
        # A plain launcher waits for the driver's first request: no client hello comes.
        ("plain", "the launcher did not complete the TLS handshake within 1000 ms"),
        ("no certificate", "the launcher presented no certificate"),
    ],
)
def test_a_refused_session_names_its_cause(
    certificates: Certificates, launcher_tls: str, cause: str, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setattr(zoderuzedivev.listener, "TLS_HANDSHAKE_TIMEOUT", 1.0)
    context = server_context(
        certificates.driver.certificate, certificates.driver.key, launcher_ca=certificates.ca
    )
    options = {
        "untrusted": [
            "-tlsca", str(certificates.ca),
            "-tlscert", str(certificates.untrusted_launcher.certificate),
            "-tlskey", str(certificates.untrusted_launcher.key),
        ],
        "plain": [],
        "no certificate": ["-tlsca", str(certificates.ca)],
    }[launcher_tls]
    with pytest.raises(TlsRefused) as refused:
        LauncherSession(LAUNCHER, DEMO, options=options, ssl_context=context, connect_timeout=10)
    assert refused.value.cause.startswith(cause), refused.value.cause
    assert str(refused.value).startswith("refused a TLS connection: ")
