/*
 * Checks the mismatch sentences with two tables, where each row holds a step's words, a response
 * and the exact sentences it should give. The words go through ParseDriverSteps, so the tests also
 * cover how options become expectations. Rows point at responses built above each table, which
 * several rows share and none changes.
 */
#include "driver/step_expectations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Returns the first step only. EXPECT_TRUE does not stop the test, so a failed parse that leaves
// no steps yields a default step instead of an index into an empty vector.
DriverStep Step(const std::vector<std::string>& words) {
  std::vector<DriverStep> steps;
  std::string error;
  EXPECT_TRUE(ParseDriverSteps(words, &steps, &error)) << error;
  return steps.empty() ? DriverStep() : steps[0];
}

// Leaves the exit code and the crash log unset, so both read as absent until a test sets them.
LauncherStatusResponse Status(LauncherStatusResponse::StatusType status) {
  LauncherStatusResponse response;
  response.set_status(status);
  return response;
}

TEST(StepExpectationsTest, StatusResponsesAgainstTheirSteps) {
  LauncherStatusResponse crashed = Status(LauncherStatusResponse::CRASHED);
  crashed.set_crashlog("QUARN-CRASHLOG V1\n");
  LauncherStatusResponse exited = Status(LauncherStatusResponse::STOPPED);
  exited.set_exitcode(3);
  // Has neither exit code nor crash log, and so serves the rows where one is missing.
  const LauncherStatusResponse running = Status(LauncherStatusResponse::RUNNING);
  struct Case {
    std::vector<std::string> step;
    MessageKind kind;
    const LauncherStatusResponse* response;
    std::vector<std::string> mismatches;
  };
  // Whole vectors are compared, so the order of sentences counts: the kind comes before the
  // status. The first row shows that a crash log nobody asked about is no mismatch.
  const Case cases[] = {
      {{"status"}, RESPONSE_OK, &crashed, {}},
      {{"status"}, RESPONSE_ERROR, &running, {"expected RESPONSE_OK, got RESPONSE_ERROR"}},
      {{"start", "expect=error"},
       RESPONSE_OK,
       &running,
       {"expected RESPONSE_ERROR, got RESPONSE_OK"}},
      {{"start", "expect=any"}, RESPONSE_ERROR, &running, {}},
      {{"status", "expect-status=CRASHED"}, RESPONSE_OK, &crashed, {}},
      {{"status", "expect-status=CRASHED", "expect=error"},
       RESPONSE_OK,
       &running,
       {"expected RESPONSE_ERROR, got RESPONSE_OK", "expected status CRASHED, got RUNNING"}},
      {{"stop", "expect-exitcode=3"}, RESPONSE_OK, &exited, {}},
      {{"stop", "expect-exitcode=0"}, RESPONSE_OK, &exited, {"expected exit code 0, got 3"}},
      {{"stop", "expect-exitcode=0"}, RESPONSE_OK, &running, {"expected exit code 0, got none"}},
      {{"status", "expect-crashlog=no"},
       RESPONSE_OK,
       &crashed,
       {"expected crash log: no, got: yes"}},
      // Asking for the crash log in a file expects one...
      {{"status", "crashlog=c.txt"}, RESPONSE_OK, &running, {"expected crash log: yes, got: no"}},
      // ...unless the step says it may be missing.
      {{"status", "crashlog=c.txt", "expect-crashlog=no"}, RESPONSE_OK, &running, {}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& word : c.step) joined += word + " ";
    // Names the failing row by its words, as all rows share one assertion.
    SCOPED_TRACE(joined);
    EXPECT_EQ(StatusMismatches(Step(c.step), c.kind, *c.response), c.mismatches);
  }
}

TEST(StepExpectationsTest, ScreenshotResponsesAgainstTheirSteps) {
  LauncherScreenshotResponse unknown;
  unknown.set_md5("0x01");
  unknown.set_blank(false);
  unknown.set_imagedata("png");
  // Same fields as unknown but for the image, so rows that swap the two test the image alone.
  LauncherScreenshotResponse known;
  known.set_md5("0x01");
  known.set_blank(false);
  LauncherScreenshotResponse blank;
  blank.set_md5("0x02");
  blank.set_blank(true);
  // With no field set, it gives the "got no verdict" case, which differs from a verdict of no.
  const LauncherScreenshotResponse nothing;
  struct Case {
    std::vector<std::string> step;
    const LauncherScreenshotResponse* response;
    std::vector<std::string> mismatches;
  };
  // The second to fourth rows trace the image rule: png= passes with an image, fails without one,
  // and passes again without one once expect-image=no overrides it.
  const Case cases[] = {
      {{"screenshot"}, &nothing, {}},
      {{"screenshot", "png=s.png"}, &unknown, {}},
      {{"screenshot", "png=s.png"}, &known, {"expected image: yes, got: no"}},
      {{"screenshot", "png=s.png", "expect-image=no"}, &known, {}},
      {{"screenshot", "expect-image=no"}, &unknown, {"expected image: no, got: yes"}},
      {{"screenshot", "expect-blank=yes"}, &blank, {}},
      {{"screenshot", "expect-blank=yes"}, &known, {"expected blank: yes, got: no"}},
      {{"screenshot", "expect-blank=no"}, &nothing, {"expected blank: no, got no verdict"}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& word : c.step) joined += word + " ";
    SCOPED_TRACE(joined);
    // The kind is RESPONSE_OK throughout and no row sets expect=, so the sentences come from the
    // image and blank checks.
    EXPECT_EQ(ScreenshotMismatches(Step(c.step), RESPONSE_OK, *c.response), c.mismatches);
  }
}

}  // namespace
