"""The shipped settings file holds every variable the units read, each at the units' default.

Usage: settings_file_test.py SETTINGS UNIT...

SETTINGS is the /etc/default/zoderuzedivev template, each UNIT a systemd unit template. The
variables a unit's ExecStart= reads are exactly those it gives a default with Environment=,
those the settings file sets, and to the same values, so that a missing line, a deleted file
and the file as shipped all run the same command.
"""

import re
import sys
import unittest
from typing import Dict, List, Set


def Assignments(lines: List[str]) -> Dict[str, str]:
    values = {}
    for line in lines:
        name, _, value = line.partition("=")
        values[name] = value
    return values


def SettingsValues(settings: str) -> Dict[str, str]:
    return Assignments([line for line in settings.splitlines()
                        if line and not line.startswith("#")])


def UnitDefaults(unit: str) -> Dict[str, str]:
    return Assignments(re.findall(r"^Environment=(.*)$", unit, re.M))


def UnitReads(unit: str) -> Set[str]:
    match = re.search(r"^ExecStart=((?:.*\\\n)*.*)$", unit, re.M)
    if match is None:
        return set()
    return set(re.findall(r"\$\{?(\w+)\}?", match.group(1)))


def Disagreements(settings: str, units: Dict[str, str]) -> List[str]:
    found = []
    values = SettingsValues(settings)
    for name, unit in sorted(units.items()):
        reads = UnitReads(unit)
        defaults = UnitDefaults(unit)
        if not reads:
            found.append("%s reads no variable" % name)
        if set(defaults) != reads:
            found.append("%s reads %s, with defaults for %s" % (name, sorted(reads),
                                                               sorted(defaults)))
        for variable in sorted(reads):
            if values.get(variable) != defaults.get(variable):
                found.append("%s: %s is %r in the settings, %r in %s" % (
                    name, variable, values.get(variable), defaults.get(variable), name))
    return found


class SettingsFileTest(unittest.TestCase):
    maxDiff = None
    settings = ""
    units: Dict[str, str] = {}

    def test_the_settings_hold_the_units_defaults(self) -> None:
        self.assertEqual(Disagreements(self.settings, self.units), [])

    # The check itself, on the tree's files each damaged in one place.
    def test_a_changed_default_disagrees(self) -> None:
        damaged = self.settings.replace("ZDV_DRIVER_PORT=7000", "ZDV_DRIVER_PORT=7001")
        self.assertNotEqual(damaged, self.settings)
        self.assertNotEqual(Disagreements(damaged, self.units), [])

    def test_a_missing_variable_disagrees(self) -> None:
        damaged = self.settings.replace("\nZDV_OPTIONS=\n", "\n#ZDV_OPTIONS=\n")
        self.assertNotEqual(damaged, self.settings)
        self.assertNotEqual(Disagreements(damaged, self.units), [])

    def test_a_variable_read_without_a_default_disagrees(self) -> None:
        units = {name: unit.replace("-bin $ZDV_TARGET", "-bin $ZDV_TARGET $ZDV_MORE")
                 for name, unit in self.units.items()}
        self.assertNotEqual(units, self.units)
        self.assertNotEqual(Disagreements(self.settings, units), [])


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as settingsFile:
        SettingsFileTest.settings = settingsFile.read()
    for path in sys.argv[2:]:
        with open(path, encoding="utf-8") as unitFile:
            SettingsFileTest.units[path.rsplit("/", 1)[-1]] = unitFile.read()
    unittest.main(argv=sys.argv[:1])
