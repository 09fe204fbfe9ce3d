/*
 * Compares a response with what its step expected and returns the differences as sentences,
 * printing and storing nothing. The status and screenshot checks both start from the kind check
 * and append their own findings, so a wrong kind does not hide a wrong field, and the kind
 * sentence comes first. An optional expectation that is unset adds nothing, except that naming an
 * output file implies its content is expected.
 */
#include "driver/step_expectations.h"

#include "driver/frame_names.h"

namespace {

std::string YesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

std::vector<std::string> KindMismatches(const DriverStep& step, MessageKind kind) {
  MessageKind wanted = RESPONSE_OK;
  switch (step.expectedKind) {
    case DriverStep::ExpectedKind::kAny:
      return {};
    case DriverStep::ExpectedKind::kOk:
      break;
    case DriverStep::ExpectedKind::kError:
      wanted = RESPONSE_ERROR;
      break;
  }
  if (kind == wanted) return {};
  return {"expected " + MessageKindName(wanted) + ", got " + MessageKindName(kind)};
}

std::vector<std::string> StatusMismatches(const DriverStep& step, MessageKind kind,
                                          const LauncherStatusResponse& response) {
  std::vector<std::string> found = KindMismatches(step, kind);
  if (step.expectedStatus && *step.expectedStatus != response.status()) {
    // The expected status needs a cast to the enum before its name can be looked up.
    found.push_back("expected status " +
                    LauncherStatusResponse::StatusType_Name(
                        static_cast<LauncherStatusResponse::StatusType>(*step.expectedStatus)) +
                    ", got " + LauncherStatusResponse::StatusType_Name(response.status()));
  }
  if (step.expectedExitCode) {
    // Presence is tested first: an unset field reads as its default, which could pass for the
    // expected code.
    if (!response.has_exitcode()) {
      found.push_back("expected exit code " + std::to_string(*step.expectedExitCode) +
                      ", got none");
    } else if (response.exitcode() != *step.expectedExitCode) {
      found.push_back("expected exit code " + std::to_string(*step.expectedExitCode) + ", got " +
                      std::to_string(response.exitcode()));
    }
  }
  // Asking for the crash log in a file is expecting one, unless the step says otherwise.
  const bool wantCrashlog = step.expectCrashlog.value_or(!step.crashlogFile.empty());
  // With neither option given, nothing is checked and an unrequested crash log passes. With
  // expect-crashlog=no, wantCrashlog is false, and the first operand is what keeps the check on.
  if ((step.expectCrashlog || wantCrashlog) && wantCrashlog != response.has_crashlog()) {
    found.push_back("expected crash log: " + YesNo(wantCrashlog) +
                    ", got: " + YesNo(response.has_crashlog()));
  }
  return found;
}

std::vector<std::string> ScreenshotMismatches(const DriverStep& step, MessageKind kind,
                                              const LauncherScreenshotResponse& response) {
  std::vector<std::string> found = KindMismatches(step, kind);
  // Asking for the image in a file is expecting one, unless the step says otherwise.
  const bool wantImage = step.expectImage.value_or(!step.pngFile.empty());
  // Same rule as for the crash log: expect-image=no must still report an image that came.
  if ((step.expectImage || wantImage) && wantImage != response.has_imagedata()) {
    found.push_back("expected image: " + YesNo(wantImage) +
                    ", got: " + YesNo(response.has_imagedata()));
  }
  if (step.expectBlank) {
    // No verdict is a mismatch whether yes or no was expected.
    if (!response.has_blank()) {
      found.push_back("expected blank: " + YesNo(*step.expectBlank) + ", got no verdict");
    } else if (response.blank() != *step.expectBlank) {
      found.push_back("expected blank: " + YesNo(*step.expectBlank) +
                      ", got: " + YesNo(response.blank()));
    }
  }

  return found;
}
