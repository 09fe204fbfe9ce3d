// Writes the seed corpus of the fuzz targets: every request as the driver sends it, a whole
// session, a frame that outgrows the receive buffer, and the responses a driver receives,
// all built with the real message classes and frame builder.
// Usage: zdv_fuzz_seeds <directory>; creates <directory>/receive and <directory>/decode.

#include <google/protobuf/unknown_field_set.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "generated/launcher.pb.h"
#include "link/message_parser.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One frame to be written out under name, which becomes the file name in the corpus. type and kind
// repeat what the frame's header holds, so that the decode seeds can lead with them.
struct Seed {
  std::string name;
  int type;
  int kind;
  Bytes frame;
};

// Copies the bytes out because the parser that owns them ends with this call. A null message gives
// a header with an empty payload.
Bytes FrameOf(int type, int kind, const google::protobuf::Message* message) {
  const Message::Parser frame(type, kind, message);
  return Bytes(frame.bytes(), frame.bytes() + frame.size());
}

// Each add() serialises the message as it stands at that moment, so one object is changed between
// calls to give several seeds. The order is also the order of frames in the session seed.
std::vector<Seed> Requests() {
  std::vector<Seed> seeds;
  auto add = [&](const std::string& name, int type, const google::protobuf::Message* message) {
    seeds.push_back({name, type, REQUEST, FrameOf(type, REQUEST, message)});
  };
  LauncherHandshakeRequest handshake;
  add("handshake", HANDSHAKE, &handshake);
  LauncherStartRequest start;
  add("start", START, &start);
  LauncherStopRequest stop;
  add("stop", STOP, &stop);

  LauncherStatusRequest status;
  add("status", STATUS, &status);
  // The field has presence, so a 0 that was set is still written and the payload differs from the
  // empty one above.
  status.set_processid(0);
  add("status-pid-0", STATUS, &status);
  status.set_processid(4242);
  add("status-pid", STATUS, &status);
  status.set_processid(-1);
  add("status-pid-negative", STATUS, &status);
  // A field the schema does not declare stays with the message.
  status.GetReflection()->MutableUnknownFields(&status)->AddVarint(99, 7);
  // The tag 99 << 3 = 792 and the value make three bytes, 0x98 0x06 0x07, behind the pid of -1
  // that is still set.
  add("status-unknown-field", STATUS, &status);

  LauncherScreenshotRequest screenshot;
  add("screenshot", SCREENSHOT, &screenshot);
  screenshot.add_knownmd5s("0x0123456789abcdef0123456789abcdef");
  screenshot.add_knownmd5s("0xfedcba9876543210fedcba9876543210");
  screenshot.set_knownmd5stimeoutms(5000);
  add("screenshot-known", SCREENSHOT, &screenshot);
  screenshot.set_knownmd5stimeoutms(-1);
  add("screenshot-timeout-negative", SCREENSHOT, &screenshot);
  // Longer than the receive buffer's first 4096 bytes.
  for (int i = 0; i < 150; ++i) screenshot.add_knownmd5s("0x00000000000000000000000000000000");
  // The 150 digests of 34 characters alone make 5100 bytes; the two earlier digests and the
  // timeout of -1 go along.
  add("screenshot-large", SCREENSHOT, &screenshot);
  add("shutdown", SHUTDOWN, nullptr);
  return seeds;
}

// These go to the decode target only: the receive path takes requests, and a response there would
// end the stream.
std::vector<Seed> Responses() {
  std::vector<Seed> seeds;
  auto add = [&](const std::string& name, int type, int kind,
                 const google::protobuf::Message* message) {
    seeds.push_back({name, type, kind, FrameOf(type, kind, message)});
  };
  LauncherHandshakeResponse handshake;
  handshake.set_identifier("launcher-1");
  handshake.set_device("x86_64");
  handshake.set_platform("Linux");
  handshake.add_logmessages("[INFO]    started");
  add("handshake-response", HANDSHAKE, RESPONSE_OK, &handshake);

  LauncherStatusResponse status;
  status.set_status(LauncherStatusResponse::STOPPED);
  add("status-response", STATUS, RESPONSE_OK, &status);
  status.set_status(LauncherStatusResponse::CRASHED);
  status.set_exitcode(-11);
  status.set_crashlog("QUARN-CRASHLOG V1 launcher Linux-x86_64\n");
  status.add_logmessages("[SEVERE]  crashed");
  add("status-response-crashed", STATUS, RESPONSE_ERROR, &status);

  LauncherScreenshotResponse screenshot;
  screenshot.set_md5("0x0123456789abcdef0123456789abcdef");
  screenshot.set_format("png");
  screenshot.set_width(2);
  screenshot.set_height(1);
  // The PNG signature alone, 8 bytes; no image data follows, whatever width and height say.
  screenshot.set_imagedata(std::string("\x89PNG\r\n\x1a\n", 8));
  screenshot.set_blank(false);
  add("screenshot-response", SCREENSHOT, RESPONSE_OK, &screenshot);
  return seeds;
}

// A directory that exists counts as made, so a corpus can be written again in place. Only the last
// part of path is created, so a parent must be made before its children.
bool MakeDirectory(const std::string& path) {
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  // The result is kept until after fclose so that a short write still closes the file. fclose
  // counts as well, since buffered bytes may fail only when they are flushed there.
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

// The receive target's input: the byte that chooses how reads split the stream, then frames.
bool WriteReceiveSeeds(const std::string& directory, const std::vector<Seed>& requests) {
  // A leading 0 lets each read take as much as the buffer has room for.
  Bytes session = {0};
  for (const Seed& seed : requests)
    session.insert(session.end(), seed.frame.begin(), seed.frame.end());
  Bytes split = session;
  // Any value but 0 cuts the reads: with a 64-bit size_t, 7 limits the first one to 2470 bytes.
  split[0] = 7;
  bool ok =
      WriteFile(directory + "/session", session) && WriteFile(directory + "/session-split", split);
  for (const Seed& seed : requests) {
    Bytes input = {0};
    input.insert(input.end(), seed.frame.begin(), seed.frame.end());
    // The write stands before ok in the condition, so one failure does not keep the remaining
    // seeds from being written.
    ok = WriteFile(directory + "/" + seed.name, input) && ok;
  }
  return ok;
}

// The decode target's input: type byte, kind byte, payload.
bool WriteDecodeSeeds(const std::string& directory, const std::vector<Seed>& seeds) {
  bool ok = true;
  for (const Seed& seed : seeds) {
    Bytes input = {static_cast<uint8_t>(seed.type), static_cast<uint8_t>(seed.kind)};
    // The target builds its own header, so only the payload goes in. A shutdown frame leaves
    // nothing here and gives a two-byte input, the shortest that the target looks at.
    input.insert(input.end(), seed.frame.begin() + Message::kHeaderLength, seed.frame.end());
    ok = WriteFile(directory + "/" + seed.name, input) && ok;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 1;
  }
  const std::string root = argv[1];
  const std::string receive = root + "/receive";
  const std::string decode = root + "/decode";
  if (!MakeDirectory(root) || !MakeDirectory(receive) || !MakeDirectory(decode)) {
    std::perror(root.c_str());
    return 1;
  }
  const std::vector<Seed> requests = Requests();
  // The requests stay in a list of their own because the receive seeds must not contain the
  // responses added here.
  std::vector<Seed> all = requests;
  for (const Seed& seed : Responses()) all.push_back(seed);
  if (!WriteReceiveSeeds(receive, requests) || !WriteDecodeSeeds(decode, all)) {
    std::fprintf(stderr, "%s: cannot write the seeds\n", root.c_str());
    return 1;
  }
  return 0;
}
