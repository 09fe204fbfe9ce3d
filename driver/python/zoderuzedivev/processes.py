"""Child processes this package starts (an X server, a launcher), ended by pid, bounded."""

import subprocess
from typing import Optional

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
