// The launcher's receive path over an arbitrary byte stream: the Communicator judges and cuts
// frames as they arrive in arbitrary pieces, each frame handed out is decoded and answered as
// the runner does. Input: one byte that chooses how reads split the stream, then the stream.

#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/scripted_socket.h"
#include "generated/launcher.pb.h"
#include "link/communicator.h"
#include "link/message_parser.h"

namespace {

// The response the runner would build for a request of this type, filled from the request so
// that what was decoded also travels back.
std::unique_ptr<google::protobuf::Message> Respond(int type,
                                                   const google::protobuf::Message& request) {
  const std::string echo = request.SerializeAsString();
  if (type == HANDSHAKE) {
    auto response = std::make_unique<LauncherHandshakeResponse>();
    response->set_identifier("fuzz");
    response->add_logmessages(echo);
    return response;
  }
  if (type == SCREENSHOT) {
    auto response = std::make_unique<LauncherScreenshotResponse>();
    const auto& screenshot = static_cast<const LauncherScreenshotRequest&>(request);
    if (screenshot.knownmd5s_size() > 0) response->set_md5(screenshot.knownmd5s(0));
    response->set_imagedata(echo);
    return response;
  }
  auto response = std::make_unique<LauncherStatusResponse>();
  response->set_status(LauncherStatusResponse::STOPPED);
  response->set_crashlog(echo);
  return response;
}

// The request class that goes with each type, as the runner relies on it.
const char* RequestName(int type) {
  switch (type) {
    case HANDSHAKE:
      return "LauncherHandshakeRequest";
    case START:
      return "LauncherStartRequest";
    case STATUS:
      return "LauncherStatusRequest";
    case SCREENSHOT:
      return "LauncherScreenshotRequest";
    case STOP:
      return "LauncherStopRequest";
    default:
      return nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A response payload without its required field makes the runtime write a line per input.
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;
  auto owned = std::make_unique<ScriptedSocket>(stream, length, data[0]);
  const ScriptedSocket* socket = owned.get();
  Communicator link(std::move(owned));
  FUZZ_CHECK(link.isOpen());

  size_t consumed = 0;
  size_t answered = 0;
  std::unique_ptr<Message::Parser> frame;
  while (link.receive(&frame)) {
    FUZZ_CHECK(frame != nullptr);
    FUZZ_CHECK(frame->isValid() && frame->isComplete());
    FUZZ_CHECK(frame->kind() == REQUEST);
    FUZZ_CHECK(frame->type() >= HANDSHAKE && frame->type() <= SHUTDOWN);
    FUZZ_CHECK(frame->size() == Message::kHeaderLength + frame->payloadLength());
    // Frames come out whole and in order, nothing skipped or repeated.
    FUZZ_CHECK(frame->size() <= length - consumed);
    FUZZ_CHECK(std::memcmp(frame->bytes(), stream + consumed, frame->size()) == 0);
    FUZZ_CHECK(frame->payload() == frame->bytes() + Message::kHeaderLength);
    consumed += frame->size();

    const std::unique_ptr<google::protobuf::Message> request = frame->decode();
    const char* expected = RequestName(frame->type());
    if (expected == nullptr) {
      FUZZ_CHECK(request == nullptr);
    } else if (request != nullptr) {
      FUZZ_CHECK(request->GetDescriptor()->full_name() == expected);
      const std::unique_ptr<google::protobuf::Message> response = Respond(frame->type(), *request);
      const Message::Parser answer(frame->type(), RESPONSE_OK, response.get());
      FUZZ_CHECK(answer.isComplete());
      FUZZ_CHECK(link.send(answer));
      ++answered;
    }
    frame.reset();
  }

  // The stream is spent or refused: the link stays closed and hands nothing out again.
  FUZZ_CHECK(frame == nullptr);
  FUZZ_CHECK(!link.isOpen());
  FUZZ_CHECK(!link.receive(&frame) && frame == nullptr);
  const Message::Parser probe(STATUS, RESPONSE_OK, nullptr);
  FUZZ_CHECK(!link.send(probe));

  // Every response went out as one whole frame that the driver's side accepts.
  FUZZ_CHECK(socket->sent().size() == answered);
  for (const auto& bytes : socket->sent()) {
    const Message::Parser sent(bytes.data(), bytes.size(), true);
    FUZZ_CHECK(sent.isValid() && sent.isComplete() && sent.size() == bytes.size());
    FUZZ_CHECK(sent.decode() != nullptr);
  }

  // The buffer doubles from 4096 only while one frame does not fit, so it never holds more
  // than twice what arrived.
  const size_t capacity = link.bufferCapacity();
  FUZZ_CHECK(capacity >= 4096 && (capacity & (capacity - 1)) == 0);
  FUZZ_CHECK(capacity == 4096 || capacity <= 2 * length);
  return 0;
}
