#include "core/launcher_runner.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "core/connection_watch.h"
#include "core/valid_text_fields.h"
#include "link/message_parser.h"
#include "link/socket_base.h"
#include "log/logger.h"
#include "log/shared_helpers.h"

namespace {

// How long a TLS session may take to stand when the connect timeout sets no bound.
constexpr int64_t kTlsHandshakeMs = 5000;

// The connect timeout bounds each TLS handshake too, so a driver that stalls it cannot
// hold the run past its end.
int TlsTimeoutMs(const RunnerSettings& settings) {
  const int64_t bound = settings.connectTimeoutMs > 0 ? settings.connectTimeoutMs : kTlsHandshakeMs;
  return static_cast<int>(std::min<int64_t>(bound, INT32_MAX));
}

// From this payload length on, the pages a request's decoding freed are given back at once.
constexpr uint32_t kTrimAfterPayload = 64 * 1024;

// What a connect attempt may take once the connect timeout has passed.
constexpr int64_t kLastAttemptMs = 1;

// Moves the Logger's buffered lines, with a pending repeat note, into the response's
// logmessages, so the driver sees what happened since the previous response was built.
template <class Response>
void AttachLogLines(Response* response) {
  Logger& logger = Logger::instance();
  const size_t count = logger.messageCount();
  for (size_t i = 0; i < count; ++i) response->add_logmessages(logger.message(i));
  logger.clearMessages();
}

// Hands the request, decoded as Request, to serve(request, response) and sends one response
// frame of the request's type with whatever serve filled in, its text made valid UTF-8. The
// kind follows serve's result unless alwaysOk; a handler that runs out of memory has failed.
// Nothing is sent when unanswerable() says so after the call, and the lines logged for the
// response go with it, as with a send that fails. False when the connection has to end.
template <class Request, class Response, class Serve, class Unanswerable>
bool Answer(Communicator* communicator, int type, const google::protobuf::Message* message,
            bool alwaysOk, Serve serve, Unanswerable unanswerable) {
  // The frame decodes to the class of its type; anything else (or nothing) is not servable.
  const Request* request = dynamic_cast<const Request*>(message);
  if (request == nullptr) return false;
  Response response;
  bool done = false;
  try {
    done = serve(*request, response);
  } catch (const std::bad_alloc&) {
    Logger::instance().log(WARNING, "Out of memory: the request failed.");
  }
  if (unanswerable()) {
    Logger::instance().clearMessages();
    return false;
  }
  AttachLogLines(&response);
  MakeTextFieldsValidUtf8(&response);
  // Streamed: a screenshot's PNG goes from the response to the socket, never into a frame.
  return communicator->send(type, done || alwaysOk ? RESPONSE_OK : RESPONSE_ERROR, &response);
}

// Answer() for a handler's call, which is always answered.
template <class Handler, class Request, class Response>
bool Answer(Communicator* communicator, int type, const google::protobuf::Message* message,
            Handler* handler, bool (Handler::*call)(const Request&, Response&), bool alwaysOk) {
  return Answer<Request, Response>(
      communicator, type, message, alwaysOk,
      [handler, call](const Request& request, Response& response) {
        return (handler->*call)(request, response);
      },
      [] { return false; });
}

// The fields of a lifecycle entry in the service log.
std::vector<std::string> EventFields(const char* event, const std::string& peer,
                                     const std::string& cause) {
  std::vector<std::string> fields = {std::string("ZDV_EVENT=") + event, "ZDV_PEER=" + peer};
  if (!cause.empty()) fields.push_back("ZDV_CAUSE=" + cause);
  return fields;
}

// A failed connect's cause without the "host:port (address): " it starts with: host names
// and dotted addresses hold no ": ".
std::string ReasonOf(const std::string& connectFailure) {
  const size_t after = connectFailure.find(": ");
  return after == std::string::npos ? connectFailure : connectFailure.substr(after + 2);
}

// Tells why a connection attempt to the driver at peer failed. A failed connect leaves the
// driver's log lines alone: its cause goes to the service log, unless it is the last one told.
// A refused TLS session is told every time, and to every output: whoever answered is not the
// driver it should be.
void TellFailedAttempt(const std::string& peer, const AttemptFailure& failure,
                       std::string* lastFailure) {
  switch (failure.kind) {
    case AttemptFailure::Kind::kNone:
      return;
    case AttemptFailure::Kind::kConnect:
      if (failure.cause == *lastFailure) return;
      *lastFailure = failure.cause;
      Logger::instance().logToService(FINE, "Cannot connect to the driver at " + failure.cause,
                                      EventFields("connect-failed", peer, ReasonOf(failure.cause)));
      return;
    case AttemptFailure::Kind::kTlsRefused:
      lastFailure->clear();
      Logger::instance().log(
          WARNING, "Refused the TLS connection to the driver at " + peer + ": " + failure.cause,
          EventFields("connect-failed", peer, "the TLS session was refused: " + failure.cause));
      return;
  }
}

}  // namespace

LauncherRunner::LauncherRunner(LauncherInterface* launcher, CapturescreenInterface* capturer,
                               const TlsConnector* tls, const StopRequestInterface* stop)
    : launcher(launcher), capturer(capturer), tls(tls), stop(stop) {}

int LauncherRunner::run(const RunnerSettings& settings) {
  Logger::instance().log(FINE, "--> Entering LauncherRunner::run");
  running = true;
  // Taken once: the timeout counts from the start of the run, not from the last connection.
  const int64_t startMs = NowMs();
  // A driver that is not there yet fails every attempt the same way: its cause is told once,
  // and again only when it changes or after a connection has stood.
  std::string lastFailure;
  peer = settings.host + ":" + IntToString(settings.port);
  while (running) {
    const int64_t elapsedMs = NowMs() - startMs;
    // Unsigned, so that a negative timeout never expires.
    if (settings.connectTimeoutMs != 0 &&
        static_cast<uint64_t>(elapsedMs) > static_cast<uint64_t>(settings.connectTimeoutMs)) {
      Logger::instance().log(
          WARNING, "Timed out waiting for connection after " + std::to_string(elapsedMs) + " ms.",
          EventFields("connect-failed", peer,
                      "the connect timeout of " + std::to_string(settings.connectTimeoutMs) +
                          " ms passed"));
      break;
    }
    const int stopDescriptor = stop != nullptr ? stop->descriptor() : -1;
    const int32_t retryMs = std::max<int32_t>(static_cast<int32_t>(settings.retryIntervalMs), 0);
    PollUntil(-1, 0, SteadyNowMs() + retryMs, stopDescriptor);
    if (stopRequested()) break;

    SocketTimeouts timeouts;
    timeouts.peerMs = settings.peerTimeoutMs;
    timeouts.stopDescriptor = stopDescriptor;
    if (settings.connectTimeoutMs > 0) {
      // The attempt ends by the deadline; one begun after it (the sleep crossed it) still
      // takes a driver that answers at once, as one on this machine does.
      timeouts.connectMs =
          std::max<int64_t>(settings.connectTimeoutMs - (NowMs() - startMs), kLastAttemptMs);
    }
    communicator = std::make_unique<Communicator>(settings.host, settings.port, timeouts, tls,
                                                  TlsTimeoutMs(settings));
    handshakeDone = false;
    endCause.clear();
    if (communicator->isOpen()) {
      tellTlsSession(settings);
      while (serveRequest(settings)) {
      }
      tellEnd(&lastFailure);
    } else if (!stopRequested()) {
      TellFailedAttempt(peer, communicator->attemptFailure(), &lastFailure);
    }
    communicator.reset();
    if (!settings.noquit) launcher->quit();
  }
  Logger::instance().log(FINE, "<-- Leaving LauncherRunner::run");
  return capturer->displayUnreachable() ? 1 : 0;
}

bool LauncherRunner::stopRequested() {
  if (stop == nullptr) return false;
  const std::string cause = stop->cause();
  if (cause.empty()) return false;
  if (running) Logger::instance().logToService(INFO, "Ending the run on " + cause + ".");
  running = false;
  ended("the launcher was stopped by " + cause);
  return true;
}

bool LauncherRunner::ended(const std::string& cause) {
  if (endCause.empty()) endCause = cause;
  return false;
}

bool LauncherRunner::endedByLink(const std::string& fallback) {
  return ended(communicator->endCause().empty() ? fallback : communicator->endCause());
}

void LauncherRunner::tellEnd(std::string* lastFailure) {
  if (handshakeDone) {
    lastFailure->clear();
    Logger::instance().logToService(INFO,
                                    "Disconnected from the driver at " + peer + ": " + endCause,
                                    EventFields("disconnected", peer, endCause));
    return;
  }
  // A peer that accepts and does not speak the protocol (a service that waits for its client
  // to speak first, or one that greets first) is not the driver: the attempt failed. A stop
  // request is no failed attempt; it has told the service log already.
  if (!running && stop != nullptr && !stop->cause().empty()) return;
  TellFailedAttempt(peer, {AttemptFailure::Kind::kConnect, peer + ": " + endCause}, lastFailure);
}

void LauncherRunner::tellTlsSession(const RunnerSettings& settings) {
  if (communicator->tlsSummary().empty()) return;
  // For the service log alone: the driver's lines stay the protocol's.
  Logger::instance().logToService(INFO, "Accepted the TLS connection to the driver at " +
                                            settings.host + ":" + IntToString(settings.port) +
                                            ": " + communicator->tlsSummary());
}

bool LauncherRunner::serveRequest(const RunnerSettings& settings) {
  uint32_t payloadLength = 0;
  bool goOn = false;
  try {
    goOn = receiveAndDispatch(settings, &payloadLength);
  } catch (const std::bad_alloc&) {
    Logger::instance().log(WARNING, "Out of memory while receiving or answering a request.");
    ended("out of memory");
  }
  // Decoding a large request leaves many small blocks freed amid the heap, whose pages glibc
  // keeps until asked.
  if (payloadLength >= kTrimAfterPayload) malloc_trim(0);
  return goOn;
}

bool LauncherRunner::receiveAndDispatch(const RunnerSettings& settings, uint32_t* payloadLength) {
  // The first request must come within the peer timeout; after it, a driver may be silent
  // for as long as it likes.
  const int64_t deadlineMs =
      !handshakeDone && settings.peerTimeoutMs > 0 ? SteadyNowMs() + settings.peerTimeoutMs : -1;
  // Checked before each request too: one already in the buffer is read without a wait.
  if (stopRequested()) return false;
  std::unique_ptr<Message::Parser> frame;
  if (!communicator->receive(&frame, deadlineMs) || frame == nullptr) {
    if (stopRequested()) return false;
    if (communicator->timedOut()) {
      return ended("no first request within " + std::to_string(settings.peerTimeoutMs) + " ms");
    }
    if (settings.exitOnConnectionLoss) running = false;
    return endedByLink("the connection ended");
  }
  *payloadLength = frame->payloadLength();
  // Only an empty payload may come without a message (SHUTDOWN); anything else is malformed.
  const std::unique_ptr<google::protobuf::Message> request = frame->decode();
  if (request == nullptr && frame->payloadLength() != 0) {
    return ended("a request that does not decode");
  }
  return dispatch(settings, frame->type(), request.get());
}

bool LauncherRunner::answerScreenshot(const RunnerSettings& settings,
                                      const google::protobuf::Message* request) {
  ConnectionWatch watch(communicator.get());
  const bool goOn = Answer<LauncherScreenshotRequest, LauncherScreenshotResponse>(
      communicator.get(), SCREENSHOT, request, false,
      [this, &watch](const LauncherScreenshotRequest& screenshot,
                     LauncherScreenshotResponse& response) {
        return capturer->screenshot(screenshot, response, watch);
      },
      [this, &watch] {
        return capturer->displayUnreachable() || watch.linkLost() || watch.stopped();
      });
  // As at start-up, the program cannot go on without its display.
  if (capturer->displayUnreachable()) {
    running = false;
    ended("the display cannot be reached");
  }
  // A driver found gone between grabs is a connection lost as a failed receive finds it.
  if (watch.linkLost() && settings.exitOnConnectionLoss) running = false;
  if (watch.stopped()) stopRequested();
  return goOn || endedByLink("a request that does not decode");
}

bool LauncherRunner::dispatch(const RunnerSettings& settings, int type,
                              const google::protobuf::Message* request) {
  Communicator* link = communicator.get();
  bool goOn = false;
  if (!handshakeDone) {
    if (type != HANDSHAKE) return ended("a request before the handshake");
    handshakeDone = true;
    Logger::instance().logToService(INFO, "Connected to the driver at " + peer,
                                    EventFields("connected", peer, ""));
    goOn = Answer(link, HANDSHAKE, request, launcher, &LauncherInterface::handshake, true);
    return goOn || endedByLink("a request that does not decode");
  }
  switch (type) {
    case START:
      goOn = Answer(link, START, request, launcher, &LauncherInterface::start, false);
      break;
    case STATUS:
      goOn = Answer(link, STATUS, request, launcher, &LauncherInterface::status, false);
      break;
    case SCREENSHOT:
      return answerScreenshot(settings, request);
    case STOP:
      goOn = Answer(link, STOP, request, launcher, &LauncherInterface::stop, false);
      break;
    case SHUTDOWN:
      running = false;
      return ended("the driver's SHUTDOWN");
    default:
      // A second handshake on one connection, or a type the link should have refused.
      return ended("a request out of place");
  }
  // A request whose payload is not of its type's class is not served either.
  return goOn || endedByLink("a request that does not decode");
}
