#include "tests/support/test_driver.h"

#include <algorithm>

#include "log/shared_helpers.h"
#include "tests/support/connection_holder.h"
#include "tests/support/wait_until.h"

bool TestDriver::accept(int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    driver = listener.accept(static_cast<int>(std::max<int64_t>(0, deadline - NowMs())));
    if (driver == nullptr) return false;
    if (launcherProcess <= 0 || HoldsPeerOf(launcherProcess, driver->descriptor())) {
      return true;
    }
    driver.reset();
  }
}

bool TestDriver::handshake(LauncherHandshakeResponse* identity) {
  LauncherHandshakeResponse ignored;
  MessageKind kind = REQUEST;
  return call(HANDSHAKE, LauncherHandshakeRequest(), identity != nullptr ? identity : &ignored,
              &kind) &&
         kind == RESPONSE_OK;
}

bool TestDriver::call(int type, const google::protobuf::Message& request,
                      google::protobuf::Message* response, MessageKind* kind) {
  MessageKind ignored = REQUEST;
  // Cleared before the connection check, so even a call without a connection leaves no fields of
  // an earlier response.
  response->Clear();
  return driver != nullptr &&
         driver->call(type, &request, response, kind != nullptr ? kind : &ignored, kResponseMs);
}

bool TestDriver::statusUntilNotRunning(LauncherStatusResponse* status, int timeoutMs) {
  bool answered = true;
  WaitUntil(
      [&] {
        answered = call(STATUS, LauncherStatusRequest(), status);
        return !answered || status->status() != LauncherStatusResponse::RUNNING;
      },
      timeoutMs, 20);
  return answered;
}

std::unique_ptr<Message::Parser> TestDriver::exchange(int type,
                                                      const google::protobuf::Message* request) {
  if (driver == nullptr || !driver->sendRequest(type, request, kResponseMs)) return nullptr;
  std::unique_ptr<Message::Parser> frame = driver->receive(kResponseMs);
  if (frame == nullptr || frame->type() != type) return nullptr;
  return frame;
}
