/*
 * Starts a launcher process that connects back over loopback, then talks to it in request and
 * response frames. The constructor listens, starts the child, accepts, shakes hands and starts the
 * target, in that order, and returns at the first failing step with the reason in error_, which
 * ready() tests. call() fills in a decoded response while exchange() returns the undecoded frame,
 * and both fail at once without a connection. ProcStatusBytes is independent of the session and
 * reads /proc.
 */
#include "bench/launcher_session.h"

#include <fstream>
#include <sstream>

namespace {

// The launcher waits a second before it connects, and a cold start may take longer.
constexpr int kConnectTimeoutMs = 15000;
// A 3840x2160 photo-like screenshot on a slow machine stays well within this.
constexpr int kResponseTimeoutMs = 30000;

}  // namespace

LauncherSession::LauncherSession(const std::string& launcherPath, const std::string& display,
                                 const std::string& targetPath) {
  if (!listener.isListening()) {
    error_ = "cannot listen on the loopback address";
    return;
  }
  // The child is told the listener's port on its command line, so the listener has to exist first.
  if (!child.start({launcherPath, "-host", "127.0.0.1", "-port", std::to_string(listener.port()),
                    "-display", display, "-bin", targetPath})) {
    error_ = "cannot start " + launcherPath;
    return;
  }
  connection = listener.accept(kConnectTimeoutMs);
  if (connection == nullptr) {
    error_ = "the launcher did not connect";
    return;
  }
  LauncherHandshakeRequest handshake;
  LauncherHandshakeResponse identity;
  if (!call(HANDSHAKE, &handshake, &identity)) {
    error_ = "no handshake";
    return;
  }
  LauncherStartRequest start;
  LauncherStatusResponse started;
  MessageKind kind = RESPONSE_ERROR;
  // A response that arrives and parses may still be a refusal, so its kind and status are checked
  // too.
  if (!call(START, &start, &started, &kind) || kind != RESPONSE_OK ||
      started.status() != LauncherStatusResponse::RUNNING) {
    error_ = "the target did not start";
  }
}

LauncherSession::~LauncherSession() {
  if (connection != nullptr) {
    connection->sendRequest(SHUTDOWN);
    connection->waitForClose(kConnectTimeoutMs);
  }
  // A constructor that returned early still leads here, so a child that never connected is waited
  // for as well.
  if (child.pid() > 0 && !child.waitForExit(kConnectTimeoutMs)) child.terminate(3000);
}

bool LauncherSession::call(int type, const google::protobuf::Message* request,
                           google::protobuf::Message* response, MessageKind* kind) {
  MessageKind ignored;
  return connection != nullptr &&
         connection->call(type, request, response, kind != nullptr ? kind : &ignored,
                          kResponseTimeoutMs);
}

std::unique_ptr<Message::Parser> LauncherSession::exchange(
    int type, const google::protobuf::Message* request) {
  if (connection == nullptr || !connection->sendRequest(type, request, kResponseTimeoutMs)) {
    return nullptr;
  }
  std::unique_ptr<Message::Parser> frame = connection->receive(kResponseTimeoutMs);
  if (frame == nullptr || frame->type() != type) return nullptr;
  return frame;
}

long long ProcStatusBytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Comparing the colon too keeps "VmR" from matching the "VmRSS:" line.
    if (line.compare(0, field.size() + 1, field + ":") != 0) continue;
    std::istringstream value(line.substr(field.size() + 1));
    long long kilobytes = -1;
    value >> kilobytes;
    // The kernel reports kB, so "VmRSS: 2048 kB" gives 2097152.
    return kilobytes < 0 ? -1 : kilobytes * 1024;
  }
  return -1;
}
