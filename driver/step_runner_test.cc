#include "driver/step_runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/driver_listener.h"
#include "link/communicator.h"

namespace {

// A scripted launcher on a thread: it connects, then answers each request it receives with
// what answer() builds, until answer() returns false (it then closes the connection).
class ScriptedLauncher {
 public:
  // Builds the response to request number index; false ends the connection without one.
  using Answer = std::function<bool(int index, const Message::Parser& request,
                                    std::unique_ptr<Message::Parser>* response)>;

  ScriptedLauncher(uint16_t port, Answer answer)
      : thread([this, port, answer = std::move(answer)] { serve(port, answer); }) {}
  ~ScriptedLauncher() { thread.join(); }

 private:
  void serve(uint16_t port, const Answer& answer) {
    // Local to serve, so returning from serve is what ends the connection.
    Communicator communicator("127.0.0.1", port);
    std::unique_ptr<Message::Parser> request;
    // index counts from 0 over the whole run, not per step; a retried status step uses up several
    // numbers.
    for (int index = 0; communicator.receive(&request); ++index) {
      std::unique_ptr<Message::Parser> response;
      // When answer returns false, a response it may have built is dropped unsent.
      if (!answer(index, *request, &response) || !communicator.send(*response)) return;
    }
  }

  std::thread thread;
};

// Copies the type from the request, so one callback can answer steps of different types.
std::unique_ptr<Message::Parser> Respond(const Message::Parser& request, MessageKind kind,
                                         const google::protobuf::Message& message) {
  return std::make_unique<Message::Parser>(request.type(), kind, &message);
}

LauncherStatusResponse Status(LauncherStatusResponse::StatusType status) {
  LauncherStatusResponse response;
  response.set_status(status);
  return response;
}

// A failed parse is recorded as a test failure, but the steps parsed so far are still returned and
// run.
std::vector<DriverStep> Steps(const std::vector<std::string>& words) {
  std::vector<DriverStep> steps;
  std::string error;
  EXPECT_TRUE(ParseDriverSteps(words, &steps, &error)) << error;
  return steps;
}

class StepRunnerTest : public ::testing::Test {
 protected:
  // Runs words against a launcher scripted by answer; returns runAll's verdict.
  bool Run(const std::vector<std::string>& words, const ScriptedLauncher::Answer& answer) {
    DriverListener listener;
    EXPECT_TRUE(listener.isListening());
    launcher = std::make_unique<ScriptedLauncher>(listener.port(), answer);
    std::unique_ptr<DriverConnection> connection = listener.accept(5000);
    EXPECT_NE(connection, nullptr);
    if (connection == nullptr) return false;
    ResponsePrinter printer(&output, true);
    StepRunner runner(connection.get(), &printer, 3000);
    bool result = runner.runAll(Steps(words));
    connection.reset();  // lets the scripted launcher's receive end
    launcher.reset();    // joins it
    return result;
  }

  // Collects the text of all Run calls in a test, so a test that calls Run in a loop must clear
  // it.
  std::ostringstream output;
  std::unique_ptr<ScriptedLauncher> launcher;
};

// The first two answers miss both the expected status and the crash log implied by crashlog=, so
// the step asks again. The third has both, after two pauses of 250 ms, far inside the 5000 ms
// allowed.
TEST_F(StepRunnerTest, StatusRetryAsksUntilTheCrashAndSavesTheCrashLog) {
  const std::string file = ::testing::TempDir() + "step_runner_crashlog.txt";
  int statusRequests = 0;
  bool result =
      Run({"status", "expect-status=CRASHED", "retry=5000", "crashlog=" + file},
          [&](int, const Message::Parser& request, std::unique_ptr<Message::Parser>* out) {
            ++statusRequests;
            LauncherStatusResponse response = Status(LauncherStatusResponse::RUNNING);
            if (statusRequests == 3) {
              response.set_status(LauncherStatusResponse::CRASHED);
              // The length is given because the text holds a NUL: 14 characters, the NUL and 5
              // more make 20. Without it the string would stop at 14, and the test could not show
              // that the file keeps binary content.
              response.set_crashlog(std::string("QUARN-CRASHLOG\0bytes", 20));
              response.add_logmessages("[INFO]    Crashed.");
            }
            *out = Respond(request, RESPONSE_OK, response);
            return true;
          });
  EXPECT_TRUE(result) << output.str();
  EXPECT_EQ(statusRequests, 3);
  std::ifstream saved(file, std::ios::binary);
  // The extra parentheses keep this from being read as a function declaration.
  std::string content((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, std::string("QUARN-CRASHLOG\0bytes", 20));
  EXPECT_NE(output.str().find("log: [INFO]    Crashed."), std::string::npos) << output.str();
  // The count shows that the step stopped asking as soon as an answer matched.
  EXPECT_NE(output.str().find("asked 3 times"), std::string::npos) << output.str();
}

// Runs the same step with and without a report in the log lines. Both answers have the expected
// status, so only the backtrace decides the result.
TEST_F(StepRunnerTest, SavesTheBacktraceLinesBesideTheCrashLog) {
  const std::string file = ::testing::TempDir() + "step_runner_backtrace.txt";
  const std::vector<std::string> report = {
      "Signal SIGSEGV (11): address not mapped, fault address 0x0000000000000000, thread 7 \"a\"",
      "Thread 7 \"a\" (got the signal):", "  #0  0x0000000000401000 leaf+0x0 (a+0x1000)",
      "Module 0x0000000000400000-0x0000000000402000 no build-id /a"};
  for (bool withReport : {true, false}) {
    SCOPED_TRACE(withReport);
    // Removes what an earlier pass or run left. With no report nothing is written, so the file
    // stays missing and reads as empty below.
    std::remove(file.c_str());
    output.str("");
    const bool result =
        Run({"status", "expect-status=CRASHED", "backtrace=" + file},
            [&](int, const Message::Parser& request, std::unique_ptr<Message::Parser>* out) {
              LauncherStatusResponse response = Status(LauncherStatusResponse::CRASHED);
              response.set_crashlog("QUARN-CRASHLOG");
              // This line and the next carry the same tag as the report but come before its
              // "Signal" line, so they must not reach the file.
              response.add_logmessages("[INFO]    Crashed.");
              response.add_logmessages("[INFO]    Crashlog found.");
              for (const std::string& line : report) {
                if (withReport) response.add_logmessages("[INFO]    " + line);
              }
              *out = Respond(request, RESPONSE_OK, response);
              return true;
            });
    EXPECT_EQ(result, withReport) << output.str();
    std::ifstream saved(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    std::string expected;
    // The file holds the report without tags, each line ended by a line end, or nothing when no
    // report was sent.
    for (const std::string& line : report) expected += withReport ? line + "\n" : "";
    EXPECT_EQ(content, expected);
    // Printed as every other log line too.
    EXPECT_EQ(output.str().find("log: [INFO]    Thread 7") != std::string::npos, withReport);
  }
}

// Both screenshots belong to one Run and so to one StepRunner, which is what lets the second step
// know the first one's digest.
TEST_F(StepRunnerTest, KnownSeenSendsTheDigestsOfEarlierScreenshots) {
  const std::string png = ::testing::TempDir() + "step_runner_shot.png";
  std::vector<std::vector<std::string>> knownSent;
  bool result =
      Run({"screenshot", "png=" + png, "screenshot", "known=0xfeed", "known=seen",
           "known-timeout=100", "expect-image=no"},
          [&](int index, const Message::Parser& request, std::unique_ptr<Message::Parser>* out) {
            std::unique_ptr<google::protobuf::Message> decoded = request.decode();
            // decode returns the base type; the cast is valid because this session sends
            // screenshot requests only.
            const auto& asked = static_cast<const LauncherScreenshotRequest&>(*decoded);
            // Copies the digests out, as the decoded request is gone when the callback returns.
            knownSent.emplace_back(asked.knownmd5s().begin(), asked.knownmd5s().end());
            LauncherScreenshotResponse response;
            response.set_md5("0x0123");
            response.set_blank(false);
            // Only the first answer has an image: png= needs one there, while expect-image=no
            // rejects one in the second.
            if (index == 0) {
              response.set_format("png");
              response.set_width(2);
              response.set_height(1);
              // Four bytes, since P is no hex digit and so ends the escape; the output check below
              // counts on that size.
              response.set_imagedata("\x89PNG");
            }
            *out = Respond(request, RESPONSE_OK, response);
            return true;
          });
  EXPECT_TRUE(result) << output.str();
  ASSERT_EQ(knownSent.size(), 2u);
  EXPECT_TRUE(knownSent[0].empty());
  // Digests named in the step come first, then the seen ones; 0x0123 is from the first answer.
  EXPECT_EQ(knownSent[1], (std::vector<std::string>{"0xfeed", "0x0123"}));
  EXPECT_NE(output.str().find("image: png 2x1, 4 bytes -> " + png), std::string::npos)
      << output.str();
}

// The launcher counts known digests only with a time limit, so digests never go without one.
TEST_F(StepRunnerTest, KnownDigestsWithoutKnownTimeoutGetTheLimitZero) {
  std::vector<std::optional<int32_t>> limits;  // per request; unset when the field is absent
  // Five requests cover the cases in turn: no digest yet, a digest without a limit, a digest with
  // one, a limit without digests, and neither. Although every answer brings a digest, later steps
  // do not say known=seen, so it is not sent again.
  bool result =
      Run({"screenshot", "known=seen", "screenshot", "known=0xab", "screenshot", "known=0xab",
           "known-timeout=1500", "screenshot", "known-timeout=200", "screenshot"},
          [&](int, const Message::Parser& request, std::unique_ptr<Message::Parser>* out) {
            std::unique_ptr<google::protobuf::Message> decoded = request.decode();
            const auto& asked = static_cast<const LauncherScreenshotRequest&>(*decoded);
            limits.push_back(asked.has_knownmd5stimeoutms()
                                 ? std::optional<int32_t>(asked.knownmd5stimeoutms())
                                 : std::nullopt);
            LauncherScreenshotResponse response;
            response.set_md5("0x01");
            response.set_blank(false);
            *out = Respond(request, RESPONSE_OK, response);
            return true;
          });
  EXPECT_TRUE(result) << output.str();
  // known=seen before anything was seen sends no digest, and so no limit.
  const std::vector<std::optional<int32_t>> expected = {std::nullopt, 0, 1500, 200, std::nullopt};
  // Comparing optionals keeps an absent limit apart from a limit of 0.
  EXPECT_EQ(limits, expected);
}

// Both answers say STOPPED. The first step fails on the kind and on the status, while the second
// expects only RESPONSE_OK and passes. One failed step is enough to make the run false.
TEST_F(StepRunnerTest, AWrongAnswerFailsTheRunButLaterStepsStillRun) {
  bool result =
      Run({"start", "expect-status=RUNNING", "stop"},
          [](int index, const Message::Parser& request, std::unique_ptr<Message::Parser>* out) {
            *out = Respond(request, index == 0 ? RESPONSE_ERROR : RESPONSE_OK,
                           Status(LauncherStatusResponse::STOPPED));
            return true;
          });
  EXPECT_FALSE(result);
  const std::string text = output.str();
  EXPECT_NE(text.find("NOT AS EXPECTED: expected RESPONSE_OK, got RESPONSE_ERROR"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("NOT AS EXPECTED: expected status RUNNING, got STOPPED"), std::string::npos)
      << text;
  // Shows that the stop request was sent and answered: a mismatch alone does not close the
  // connection.
  EXPECT_NE(text.find("[2] stop\n    response: STOP RESPONSE_OK"), std::string::npos) << text;
}

TEST_F(StepRunnerTest, StepsAfterALostConnectionAreNotRun) {
  bool result = Run({"handshake", "status", "stop"}, [](int index, const Message::Parser& request,
                                                        std::unique_ptr<Message::Parser>* out) {
    LauncherHandshakeResponse response;
    response.set_identifier("box:1");
    *out = Respond(request, RESPONSE_OK, response);
    // Answers the handshake only. For the status request the response built above is dropped and
    // the connection ends.
    return index == 0;
  });
  EXPECT_FALSE(result);
  const std::string text = output.str();
  EXPECT_NE(text.find("identifier: box:1"), std::string::npos) << text;
  // The step that meets the loss reports it as its own failure; the one after it is never sent and
  // gets a different text.
  EXPECT_NE(text.find("[2] status\n    NOT AS EXPECTED: the launcher closed the connection"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[3] stop\n    NOT RUN: the connection has ended"), std::string::npos)
      << text;
}

TEST_F(StepRunnerTest, ShutdownExpectsTheLauncherToCloseWithoutAnswering) {
  bool result =
      Run({"shutdown"}, [](int, const Message::Parser& request, std::unique_ptr<Message::Parser>*) {
        // False for a shutdown request makes serve return, which closes the connection without a
        // response.
        return request.type() != SHUTDOWN;
      });
  EXPECT_TRUE(result) << output.str();
  // This note comes only from the path where waitForClose succeeded, as the failure texts are
  // worded differently.
  EXPECT_NE(output.str().find("the launcher closed the connection"), std::string::npos);
}

}  // namespace
