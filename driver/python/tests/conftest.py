import os

pytest_plugins = ["zoderuzedivev.pytest_plugin"]


def target(name: str) -> str:
    """A program of the build's target directory (ZDV_TARGETS_DIR)."""
    return os.path.join(os.environ["ZDV_TARGETS_DIR"], name)
