"""Child processes this package starts (an X server, a launcher), ended by pid, bounded, and
which of them holds a connection."""

import os
import socket
import subprocess
import sys
from typing import List, Optional, Set, Tuple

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
    """Whether process process_id, or a process below it (the launcher under a wrapper that
    forks), holds the IPv4 TCP socket that goes from local to remote, as /proc shows it; True
    when /proc cannot tell."""
    wanted = (_proc_address(local), _proc_address(remote))
    try:
        with open("/proc/net/tcp") as table:
            rows = [line.split() for line in table.readlines()[1:]]
    except OSError:
        return True
    links = {"socket:[%s]" % row[9] for row in rows if len(row) > 9 and (row[1], row[2]) == wanted}
    # The processes below are looked up only when the launcher itself holds none of them.
    return _holds_one_of(process_id, links) or any(
        _holds_one_of(below, links) for below in _descendants(process_id)
    )


def _holds_one_of(process_id: int, links: Set[str]) -> bool:
    """Whether a descriptor of process_id is one of links; True when its descriptors are
    another user's to see."""
    try:
        descriptors = os.listdir("/proc/%d/fd" % process_id)
    except PermissionError:
        return True
    except OSError:
        return False  # it has ended
    for descriptor in descriptors:
        try:
            if os.readlink("/proc/%d/fd/%s" % (process_id, descriptor)) in links:
                return True
        except OSError:
            continue
    return False


def _descendants(process_id: int) -> List[int]:
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                # The parent is the second field after the name, which may hold spaces and ")".
                parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
    # A snapshot taken while pids are reused may show a cycle: each process is listed once.
    found = [process_id]
    for holder in found:
        found.extend(
            child for child, parent in parents.items() if parent == holder and child not in found
        )
    return found[1:]


def _proc_address(address: Tuple[str, int]) -> str:
    # /proc/net/tcp writes the address's four bytes as one number in host order, then the
    # port, both in hex.
    word = int.from_bytes(socket.inet_aton(address[0]), sys.byteorder)
    return "%08X:%04X" % (word, address[1])
