"""Child processes this package starts (an X server, a launcher), ended by pid, bounded, and
which of them holds a connection."""

import os
import socket
import subprocess
import sys
from typing import Optional, Tuple

# How long a child gets after SIGTERM before SIGKILL, and after SIGKILL to be reaped.
GRACE = 5.0


def stop_process(process: subprocess.Popen, grace: float = GRACE) -> Optional[int]:  # type: ignore[type-arg]
    """Ends process (SIGTERM, then SIGKILL after grace seconds) and reaps it. Returns its exit
    status (negative: the signal that ended it), or None if it outlived even SIGKILL's wait."""
    if process.poll() is not None:
        return process.returncode
    process.terminate()
    try:
        return process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        process.kill()
    try:
        return process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        return None


def holds_connection(process_id: int, local: Tuple[str, int], remote: Tuple[str, int]) -> bool:
    """Whether process process_id holds the IPv4 TCP socket that goes from local to remote, as
    /proc shows it; True when /proc cannot tell."""
    wanted = (_proc_address(local), _proc_address(remote))
    try:
        with open("/proc/net/tcp") as table:
            rows = [line.split() for line in table.readlines()[1:]]
    except OSError:
        return True
    inodes = {row[9] for row in rows if len(row) > 9 and (row[1], row[2]) == wanted}
    try:
        descriptors = os.listdir("/proc/%d/fd" % process_id)
    except OSError:
        return False  # ended, or none of ours
    for descriptor in descriptors:
        try:
            link = os.readlink("/proc/%d/fd/%s" % (process_id, descriptor))
        except OSError:
            continue
        if link.startswith("socket:[") and link[8:-1] in inodes:
            return True
    return False


def _proc_address(address: Tuple[str, int]) -> str:
    # /proc/net/tcp writes the address's four bytes as one number in host order, then the
    # port, both in hex.
    word = int.from_bytes(socket.inet_aton(address[0]), sys.byteorder)
    return "%08X:%04X" % (word, address[1])
