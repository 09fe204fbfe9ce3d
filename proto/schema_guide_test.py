"""The schema's comments say of each request's answers what the protocol guide says.

Usage: schema_guide_test.py GUIDE SCHEMA

Driver authors read either one, so each request's response kind (the guide's table of
requests and responses) must agree with its message's comment in the schema, and every
warning with which the guide's screenshot section answers RESPONSE_ERROR must be named in the
SCREENSHOT request's comment. The guide is the reference: the schema may name a warning before
the guide does, never lag behind it.
"""

import re
import sys
import unittest
from typing import Dict, List, Set


def Words(text: str) -> str:
    return " ".join(text.split())


def GuideSection(guide: str, number: int) -> str:
    match = re.search(r"^## %d\. .*?(?=^## |\Z)" % number, guide, re.M | re.S)
    if match is None:
        raise ValueError("the guide has no section %d" % number)
    return match.group(0)


def GuideKinds(guide: str) -> Dict[str, str]:
    """Each request message of the guide's table of requests, with its response kind cell."""
    kinds = {}
    for line in GuideSection(guide, 3).splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) == 4 and re.fullmatch(r"`Launcher\w+Request`", cells[1]):
            kinds[cells[1].strip("`")] = cells[3]
    return kinds


def GuideScreenshotErrors(guide: str) -> Set[str]:
    """The warnings of the screenshot section's paragraphs that answer RESPONSE_ERROR."""
    warnings = set()
    for paragraph in GuideSection(guide, 7).split("\n\n"):
        text = Words(paragraph)
        if "`RESPONSE_ERROR`" in text:
            warnings.update(re.findall(r"`(\[WARNING\] [^`]*)`", text))
    return warnings


def SchemaComments(schema: str) -> Dict[str, str]:
    """Each message's comment, the // lines right above it, as one line of words."""
    comments = {}
    for match in re.finditer(r"((?:^//.*\n)+)message (\w+)", schema, re.M):
        lines = [line[2:] for line in match.group(1).splitlines()]
        comments[match.group(2)] = Words(" ".join(lines))
    return comments


def Disagreements(guide: str, schema: str) -> List[str]:
    comments = SchemaComments(schema)
    found = []
    kinds = GuideKinds(guide)
    if len(kinds) < 5:
        found.append("the guide's table of requests has %d rows" % len(kinds))
    for request, kind in sorted(kinds.items()):
        comment = comments.get(request)
        if comment is None:
            found.append("the schema has no comment on %s" % request)
            continue
        alwaysOk = kind.startswith("always `RESPONSE_OK`")
        if alwaysOk != ("always of kind RESPONSE_OK" in comment):
            found.append("%s: the guide says %r, the schema %r" % (request, kind, comment))
        if alwaysOk == ("RESPONSE_ERROR" in comment):
            found.append("%s: the guide says %r, the schema %r" % (request, kind, comment))
    errors = GuideScreenshotErrors(guide)
    if not errors:
        found.append("the guide's screenshot section names no warning of RESPONSE_ERROR")
    screenshot = comments.get("LauncherScreenshotRequest", "")
    for warning in sorted(errors):
        if '"%s"' % warning not in screenshot:
            found.append("LauncherScreenshotRequest's comment lacks %r" % warning)
    return found


class SchemaGuideTest(unittest.TestCase):
    maxDiff = None
    guide = ""
    schema = ""

    def test_the_schema_says_what_the_guide_says(self) -> None:
        self.assertEqual(Disagreements(self.guide, self.schema), [])

    # The check itself, on the tree's files each damaged in one place.
    def test_a_screenshot_said_always_ok_disagrees(self) -> None:
        damaged = re.sub(r"(answered by LauncherScreenshotResponse)[^\n]*",
                         r"\1, always of kind RESPONSE_OK.", self.schema)
        self.assertNotEqual(damaged, self.schema)
        self.assertTrue(any("LauncherScreenshotRequest" in d
                            for d in Disagreements(self.guide, damaged)))

    def test_a_request_said_to_fail_disagrees(self) -> None:
        damaged = self.schema.replace(
            "state, always of kind\n// RESPONSE_OK.", "state, or RESPONSE_ERROR.")
        self.assertNotEqual(damaged, self.schema)
        self.assertTrue(any("LauncherStatusRequest" in d
                            for d in Disagreements(self.guide, damaged)))

    def test_a_warning_the_schema_does_not_name_disagrees(self) -> None:
        damaged = self.schema.replace("Lost the connection to DISPLAY", "Lost DISPLAY")
        self.assertNotEqual(damaged, self.schema)
        self.assertTrue(any("Lost the connection" in d
                            for d in Disagreements(self.guide, damaged)))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as guideFile:
        SchemaGuideTest.guide = guideFile.read()
    with open(sys.argv[2], encoding="utf-8") as schemaFile:
        SchemaGuideTest.schema = schemaFile.read()
    unittest.main(argv=sys.argv[:1])
