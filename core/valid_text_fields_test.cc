/*
 * Runs the three kinds of response through MakeTextFieldsValidUtf8() and checks mended, untouched
 * and absent fields.
 */
#include "core/valid_text_fields.h"

#include <gtest/gtest.h>

#include <string>

#include "generated/launcher.pb.h"

namespace {

// FF and FE occur nowhere in UTF-8. Each is replaced by its own U+FFFD (EF BF BD), so two bad
// bytes become six.
const std::string kBad = "box\xFF\xFE";
const std::string kMended = "box\xEF\xBF\xBD\xEF\xBF\xBD";
const std::string kValid = "caf\xC3\xA9 \xF0\x9F\x98\x80";

TEST(ValidTextFieldsTest, StringFieldsAreMendedAndBytesStayExact) {
  LauncherHandshakeResponse handshake;
  handshake.set_identifier(kBad);
  handshake.set_device(kValid);
  // An overlong form of "/": the decoder must refuse it, and both bytes are replaced singly.
  handshake.set_platform("\xC0\xAF");
  handshake.add_logmessages("[INFO]    fine");
  handshake.add_logmessages("[WARNING] " + kBad);
  MakeTextFieldsValidUtf8(&handshake);
  EXPECT_EQ(handshake.identifier(), kMended);
  EXPECT_EQ(handshake.device(), kValid);
  EXPECT_EQ(handshake.platform(), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // Mending must not make an unset field present.
  EXPECT_FALSE(handshake.has_configuration());
  ASSERT_EQ(handshake.logmessages_size(), 2);
  EXPECT_EQ(handshake.logmessages(0), "[INFO]    fine");
  EXPECT_EQ(handshake.logmessages(1), "[WARNING] " + kMended);

  LauncherStatusResponse status;
  status.set_status(LauncherStatusResponse::CRASHED);
  status.set_crashlog(kBad);
  status.add_logmessages(kBad);
  MakeTextFieldsValidUtf8(&status);
  // crashlog is a bytes field, so the same bad text comes back unchanged.
  EXPECT_EQ(status.crashlog(), kBad);
  EXPECT_EQ(status.logmessages(0), kMended);

  LauncherScreenshotResponse screenshot;
  screenshot.set_md5(kBad);
  screenshot.set_format(kBad);
  screenshot.set_imagedata(kBad);
  MakeTextFieldsValidUtf8(&screenshot);
  EXPECT_EQ(screenshot.md5(), kMended);
  EXPECT_EQ(screenshot.format(), kMended);
  EXPECT_EQ(screenshot.imagedata(), kBad);
  EXPECT_FALSE(screenshot.has_width());
}

}  // namespace
