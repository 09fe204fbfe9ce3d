"""What a failed test leaves to look at: the last screenshot, the crash log and backtrace,
the launcher's log lines and its standard error, one file each in the test's folder."""

from pathlib import Path
from typing import Optional

from .messages import Screenshot, Status

# The launcher logs a backtrace (-backtrace) last in a crash's answer, at INFO, beginning
# with the signal.
_INFO_TAG = "[INFO]    "
_FIRST_LINE = _INFO_TAG + "Signal "


def backtrace_lines(log_lines: list[str]) -> list[str]:
    """The backtrace in a crash's log lines, without their level tag; empty if none."""
    for start, line in enumerate(log_lines):
        if line.startswith(_FIRST_LINE):
            return [
                line[len(_INFO_TAG) :] if line.startswith(_INFO_TAG) else line
                for line in log_lines[start:]
            ]
    return []


def write_artifacts(
    folder: Path,
    screenshot: Optional[Screenshot],
    crash: Optional[Status],
    log_lines: list[str],
    stderr: Optional[str],
) -> list[Path]:
    """Writes what there is into folder (made if missing) and returns the files written."""
    files: list[tuple[str, bytes]] = []
    if screenshot is not None and screenshot.png is not None:
        files.append(("screenshot.png", screenshot.png))
    if crash is not None and crash.crash_log is not None:
        files.append(("crashlog.txt", crash.crash_log))
        backtrace = backtrace_lines(crash.log_lines)
        if backtrace:
            files.append(("backtrace.txt", "".join(line + "\n" for line in backtrace).encode()))
    if log_lines:
        files.append(("launcher.log", "".join(line + "\n" for line in log_lines).encode()))
    if stderr:
        files.append(("launcher-stderr.txt", stderr.encode()))
    if not files:
        return []
    folder.mkdir(parents=True, exist_ok=True)
    written = []
    for name, data in files:
        path = folder / name
        path.write_bytes(data)
        written.append(path)
    return written
