/*
 * Carries out a session's steps one by one: runAll announces a step, run picks its handler, and
 * the handler sends a request, prints the answer and passes the step only if no mismatch is found
 * and the requested files were saved. A wrong answer leaves the connection open and the session
 * goes on. A failed call closes it, after which the remaining steps are only listed as not run.
 * Besides the connection, the steps share seenMD5s, through which a later screenshot can name the
 * digests of earlier ones.
 */
#include "driver/step_runner.h"

#include <algorithm>
#include <cstdint>

#include "driver/step_expectations.h"
#include "log/shared_helpers.h"

namespace {

// Spaces out repeated status requests: with retry=5000 and quick answers, about 21 are sent at
// most.
constexpr int32_t kRetryPauseMs = 250;

// statusRequest is the caller and gets start, status and stop steps only, so the default stands
// for status.
int TypeOf(DriverStep::Kind kind) {
  switch (kind) {
    case DriverStep::Kind::kStart:
      return START;
    case DriverStep::Kind::kStop:
      return STOP;
    default:
      return STATUS;
  }
}

}  // namespace

StepRunner::StepRunner(DriverConnection* connection, ResponsePrinter* printer,
                       int responseTimeoutMs)
    : connection(connection), printer(printer), responseTimeoutMs(responseTimeoutMs) {}

bool StepRunner::runAll(const std::vector<DriverStep>& steps) {
  bool allExpected = true;
  for (size_t i = 0; i < steps.size(); ++i) {
    printer->step(static_cast<int>(i + 1), steps[i]);
    // Checked before every kind of step, so even a sleep is not run once the connection is gone.
    if (!connection->isOpen()) {
      printer->note("NOT RUN: the connection has ended");
      allExpected = false;
      continue;
    }
    if (!run(steps[i])) allExpected = false;
  }
  return allExpected;
}

bool StepRunner::run(const DriverStep& step) {
  switch (step.kind) {
    case DriverStep::Kind::kHandshake:
      return handshake(step);
    case DriverStep::Kind::kStart:
    case DriverStep::Kind::kStatus:
    case DriverStep::Kind::kStop:
      return statusRequest(step);
    case DriverStep::Kind::kScreenshot:
      return screenshot(step);
    case DriverStep::Kind::kSleep:
      SleepMs(step.sleepMs);
      printer->note("slept " + std::to_string(step.sleepMs) + " ms");
      return true;
    case DriverStep::Kind::kShutdown:
      return shutdown();
  }
  // A kind with no case above counts as a failed step.
  return false;
}

bool StepRunner::handshake(const DriverStep& step) {
  LauncherHandshakeRequest request;
  LauncherHandshakeResponse response;
  MessageKind kind = RESPONSE_OK;
  // call has already printed the reason and closed the connection.
  if (!call(HANDSHAKE, request, &response, &kind, responseTimeoutMs)) return false;
  printer->frame(HANDSHAKE, kind);
  printer->handshake(response);
  printer->logLines(response.logmessages());
  std::vector<std::string> mismatches = KindMismatches(step, kind);
  printer->verdict(mismatches);
  return mismatches.empty();
}

bool StepRunner::statusRequest(const DriverStep& step) {
  const int type = TypeOf(step.kind);
  LauncherStatusRequest statusRequest;
  // Filled in for start and stop too, but sent only when the type is STATUS.
  if (step.processId) statusRequest.set_processid(*step.processId);
  LauncherStartRequest startRequest;
  LauncherStopRequest stopRequest;
  // The casts give the branches one type, so the reference binds to a local request, not to a
  // copy.
  const google::protobuf::Message& request =
      type == START  ? static_cast<const google::protobuf::Message&>(startRequest)
      : type == STOP ? static_cast<const google::protobuf::Message&>(stopRequest)
                     : statusRequest;

  // Taken before the first request. With retryMs 0 it has passed by the time an answer is judged,
  // so one request is sent.
  const int64_t deadline = NowMs() + step.retryMs;
  google::protobuf::RepeatedPtrField<std::string> logLines;
  LauncherStatusResponse response;
  MessageKind kind = RESPONSE_OK;
  std::vector<std::string> mismatches;
  int requests = 0;
  for (;;) {
    // Keeps fields of the previous answer, such as an exit code, out of this one.
    response.Clear();
    if (!call(type, request, &response, &kind, responseTimeoutMs)) return false;
    ++requests;
    // Keep the log lines of every answer: a line such as "Crashed." comes only once.
    logLines.MergeFrom(response.logmessages());
    mismatches = StatusMismatches(step, kind, response);
    // The deadline is looked at only after an answer, so the step can overrun it: with retry=5000,
    // a mismatch at 4900 ms still leads to a pause and one more request at about 5150 ms.
    if (mismatches.empty() || NowMs() >= deadline) break;
    SleepMs(kRetryPauseMs);
  }
  printer->frame(type, kind);
  // Only the last answer is printed and saved; earlier ones show through their log lines.
  bool saved = printer->status(response, step.crashlogFile);
  printer->logLines(logLines);
  // Beside the crash log: the report of the response that carried it.
  if (!step.backtraceFile.empty()) {
    // The call stands left of &&, so the backtrace is written even when saving the crash log
    // failed.
    saved = printer->backtrace(response.logmessages(), step.backtraceFile) && saved;
  }
  if (requests > 1) printer->note("asked " + std::to_string(requests) + " times");
  printer->verdict(mismatches);
  return saved && mismatches.empty();
}

bool StepRunner::screenshot(const DriverStep& step) {
  LauncherScreenshotRequest request;
  for (const std::string& md5 : step.knownMD5s) request.add_knownmd5s(md5);
  if (step.knownSeen) {
    for (const std::string& md5 : seenMD5s) request.add_knownmd5s(md5);
  }
  int timeoutMs = responseTimeoutMs;
  // The launcher counts known digests only with a time limit: sent without one, they get 0.
  if (step.knownTimeoutMs || request.knownmd5s_size() > 0) {
    // Without known-timeout the limit sent is 0. With known-timeout=1500 and a response timeout of
    // 3000, the call below waits up to 4500 ms. A negative limit would be sent as it is but would
    // not shorten the wait.
    const int32_t limitMs = step.knownTimeoutMs.value_or(0);
    request.set_knownmd5stimeoutms(limitMs);
    // The launcher may re-capture for that long before it answers (the sum kept in range).
    const int64_t widened = static_cast<int64_t>(timeoutMs) + std::max(0, limitMs);
    timeoutMs = static_cast<int>(std::min<int64_t>(widened, INT32_MAX));
  }
  LauncherScreenshotResponse response;
  MessageKind kind = RESPONSE_OK;
  if (!call(SCREENSHOT, request, &response, &kind, timeoutMs)) return false;
  // Recorded after the request went out and before the verdict: a step never sends its own digest,
  // and a step that fails its expectations still adds one. Duplicates are left out.
  if (response.has_md5() &&
      std::find(seenMD5s.begin(), seenMD5s.end(), response.md5()) == seenMD5s.end()) {
    seenMD5s.push_back(response.md5());
  }
  printer->frame(SCREENSHOT, kind);
  if (request.knownmd5s_size() > 0) {
    printer->note("sent " + std::to_string(request.knownmd5s_size()) + " known digest(s)");
  }
  bool saved = printer->screenshot(response, step.pngFile);
  printer->logLines(response.logmessages());
  std::vector<std::string> mismatches = ScreenshotMismatches(step, kind, response);
  printer->verdict(mismatches);
  return saved && mismatches.empty();
}

bool StepRunner::shutdown() {
  // A shutdown request has no message body, hence the null.
  if (!connection->sendRequest(SHUTDOWN, nullptr, responseTimeoutMs)) {
    printer->note("NOT AS EXPECTED: the request could not be sent");
    connection->close();
    return false;
  }
  // No response comes; the launcher ends the connection instead.
  if (!connection->waitForClose(responseTimeoutMs)) {
    printer->note("NOT AS EXPECTED: the launcher kept the connection open for " +
                  std::to_string(responseTimeoutMs) + " ms");
    connection->close();
    return false;
  }
  printer->note("the launcher closed the connection");
  printer->verdict({});
  return true;
}

bool StepRunner::call(int type, const google::protobuf::Message& request,
                      google::protobuf::Message* response, MessageKind* kind, int timeoutMs) {
  if (connection->call(type, &request, response, kind, timeoutMs)) return true;
  // isOpen tells a timeout from a lost connection, so it must be asked before close() below.
  printer->note(connection->isOpen() ? "NOT AS EXPECTED: no usable response within " +
                                           std::to_string(timeoutMs) + " ms"
                                     : "NOT AS EXPECTED: the launcher closed the connection");
  connection->close();
  return false;
}
