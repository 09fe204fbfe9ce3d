"""Certificates for TLS tests, made on the spot: a farm CA, the driver's certificate (for
127.0.0.1), a launcher's, and a launcher's from a CA nobody trusts."""

import datetime
import ipaddress
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


@dataclass(frozen=True)
class Pair:
    certificate: Path
    key: Path


@dataclass(frozen=True)
class Certificates:
    ca: Path
    driver: Pair
    launcher: Pair
    untrusted_launcher: Pair


def make_certificates(folder: Path) -> Certificates:
    ca_key, ca = _issue("Farm CA", None, None, None)
    rogue_key, rogue = _issue("Rogue CA", None, None, None)
    # The launcher checks the driver's certificate against -host 127.0.0.1.
    loopback = x509.IPAddress(ipaddress.IPv4Address("127.0.0.1"))
    launcher_name = x509.DNSName("launcher.example")
    client, server = ExtendedKeyUsageOID.CLIENT_AUTH, ExtendedKeyUsageOID.SERVER_AUTH
    driver = _issue("driver", (ca_key, ca), loopback, server)
    launcher = _issue("launcher", (ca_key, ca), launcher_name, client)
    untrusted = _issue("launcher", (rogue_key, rogue), launcher_name, client)
    (folder / "ca.pem").write_bytes(ca.public_bytes(serialization.Encoding.PEM))
    return Certificates(
        ca=folder / "ca.pem",
        driver=_write(folder, "driver", driver),
        launcher=_write(folder, "launcher", launcher),
        untrusted_launcher=_write(folder, "untrusted-launcher", untrusted),
    )


def _issue(
    name: str,
    issuer: Optional[tuple[ec.EllipticCurvePrivateKey, x509.Certificate]],
    alt_name: Optional[x509.GeneralName],
    usage: Optional[x509.ObjectIdentifier],
) -> tuple[ec.EllipticCurvePrivateKey, x509.Certificate]:
    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (
        x509.CertificateBuilder()
        .subject_name(subject)
        .issuer_name(issuer[1].subject if issuer else subject)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(minutes=5))
        .not_valid_after(now + datetime.timedelta(days=30))
        .add_extension(x509.BasicConstraints(ca=issuer is None, path_length=None), critical=True)
    )
    if alt_name is not None:
        builder = builder.add_extension(x509.SubjectAlternativeName([alt_name]), critical=False)
    if usage is not None:
        builder = builder.add_extension(x509.ExtendedKeyUsage([usage]), critical=False)
    if issuer is None:
        builder = builder.add_extension(
            x509.KeyUsage(False, False, False, False, False, True, True, False, False),
            critical=True,
        )
    return key, builder.sign(issuer[0] if issuer else key, hashes.SHA256())


def _write(
    folder: Path, name: str, issued: tuple[ec.EllipticCurvePrivateKey, x509.Certificate]
) -> Pair:
    key, certificate = issued
    pair = Pair(folder / (name + ".pem"), folder / (name + "-key.pem"))
    pair.certificate.write_bytes(certificate.public_bytes(serialization.Encoding.PEM))
    pair.key.write_bytes(
        key.private_bytes(
            serialization.Encoding.PEM,
            serialization.PrivateFormat.PKCS8,
            serialization.NoEncryption(),
        )
    )
    return pair
